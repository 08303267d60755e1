// The editor's table commands: what each does, which are refused where Qt's
// own row and column code would break a table with merged cells, sequences
// that crash Qt without that guard, Insert > Table on a service without
// tables, and the context menu.
#include "Editor.h"
#include "ModalAnswerer.h"
#include "Qmdoc.h"
#include "RibbonCommands.h"
#include "TableCommands.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <memory>

using TableCommands::Edit;

namespace {

// Null when the root frame has no child frame or the first one is not a table; tests call it again
// after edits because the table may be gone.
QTextTable *firstTable(QTextDocument *doc)
{
    return qobject_cast<QTextTable *>(doc->rootFrame()->childFrames().value(0));
}

// A 3 x 3 table after a paragraph, each cell holding its row and column.
QTextTable *makeTable(QTextDocument &doc)
{
    // The paragraph ahead of the table lets the DeleteTable case check that only this text
    // remains.
    QTextCursor c(&doc);
    c.insertText(QStringLiteral("before"));
    QTextTable *t = TableCommands::insertTable(c, 3, 3);
    // Cell (r, k) holds r then k, so row 1 column 2 holds "12"; edits reads these to see where an
    // empty new cell landed.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            t->cellAt(r, k).firstCursorPosition().insertText(QStringLiteral("%1%2").arg(r).arg(k));
    return t;
}

// The cursor position the commands act on when no cells are selected.
QTextCursor inCell(QTextTable *t, int row, int column)
{
    return t->cellAt(row, column).firstCursorPosition();
}

// The saved tree: a valid table whose cells fill its grid.
QString savedTableError(QTextDocument *doc)
{
    const QJsonObject tree = Qmdoc::fromTextDocument(doc);
    // Only top-level nodes of the saved tree are checked.
    for (const QJsonValue node : tree.value(QLatin1String("content")).toArray()) {
        const QJsonObject table = node.toObject();
        if (table.value(QLatin1String("type")).toString() != u"table")
            continue;
        const QJsonArray rows = table.value(QLatin1String("content")).toArray();
        // used[r][k] is 1 once some cell covers grid slot (r, k); each row grows as cells are
        // placed.
        std::vector<std::vector<int>> used(size_t(rows.size()));
        for (qsizetype r = 0; r < rows.size(); ++r) {
            int column = 0;
            for (const QJsonValue cell : rows.at(r).toObject().value(QLatin1String("content")).toArray()) {
                const QJsonObject attrs = cell.toObject().value(QLatin1String("attrs")).toObject();
                const int colspan = attrs.value(QLatin1String("colspan")).toInt(1);
                const int rowspan = attrs.value(QLatin1String("rowspan")).toInt(1);
                // For example a cell in row 1 of a 3-row table with rowspan 3 reaches row 4, past
                // the end.
                if (r + rowspan > rows.size())
                    return QStringLiteral("row span past the end");
                // Skips slots already taken by a row span from above, so each cell starts at the
                // first free column of its row.
                while (size_t(column) < used[size_t(r)].size() && used[size_t(r)][size_t(column)])
                    ++column;
                // Marks every slot the cell covers in each row it spans; finding a slot already
                // marked means two cells claim it.
                for (int rr = int(r); rr < r + rowspan; ++rr) {
                    auto &line = used[size_t(rr)];
                    if (line.size() < size_t(column + colspan))
                        line.resize(size_t(column + colspan), 0);
                    for (int k = column; k < column + colspan; ++k) {
                        if (line[size_t(k)])
                            return QStringLiteral("overlap");
                        line[size_t(k)] = 1;
                    }
                }
                column += colspan;
            }
        }
        // A row narrower or wider than the first, or a slot left 0 that no cell reached, makes the
        // grid ragged.
        for (const auto &line : used) {
            if (line.size() != used.front().size() || std::count(line.begin(), line.end(), 0))
                return QStringLiteral("ragged");
        }
    }
    // Empty means every table passed, and also when the tree holds no table.
    return {};
}

} // namespace

class TestTableCommands : public QObject
{
    Q_OBJECT

private slots:
    void edits_data();
    void edits();
    void refusedAcrossMergedCells();
    void sequencesThatBreakQt();
    void randomCommandsKeepValidTables();
    void insertTableAsksTheSize();
    void insertTableWarnsWithoutTables();
    void contextMenuOffersTableCommands();
};

void TestTableCommands::edits_data()
{
    // Each row is one edit made with the cursor in the middle cell (1, 1), the size expected after
    // it, and the texts expected in row 0; 0 rows means no table may remain.
    QTest::addColumn<int>("edit");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("firstRow"); // the first row's cell texts, '|' between
    QTest::addRow("row above") << int(Edit::RowAbove) << 4 << 3 << "00|01|02";
    QTest::addRow("row below") << int(Edit::RowBelow) << 4 << 3 << "00|01|02";
    // An empty text between bars is the new empty cell: left of 01 for column left, right of it
    // for column right.
    QTest::addRow("column left") << int(Edit::ColumnLeft) << 3 << 4 << "00||01|02";
    QTest::addRow("column right") << int(Edit::ColumnRight) << 3 << 4 << "00|01||02";
    QTest::addRow("delete row") << int(Edit::DeleteRow) << 2 << 3 << "00|01|02";
    // Column 1 goes, taking 01 with it.
    QTest::addRow("delete column") << int(Edit::DeleteColumn) << 3 << 2 << "00|02";
    QTest::addRow("delete table") << int(Edit::DeleteTable) << 0 << 0 << "";
}

void TestTableCommands::edits()
{
    QFETCH(int, edit);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(QString, firstRow);
    QTextDocument doc;
    QTextTable *t = makeTable(doc);
    QTextCursor c = inCell(t, 1, 1);
    // The command must both be offered and carried out at (1, 1).
    QVERIFY(TableCommands::canEdit(c, Edit(edit)));
    QVERIFY(TableCommands::edit(c, Edit(edit)));
    // Read the table again, since DeleteTable leaves none.
    t = firstTable(&doc);
    if (rows == 0) {
        QVERIFY(!t);
        QCOMPARE(doc.toPlainText().trimmed(), QStringLiteral("before"));
        return;
    }
    QVERIFY(t);
    QCOMPARE(t->rows(), rows);
    QCOMPARE(t->columns(), columns);
    QStringList texts;
    for (int k = 0; k < t->columns(); ++k)
        texts << t->cellAt(0, k).firstCursorPosition().block().text();
    QCOMPARE(texts.join(QLatin1Char('|')), firstRow);
    // The edited table must also save as a full, non-overlapping grid.
    QCOMPARE(savedTableError(&doc), QString());
    // One undo step takes it back.
    doc.undo();
    QCOMPARE(firstTable(&doc)->rows(), 3);
    QCOMPARE(firstTable(&doc)->columns(), 3);
}

// Merge, split and the header row; rows and columns are refused while the
// table has a merged cell.
void TestTableCommands::refusedAcrossMergedCells()
{
    QTextDocument doc;
    QTextTable *t = makeTable(doc);
    QTextCursor c = inCell(t, 0, 0);
    QVERIFY(!TableCommands::canEdit(c, Edit::MergeCells)); // one cell: nothing to merge
    QVERIFY(!TableCommands::canEdit(c, Edit::SplitCell));
    // Extending to (1, 1) selects a 2 x 2 block of cells, the kind of selection a merge needs.
    c.setPosition(t->cellAt(1, 1).firstPosition(), QTextCursor::KeepAnchor);
    QVERIFY(c.hasComplexSelection());
    QVERIFY(TableCommands::edit(c, Edit::MergeCells));
    QCOMPARE(t->cellAt(0, 0).rowSpan(), 2);
    QCOMPARE(t->cellAt(0, 0).columnSpan(), 2);

    // With a merged cell, rows and columns stay as they are, wherever the cursor is.
    for (const QTextCursor &at : {inCell(t, 2, 0), inCell(t, 0, 2), inCell(t, 0, 0)}) {
        for (Edit e : {Edit::RowAbove, Edit::RowBelow, Edit::ColumnLeft, Edit::ColumnRight, Edit::DeleteRow,
                       Edit::DeleteColumn}) {
            QVERIFY(!TableCommands::canEdit(at, e));
            // edit takes a non-const cursor, so a copy is used; refusal must show as false.
            QTextCursor c2 = at;
            QVERIFY(!TableCommands::edit(c2, e));
        }
        // Deleting the whole table stays allowed with a merged cell.
        QVERIFY(TableCommands::canEdit(at, Edit::DeleteTable));
    }
    QTextCursor merged = inCell(t, 0, 0);
    QVERIFY(TableCommands::canEdit(merged, Edit::SplitCell));
    // A plain cell has nothing to split.
    QVERIFY(!TableCommands::canEdit(inCell(t, 2, 2), Edit::SplitCell));

    QVERIFY(!TableCommands::hasHeaderRow(t));
    // Set from the merged cell, the header still covers all of row 0, including (0, 2) outside the
    // merge.
    QVERIFY(TableCommands::edit(merged, Edit::HeaderRow));
    QVERIFY(TableCommands::hasHeaderRow(t));
    QVERIFY(t->cellAt(0, 2).format().boolProperty(Qmdoc::HeaderCell));
    // The header cells and the merge survive a save and a reopen.
    const QJsonObject saved = Qmdoc::fromTextDocument(&doc);
    QTextDocument reopened;
    Qmdoc::toTextDocument(saved, &reopened);
    QTextTable *again = firstTable(&reopened);
    QVERIFY(again);
    QCOMPARE(again->cellAt(0, 0).rowSpan(), 2);
    QVERIFY(TableCommands::hasHeaderRow(again));
    // Saving the reopened document gives byte-identical JSON, so the round trip drops nothing.
    QCOMPARE(QJsonDocument(Qmdoc::fromTextDocument(&reopened)).toJson(), QJsonDocument(saved).toJson());

    merged = inCell(t, 0, 0);
    QVERIFY(TableCommands::edit(merged, Edit::SplitCell));
    QCOMPARE(t->cellAt(0, 0).rowSpan(), 1);
    // Once no cell is merged, row commands are offered again.
    QVERIFY(TableCommands::canEdit(inCell(t, 0, 2), Edit::RowBelow));
    QCOMPARE(savedTableError(&doc), QString());
    QCOMPARE(t->rows(), 3);
    QCOMPARE(t->columns(), 3);
}

// Rows added or removed inside a row span, then columns changed: Qt 6.4
// corrupts the table (and crashes). The commands refuse both steps while a
// cell is merged, and the table stays sound.
void TestTableCommands::sequencesThatBreakQt()
{
    // Each pair is a row edit inside the span followed by a column edit.
    const struct
    {
        Edit rowEdit;
        Edit columnEdit;
    } sequences[] = {
        {Edit::RowBelow, Edit::ColumnRight}, {Edit::RowBelow, Edit::DeleteColumn},
        {Edit::DeleteRow, Edit::ColumnLeft},  {Edit::DeleteRow, Edit::DeleteColumn},
        {Edit::RowAbove, Edit::ColumnRight},
    };
    for (const auto &s : sequences) {
        QTextDocument doc;
        QTextTable *t = makeTable(doc);
        // Merged through QTextTable itself, not the commands, so the span exists before any
        // command runs.
        t->mergeCells(0, 1, 3, 1); // column 1 spans every row
        // Row 1 lies inside the span of column 1.
        QTextCursor inSpanRow = inCell(t, 1, 0);
        QVERIFY(!TableCommands::canEdit(inSpanRow, s.rowEdit));
        QVERIFY(!TableCommands::edit(inSpanRow, s.rowEdit));
        // The column edit is tried from (2, 2), a cell outside the span, and must be refused too.
        QTextCursor c = inCell(t, 2, 2);
        QVERIFY(!TableCommands::edit(c, s.columnEdit));
        QCOMPARE(savedTableError(&doc), QString());
        // The span still covering all three rows shows neither step changed the table.
        QCOMPARE(t->cellAt(0, 1).rowSpan(), 3);
    }
}

// Seeded random commands at random cells never break a table.
void TestTableCommands::randomCommandsKeepValidTables()
{
    // Fixed seeds make a failure repeatable; the message names seed, step, edit and whether it
    // ran.
    for (quint32 seed = 1; seed <= 6; ++seed) {
        QRandomGenerator rng(seed);
        QTextDocument doc;
        makeTable(doc);
        for (int step = 0; step < 120; ++step) {
            QTextTable *t = firstTable(&doc);
            if (!t) {
                QTextCursor end(&doc);
                end.movePosition(QTextCursor::End);
                // When the table was deleted, a new one of 1 to 4 rows and columns goes at the end
                // so the run continues.
                TableCommands::insertTable(end, 1 + int(rng.bounded(4)), 1 + int(rng.bounded(4)));
                continue;
            }
            QTextCursor c = inCell(t, int(rng.bounded(t->rows())), int(rng.bounded(t->columns())));
            // About one step in three extends the cursor to another cell, sometimes the same one,
            // so merge gets cell selections.
            if (rng.bounded(3) == 0) {
                const int row = int(rng.bounded(t->rows()));
                const int column = int(rng.bounded(t->columns()));
                c.setPosition(t->cellAt(row, column).firstPosition(), QTextCursor::KeepAnchor);
            }
            // Values 0 to 9 are taken as Edit values in enum order.
            const Edit e = Edit(rng.bounded(10));
            // Deleting the table is rare, so the table grows and merges.
            if (e == Edit::DeleteTable && rng.bounded(8) != 0)
                continue;
            // Refused edits are fine; only the saved structure is checked.
            const bool done = TableCommands::edit(c, e);
            const QString error = savedTableError(&doc);
            QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("seed %1 step %2, edit %3 (%4): %5").arg(seed).arg(step).arg(int(e)).arg(done).arg(error)));
        }
    }
}

void TestTableCommands::insertTableAsksTheSize()
{
    Editor editor;
    // The first handler sets 2 rows and 5 columns and accepts; the second rejects.
    QmTest::ModalAnswerer answer({[](QWidget *w) {
        w->findChild<QSpinBox *>(QStringLiteral("tableRows"))->setValue(2);
        w->findChild<QSpinBox *>(QStringLiteral("tableColumns"))->setValue(5);
        qobject_cast<QDialog *>(w)->accept();
    }, [](QWidget *w) { qobject_cast<QDialog *>(w)->reject(); }});
    RibbonCommands::insertTable(&editor, &editor);
    QTextTable *t = firstTable(editor.document());
    QVERIFY(t);
    QCOMPARE(t->rows(), 2);
    QCOMPARE(t->columns(), 5);
    QVERIFY(editor.textCursor().currentTable());
    // No table inside a table; a cancelled size inserts nothing.
    RibbonCommands::insertTable(&editor, &editor);
    QCOMPARE(answer.answered(), 1);
    // Past the table the dialog opens and is rejected, so still only one table frame exists.
    editor.moveCursor(QTextCursor::End);
    RibbonCommands::insertTable(&editor, &editor);
    QCOMPARE(answer.answered(), 2);
    QCOMPARE(editor.document()->rootFrame()->childFrames().size(), 1);
}

void TestTableCommands::insertTableWarnsWithoutTables()
{
    Editor editor;
    // A vocabulary with only "image", so the service has no table type.
    editor.setVocabulary(Qmdoc::vocabularyFromNames({QStringLiteral("image")}));
    QString said;
    // The first modal must be the warning, whose text is kept; the second, the size dialog, is
    // accepted as it stands.
    QmTest::ModalAnswerer answer({[&said](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        said = box->text();
        box->accept();
    }, [](QWidget *w) { qobject_cast<QDialog *>(w)->accept(); }});
    RibbonCommands::insertTable(&editor, &editor);
    QCOMPARE(said, QStringLiteral("Tables are kept as plain paragraphs on this service"));
    // The table is still inserted in the editor after the warning.
    QVERIFY(firstTable(editor.document()));
    // Saved for that service, the cells are paragraphs.
    const QJsonObject tree = Qmdoc::fromTextDocument(editor.document(), editor.vocabulary());
    // Saved with the limited vocabulary, the tree holds no "table" node.
    QVERIFY(!QJsonDocument(tree).toJson().contains("\"table\""));

    // With tables, no word before the size.
    Editor full;
    // The only modal seen must be the size dialog.
    QmTest::ModalAnswerer sizeOnly({[](QWidget *w) {
        QVERIFY(!qobject_cast<QMessageBox *>(w));
        qobject_cast<QDialog *>(w)->accept();
    }});
    RibbonCommands::insertTable(&full, &full);
    QCOMPARE(sizeOnly.answered(), 1);
    QVERIFY(QJsonDocument(Qmdoc::fromTextDocument(full.document(), full.vocabulary())).toJson().contains("\"table\""));
}

void TestTableCommands::contextMenuOffersTableCommands()
{
    Editor editor;
    QAction rowBelow(QStringLiteral("Insert row below"));
    editor.setTableActions({&rowBelow});
    // Both menus are asked at the same point; only the cursor's place differs between them.
    const std::unique_ptr<QMenu> outside(editor.contextMenuAt(QPoint(1, 1)));
    QVERIFY(!outside->actions().contains(&rowBelow));
    QTextCursor c = editor.textCursor();
    TableCommands::insertTable(c, 2, 2);
    editor.setTextCursor(c);
    const std::unique_ptr<QMenu> inside(editor.contextMenuAt(QPoint(1, 1)));
    QVERIFY(inside->actions().contains(&rowBelow));
}

// Builds the application and runs each private slot as a test.
QTEST_MAIN(TestTableCommands)
#include "tst_tablecommands.moc"
