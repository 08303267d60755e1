#include "Editor.h"

#include "EditorLayout.h"
#include "ListKeys.h"
#include "Qmdoc.h"
#include "QmdocLook.h"
#include "QmdocPaste.h"
#include "QmdocDocument.h"
#include "TableKeys.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

Editor::Editor(QWidget *parent) : QTextEdit(parent)
{
    // Its lists renumber in place: a key in a long list reports only its blocks.
    setDocument(new Qmdoc::EditorDocument(this));
    setAcceptRichText(true);
    setFont(QFont(QStringLiteral("Segoe UI"), 12));
    document()->setDocumentMargin(24); // text a comfortable way off the list pane
    Qmdoc::TreeCache::of(document());  // reads each opened document ahead of its first save
    TableKeys::install(this);
    ListKeys::install(this);

    // textChanged is no measure of an edit: a highlighter's rehighlight()
    // emits it with the document untouched. contentsChange reports a real
    // change with a non-zero length; a highlighter's formats never reach it.
    connect(document(), &QTextDocument::contentsChange, this, &Editor::onContentsChange);
    // A command may add an undo step of its own without changing characters
    // through the document's own operations (a custom QTextDocument undo
    // command): counted once the current event is done, unless its
    // contentsChange already counted it.
    connect(document(), &QTextDocument::undoCommandAdded, this, [this] {
        if (loadingContent)
            return;
        undoStepSeen = true;
        QTimer::singleShot(0, this, [this] {
            if (std::exchange(undoStepSeen, false))
                emit userEdited();
        });
    });
}

void Editor::onContentsChange(int, int removed, int added)
{
    if (loadingContent || (removed == 0 && added == 0))
        return;
    undoStepSeen = false;
    emit userEdited();
}

void Editor::load(const QJsonObject &tree, bool keepCursor)
{
    const int cursorAt = textCursor().position();
    loadingContent = true;
    Qmdoc::toTextDocument(tree, document(), words);
    loadingContent = false;
    undoStepSeen = false;
    if (keepCursor) {
        QTextCursor c(document());
        c.setPosition(std::min(cursorAt, document()->characterCount() - 1));
        setTextCursor(c);
    }
}

Qmdoc::Content Editor::content()
{
    return Qmdoc::TreeCache::of(document())->content();
}

void Editor::setVocabulary(Qmdoc::Vocabulary vocabulary)
{
    words = vocabulary;
    Qmdoc::TreeCache::of(document())->setVocabulary(vocabulary);
}

void Editor::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool edge = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Backspace || key == Qt::Key_Delete;
    QTextEdit::keyPressEvent(event);
    if (!edge || isReadOnly())
        return;
    const QTextCursor c = textCursor();
    const QTextBlock block = c.block();
    const QTextBlock first = block.previous().isValid() ? block.previous() : block;
    const QTextBlock last = block.next().isValid() ? block.next() : block;
    Qmdoc::followHeadingLevels(c, first, last, true);
}

void Editor::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasHtml() || isReadOnly()) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    QTextCursor c = textCursor();
    Qmdoc::pasteHtml(c, source->html(), words);
    setTextCursor(c);
}

void Editor::chooseLayout()
{
    // A new layout is announced as a contentsChange of the whole document.
    loadingContent = true;
    EditorLayout::choose(document());
    loadingContent = false;
}
