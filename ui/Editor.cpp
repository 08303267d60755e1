#include "Editor.h"

#include "DocTools.h"
#include "EditorLayout.h"
#include "Links.h"
#include "ListKeys.h"
#include "Qmdoc.h"
#include "QmdocLook.h"
#include "QmdocMerge.h"
#include "QmdocPaste.h"
#include "QmdocDocument.h"
#include "TableKeys.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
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

void Editor::setTableActions(const QList<QAction *> &actions)
{
    tableActions.clear();
    for (QAction *a : actions)
        tableActions.append(a);
}

QMenu *Editor::contextMenuAt(const QPoint &pos)
{
    // Qt's own menu takes the place in the document (for a link's address).
    QMenu *menu = createStandardContextMenu(pos + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    const QString href = anchorAt(pos);
    if (!href.isEmpty()) {
        QAction *first = menu->actions().value(0);
        auto *open = new QAction(tr("Open Link"), menu);
        open->setObjectName(QStringLiteral("openLink"));
        connect(open, &QAction::triggered, this, [this, href] { followLink(href); });
        menu->insertAction(first, open);
        if (first)
            menu->insertSeparator(first);
    }
    if (textCursor().currentTable()) {
        menu->addSeparator();
        for (const QPointer<QAction> &a : std::as_const(tableActions)) {
            if (a)
                menu->addAction(a);
        }
    }
    return menu;
}

void Editor::contextMenuEvent(QContextMenuEvent *event)
{
    const std::unique_ptr<QMenu> menu(contextMenuAt(event->pos()));
    menu->exec(event->globalPos());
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
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Lists and tables took theirs already (ListKeys, TableKeys). Shift+Tab
    // elsewhere does nothing; ignored, it would go on to the window and move
    // the keyboard to the document list, whose type-ahead then opens documents.
    const bool backTab = key == Qt::Key_Backtab || (key == Qt::Key_Tab && (mods & Qt::ShiftModifier));
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier)) && (backTab || (key == Qt::Key_Tab && isReadOnly()))) {
        event->accept();
        return;
    }
    // What is typed right after a link is no part of it.
    if (!isReadOnly() && !event->text().isEmpty() && event->text().at(0).isPrint()
        && Links::typingWouldExtendLink(textCursor()))
        setCurrentCharFormat(Links::withoutLink(currentCharFormat()));
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool edge = enter || key == Qt::Key_Backspace || key == Qt::Key_Delete;
    // Return in a heading splits it into two headings of its level, as in the
    // web editor; at its end it goes on with normal text.
    const QTextCursor before = textCursor();
    const int splitLevel = enter && !before.hasSelection() ? Qmdoc::savedHeadingLevel(before.block()) : 0;
    const int nextLevel = before.atBlockEnd() ? 0 : splitLevel;
    const int blockBefore = before.blockNumber();
    // A join of two blocks is one undo step with the looks that follow it:
    // Qt records a lone removal outside any edit block, which no later
    // change can join.
    const bool joins = !isReadOnly()
                       && ((key == Qt::Key_Backspace && (before.hasSelection() || before.atBlockStart()))
                           || (key == Qt::Key_Delete && (before.hasSelection() || before.atBlockEnd())));
    QTextCursor step(document());
    if (joins)
        step.beginEditBlock();
    QTextEdit::keyPressEvent(event);
    if (!edge || isReadOnly()) {
        if (joins)
            step.endEditBlock();
        return;
    }
    QTextCursor c = textCursor();
    if (splitLevel > 0 && c.blockNumber() == blockBefore + 1 && Qmdoc::savedHeadingLevel(c.block()) != nextLevel) {
        c.joinPreviousEditBlock();
        Qmdoc::setHeadingLevel(c, nextLevel);
        c.endEditBlock();
    }
    const QTextBlock block = c.block();
    const QTextBlock first = block.previous().isValid() ? block.previous() : block;
    const QTextBlock last = block.next().isValid() ? block.next() : block;
    Qmdoc::followHeadingLevels(c, first, last, true);
    if (joins)
        step.endEditBlock();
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

bool Editor::focusNextPrevChild(bool)
{
    return false;
}

void Editor::mouseReleaseEvent(QMouseEvent *event)
{
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !(event->modifiers() & Qt::ControlModifier))
        return;
    const QString href = anchorAt(event->position().toPoint());
    if (!href.isEmpty())
        followLink(href);
}

void Editor::followLink(const QString &href)
{
    // A link to one of the document's headings (a table of contents entry)
    // puts the cursor there; any other goes to the browser.
    const QTextBlock heading =
        href.startsWith(QLatin1Char('#')) ? DocTools::linkedHeading(document(), href) : QTextBlock();
    if (heading.isValid()) {
        setTextCursor(QTextCursor(heading));
        ensureCursorVisible();
        return;
    }
    emit openLinkRequested(QUrl(href, QUrl::TolerantMode));
}

bool Editor::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
        const QList<QAction *> commands = window()->actions();
        for (const QAction *a : commands) {
            if (a->isEnabled() && a->shortcuts().contains(pressed)) {
                event->ignore();
                return true;
            }
        }
    }
    return QTextEdit::event(event);
}
