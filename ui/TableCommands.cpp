/*
 * Table editing for the editor's commands, each acting on an Area: the selected cells of a table,
 * or the cell at the cursor with its spans. canEdit decides from the Area and the table's merged
 * cells whether a command applies. edit repeats that check, then performs the change inside one
 * edit block so it undoes as a single step, and finally moves the cursor into a nearby cell.
 * Inserting or deleting rows and columns is refused while any cell is merged, and deleting every
 * row or column removes the whole table.
 */
#include "TableCommands.h"

#include "Qmdoc.h"

#include <QTextCursor>
#include <QTextTable>

namespace {

// Whether any cell of the table is merged.
bool hasMergedCells(const QTextTable *table)
{
    for (int row = 0; row < table->rows(); ++row) {
        for (int column = 0; column < table->columns(); ++column) {
            // For a position covered by a merged cell, cellAt returns the spanning cell, so its
            // spans show up at every covered position.
            const QTextTableCell cell = table->cellAt(row, column);
            if (cell.rowSpan() > 1 || cell.columnSpan() > 1)
                return true;
        }
    }
    return false;
}

// The cells an edit works on: the selected ones, or the one at the cursor.
struct Area
{
    QTextTable *table = nullptr;
    int row = 0;
    int column = 0;
    int rows = 1;
    int columns = 1;
};

Area areaAt(const QTextCursor &cursor)
{
    Area a;
    a.table = cursor.currentTable();
    if (!a.table)
        return a;
    if (cursor.hasComplexSelection()) {
        // The call fills in the first row, the row count, the first column and the column count of
        // the selection.
        cursor.selectedTableCells(&a.row, &a.rows, &a.column, &a.columns);
        if (a.rows > 0 && a.columns > 0)
            return a;
    }
    // Without a usable selection, the area is the cursor's cell including its spans.
    const QTextTableCell cell = a.table->cellAt(cursor.position());
    if (!cell.isValid()) {
        a.table = nullptr;
        return a;
    }
    a.row = cell.row();
    a.column = cell.column();
    a.rows = cell.rowSpan();
    a.columns = cell.columnSpan();
    return a;
}

} // namespace

namespace TableCommands {

QTextTable *insertTable(QTextCursor &cursor, int rows, int columns)
{
    // Tables are not nested, and a size below one is refused.
    if (cursor.currentTable() || rows < 1 || columns < 1)
        return nullptr;
    // At the cursor: one in the middle of a paragraph splits it.
    QTextTable *table = cursor.insertTable(rows, columns, Qmdoc::tableFormat(columns));
    // Moves the caller's cursor into the first cell, ready for typing.
    cursor = table->cellAt(0, 0).firstCursorPosition();
    return table;
}

bool canEdit(const QTextCursor &cursor, Edit edit)
{
    const Area a = areaAt(cursor);
    if (!a.table)
        return false;
    QTextTable *t = a.table;
    switch (edit) {
    case Edit::RowAbove:
    case Edit::RowBelow:
    case Edit::ColumnLeft:
    case Edit::ColumnRight:
    case Edit::DeleteRow:
    case Edit::DeleteColumn:
        // QTextTable's row and column edits do not account for spans, so a table with any merged
        // cell refuses them all.
        return !hasMergedCells(t);
    case Edit::DeleteTable: return true;
    // Merging needs a cell selection covering more than one cell.
    case Edit::MergeCells: return cursor.hasComplexSelection() && (a.rows > 1 || a.columns > 1);
    case Edit::SplitCell: {
        const QTextTableCell cell = t->cellAt(cursor.position());
        // Splitting applies only to a merged cell under a plain cursor.
        return !cursor.hasComplexSelection() && (cell.rowSpan() > 1 || cell.columnSpan() > 1);
    }
    case Edit::HeaderRow: return true;
    }
    return false;
}

bool edit(QTextCursor &cursor, Edit edit)
{
    if (!canEdit(cursor, edit))
        return false;
    const Area a = areaAt(cursor);
    QTextTable *t = a.table;
    // Where the cursor goes afterwards: a cell near the one it was in.
    int row = a.row;
    int column = a.column;
    cursor.beginEditBlock();
    switch (edit) {
    case Edit::RowAbove:
        // The cursor row stays a.row, which is now the new row. For example, inserting above row 2
        // leaves the cursor in the new row 2.
        t->insertRows(a.row, 1);
        break;
    case Edit::RowBelow:
        // For example, with rows 1 to 2 selected (row 1, rows 2), the new row goes in at 3.
        t->insertRows(a.row + a.rows, 1);
        row = a.row + a.rows;
        break;
    case Edit::ColumnLeft:
        t->insertColumns(a.column, 1);
        break;
    case Edit::ColumnRight:
        t->insertColumns(a.column + a.columns, 1);
        column = a.column + a.columns;
        break;
    case Edit::DeleteRow:
        // When the area covers every row, all rows are removed, which removes the table itself.
        if (a.rows >= t->rows()) {
            t->removeRows(0, t->rows()); // the whole table
            t = nullptr;
        } else {
            t->removeRows(a.row, a.rows);
            // Clamping keeps the cursor inside the table after the last rows are removed.
            row = qMin(a.row, t->rows() - 1);
        }
        break;
    case Edit::DeleteColumn:
        if (a.columns >= t->columns()) {
            t->removeRows(0, t->rows());
            t = nullptr;
        } else {
            t->removeColumns(a.column, a.columns);
            column = qMin(a.column, t->columns() - 1);
        }
        break;
    case Edit::DeleteTable:
        t->removeRows(0, t->rows());
        t = nullptr;
        break;
    case Edit::MergeCells:
        t->mergeCells(cursor);
        break;
    case Edit::SplitCell:
        // Splitting to 1×1 undoes the whole span of the cell.
        t->splitCell(a.row, a.column, 1, 1);
        break;
    case Edit::HeaderRow: {
        // The toggle is all or nothing: if every first-row cell is a header, they all turn off,
        // otherwise all turn on.
        const bool on = !hasHeaderRow(t);
        for (int c = 0; c < t->columns(); ++c) {
            QTextTableCell cell = t->cellAt(0, c);
            // A position covered by a cell spanning from an earlier column is skipped, so each
            // merged cell is formatted once.
            if (cell.row() != 0 || cell.column() != c)
                continue;
            QTextTableCellFormat f = cell.format().toTableCellFormat();
            Qmdoc::setHeaderCell(f, on);
            cell.setFormat(f);
        }
        break;
    }
    }
    cursor.endEditBlock();
    // After the table is removed, the cursor stays wherever the removal left it.
    if (t) {
        const QTextTableCell cell = t->cellAt(qBound(0, row, t->rows() - 1), qBound(0, column, t->columns() - 1));
        if (cell.isValid())
            cursor = cell.firstCursorPosition();
    }
    return true;
}

bool hasHeaderRow(const QTextTable *table)
{
    if (!table)
        return false;
    for (int c = 0; c < table->columns(); ++c) {
        // Returns true only when every first-row cell carries the header property; a null table
        // counts as having none.
        if (!table->cellAt(0, c).format().boolProperty(Qmdoc::HeaderCell))
            return false;
    }
    return true;
}

} // namespace TableCommands
