/*
 * An event filter on a QTextEdit that catches Tab and Shift+Tab while the cursor is in a table and
 * moves to the next or previous cell, passing every other event on to the editor. install creates
 * the filter as a child of the editor, so it is destroyed with the editor.
 */
#include "TableKeys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextTable>

namespace {

class TableKeyFilter : public QObject
{
public:
    explicit TableKeyFilter(QTextEdit *editor) : QObject(editor), editor(editor) {}

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched != editor || e->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(e);
        // The keypad flag is masked off so that only Shift or no modifier is accepted.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool forward = key->key() == Qt::Key_Tab && mods == Qt::NoModifier;
        const bool backward = key->key() == Qt::Key_Backtab && (mods == Qt::ShiftModifier || mods == Qt::NoModifier);
        if (!forward && !backward)
            return false;
        QTextTable *table = editor->textCursor().currentTable();
        if (!table)
            return false;
        moveToCell(table, forward);
        // Returning true consumes the key, so the editor never inserts a tab inside a table.
        return true;
    }

private:
    void moveToCell(QTextTable *table, bool forward)
    {
        const QTextTableCell cell = table->cellAt(editor->textCursor());
        int row = cell.row();
        // Forward steps past the whole column span; for example, a cell at column 1 spanning 2
        // columns moves to column 3.
        int column = forward ? cell.column() + cell.columnSpan() : cell.column() - 1;
        if (forward && column >= table->columns()) {
            column = 0;
            // Skips every row the current cell spans, and appends a row when that passes the last
            // one.
            row += cell.rowSpan();
            if (row >= table->rows())
                table->appendRows(1);
        } else if (!forward && column < 0) {
            // Shift+Tab in the first cell does nothing, but the key is still consumed.
            if (row == 0)
                return;
            --row;
            column = table->columns() - 1;
        }
        const QTextTableCell next = table->cellAt(row, column);
        QTextCursor c = next.firstCursorPosition();
        // Anchoring at the first position and moving to the last selects the whole text of the
        // cell.
        c.setPosition(next.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        editor->setTextCursor(c);
    }

    QTextEdit *editor;
};

} // namespace

void TableKeys::install(QTextEdit *editor)
{
    editor->installEventFilter(new TableKeyFilter(editor));
}
