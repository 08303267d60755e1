#include "Editor.h"

#include "EditorLayout.h"
#include "ListKeys.h"
#include "Qmdoc.h"
#include "QmdocLook.h"
#include "QmdocMerge.h"
#include "QmdocPaste.h"
#include "QmdocDocument.h"
#include "SpellHighlighter.h"
#include "TableKeys.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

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
    spell = new SpellHighlighter(this);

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
    if (!keepCursor) {
        loadingContent = true;
        Qmdoc::toTextDocument(tree, document(), words);
        loadingContent = false;
        undoStepSeen = false;
        return;
    }
    // Read again with another device's change (or merged with it): the text
    // that did not change keeps the cursor, the selection and its place on
    // screen. Paragraphs are matched by their text (as saves match blocks);
    // a position in an unchanged paragraph keeps its place in it, one in a
    // changed paragraph goes to the same place in its counterpart.
    QTextDocument *doc = document();
    const auto texts = [doc] {
        QList<QByteArray> all;
        all.reserve(doc->blockCount());
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            all.append(b.text().toUtf8());
        return all;
    };
    const QList<QByteArray> before = texts();
    const int anchorAt = textCursor().anchor();
    const int cursorAt = textCursor().position();
    const int topAt = cursorForPosition(QPoint(0, 0)).position();
    const QTextBlock topBlock = doc->findBlock(topAt);
    const qreal topOffset = doc->documentLayout()->blockBoundingRect(topBlock).top() - verticalScrollBar()->value();
    // (block number, offset in it) of each position, read before the load resets every cursor.
    const auto place = [doc](int pos) {
        const QTextBlock b = doc->findBlock(pos);
        return std::pair<int, int>(b.blockNumber(), pos - b.position());
    };
    const auto anchorPlace = place(anchorAt), cursorPlace = place(cursorAt), topPlace = place(topAt);

    loadingContent = true;
    Qmdoc::toTextDocument(tree, doc, words);
    loadingContent = false;
    undoStepSeen = false;
    chooseLayout();

    const QList<QByteArray> after = texts();
    const std::optional<QList<Qmdoc::Hunk>> hunks = Qmdoc::diffNodes(before, after, {INT_MAX / 4, 200});
    const auto map = [&](std::pair<int, int> at) {
        int block = at.first;
        int offset = at.second;
        if (!hunks) {
            block = std::min(block, doc->blockCount() - 1);
        } else {
            int shift = 0;
            for (const Qmdoc::Hunk &h : *hunks) {
                if (at.first >= h.baseEnd) {
                    shift += (h.otherEnd - h.otherBegin) - (h.baseEnd - h.baseBegin);
                    continue;
                }
                if (at.first >= h.baseBegin) { // a changed paragraph: its counterpart, if any
                    const int made = h.otherEnd - h.otherBegin;
                    block = h.otherBegin + std::min(at.first - h.baseBegin, std::max(made - 1, 0));
                    if (made == 0)
                        offset = 0;
                    shift = 0;
                }
                break;
            }
            block += shift;
        }
        const QTextBlock b = doc->findBlockByNumber(std::clamp(block, 0, doc->blockCount() - 1));
        return b.position() + std::clamp(offset, 0, std::max(0, b.length() - 1));
    };
    QTextCursor c(doc);
    c.setPosition(map(anchorPlace));
    c.setPosition(map(cursorPlace), QTextCursor::KeepAnchor);
    setTextCursor(c);
    const qreal top = doc->documentLayout()->blockBoundingRect(doc->findBlock(map(topPlace))).top();
    verticalScrollBar()->setValue(int(top - topOffset));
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

void Editor::contextMenuEvent(QContextMenuEvent *event)
{
    const std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    const int at = event->reason() == QContextMenuEvent::Mouse ? cursorForPosition(event->pos()).position()
                                                                : textCursor().position();
    const QList<QAction *> spelling = spell->contextActions(at, menu.get());
    if (!spelling.isEmpty()) {
        QAction *first = menu->actions().value(0);
        menu->insertActions(first, spelling);
        menu->insertSeparator(first);
    }
    menu->exec(event->globalPos());
}

void Editor::chooseLayout()
{
    // A new layout is announced as a contentsChange of the whole document.
    loadingContent = true;
    EditorLayout::choose(document());
    loadingContent = false;
}
