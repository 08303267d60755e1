// The cached content of an edited document against the full writer, byte for byte, after
// seeded random edits of the kinds the editor makes, in Qt's documents and in the
// editor's (whose lists renumber in place, so a list edit reports only its own block).
#include "DocTreeCheck.h"
#include "Qmdoc.h"
#include "QmdocCache.h"
#include "QmdocLook.h"
#include "QmdocDocument.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>

#include <memory>

namespace {

// Reads a corpus file by its path relative to DocTreeCheck::corpusDir(), so names such as
// "../formats/x.json" reach sibling folders. It returns an empty object when the file cannot be
// opened or does not hold a JSON object, and randomEdits then fails at its QVERIFY on an empty
// tree.
QJsonObject loadTree(const QString &name)
{
    QFile f(DocTreeCheck::corpusDir() + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Long lists at the top, nested lists, a list in a quote and one with attributes.
QJsonObject listsTree()
{
    // Wraps one string as a content array holding a single text node, the shape every paragraph
    // below uses.
    auto text = [](const QString &t) { return QJsonArray{QJsonObject{{"type", "text"}, {"text", t}}}; };
    auto paragraph = [&](const QString &t) { return QJsonObject{{"type", "paragraph"}, {"content", text(t)}}; };
    // Builds a list of items, one paragraph each. When nestEvery is positive, items at index
    // nestEvery-1, 2*nestEvery-1 and so on also get a nested list of three items: bulleted when
    // the index is odd, ordered when even. With 300 items and nestEvery 25 that is indexes 24, 49,
    // …, 299: twelve nested lists, starting with an ordered one at 24 and a bulleted one at 49. A
    // nestEvery of 0 gives no nesting.
    auto list = [&](const char *type, int items, int nestEvery, const QString &tag) {
        QJsonArray content;
        for (int i = 0; i < items; ++i) {
            QJsonArray children{paragraph(QStringLiteral("%1 item %2").arg(tag).arg(i))};
            if (nestEvery > 0 && i % nestEvery == nestEvery - 1) {
                QJsonArray nested;
                for (int k = 0; k < 3; ++k)
                    nested.append(QJsonObject{{"type", "listItem"}, {"content", QJsonArray{paragraph(QStringLiteral("nested %1").arg(k))}}});
                children.append(QJsonObject{{"type", i % 2 ? "bulletList" : "orderedList"}, {"content", nested}});
            }
            content.append(QJsonObject{{"type", "listItem"}, {"content", children}});
        }
        return QJsonObject{{"type", type}, {"content", content}};
    };
    // Only this list carries a start attribute (3), so an ordered list that does not begin at 1 is
    // also covered.
    QJsonObject numbered = list("orderedList", 12, 0, QStringLiteral("started"));
    numbered.insert("attrs", QJsonObject{{"start", 3}});
    // Top-level order: paragraph, 300-item ordered list, 80-item bullet list, paragraph, quoted
    // bullet list, the list starting at 3, then a 40-item ordered list right after it.
    return QJsonObject{{"type", "doc"},
                       {"content", QJsonArray{paragraph("before"), list("orderedList", 300, 25, "numbered"),
                                              list("bulletList", 80, 9, "bulleted"), paragraph("between"),
                                              QJsonObject{{"type", "blockquote"}, {"content", QJsonArray{list("bulletList", 6, 0, "quoted")}}},
                                              numbered, list("orderedList", 40, 0, "last")}}};
}

// Serialises in compact form because the test compares these bytes with cache->content().toJson()
// byte for byte, so both sides must use the same layout.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Random edits through QTextCursor; each appends what it did to log.
class Editing
{
public:
    // The generator is seeded here, so a given seed on a given starting document repeats the same
    // edits. The fixture is kept so replaceAll() can reload it.
    Editing(QTextDocument &doc, quint32 seed, const QJsonObject &fixture) : doc(doc), rng(seed), fixture(fixture) {}

    // The test clears this after every check that passes, so a failure report lists only the edits
    // since the last good check.
    QStringList log;
    int listWeight = 0; // percent of steps that edit list items as the editor's keys do
    int tableWeight = 0; // percent of steps that edit tables

    // Draws one number to decide on a table edit and another on a list-item edit, each only when
    // its weight is positive; otherwise one draw in 0..99 picks the kind. The shares are: insert
    // 18, remove 12, split 8, join 6, list 8, heading 6, structure 8, mark 10, paste 8, undo/redo
    // 9, list format 3, document 2, replace 2. With tableWeight 25 and listWeight 10, about 25% of
    // steps edit tables and 0.75 × 10 = 7.5% edit items.
    void step()
    {
        if (tableWeight > 0 && int(rng.bounded(100)) < tableWeight) {
            tableEdit();
            return;
        }
        if (listWeight > 0 && int(rng.bounded(100)) < listWeight) {
            itemEdit();
            return;
        }
        const int kind = int(rng.bounded(100));
        if (kind < 18)
            insertText();
        else if (kind < 30)
            removeRange();
        else if (kind < 38)
            splitBlock();
        else if (kind < 44)
            joinBlocks();
        else if (kind < 52)
            listChange();
        else if (kind < 58)
            headingChange();
        else if (kind < 66)
            structureChange();
        else if (kind < 76)
            markChange();
        else if (kind < 84)
            paste();
        else if (kind < 93)
            undoRedo();
        else if (kind < 96)
            listFormatChange();
        else if (kind < 98)
            documentLevel();
        else
            replaceAll();
    }

private:
    // bounded(n) excludes n, so this gives 0..characterCount()-1, the last position a cursor may
    // take.
    int position() { return int(rng.bounded(doc.characterCount())); }

    // Clamps the position so offsets past the end, such as from + len, still give a valid cursor.
    QTextCursor cursorAt(int pos)
    {
        QTextCursor c(&doc);
        c.setPosition(qBound(0, pos, doc.characterCount() - 1));
        return c;
    }

    // One selection in four may reach up to 399 characters, the rest up to 11. The end is clamped
    // to the last valid position, and a length of 0 gives an empty selection.
    QTextCursor selection()
    {
        const int from = position();
        const int len = rng.bounded(4) == 0 ? int(rng.bounded(400)) : int(rng.bounded(12));
        QTextCursor c = cursorAt(from);
        c.setPosition(qMin(from + len, doc.characterCount() - 1), QTextCursor::KeepAnchor);
        return c;
    }

    // Any block in the document, with equal odds for each block number.
    QTextBlock randomBlock() { return doc.findBlockByNumber(int(rng.bounded(doc.blockCount()))); }

    // Joins one to four pieces. Besides words and spaces they include a line separator (U+2028), a
    // tab and an object replacement character (U+FFFC), all of which end up in block text.
    QString word()
    {
        static const QString pieces[] = {QStringLiteral("lorem"), QStringLiteral(" "), QStringLiteral("ipsum "),
                                         QStringLiteral("x"), QString(QChar(0x2028)), QStringLiteral("\u00e9t\u00e9"),
                                         QStringLiteral("\t"), QString(QChar(0xFFFC))};
        QString out;
        for (int i = 0, n = 1 + int(rng.bounded(4)); i < n; ++i)
            out += pieces[rng.bounded(int(std::size(pieces)))];
        return out;
    }

    // Each call sets one property on an otherwise empty format. bounded(17) yields 0..16, and 8,
    // which has no case of its own, lands in the default with a point size of 9..18.
    QTextCharFormat randomMark()
    {
        QTextCharFormat f;
        switch (rng.bounded(17)) {
        // ORing in 0xff000000 forces the alpha byte to full, so only the colour channels vary.
        case 9: f.setForeground(QColor::fromRgb(rng.generate() | 0xff000000u)); break;
        case 10: f.setBackground(rng.bounded(3) ? QBrush(QColor(255, 255, 0)) : QBrush(Qt::NoBrush)); break;
        case 11: f.setFontFamilies({rng.bounded(2) ? QStringLiteral("DejaVu Serif") : QStringLiteral("Inter")}); break;
        case 12: f.setProperty(QTextFormat::FontPixelSize, 10 + int(rng.bounded(20))); break;
        case 13:
            f.setVerticalAlignment(rng.bounded(3) == 0   ? QTextCharFormat::AlignNormal
                                   : rng.bounded(2) == 0 ? QTextCharFormat::AlignSubScript
                                                         : QTextCharFormat::AlignSuperScript);
            break;
        case 14: f.setProperty(Qmdoc::HeadingLook, 1 + int(rng.bounded(4))); break;
        case 15: f.setProperty(Qmdoc::TextStyleAttrs, QStringLiteral(R"({"color":"#958DF1","lineHeight":"2"})")); break;
        case 16: f.setProperty(Qmdoc::HighlightAttrs, QStringLiteral(R"J({"color":"var(--x)"})J")); break;
        case 0: f.setFontWeight(rng.bounded(2) ? QFont::Bold : QFont::Normal); break;
        case 1: f.setFontWeight(QFont::DemiBold); break;
        case 2: f.setFontItalic(rng.bounded(2)); break;
        case 3: f.setUnderlineStyle(rng.bounded(2) ? QTextCharFormat::SingleUnderline : QTextCharFormat::WaveUnderline); break;
        case 4: f.setFontStrikeOut(rng.bounded(2)); break;
        case 5: f.setProperty(Qmdoc::CodeMark, bool(rng.bounded(2))); break;
        case 6: f = Qmdoc::linkFormat(f, rng.bounded(2) ? QStringLiteral("https://example.org/a") : QStringLiteral("javascript:x")); break;
        case 7: f.setForeground(QColor(Qt::red)); break;
        default: f.setFontPointSize(9 + rng.bounded(10)); break;
        }
        return f;
    }

    // One insertion in three carries its own random mark; the rest take the format at the cursor.
    // The logged position is read after the insertion, so it is where the inserted text ends.
    void insertText()
    {
        QTextCursor c = cursorAt(position());
        const QString text = word();
        if (rng.bounded(3) == 0)
            c.insertText(text, randomMark());
        else
            c.insertText(text);
        log << QStringLiteral("insert %1 at %2").arg(text.size()).arg(c.position());
    }

    // Logged before removing, because after removeSelectedText() the start and end of the
    // selection are the same.
    void removeRange()
    {
        QTextCursor c = selection();
        log << QStringLiteral("remove %1..%2").arg(c.selectionStart()).arg(c.selectionEnd());
        c.removeSelectedText();
    }

    // One split in three gives the new block an empty block format, so it leaves any list, heading
    // or quote behind. The plain insertBlock() keeps the format of the block being split.
    void splitBlock()
    {
        QTextCursor c = cursorAt(position());
        log << QStringLiteral("split at %1").arg(c.position());
        if (rng.bounded(3) == 0)
            c.insertBlock(QTextBlockFormat());
        else
            c.insertBlock();
    }

    // Deleting at the end of a block removes the separator between it and the next block, so the
    // two merge into one.
    void joinBlocks()
    {
        const QTextBlock b = randomBlock();
        QTextCursor c(b);
        c.movePosition(QTextCursor::EndOfBlock);
        log << QStringLiteral("join after block %1").arg(b.blockNumber());
        c.deleteChar();
    }

    // Works on a selection half the time. When the cursor is in a list, half the time its block
    // leaves the list and its indent is reset to 0. Otherwise a new list is created with one of
    // five styles and an indent of 1–3; the log records the style as its enum number.
    void listChange()
    {
        QTextCursor c = rng.bounded(2) ? selection() : cursorAt(position());
        QTextList *list = c.currentList();
        if (list && rng.bounded(2)) {
            log << QStringLiteral("unlist at %1").arg(c.position());
            list->remove(c.block());
            QTextBlockFormat f = c.blockFormat();
            f.setIndent(0);
            c.setBlockFormat(f);
            return;
        }
        static const QTextListFormat::Style styles[] = {QTextListFormat::ListDecimal, QTextListFormat::ListDisc,
                                                       QTextListFormat::ListCircle, QTextListFormat::ListSquare,
                                                       QTextListFormat::ListLowerAlpha};
        QTextListFormat lf;
        lf.setStyle(styles[rng.bounded(int(std::size(styles)))]);
        lf.setIndent(1 + int(rng.bounded(3)));
        log << QStringLiteral("list %1/%2 at %3").arg(lf.style()).arg(lf.indent()).arg(c.position());
        c.createList(lf);
    }

    // What Enter, Backspace, Tab and Shift+Tab and typing do in a list item.
    void itemEdit()
    {
        QTextBlock b;
        for (int tries = 0; tries < 30 && !b.textList(); ++tries)
            b = randomBlock();
        QTextList *list = b.textList();
        if (!list)
            return;
        QTextCursor c(b);
        switch (rng.bounded(7)) {
        case 0:
            c.movePosition(QTextCursor::EndOfBlock);
            log << QStringLiteral("enter at the end of block %1").arg(b.blockNumber());
            c.insertBlock();
            break;
        case 1:
            // Moves at most three characters, and never past length() - 1, so the cursor stays in
            // the block before the split.
            c.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, qMin(3, b.length() - 1));
            log << QStringLiteral("enter inside block %1").arg(b.blockNumber());
            c.insertBlock();
            break;
        case 2:
            log << QStringLiteral("backspace at the start of block %1 (unlist)").arg(b.blockNumber());
            list->remove(b);
            break;
        case 3:
            log << QStringLiteral("join block %1 to the one before").arg(b.blockNumber());
            c.deletePreviousChar();
            break;
        case 4: {
            // Tab: a list one deeper, or the list of the item above at that depth.
            QTextListFormat f = list->format();
            // The new depth is one more than the item's current list indent; it is compared with
            // the indent of the block just above.
            f.setIndent(f.indent() + 1);
            const QTextBlock above = b.previous();
            // The item joins the list above only when that block's list is already at the new
            // depth, and even then on a coin toss; otherwise createList() opens a list of its own
            // at the deeper indent.
            if (above.textList() && above.textList()->format().indent() == f.indent() && rng.bounded(2)) {
                log << QStringLiteral("tab: block %1 joins the list above").arg(b.blockNumber());
                above.textList()->add(b);
            } else {
                log << QStringLiteral("tab: block %1 starts a list").arg(b.blockNumber());
                c.createList(f);
            }
            break;
        }
        case 5: {
            // Shift+Tab: into the nearest list above one level up.
            const int depth = list->format().indent() - 1;
            for (QTextBlock above = b.previous(); depth >= 1 && above.isValid(); above = above.previous()) {
                if (QTextList *l = above.textList(); l && l->format().indent() == depth) {
                    log << QStringLiteral("shift+tab: block %1 out a level").arg(b.blockNumber());
                    l->add(b);
                    break;
                }
            }
            break;
        }
        default:
            c.movePosition(QTextCursor::EndOfBlock);
            log << QStringLiteral("type in block %1").arg(b.blockNumber());
            c.insertText(QStringLiteral("k"));
            break;
        }
    }

    // Tables made, grown, shrunk, merged, split, given a header row and
    // removed. Rows and columns change only in tables without merged cells
    // (as the editor's commands do: Qt's own code breaks on spans there).
    void tableEdit()
    {
        QTextTable *table = nullptr;
        const QList<QTextFrame *> frames = doc.rootFrame()->childFrames();
        if (!frames.isEmpty() && rng.bounded(5) != 0)
            table = qobject_cast<QTextTable *>(frames.at(int(rng.bounded(int(frames.size())))));
        if (!table) {
            QTextCursor c = cursorAt(position());
            // A cursor already inside a table gets no new table, and the step is then a no-op that
            // is not logged.
            if (c.currentTable())
                return;
            const int rows = 1 + int(rng.bounded(3));
            const int columns = 1 + int(rng.bounded(3));
            log << QStringLiteral("table %1x%2 at %3").arg(rows).arg(columns).arg(c.position());
            c.insertTable(rows, columns, Qmdoc::tableFormat(columns));
            return;
        }
        bool merged = false;
        // Looks at every cell for a row or column span above 1; the result gates the row and
        // column changes below.
        for (int r = 0; r < table->rows() && !merged; ++r)
            for (int k = 0; k < table->columns() && !merged; ++k)
                merged = table->cellAt(r, k).rowSpan() > 1 || table->cellAt(r, k).columnSpan() > 1;
        const int row = int(rng.bounded(table->rows()));
        const int column = int(rng.bounded(table->columns()));
        switch (rng.bounded(7)) {
        case 0:
            if (merged)
                return;
            log << QStringLiteral("insert row %1").arg(row);
            table->insertRows(row, 1);
            break;
        case 1:
            if (merged)
                return;
            log << QStringLiteral("insert column %1").arg(column);
            table->insertColumns(column, 1);
            break;
        case 2:
            // A table with one row is left alone here, so removing a row never empties the table;
            // the default case is the one that removes whole tables.
            if (merged || table->rows() < 2)
                return;
            log << QStringLiteral("remove row %1").arg(row);
            table->removeRows(row, 1);
            break;
        case 3: {
            // Spans are drawn so they stay inside the table: with 3 rows and row 1, rows is 1 or
            // 2, never reaching past the last row.
            const int rows = 1 + int(rng.bounded(table->rows() - row));
            const int columns = 1 + int(rng.bounded(table->columns() - column));
            log << QStringLiteral("merge %1,%2 %3x%4").arg(row).arg(column).arg(rows).arg(columns);
            table->mergeCells(row, column, rows, columns);
            break;
        }
        case 4: {
            // cellAt() returns the cell covering (row, column), so the split uses that cell's own
            // row and column, the top-left of any span it has.
            const QTextTableCell cell = table->cellAt(row, column);
            log << QStringLiteral("split %1,%2").arg(cell.row()).arg(cell.column());
            table->splitCell(cell.row(), cell.column(), 1, 1);
            break;
        }
        case 5: {
            QTextTableCell cell = table->cellAt(row, column);
            QTextTableCellFormat f = cell.format().toTableCellFormat();
            // Toggles the header flag stored on the cell format, read back from the same property
            // Qmdoc::setHeaderCell writes.
            Qmdoc::setHeaderCell(f, !f.boolProperty(Qmdoc::HeaderCell));
            log << QStringLiteral("header %1,%2").arg(row).arg(column);
            cell.setFormat(f);
            break;
        }
        default:
            log << QStringLiteral("remove table");
            // Removing every row takes the table out of the document.
            table->removeRows(0, table->rows());
            break;
        }
    }

    void headingChange()
    {
        // Two steps in three work at a single cursor, one in three on a selection. The level 0..6
        // is drawn before the branch is chosen.
        QTextCursor c = rng.bounded(3) ? cursorAt(position()) : selection();
        QTextBlockFormat f;
        const int level = int(rng.bounded(7));
        // A third of the time the block alignment is set, a third through
        // Qmdoc::setHeadingLevel(), which also gives the heading its look, and a third by the bare
        // Qt heading level. The first and last are merged, so other block properties stay.
        if (rng.bounded(3) == 0) {
            static const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight | Qt::AlignAbsolute,
                                                   Qt::AlignJustify};
            f.setAlignment(aligns[rng.bounded(4)]);
            log << QStringLiteral("align %1 at %2").arg(int(f.alignment())).arg(c.position());
        } else if (rng.bounded(2)) {
            log << QStringLiteral("heading level %1 with its look at %2").arg(level).arg(c.position());
            Qmdoc::setHeadingLevel(c, level);
            return;
        } else {
            f.setHeadingLevel(level);
            log << QStringLiteral("heading %1 at %2").arg(level).arg(c.position());
        }
        c.mergeBlockFormat(f);
    }

    // The block properties by which quotes (also those around a list), code
    // blocks, item continuations and rules are kept.
    void structureChange()
    {
        const int which = int(rng.bounded(5));
        const int value = int(rng.bounded(4));
        if (which == 0 && value == 3) {
            joinCodeBlock();
            return;
        }
        QTextCursor c = rng.bounded(3) ? cursorAt(position()) : selection();
        // The format is read from the block at the cursor's position, and setBlockFormat() below
        // gives that format to every block the selection touches.
        QTextBlockFormat f = c.blockFormat();
        const int props[] = {Qmdoc::CodeBlockId, Qmdoc::QuoteDepth, Qmdoc::ItemDepth,
                             QTextFormat::BlockTrailingHorizontalRulerWidth, Qmdoc::OuterQuoteDepth};
        // A zero in ids and roots marks properties that have no companion id or root to set or
        // clear.
        const int ids[] = {0, Qmdoc::QuoteId, 0, 0, Qmdoc::OuterQuoteId};
        const int roots[] = {0, Qmdoc::QuoteRootId, 0, 0, Qmdoc::OuterQuoteRootId};
        if (value == 0) {
            f.clearProperty(props[which]);
            if (ids[which]) {
                f.clearProperty(ids[which]);
                f.clearProperty(roots[which]);
            }
        } else if (which == 3) {
            f.setProperty(props[which], QTextLength(QTextLength::PercentageLength, 100));
        } else {
            f.setProperty(props[which], value);
            if (ids[which]) {
                f.setProperty(ids[which], 1 + int(rng.bounded(2)));
                f.setProperty(roots[which], int(rng.bounded(3))); // 0: not known
            }
        }
        log << QStringLiteral("structure %1=%2 at %3").arg(which).arg(value).arg(c.position());
        c.setBlockFormat(f);
    }

    // A block next to a code line takes its id, as Enter in a code block
    // gives the new line: the two code blocks around it become one.
    void joinCodeBlock()
    {
        for (int tries = 0; tries < 40; ++tries) {
            const QTextBlock code = randomBlock();
            const int id = code.blockFormat().intProperty(Qmdoc::CodeBlockId);
            const QTextBlock other = rng.bounded(2) ? code.previous() : code.next();
            if (id <= 0 || !other.isValid())
                continue;
            QTextCursor c(other);
            QTextBlockFormat f = c.blockFormat();
            f.setProperty(Qmdoc::CodeBlockId, id);
            log << QStringLiteral("code id %1 on block %2").arg(id).arg(other.blockNumber());
            c.setBlockFormat(f);
            return;
        }
    }

    // One mark in four replaces the whole character format of the selection, dropping marks
    // already there; the rest merge, so earlier marks stay. The selection may be empty.
    void markChange()
    {
        QTextCursor c = selection();
        log << QStringLiteral("mark %1..%2").arg(c.selectionStart()).arg(c.selectionEnd());
        if (rng.bounded(4) == 0)
            c.setCharFormat(randomMark());
        else
            c.mergeCharFormat(randomMark());
    }

    // One paste in three inserts one of four HTML snippets holding lists, a nested ordered list, a
    // heading with a line break, or underline and a link. Otherwise a random selection is copied
    // as a fragment and pasted at a cursor, or one time in three over another selection. The log
    // uses selectionStart() because the pasted text starts there when it replaces a selection.
    void paste()
    {
        if (rng.bounded(3) == 0) {
            static const QString html[] = {
                QStringLiteral("<ul><li>one</li><li><b>two</b></li></ul><p>after</p>"),
                QStringLiteral("<ol><li>first<ol><li>nested</li></ol></li></ol>"),
                QStringLiteral("<h2>Title</h2><p>text <i>it</i><br>next line</p>"),
                QStringLiteral("plain <u>under</u> <a href=\"https://example.org\">link</a>")};
            QTextCursor c = cursorAt(position());
            log << QStringLiteral("insertHtml at %1").arg(c.position());
            c.insertHtml(html[rng.bounded(int(std::size(html)))]);
            return;
        }
        const QTextDocumentFragment chunk = selection().selection();
        QTextCursor c = rng.bounded(3) ? cursorAt(position()) : selection();
        log << QStringLiteral("paste %1 chars at %2").arg(chunk.toPlainText().size()).arg(c.selectionStart());
        c.insertFragment(chunk);
    }

    // Redo one time in three, undo otherwise, repeated one to three times. Calls past the end of
    // the undo history change nothing, so some of these steps do nothing.
    void undoRedo()
    {
        const bool redo = rng.bounded(3) == 0;
        const int times = 1 + int(rng.bounded(3));
        log << QStringLiteral("%1 x%2").arg(redo ? QStringLiteral("redo") : QStringLiteral("undo")).arg(times);
        for (int i = 0; i < times; ++i) {
            if (redo)
                doc.redo();
            else
                doc.undo();
        }
    }

    // Tries up to 20 random blocks for a list. Decimal becomes disc and any other style becomes
    // decimal; half the time the indent is also set to 1–3. setFormat() restyles the whole list at
    // once.
    void listFormatChange()
    {
        QTextList *list = nullptr;
        for (int tries = 0; tries < 20 && !list; ++tries)
            list = randomBlock().textList();
        if (!list)
            return;
        QTextListFormat f = list->format();
        f.setStyle(f.style() == QTextListFormat::ListDecimal ? QTextListFormat::ListDisc : QTextListFormat::ListDecimal);
        if (rng.bounded(2))
            f.setIndent(1 + int(rng.bounded(3)));
        log << QStringLiteral("list format %1/%2").arg(f.style()).arg(f.indent());
        list->setFormat(f);
    }

    // Nothing the tree holds.
    void documentLevel()
    {
        log << QStringLiteral("document font");
        QFont font = doc.defaultFont();
        font.setPointSize(8 + int(rng.bounded(10)));
        doc.setDefaultFont(font);
        doc.setDocumentMargin(4 + rng.bounded(20));
    }

    // Either empties the document or rebuilds it from the fixture in place through
    // Qmdoc::toTextDocument(), so the whole document's content changes in one step.
    void replaceAll()
    {
        if (rng.bounded(2)) {
            log << QStringLiteral("clear");
            doc.clear();
        } else {
            log << QStringLiteral("reload");
            Qmdoc::toTextDocument(fixture, &doc);
        }
    }

    // A reference, so the document must outlive this object; every edit goes straight to the
    // test's document.
    QTextDocument &doc;
    QRandomGenerator rng;
    QJsonObject fixture;
};

} // namespace

// Data-driven test: each row of randomEdits_data() runs randomEdits() once.
class TestQmdocIncremental : public QObject
{
    Q_OBJECT
private slots:
    void randomEdits_data();
    void randomEdits();
};

// Each corpus row yields two test rows: a plain QTextDocument with the given steps and no extra
// weights, and an editor document with half the steps and a listWeight of 20. Example: libsodium
// seed 1 runs 600 steps plain and 300 as an editor document.
void TestQmdocIncremental::randomEdits_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("plain"); // written for a service without the formatting extensions
    QTest::addColumn<bool>("editorDocument");
    QTest::addColumn<int>("listWeight");
    QTest::addColumn<int>("tableWeight");
    // Small trees with many kinds of nodes get the most steps: every edit
    // there touches lists, quotes or code.
    const struct { const char *file; quint32 seed; int steps; } rows[] = {
        {"libsodium23-README.json", 1, 600},
        {"libsodium23-README.json", 2, 600},
        {"googletest-README.json", 3, 500},
        {"base-passwd-users-and-groups.json", 4, 400},
        {"python3-pip-dependency-resolution.json", 5, 400},
        {"zlib1g-dev-zlib_how.json", 6, 300},
        {"systemd-CODING_STYLE.json", 7, 300},
        {"nodejs-BUILDING.json", 8, 200},
        // Trees the web editor made with its formatting extensions.
        {"../formats/libsodium23-README-formats.json", 9, 600},
        {"../formats/googletest-README-formats.json", 10, 400},
    };
    for (const auto &r : rows) {
        QTest::addRow("%s/%u", r.file, r.seed) << QString::fromLatin1(r.file) << r.seed << r.steps << false << false << 0 << 0;
        QTest::addRow("%s/%u/editor document", r.file, r.seed)
            << QString::fromLatin1(r.file) << r.seed << r.steps / 2 << false << true << 20 << 0;
    }
    // The single row with plain set, so Vocabulary() is used in place of fullVocabulary() on a
    // tree that holds formatting marks.
    QTest::addRow("plain/libsodium23-README-formats.json/11")
        << QStringLiteral("../formats/libsodium23-README-formats.json") << 11u << 400 << true << false << 0 << 0;
    // Pages with tables (and tables in cells) and pictures, with table edits besides.
    const struct { const char *file; quint32 seed; int steps; } tableRows[] = {
        {"../tables/parts-list.json", 21, 500},
        {"../tables/parts-list.json", 22, 500},
        {"../tables/libxslt-book1.json", 23, 300},
        {"../tables/valgrind-QuickStart.json", 24, 300},
        {"../tables/libffi-Index.json", 25, 200},
    };
    // Each table fixture runs three ways with tableWeight 25: a plain QTextDocument, an editor
    // document with listWeight 10, and, at half the steps, the plain vocabulary.
    for (const auto &r : tableRows) {
        QTest::addRow("%s/%u", r.file, r.seed) << QString::fromLatin1(r.file) << r.seed << r.steps << false << false << 0 << 25;
        QTest::addRow("%s/%u/editor document", r.file, r.seed)
            << QString::fromLatin1(r.file) << r.seed << r.steps / 2 << false << true << 10 << 25;
        QTest::addRow("plain/%s/%u", r.file, r.seed) << QString::fromLatin1(r.file) << r.seed << r.steps / 2 << true << false << 0 << 25;
    }
    // List edits in long lists: only the items around an edit are written again.
    for (quint32 seed = 11; seed <= 14; ++seed) {
        // An empty fixture makes randomEdits() build listsTree(). A listWeight of 70 sends most
        // steps to item edits, on both document kinds.
        QTest::addRow("long lists/%u", seed) << QString() << seed << 400 << false << false << 70 << 0;
        QTest::addRow("long lists/%u/editor document", seed) << QString() << seed << 400 << false << true << 70 << 0;
    }
}

// Builds the document from the tree, attaches the cache and checks its first output. It then runs
// the edits and, at random checkpoints and after the last step, compares the cache's content with
// a full Qmdoc::fromTextDocument() pass, as bytes, as a JSON object and as a Content.
void TestQmdocIncremental::randomEdits()
{
    QFETCH(QString, fixture);
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    QFETCH(bool, plain);
    const Qmdoc::Vocabulary words = plain ? Qmdoc::Vocabulary() : Qmdoc::fullVocabulary();
    QFETCH(bool, editorDocument);
    QFETCH(int, listWeight);
    QFETCH(int, tableWeight);

    const QJsonObject tree = fixture.isEmpty() ? listsTree() : loadTree(fixture);
    QVERIFY(!tree.isEmpty());
    // The row chooses between Qmdoc::EditorDocument and a plain QTextDocument; the unique_ptr owns
    // either one for the whole test.
    std::unique_ptr<QTextDocument> owned(editorDocument ? new Qmdoc::EditorDocument : new QTextDocument);
    QTextDocument &doc = *owned;
    Qmdoc::toTextDocument(tree, &doc);
    Qmdoc::TreeCache *cache = Qmdoc::TreeCache::of(&doc);
    // A second call for the same document must return the same cache pointer.
    QCOMPARE(Qmdoc::TreeCache::of(&doc), cache);
    cache->setVocabulary(words);
    // Checked before any edit, so a mismatch here comes from the first build and not from tracking
    // edits.
    QCOMPARE(cache->content().toJson(), compact(Qmdoc::fromTextDocument(&doc, words)));

    Editing edits(doc, seed, tree);
    edits.listWeight = listWeight;
    edits.tableWeight = tableWeight;
    // A second generator decides when to warm and check, so those draws never shift the edit
    // sequence, which depends only on seed and the starting tree.
    QRandomGenerator rng(seed ^ 0x5eed);
    for (int step = 1; step <= steps; ++step) {
        edits.step();
        // Several edits may pile up between saves; idle-time reading may run
        // between them.
        if (rng.bounded(8) == 0)
            cache->warm(0);
        if (rng.bounded(8) == 0)
            QCoreApplication::processEvents();
        // Two steps in three are skipped, letting edits pile up, but the final step is always
        // checked.
        if (rng.bounded(3) != 0 && step != steps)
            continue;
        const Qmdoc::Content cached = cache->content();
        const QJsonObject full = Qmdoc::fromTextDocument(&doc, words);
        const QByteArray a = cached.toJson();
        const QByteArray b = compact(full);
        if (a != b) {
            qsizetype at = 0;
            // Finds the first byte that differs. If one output is a prefix of the other, the
            // result is the shorter length.
            while (at < qMin(a.size(), b.size()) && a.at(at) == b.at(at))
                ++at;
            qWarning("seed %u, step %d of %s; edits since the last check: %s", seed, step, qPrintable(fixture),
                     qPrintable(edits.log.join(QStringLiteral("; "))));
            // Prints up to 240 bytes of each side, starting 80 bytes before the difference (from 0
            // when it is nearer the start).
            qWarning("first difference at byte %lld:\n cached %s\n full   %s", qlonglong(at),
                     a.mid(qMax<qsizetype>(0, at - 80), 240).constData(), b.mid(qMax<qsizetype>(0, at - 80), 240).constData());
        }
        // Compared after the warnings so the failure follows the seed, the step, the edit log and
        // the byte context.
        QCOMPARE(a, b);
        // The bytes parse back to the tree, and a content compares equal to its tree.
        QCOMPARE(cached.toObject(), full);
        // A Content built from the full tree must compare equal to the cached one, which checks
        // Content's equality as well as its serialised form.
        QVERIFY(cached == Qmdoc::Content(full));
        // Cleared only after all three checks pass, so the next report starts from this known-good
        // state.
        edits.log.clear();
    }
}

// QTEST_MAIN provides main(), which runs every data row of randomEdits in turn.
QTEST_MAIN(TestQmdocIncremental)
#include "tst_qmdoc_incremental.moc"
