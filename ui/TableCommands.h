#pragma once

class QTextCursor;
class QTextTable;

// The editor's table edits, on the table at a cursor. Each edit is one undo
// step and answers whether it changed anything.
//
// Rows and columns are never added or removed in a table with merged cells:
// Qt's own row and column code (6.4) corrupts such a table (rows added or
// removed inside a row span, then columns changed, crash it; removing rows
// around spans loses cells). Such an edit is refused (canEdit() is false)
// until the merged cells are split.
namespace TableCommands {

enum class Edit {
    RowAbove,
    RowBelow,
    ColumnLeft,
    ColumnRight,
    DeleteRow,
    DeleteColumn,
    DeleteTable,
    MergeCells,
    SplitCell,
    HeaderRow, // turns the first row's header cells on or off
};

// A table of rows x columns at the cursor, the cursor in its first cell;
// none inside a table (the web editor's cells hold no tables), or with
// fewer than one row or column.
QTextTable *insertTable(QTextCursor &cursor, int rows, int columns);

bool canEdit(const QTextCursor &cursor, Edit edit);
bool edit(QTextCursor &cursor, Edit edit);

// Whether every cell of the table's first row is a header cell.
bool hasHeaderRow(const QTextTable *table);

} // namespace TableCommands
