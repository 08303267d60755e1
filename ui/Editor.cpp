#include "Editor.h"

#include "EditorLayout.h"
#include "ListKeys.h"
#include "Qmdoc.h"
#include "TableKeys.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

Editor::Editor(QWidget *parent) : QTextEdit(parent)
{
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
    Qmdoc::toTextDocument(tree, document());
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

void Editor::chooseLayout()
{
    // A new layout is announced as a contentsChange of the whole document.
    loadingContent = true;
    EditorLayout::choose(document());
    loadingContent = false;
}
