#include "ListKeys.h"

#include "Qmdoc.h"
#include "RibbonCommands.h"

#include <QEvent>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>

namespace {

class ListKeyFilter : public QObject
{
public:
    explicit ListKeyFilter(QTextEdit *editor) : QObject(editor), editor(editor) {}

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched != editor || e->type() != QEvent::KeyPress || editor->isReadOnly())
            return false;
        const auto *key = static_cast<QKeyEvent *>(e);
        if (nest(key))
            return true;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        QTextCursor c = editor->textCursor();
        const QTextBlock block = c.block();
        QTextList *list = block.textList();
        const QTextBlockFormat format = block.blockFormat();
        const int depth = format.intProperty(Qmdoc::OuterQuoteDepth);
        if (c.hasSelection() || !list || block.length() > 1 || depth <= 0)
            return false;
        // Qt's own handling would give the block a plain format, out of the quote.
        QTextBlockFormat paragraph;
        paragraph.setProperty(Qmdoc::QuoteDepth, depth);
        paragraph.setProperty(Qmdoc::QuoteId, format.intProperty(Qmdoc::OuterQuoteId));
        paragraph.setProperty(Qmdoc::QuoteRootId, format.intProperty(Qmdoc::OuterQuoteRootId));
        paragraph.setIndent(depth);
        c.beginEditBlock();
        list->remove(block);
        c.setBlockFormat(paragraph);
        c.endEditBlock();
        editor->setTextCursor(c);
        return true;
    }

private:
    // Tab and Shift+Tab in a list item (outside tables, whose cells they
    // move between) nest it one level deeper or take it one level out, as
    // Indent and Outdent do; at the top level Shift+Tab leaves it there.
    bool nest(const QKeyEvent *key)
    {
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool deeper = key->key() == Qt::Key_Tab && mods == Qt::NoModifier;
        const bool shallower = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && mods == Qt::ShiftModifier);
        if (!deeper && !shallower)
            return false;
        const QTextCursor c = editor->textCursor();
        if (!c.currentList() || c.currentTable())
            return false;
        if (deeper)
            RibbonCommands::increaseIndent(editor);
        else
            RibbonCommands::decreaseIndent(editor);
        return true;
    }

    QTextEdit *editor;
};

} // namespace

void ListKeys::install(QTextEdit *editor)
{
    editor->installEventFilter(new ListKeyFilter(editor));
}
