/*
 * Exercises the DocTools helpers on plain QTextDocuments: the word-count status line, inserting,
 * finding and re-inserting a table of contents, footnote numbering and insertion, and turning
 * snapshot timestamps into seconds and labels. Documents are built by fill from "level|text"
 * strings and read back through blockTexts, blockWithText and formatAt, so each check sees block
 * texts and character formats exactly as the helpers left them. Each row-driven test takes its
 * rows from the matching _data slot, which QtTest runs first. Several tests clear the undo stack
 * before acting, so that a single undo afterwards proves the whole change was one step. One test
 * round-trips a table through Qmdoc's JSON, and another drives a shown Editor with mouse clicks.
 */
#include "DocTools.h"
#include "Editor.h"
#include "Qmdoc.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Indent unit of a table entry: a heading of level n gets n − 1 of these before its title, so
// level 1 has none and level 6 has five.
const QChar kEm(0x2003);
// Separates the entries inside the one entries block, so the whole list stays a single paragraph.
const QChar kLs(0x2028);

// "2|Scope" is a level 2 heading, "Body" a plain paragraph.
void fill(QTextDocument *doc, const QStringList &blocks)
{
    // A new document already holds one empty block; the first entry reuses it through
    // setBlockFormat and only later entries add blocks, so the document ends with exactly one
    // block per entry.
    QTextCursor c(doc);
    bool first = true;
    for (const QString &entry : blocks) {
        // Only a bar after at least one character makes a heading; a prefix that is not a number
        // gives level 0, and "2|" gives a heading with empty text.
        const int bar = entry.indexOf(QLatin1Char('|'));
        QTextBlockFormat bf;
        if (bar > 0)
            bf.setHeadingLevel(entry.left(bar).toInt());
        const QString text = bar > 0 ? entry.mid(bar + 1) : entry;
        if (first)
            c.setBlockFormat(bf);
        else
            c.insertBlock(bf);
        c.insertText(text);
        first = false;
    }
}

QStringList blockTexts(const QTextDocument *doc)
{
    QStringList out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

// Returns the nth block, counting from zero, whose text matches exactly; nth is decremented only
// on a match because of the short-circuit, and an invalid block comes back when there are fewer
// matches.
QTextBlock blockWithText(const QTextDocument *doc, const QString &text, int nth = 0)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.text() == text && nth-- == 0)
            return b;
    }
    return {};
}

QTextCharFormat formatAt(const QTextBlock &block, int offset)
{
    QTextCursor c(block);
    // QTextCursor::charFormat reports the character before the cursor, so the cursor goes one past
    // offset to read the format of the character at offset.
    c.setPosition(block.position() + offset + 1);
    return c.charFormat();
}

} // namespace

class TstDocTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wordCount_data();
    void wordCount();

    void tocEntries_data();
    void tocEntries();
    void tocBlocksAndFormats();
    void tocAtCursorInsideText();
    void tocInsertedAgainReplaces_data();
    void tocInsertedAgainReplaces();
    void tocReadsBackAfterSaving();
    void tocEntriesLinkToHeadings();
    void tocCtrlClickJumps();

    void footnoteNumber_data();
    void footnoteNumber();
    void footnoteSection_data();
    void footnoteSection();
    void footnoteFormats();

    void snapshotRows_data();
    void snapshotRows();
};

// Rows pin the status line's three counts: spaces and tabs count as characters, paragraph and line
// breaks do not, and "without spaces" drops every kind of space, while an em space or a next-line
// character joins the words on either side.
void TstDocTools::wordCount_data()
{
    QTest::addColumn<QString>("text"); // set as the editor's plain text
    QTest::addColumn<QString>("status");

    QTest::newRow("empty") << QString() << u"0 words \u00B7 0 characters \u00B7 0 without spaces"_s;
    // "Hello, world" is 12 characters; the comma stays part of its word and only the space is
    // dropped, giving 11.
    QTest::newRow("hello world") << u"Hello, world"_s << u"2 words \u00B7 12 characters \u00B7 11 without spaces"_s;
    // Five characters, but the three paragraph breaks are not counted, which leaves the space and
    // the tab as 2 characters and no words.
    QTest::newRow("blank lines") << u"\n \n\t\n"_s << u"0 words \u00B7 2 characters \u00B7 0 without spaces"_s;
    QTest::newRow("one word, no singular") << u"word"_s << u"1 words \u00B7 4 characters \u00B7 4 without spaces"_s;
    QTest::newRow("em space joins, counted with spaces") << u"a\u2003b"_s << u"1 words \u00B7 3 characters \u00B7 2 without spaces"_s;
    QTest::newRow("next line char joins, counted with spaces") << u"a\u0085b"_s << u"1 words \u00B7 3 characters \u00B7 2 without spaces"_s;
    QTest::newRow("paragraph break splits") << u"a\nb"_s << u"2 words \u00B7 2 characters \u00B7 2 without spaces"_s;
    QTest::newRow("line separator splits") << u"a\u2028b"_s << u"2 words \u00B7 2 characters \u00B7 2 without spaces"_s;
    // The emoji is one surrogate pair, so it counts as two characters: 2 + space + "x" gives 4,
    // and 3 without the space.
    QTest::newRow("outside the BMP counts two") << u"\U0001F600 x"_s << u"2 words \u00B7 4 characters \u00B7 3 without spaces"_s;
}

void TstDocTools::wordCount()
{
    QFETCH(QString, text);
    QFETCH(QString, status);
    QTextEdit edit;
    // The text goes through a QTextEdit first, so the count sees it as the editor hands it back
    // from toPlainText.
    edit.setPlainText(text);
    QCOMPARE(DocTools::wordCountStatus(edit.toPlainText()), status);
}

// Expected entries are the titles joined by kLs, each indented by kEm according to its level;
// paragraphs never appear.
void TstDocTools::tocEntries_data()
{
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QString>("entries"); // the entries block; empty when nothing is inserted

    QTest::newRow("three levels") << QStringList{u"1|Intro"_s, u"Body"_s, u"2|Scope"_s, u"3|Details"_s}
                                  << u"Intro"_s + kLs + kEm + u"Scope"_s + kLs + kEm + kEm + u"Details"_s;
    QTest::newRow("levels above 3 as they are")
        << QStringList{u"4|Deep"_s, u"6|Deeper"_s} << QString(3, kEm) + u"Deep"_s + kLs + QString(5, kEm) + u"Deeper"_s;
    // Titles are trimmed before comparing; blank titles and the reserved titles "Table of
    // Contents" and "Footnotes" are left out, but the match is case-sensitive, so "footnotes" is
    // kept.
    QTest::newRow("trimmed, blank and reserved titles left out")
        << QStringList{u"1|  Intro  "_s, u"2|   "_s, u"2|Table of Contents"_s, u"3| Footnotes "_s,
                       u"2|footnotes"_s}
        << u"Intro"_s + kLs + kEm + u"footnotes"_s;
    QTest::newRow("no headings") << QStringList{u"Intro"_s, u"Body"_s} << QString();
    // Level 0 counts as no heading, so with the Footnotes and blank headings also excluded nothing
    // is listed and nothing is inserted.
    QTest::newRow("only excluded headings") << QStringList{u"1|Footnotes"_s, u"2|"_s, u"0|Zero"_s} << QString();
}

void TstDocTools::tocEntries()
{
    QFETCH(QStringList, blocks);
    QFETCH(QString, entries);
    QTextDocument doc;
    fill(&doc, blocks);
    // Starts with an empty undo stack, so that when nothing is inserted, isUndoAvailable shows the
    // call left no step behind.
    doc.clearUndoRedoStacks();
    const QStringList before = blockTexts(&doc);

    QTextCursor at(&doc);
    at.movePosition(QTextCursor::End);
    const bool inserted = DocTools::insertTableOfContents(at);

    QCOMPARE(inserted, !entries.isEmpty());
    if (!inserted) {
        QCOMPARE(blockTexts(&doc), before);
        QVERIFY(!doc.isUndoAvailable());
        return;
    }
    // Inserted at the end, the table adds three blocks after the existing ones: the title, the one
    // entries block and a trailing empty paragraph.
    const QStringList expected = before + QStringList{u"Table of Contents"_s, entries, QString()};
    QCOMPARE(blockTexts(&doc), expected);
}

void TstDocTools::tocBlocksAndFormats()
{
    QTextDocument doc;
    fill(&doc, {u"1|Intro"_s, u"Body"_s});
    doc.clearUndoRedoStacks();
    const QString original = doc.toPlainText();

    // Block 1 is "Body", the last block, so the table goes at the very end.
    QTextCursor at(doc.findBlockByNumber(1));
    at.movePosition(QTextCursor::EndOfBlock);
    QVERIFY(DocTools::insertTableOfContents(at));

    // The title is a paragraph styled as a title, never a heading.
    const QTextBlock title = blockWithText(&doc, u"Table of Contents"_s);
    QVERIFY(title.isValid());
    QVERIFY(!title.blockFormat().hasProperty(QTextFormat::HeadingLevel));
    // The title and the entries are recognised by the TocBlockProperty tag on their block format,
    // not by heading level or text.
    QCOMPARE(title.blockFormat().intProperty(DocTools::TocBlockProperty), int(DocTools::TocTitle));
    QCOMPARE(formatAt(title, 0).fontWeight(), int(QFont::Bold));
    QVERIFY(!formatAt(title, 0).hasProperty(QTextFormat::FontPointSize));

    const QTextBlock entries = title.next();
    QCOMPARE(entries.text(), u"Intro"_s);
    QVERIFY(!entries.blockFormat().hasProperty(QTextFormat::HeadingLevel));
    QCOMPARE(entries.blockFormat().intProperty(DocTools::TocBlockProperty), int(DocTools::TocEntries));
    QVERIFY(!formatAt(entries, 0).hasProperty(QTextFormat::FontPointSize));
    QVERIFY(!formatAt(entries, 0).hasProperty(QTextFormat::FontWeight));
    // Each entry is a link whose href is "#" plus the lowercased title.
    QCOMPARE(formatAt(entries, 0).anchorHref(), u"#intro"_s);

    const QTextBlock after = entries.next();
    QVERIFY(after.isValid());
    QCOMPARE(after.text(), QString());
    // The paragraph after the table carries no tag, so typing there is not treated as part of the
    // table.
    QVERIFY(!after.blockFormat().hasProperty(DocTools::TocBlockProperty));
    QVERIFY(!after.next().isValid());

    // The whole insertion is one undo step.
    doc.undo();
    QCOMPARE(doc.toPlainText(), original);
    QVERIFY(!doc.isUndoAvailable());
}

void TstDocTools::tocAtCursorInsideText()
{
    QTextDocument doc;
    fill(&doc, {u"2|Scope"_s, u"Before REMOVED after"_s});
    QTextCharFormat italic;
    italic.setFontItalic(true);
    const QTextBlock body = doc.findBlockByNumber(1);
    QTextCursor tail(body);
    // Offset 15 is the "a" of "after"; the span from there to the block's end is made italic.
    tail.setPosition(body.position() + 15);
    tail.setPosition(body.position() + body.length() - 1, QTextCursor::KeepAnchor);
    tail.mergeCharFormat(italic); // " after"

    QTextCursor sel(body);
    sel.setPosition(body.position() + 7);
    // Offset 7 is where "REMOVED" starts in "Before REMOVED after", and 15 is just past its
    // trailing space.
    sel.setPosition(body.position() + 15, QTextCursor::KeepAnchor); // "REMOVED "
    QVERIFY(DocTools::insertTableOfContents(sel));

    // The selection is removed and the block split there: "Before " keeps its place, the table
    // follows, and "after" becomes the block after the table instead of an added empty one.
    QCOMPARE(blockTexts(&doc),
             (QStringList{u"Scope"_s, u"Before "_s, u"Table of Contents"_s, kEm + u"Scope"_s, u"after"_s}));
    // The table is body text of its own; the text that followed the cursor keeps its format.
    const QTextBlock title = blockWithText(&doc, u"Table of Contents"_s);
    QVERIFY(!formatAt(title, 0).fontItalic());
    QVERIFY(!formatAt(title.next(), 0).fontItalic());
    QVERIFY(formatAt(title.next().next(), 0).fontItalic());
}

void TstDocTools::tocInsertedAgainReplaces_data()
{
    // Indices are those of the layout after the first insertion: 0 Introduction, 1 Body, 2 Scope,
    // 3 title, 4 entries, 5 empty, 6 Later.
    QTest::addColumn<int>("block");  // where the cursor is for the second insertion
    QTest::addColumn<int>("offset"); // -1: the block's end
    QTest::newRow("in a heading") << 0 << 2;
    QTest::newRow("at a heading's start") << 2 << 0;
    QTest::newRow("at a heading's end") << 2 << -1;
    QTest::newRow("in the table itself") << 4 << 1;
}

// A second insertion anywhere leaves one table, up to date, in body text;
// its title is never listed.
void TstDocTools::tocInsertedAgainReplaces()
{
    QFETCH(int, block);
    QFETCH(int, offset);
    QTextDocument doc;
    fill(&doc, {u"1|Introduction"_s, u"Body"_s, u"2|Scope"_s});
    QTextCursor end(&doc);
    end.movePosition(QTextCursor::End);
    QVERIFY(DocTools::insertTableOfContents(end)); // Introduction, Body, Scope, title, entries, ""
    QTextCursor more(&doc);
    more.movePosition(QTextCursor::End);
    // Explicit empty formats keep the new block from taking over the block and character formats
    // at the end of the document.
    more.insertBlock(QTextBlockFormat(), QTextCharFormat());
    more.insertText(u"Later"_s);
    QTextBlockFormat h3;
    h3.setHeadingLevel(3);
    // The new level 3 heading comes after the table, so the first table is out of date before the
    // second insertion.
    more.setBlockFormat(h3);
    const QString before = doc.toPlainText();

    const QTextBlock b = doc.findBlockByNumber(block);
    QTextCursor at(b);
    // A negative offset maps to length − 1, the last position before the block's own separator.
    at.setPosition(b.position() + (offset < 0 ? b.length() - 1 : offset));
    QVERIFY(DocTools::insertTableOfContents(at));

    const QStringList texts = blockTexts(&doc);
    QCOMPARE(texts.count(u"Table of Contents"_s), 1);
    // Wherever the cursor was, the old table is replaced where it stood and now lists Later with
    // two kEm; the Later block keeps its place after the table.
    QCOMPARE(texts,
             (QStringList{u"Introduction"_s, u"Body"_s, u"Scope"_s, u"Table of Contents"_s,
                          u"Introduction"_s + kLs + kEm + u"Scope"_s + kLs + kEm + kEm + u"Later"_s, QString(),
                          u"Later"_s}));
    // Blocks 3 and 4 are the title and the entries; no heading level or point size may leak in,
    // even when the cursor sat inside a heading.
    for (QTextBlock t = doc.findBlockByNumber(3); t.blockNumber() <= 4; t = t.next()) {
        QVERIFY(!t.blockFormat().hasProperty(QTextFormat::HeadingLevel));
        for (int i = 0; i < t.length() - 1; ++i)
            QVERIFY2(!formatAt(t, i).hasProperty(QTextFormat::FontPointSize), qPrintable(t.text()));
    }
    // tableOfContentsEntries returns each listed title with its indent but without the kLs
    // separators.
    QCOMPARE(DocTools::tableOfContentsEntries(&doc),
             (QStringList{u"Introduction"_s, kEm + u"Scope"_s, QString(2, kEm) + u"Later"_s}));
    // One undo returns to the text before the second insertion, so the replacement is a single
    // step.
    doc.undo();
    QCOMPARE(doc.toPlainText(), before);
}

// Saved and read back, a table is found again: inserting once more replaces
// it, and what is saved then is what the first save held plus the new entry.
void TstDocTools::tocReadsBackAfterSaving()
{
    QTextDocument doc;
    fill(&doc, {u"1|Intro"_s, u"Body"_s, u"2|Scope"_s});
    QTextCursor end(&doc);
    end.movePosition(QTextCursor::End);
    QVERIFY(DocTools::insertTableOfContents(end));
    // Saved to Qmdoc JSON and loaded into a new document, the table must still be recognised by
    // findTableOfContents.
    const QJsonObject saved = Qmdoc::fromTextDocument(&doc);

    QTextDocument reopened;
    Qmdoc::toTextDocument(saved, &reopened);
    // findTableOfContents returns the title and entries blocks as a pair; an invalid title means
    // no table was found.
    const auto [title, entries] = DocTools::findTableOfContents(&reopened);
    QVERIFY(title.isValid());
    QCOMPARE(title.text(), u"Table of Contents"_s);
    QCOMPARE(entries.text(), u"Intro"_s + kLs + kEm + u"Scope"_s);
    QCOMPARE(DocTools::tableOfContentsEntries(&reopened), DocTools::tableOfContentsEntries(&doc));

    // Inserting again, in both, gives the same saved document.
    QTextCursor again(reopened.begin());
    QVERIFY(DocTools::insertTableOfContents(again));
    QTextCursor first(doc.begin());
    QVERIFY(DocTools::insertTableOfContents(first));
    // With no heading changed since the first save, the replaced tables are the same, so both
    // documents save to the same JSON as the first save.
    QCOMPARE(Qmdoc::fromTextDocument(&reopened), Qmdoc::fromTextDocument(&doc));
    QCOMPARE(Qmdoc::fromTextDocument(&doc), saved);
}

void TstDocTools::tocEntriesLinkToHeadings()
{
    QTextDocument doc;
    // Two "Results" headings and one with punctuation show how hrefs are formed and kept unique.
    fill(&doc, {u"1|Results"_s, u"2|Q1: sales & costs"_s, u"1|Results"_s, u"Body"_s});
    QTextCursor end(&doc);
    end.movePosition(QTextCursor::End);
    QVERIFY(DocTools::insertTableOfContents(end));
    const QTextBlock entries = DocTools::findTableOfContents(&doc).second;
    QStringList hrefs;
    QList<int> targets;
    // Fragments are walked because the entries block mixes linked titles with unlinked indents and
    // separators; only anchor fragments are collected.
    for (auto it = entries.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        if (!f.isAnchor())
            continue;
        hrefs << f.anchorHref();
        targets << DocTools::linkedHeading(&doc, f.anchorHref()).blockNumber();
    }
    // Punctuation is dropped and runs of spaces and symbols collapse into one hyphen, and a
    // repeated title gets "-2" so both targets stay distinct.
    QCOMPARE(hrefs, (QStringList{u"#results"_s, u"#q1-sales-costs"_s, u"#results-2"_s}));
    // Each href resolves to the block number of its own heading, the second "Results" to block 2.
    QCOMPARE(targets, (QList<int>{0, 1, 2}));
    // An href that matches no heading yields an invalid block.
    QVERIFY(!DocTools::linkedHeading(&doc, u"#gone"_s).isValid());
}

void TstDocTools::tocCtrlClickJumps()
{
    Editor editor;
    editor.resize(600, 400);
    fill(editor.document(), {u"1|Intro"_s, u"Body"_s, u"2|Scope"_s, u"Tail"_s});
    QTextCursor end(editor.document());
    end.movePosition(QTextCursor::End);
    QVERIFY(DocTools::insertTableOfContents(end));
    // The editor must be shown and exposed so that cursorRect returns real coordinates for the
    // clicks.
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QTextBlock entries = DocTools::findTableOfContents(editor.document()).second;
    QTextCursor onScope(entries);
    // Two characters into "Scope" inside the entries block, so the click lands on that entry's
    // link text.
    onScope.setPosition(entries.position() + entries.text().indexOf(u"Scope"_s) + 2);
    const QPoint at = editor.cursorRect(onScope).center();

    QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(editor.textCursor().block(), entries); // a plain click edits there
    // With Control held, the same click follows the link and puts the cursor in the Scope heading,
    // block 2.
    QTest::mouseClick(editor.viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    QCOMPARE(editor.textCursor().block().text(), u"Scope"_s);
    QCOMPARE(editor.textCursor().block().blockNumber(), 2);
}

// The next number is one above the largest number that starts any paragraph as digits followed by
// ". ", whether or not it is under a Footnotes heading.
void TstDocTools::footnoteNumber_data()
{
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<int>("next");

    QTest::newRow("none") << QStringList{u"Body"_s} << 1;
    // Gaps are not filled: the largest is 3, so the next is 4.
    QTest::newRow("1 and 3") << QStringList{u"3|Footnotes"_s, u"1. one"_s, u"3. three"_s} << 4;
    QTest::newRow("any paragraph counts") << QStringList{u"2024. A year"_s, u"1. note"_s} << 2025;
    // Each of these lacks either digits at the very start or the full stop and space right after
    // them, so none counts.
    QTest::newRow("needs full stop and space at the start")
        << QStringList{u"7.no space"_s, u" 8. indented"_s, u"9 . gap"_s, u"x10. late"_s, u"11."_s} << 1;
    // A number too large for int counts as 0, which leaves 2 as the largest and 3 as the result.
    QTest::newRow("too large counts as 0") << QStringList{u"99999999999. big"_s, u"2. two"_s} << 3;
    // The largest int has no successor in range, so the result falls back to 1.
    QTest::newRow("largest int has no successor") << QStringList{u"2147483647. max"_s} << 1;
    // Leading zeros are read as decimal, so 007 is 7.
    QTest::newRow("leading zeros") << QStringList{u"007. bond"_s} << 8;
}

void TstDocTools::footnoteNumber()
{
    QFETCH(QStringList, blocks);
    QFETCH(int, next);
    QTextDocument doc;
    fill(&doc, blocks);
    QCOMPARE(DocTools::nextFootnoteNumber(&doc), next);
}

void TstDocTools::footnoteSection_data()
{
    QTest::addColumn<QStringList>("blocks"); // the cursor stands at the end of the first block
    QTest::addColumn<QStringList>("after");

    // The cursor stands after "Body", so the marker is appended there, and the section and note
    // are added at the end.
    QTest::newRow("first footnote adds the section")
        << QStringList{u"Body"_s} << QStringList{u"Body1"_s, u"Footnotes"_s, u"1. note"_s};
    // A Footnotes paragraph that is not a heading does not count, so a new heading is added after
    // it.
    QTest::newRow("plain Footnotes paragraph is not the section")
        << QStringList{u"Body"_s, u"Footnotes"_s}
        << QStringList{u"Body1"_s, u"Footnotes"_s, u"Footnotes"_s, u"1. note"_s};
    // A heading whose trimmed text is Footnotes is reused; the note goes to the document's end,
    // past Appendix and Tail, numbered after the existing 1.
    QTest::newRow("note goes to the end, past later headings")
        << QStringList{u"Body"_s, u"3| Footnotes"_s, u"1. old"_s, u"1|Appendix"_s, u"Tail"_s}
        << QStringList{u"Body2"_s, u" Footnotes"_s, u"1. old"_s, u"Appendix"_s, u"Tail"_s, u"2. note"_s};
}

void TstDocTools::footnoteSection()
{
    QFETCH(QStringList, blocks);
    QFETCH(QStringList, after);
    QTextDocument doc;
    fill(&doc, blocks);
    doc.clearUndoRedoStacks();
    const QString original = doc.toPlainText();

    QTextCursor at(doc.begin());
    at.movePosition(QTextCursor::EndOfBlock);
    DocTools::insertFootnote(at, u"note"_s);
    QCOMPARE(blockTexts(&doc), after);
    int sections = 0;
    // Counts headings whose trimmed text is Footnotes; there must be exactly one, whether it was
    // added or reused.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        sections += b.blockFormat().headingLevel() >= 1 && b.text().trimmed() == u"Footnotes"_s;
    QCOMPARE(sections, 1);

    // The marker, the section and the note all undo as one step.
    doc.undo();
    QCOMPARE(doc.toPlainText(), original);
    QVERIFY(!doc.isUndoAvailable());
}

void TstDocTools::footnoteFormats()
{
    QTextDocument doc;
    fill(&doc, {u"Bold text here"_s});
    const QTextBlock body = doc.begin();
    QTextCursor bold(body);
    // Selects "Bold" and makes it bold, so the character before position 4 carries bold.
    bold.setPosition(body.position() + 4, QTextCursor::KeepAnchor);
    QTextCharFormat b;
    b.setFontWeight(QFont::Bold);
    bold.mergeCharFormat(b);

    QTextCursor sel(body);
    sel.setPosition(body.position() + 9);
    // The anchor is after the selection and the position before it; the five characters " text"
    // are replaced by the marker "1", giving "Bold1 here".
    sel.setPosition(body.position() + 4, QTextCursor::KeepAnchor); // " text" replaced
    QCOMPARE(DocTools::insertFootnote(sel, u"A note"_s), 1);

    QCOMPARE(body.text(), u"Bold1 here"_s);
    const QTextCharFormat marker = formatAt(body, 4);
    QCOMPARE(marker.verticalAlignment(), QTextCharFormat::AlignSuperScript);
    QCOMPARE(marker.fontWeight(), int(QFont::Bold)); // the format the cursor had there

    const QTextBlock heading = blockWithText(&doc, u"Footnotes"_s);
    QCOMPARE(heading.blockFormat().headingLevel(), 3);
    // The footnotes heading has size 14 in both its block's char format and its text, with weight
    // 600.
    QCOMPARE(heading.charFormat().fontPointSize(), 14.0);
    QCOMPARE(formatAt(heading, 0).fontPointSize(), 14.0);
    QCOMPARE(formatAt(heading, 0).fontWeight(), 600);

    const QTextBlock line = heading.next();
    QCOMPARE(line.text(), u"1. A note"_s);
    QVERIFY(!line.blockFormat().hasProperty(QTextFormat::HeadingLevel));
    QCOMPARE(line.charFormat().fontPointSize(), 11.0);
    // The "1. " prefix, the first three characters, is bold at weight 700; the note text after it
    // keeps size 11 without weight or superscript.
    for (int i : {0, 1, 2}) {
        QCOMPARE(formatAt(line, i).fontPointSize(), 11.0);
        QCOMPARE(formatAt(line, i).fontWeight(), 700);
    }
    QCOMPARE(formatAt(line, 3).fontPointSize(), 11.0);
    QVERIFY(!formatAt(line, 3).hasProperty(QTextFormat::FontWeight));
    QVERIFY(!formatAt(line, 3).hasProperty(QTextFormat::TextVerticalAlignment));
}

void TstDocTools::snapshotRows_data()
{
    // ts is any JSON value; secs is what snapshotSeconds makes of it, and label is what
    // snapshotLabel makes of those seconds.
    QTest::addColumn<QJsonValue>("ts");
    QTest::addColumn<qint64>("secs");
    QTest::addColumn<QString>("label"); // TZ=UTC

    QTest::newRow("61") << QJsonValue(61) << qint64(61) << u"1 Jan 1970, 00:01"_s;
    // Fractions are truncated, so 61.9 gives 61, one minute past the epoch.
    QTest::newRow("61.9 truncates") << QJsonValue(61.9) << qint64(61) << u"1 Jan 1970, 00:01"_s;
    // −59.9 truncates to −59, which lies in the last minute before the epoch.
    QTest::newRow("negative truncates toward zero") << QJsonValue(-59.9) << qint64(-59) << u"31 Dec 1969, 23:59"_s;
    QTest::newRow("recent") << QJsonValue(1765000000.0) << qint64(1765000000) << u"6 Dec 2025, 05:46"_s;
    // A numeric string is not read as a number and falls to 0, as does a missing value.
    QTest::newRow("string is 0") << QJsonValue(u"61"_s) << qint64(0) << u"1 Jan 1970, 00:00"_s;
    QTest::newRow("missing is 0") << QJsonValue(QJsonValue::Undefined) << qint64(0) << u"1 Jan 1970, 00:00"_s;
    // 1e300 is far outside the qint64 range and also yields 0.
    QTest::newRow("absurd is 0") << QJsonValue(1e300) << qint64(0) << u"1 Jan 1970, 00:00"_s;
}

void TstDocTools::snapshotRows()
{
    QFETCH(QJsonValue, ts);
    QFETCH(qint64, secs);
    QFETCH(QString, label);
    QCOMPARE(DocTools::snapshotSeconds(ts), secs);
    QCOMPARE(DocTools::snapshotLabel(secs), label);
}

QTEST_MAIN(TstDocTools)
#include "tst_doctools.moc"
