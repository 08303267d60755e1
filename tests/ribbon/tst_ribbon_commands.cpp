// The ribbon's commands, run by clicking the ribbon's own controls around a
// plain editor. "Dirty" means the editor emitted textChanged, which is what
// reaches the window's markDirty.

#include "Qmdoc.h"
#include "ListKeys.h"
#include "Editor.h"
#include "RibbonTestKit.h"
#include "TableKeys.h"

#include <QAbstractTextDocumentLayout>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontComboBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextTable>
#include <QtTest>

using namespace RibbonTestKit;

namespace {

// Builds an answer for a text prompt: it fails the test unless the modal is a QInputDialog,
// replaces the offered text with the given one and accepts.
DialogAnswerer::Answer typeAndAccept(const QString &text)
{
    return [text](QWidget *w) {
        auto *d = qobject_cast<QInputDialog *>(w);
        QVERIFY(d);
        d->setTextValue(text);
        d->accept();
    };
}

// Confirms whatever the dialog currently holds, such as the preset table size or the text a prompt
// offers.
DialogAnswerer::Answer acceptAsIs()
{
    return [](QWidget *w) { qobject_cast<QDialog *>(w)->accept(); };
}

// Dismisses the dialog as Cancel would, so the command sees a rejected dialog.
DialogAnswerer::Answer cancel()
{
    return [](QWidget *w) { qobject_cast<QDialog *>(w)->reject(); };
}

// What a prompt looked like when it was answered.
struct PromptSeen
{
    // The dialog's window title, its label and the text it offered at the moment the answer ran.
    QString title, label, text;
};

// Wraps an answer so the prompt is recorded first. Recording before then runs keeps the offered
// text rather than the typed one. Dialogs other than QInputDialog are passed on unrecorded.
DialogAnswerer::Answer record(PromptSeen *seen, const DialogAnswerer::Answer &then)
{
    return [seen, then](QWidget *w) {
        if (auto *d = qobject_cast<QInputDialog *>(w))
            *seen = {d->windowTitle(), d->labelText(), d->textValue()};
        then(w);
    };
}

// "cancel", "preset" to confirm what the prompt offers, or the text to confirm.
DialogAnswerer::Answer answerFor(const QString &s)
{
    return s == "cancel" ? cancel() : s == "preset" ? acceptAsIs() : typeAndAccept(s);
}

// Clicks a command that asks for one line of text over "a[b]c", answers the
// prompt, and checks what it asked and what the document holds after.
void promptedInsert(const QString &command, const PromptSeen &expected, const QString &answer, const QString &after)
{
    // The fixture selects the "b", so an insertion replaces it: a confirmed ">" leaves "a>c".
    Host h("a[b]c");
    // The spy starts after the fixture is loaded, so only the command's own edits count.
    QSignalSpy changed(h.editor, &QTextEdit::textChanged);
    PromptSeen seen;
    DialogAnswerer answerer({record(&seen, answerFor(answer))});
    QVERIFY(clickRibbon(h.ribbon, command));
    QVERIFY(answerer.finished());
    QCOMPARE(seen.title, expected.title);
    QCOMPARE(seen.label, expected.label);
    QCOMPARE(seen.text, expected.text);
    QCOMPARE(dump(h.editor->document()), after);
    // A change signal is expected exactly when the text differs from the untouched "abc"; a
    // cancelled or emptied prompt leaves the editor quiet.
    QCOMPARE(changed.count() > 0, after != "abc");
}

} // namespace

// Each slot builds its own Host or QTextEdit, so no test depends on state another one left behind.
class TestRibbonCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatting_data();
    void formatting();
    void sizeBox_data();
    void sizeBox();
    void fontFamily();
    void clipboard();
    void undoRedo();
    void zoomLeavesDocumentClean();
    void fontColor_data();
    void fontColor();
    void find();
    void replaceInPlace_data();
    void replaceInPlace();
    void replaceIsOneUndoStep();
    void replaceFindingNothingChangesNothing();
    void replacePrompts_data();
    void replacePrompts();
    void table();
    void tableColumnsShareTheWidth();
    void tabBetweenCells_data();
    void tabBetweenCells();
    void picture();
    void linkPrompt_data();
    void linkPrompt();
    void linkTextIsNeverMarkup();
    void underlineOnLinkIsSaved();
    void indentedItemStartsItsOwnNumbering();
    void listInQuoteStaysInQuote_data();
    void listInQuoteStaysInQuote();
    void symbol_data();
    void symbol();
    void wordCount_data();
    void wordCount();
};

// Each row gives a fixture with selection markers, the ribbon label to click, the keys typed after
// the click, the expected dump, and whether the click alone made the editor emit textChanged.
void TestRibbonCommands::formatting_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("dirty");

    // Toggles read the one position before the cursor and apply to the whole selection.
    QTest::newRow("bold, no selection: only typed text") << "ab|" << "B" << "x" << "abx{w700}" << false;
    // Bold applies to the selected "ab" only; the "c" stays plain.
    QTest::newRow("bold on plain") << "[ab]c" << "B" << "" << "ab{w700}c" << true;
    // The anchor is at 1 and the position at 3. The character before 3 is the plain "c", so bold
    // turns on, and the already bold "a" joins "bc" in one run.
    QTest::newRow("bold: plain before the position") << "<b>a[b</b>c]" << "B" << "" << "abc{w700}" << true;
    // This is a reversed selection with the position at 1. The character before it is the bold
    // "a", so bold turns off over "bc" and only "a" keeps weight 700.
    QTest::newRow("bold: bold before the position") << "<b>a]b</b>c[" << "B" << "" << "a{w700}bc" << true;
    // Weight 600 does not read as bold, so the click sets 700 rather than removing the weight.
    QTest::newRow("bold on heading weight 600") << "<span style=\"font-weight:600\">[ab]</span>" << "B" << ""
                                                << "ab{w700}" << true;
    QTest::newRow("italic on") << "[ab]" << "I" << "" << "ab{i}" << true;
    QTest::newRow("italic off") << "<i>[ab]</i>" << "I" << "" << "ab" << true;
    QTest::newRow("underline on") << "[ab]" << "U" << "" << "ab{u}" << true;
    QTest::newRow("underline off") << "<u>[ab]</u>" << "U" << "" << "ab" << true;
    QTest::newRow("strike on") << "[ab]" << "S" << "" << "ab{s}" << true;
    QTest::newRow("strike off") << "<s>[ab]</s>" << "S" << "" << "ab" << true;
    QTest::newRow("subscript on") << "[ab]" << "x2" << "" << "ab{sub}" << true;
    QTest::newRow("subscript over superscript") << "<sup>[ab]</sup>" << "x2" << "" << "ab{sub}" << true;
    QTest::newRow("superscript over subscript") << "<sub>[ab]</sub>" << "x^2" << "" << "ab{sup}" << true;
    QTest::newRow("superscript off") << "<sup>[ab]</sup>" << "x^2" << "" << "ab" << true;
    // Host's editor font is 12 pt, so with no size in the text, A+ gives 13 and A- gives 11.
    QTest::newRow("grow from the editor's size") << "[ab]" << "A+" << "" << "ab{pt13}" << true;
    QTest::newRow("shrink from the editor's size") << "[ab]" << "A-" << "" << "ab{pt11}" << true;
    QTest::newRow("grow 12") << "<span style=\"font-size:12pt\">[ab]</span>" << "A+" << "" << "ab{pt13}" << true;
    QTest::newRow("shrink 12") << "<span style=\"font-size:12pt\">[ab]</span>" << "A-" << "" << "ab{pt11}" << true;
    // Shrinking from 1 pt would give 0, so the size is held at 1.
    QTest::newRow("shrink stops at 1") << "<span style=\"font-size:1pt\">[ab]</span>" << "A-" << "" << "ab{pt1}"
                                       << true;
    QTest::newRow("highlight") << "[ab]c" << "HL" << "" << "ab{hl}c" << true;
    // A second click on already highlighted text keeps the highlight instead of removing it.
    QTest::newRow("highlight is no toggle") << "<span style=\"background-color:#fff38a\">[ab]</span>" << "HL"
                                            << "" << "ab{hl}" << true;
    // Comment marks the selection with the same solid highlight brush, so the dump cannot tell the
    // two apart.
    QTest::newRow("comment looks like highlight") << "[ab]c" << "Comment" << "" << "ab{hl}c" << true;
    // Clear drops bold, italic and underline from the selection but keeps the paragraph's
    // centring, dumped as al4 (Qt::AlignHCenter).
    QTest::newRow("clear keeps the paragraph") << "<p align=\"center\"><b><i><u>[ab]</u></i></b>c</p>" << "Clear"
                                               << "" << "al4:abc" << true;
    // With nothing selected, Clear changes no text and emits nothing; only the next typed "x"
    // comes out plain after the bold "ab".
    QTest::newRow("clear, no selection: only typed text") << "<b>ab|</b>" << "Clear" << "x" << "ab{w700}x"
                                                          << false;
    QTest::newRow("bullets") << "a|" << "Bullets" << "" << "disc#1:a" << true;
    // The item leaves its bullet list for a decimal one.
    QTest::newRow("numbering moves a bullet item") << "<ul><li>a|</li></ul>" << "Numbering" << ""
                                                   << "dec#1:a" << true;
    // Only the cursor's item "b" moves, into a second decimal list; "a" stays in the first, which
    // the dump numbers 1.
    QTest::newRow("numbering always makes a new list") << "<ol><li>a</li><li>b|</li></ol>" << "Numbering" << ""
                                                       << "dec#1:a / dec#2:b" << true;
    // Plain indentation has no place in a saved document: outside lists
    // Indent and Outdent change nothing.
    QTest::newRow("indent") << "a|" << "Indent" << "" << "a" << false;
    // An indent of 0 cannot go lower; no property is added and nothing is signalled.
    QTest::newRow("outdent stops at 0") << "a|" << "Outdent" << "" << "a" << false;
    // Outside a list, an indent of 2 from the HTML is neither reduced nor reported as a change.
    QTest::newRow("outdent") << "<p style=\"-qt-block-indent:2\">a|</p>" << "Outdent" << "" << "in2:a" << false;
    // Across a selection of three paragraphs, the indents 0, 3 and 1 all stay as they were.
    QTest::newRow("indent from the cursor's paragraph")
        << "<p>[a</p><p style=\"-qt-block-indent:3\">b</p><p style=\"-qt-block-indent:1\">c]</p>" << "Indent" << ""
        << "a / in3:b / in1:c" << false;
    // Left is no alignment of its own.
    QTest::newRow("align left") << "<p align=center>a|</p>" << "Left" << "" << "a" << true;
    // al84 is Qt::AlignCenter, horizontal and vertical centre together.
    QTest::newRow("align center") << "a|" << "Center" << "" << "al84:a" << true;
    // al2 is Qt::AlignRight; al8 below is Qt::AlignJustify.
    QTest::newRow("align right") << "a|" << "Right" << "" << "al2:a" << true;
    // Both paragraphs touched by the selection take the alignment, not only the cursor's
    // paragraph.
    QTest::newRow("justify every selected paragraph") << "<p>[a</p><p>b]</p>" << "Justify" << ""
                                                      << "al8:a / al8:b" << true;
}

void TestRibbonCommands::formatting()
{
    QFETCH(QString, html);
    QFETCH(QString, command);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    QFETCH(bool, dirty);

    // Host shows the window and loads the fixture; the spy is attached afterwards so the loading
    // is not counted.
    Host h(html);
    QSignalSpy changed(h.editor, &QTextEdit::textChanged);

    QVERIFY(clickRibbon(h.ribbon, command));
    // Dirtiness is read right after the click and before any typing, because keyClicks would emit
    // textChanged on its own.
    QCOMPARE(changed.count() > 0, dirty);
    // Typing after the click shows that a toggle or Clear with no selection affects only the text
    // typed next.
    if (!typed.isEmpty())
        QTest::keyClicks(h.editor, typed);
    QCOMPARE(dump(h.editor->document()), after);
}

// With keyByKey false, the whole text is set in one call. With true, the box's line edit is
// cleared and the text is typed one character at a time, each keystroke applying.
void TestRibbonCommands::sizeBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("keyByKey");
    QTest::addColumn<QString>("after");

    QTest::newRow("whole number") << "14" << false << "ab{pt14}";
    QTest::newRow("decimal point") << "10.5" << false << "ab{pt10.5}";
    // The box passes 0 straight through to the format.
    QTest::newRow("zero is not range-checked") << "0" << false << "ab{pt0}";
    QTest::newRow("letters") << "abc" << false << "ab";
    // The comma is not read as a decimal separator, so "12,5" fails to parse and nothing applies.
    QTest::newRow("decimal comma") << "12,5" << false << "ab";
    QTest::newRow("empty") << "" << false << "ab";
    // Every keystroke applies: "12," and "12,5" fail, but "1" and "12" did not.
    QTest::newRow("typed with a comma") << "12,5" << true << "ab{pt12}";
    // Typing "3" applies 3 pt, then "36" applies 36 pt, which is the size that stays.
    QTest::newRow("typed") << "36" << true << "ab{pt36}";
}

void TestRibbonCommands::sizeBox()
{
    QFETCH(QString, text);
    QFETCH(bool, keyByKey);
    QFETCH(QString, after);

    Host h("[ab]");
    auto *box = h.ribbon->findChild<QComboBox *>("sizeBox");
    QVERIFY(box);
    QSignalSpy changed(h.editor, &QTextEdit::textChanged);
    if (keyByKey) {
        box->lineEdit()->clear();
        QTest::keyClicks(box->lineEdit(), text);
    } else {
        box->setEditText(text);
    }
    QCOMPARE(dump(h.editor->document()), after);
    // A change signal is expected exactly when a size reached the document.
    QCOMPARE(changed.count() > 0, after != "ab");
}

void TestRibbonCommands::fontFamily()
{
    Host h("[ab]c");
    auto *box = h.ribbon->findChild<QFontComboBox *>("fontBox");
    QVERIFY(box);
    QVERIFY(box->count() > 1);
    // Picks index 1 when the box starts at 0 and index 0 otherwise, so the choice always differs
    // from the current font.
    const int other = box->currentIndex() == 0 ? 1 : 0;
    box->setCurrentIndex(other);
    // The family goes only onto the selected "ab"; the "c" gets no family property.
    QCOMPARE(dump(h.editor->document()), "ab{ff" + box->currentFont().family() + "}c");
}

void TestRibbonCommands::clipboard()
{
    // Copy and Paste go through the application clipboard; pasting at the end must carry the bold
    // format along with the text.
    Host h("<b>[ab]</b>c");
    QVERIFY(clickRibbon(h.ribbon, "Copy"));
    h.editor->moveCursor(QTextCursor::End);
    QVERIFY(clickRibbon(h.ribbon, "Paste"));
    QCOMPARE(dump(h.editor->document()), "ab{w700}cab{w700}");

    h.editor->moveCursor(QTextCursor::Start);
    // Selects the first character, "a", for Cut; the pasted copy stays, leaving "bcab".
    h.editor->moveCursor(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    QVERIFY(clickRibbon(h.ribbon, "Cut"));
    QCOMPARE(h.editor->toPlainText(), "bcab");
}

void TestRibbonCommands::undoRedo()
{
    Host h("[ab]c");
    // loadFixture clears the undo stack, so Undo on a fresh fixture has nothing to revert.
    QVERIFY(clickRibbon(h.ribbon, "Undo"));
    QCOMPARE(dump(h.editor->document()), "abc");

    // Bold is one undo step: Undo removes it and Redo restores it.
    QVERIFY(clickRibbon(h.ribbon, "B"));
    QVERIFY(clickRibbon(h.ribbon, "Undo"));
    QCOMPARE(dump(h.editor->document()), "abc");
    QVERIFY(clickRibbon(h.ribbon, "Redo"));
    QCOMPARE(dump(h.editor->document()), "ab{w700}c");
}

void TestRibbonCommands::zoomLeavesDocumentClean()
{
    Host h("ab|");
    // Zoom changes the editor widget's font by one point per click, not the document. Plus one,
    // then minus one twice, ends one point below the start, with no textChanged and no size in the
    // dump.
    const qreal base = h.editor->font().pointSizeF();
    QSignalSpy changed(h.editor, &QTextEdit::textChanged);
    QVERIFY(clickRibbon(h.ribbon, "Zoom +"));
    QCOMPARE(h.editor->font().pointSizeF(), base + 1);
    QVERIFY(clickRibbon(h.ribbon, "Zoom -"));
    QVERIFY(clickRibbon(h.ribbon, "Zoom -"));
    QCOMPARE(h.editor->font().pointSizeF(), base - 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(dump(h.editor->document()), "ab");
}

void TestRibbonCommands::fontColor_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("after");
    // The answer sets #123456 before confirming or cancelling; only a confirmed dialog colours
    // "ab".
    QTest::newRow("chosen") << true << "ab{fg#123456}c";
    QTest::newRow("cancelled") << false << "abc";
}

void TestRibbonCommands::fontColor()
{
    QFETCH(bool, confirm);
    QFETCH(QString, after);

    Host h("[ab]c");
    QSignalSpy changed(h.editor, &QTextEdit::textChanged);
    QColor openedOn;
    QString title;
    DialogAnswerer answer({[&openedOn, &title, confirm](QWidget *w) {
        auto *d = qobject_cast<QColorDialog *>(w);
        QVERIFY(d);
        openedOn = d->currentColor();
        title = d->windowTitle();
        d->setCurrentColor(QColor("#123456"));
        confirm ? d->accept() : d->reject();
    }});
    QVERIFY(clickRibbon(h.ribbon, "Color"));
    QVERIFY(answer.finished());
    // The dialog opens on black when the selection has no colour of its own.
    QCOMPARE(openedOn, QColor(Qt::black));
    QCOMPARE(title, "Font color");
    QCOMPARE(dump(h.editor->document()), after);
    QCOMPARE(changed.count() > 0, confirm);
}

void TestRibbonCommands::find()
{
    // Text positions: "abc" 0-3, "ABC" 4-7, "x" 8, "abc" 9-12, "x" 12; the cursor starts at 0.
    Host h("|abc ABC xabcx");
    QSignalSpy changed(h.editor, &QTextEdit::textChanged);
    const auto findVia = [&h](const DialogAnswerer::Answer &a) {
        DialogAnswerer answer({a});
        // The click's result is not needed here; finished tells whether the prompt came up and was
        // answered.
        clickRibbon(h.ribbon, "Find");
        return answer.finished();
    };
    const auto selection = [&h] {
        const QTextCursor c = h.editor->textCursor();
        return qMakePair(c.selectionStart(), c.selectionEnd());
    };

    PromptSeen seen;
    // Repeating "abc" steps forward from one match to the next, ignoring case and word boundaries,
    // then wraps to the first.
    QVERIFY(findVia(record(&seen, typeAndAccept("abc"))));
    QCOMPARE(seen.title, "Find");
    QCOMPARE(seen.label, "Find what:");
    // The prompt opens empty each time, without the previous search text.
    QCOMPARE(seen.text, "");
    QCOMPARE(selection(), qMakePair(0, 3));
    QVERIFY(findVia(typeAndAccept("abc")));
    QCOMPARE(selection(), qMakePair(4, 7)); // case ignored
    QVERIFY(findVia(typeAndAccept("abc")));
    QCOMPARE(selection(), qMakePair(9, 12)); // inside a word
    QVERIFY(findVia(typeAndAccept("abc")));
    QCOMPARE(selection(), qMakePair(0, 3)); // wrapped

    // Cancelling, or confirming an empty text, leaves the selection where it was.
    QVERIFY(findVia(cancel()));
    QCOMPARE(selection(), qMakePair(0, 3));
    QVERIFY(findVia(typeAndAccept("")));
    QCOMPARE(selection(), qMakePair(0, 3));

    // Starting from the end, a search that matches nothing leaves the cursor at 0 with no
    // selection.
    h.editor->moveCursor(QTextCursor::End);
    QVERIFY(findVia(typeAndAccept("zzz")));
    QCOMPARE(selection(), qMakePair(0, 0));
    QCOMPARE(h.editor->textCursor().position(), 0);
    // Find only moves the cursor and never changes the text.
    QCOMPARE(changed.count(), 0);
}

// These rows call RibbonCommands::replaceEverywhere directly on a plain QTextEdit; count is the
// number of replacements it returns.
void TestRibbonCommands::replaceInPlace_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("with");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("count");

    // Case counts, so only the lowercase "a" of "Aa" is replaced.
    QTest::newRow("case-sensitive") << "Aa" << "a" << "b" << "Ab" << 1;
    // Each replacement takes the format of the text it replaces: bold "zz" in the bold run, italic
    // "zz" in the italic one.
    QTest::newRow("keeps each occurrence's format") << "<b>xa</b>y<i>a</i>" << "a" << "zz" << "xzz{w700}yzz{i}" << 2;
    // "aa" matches at 0-2. The scan resumes at 2, where only one "a" remains, so one replacement
    // gives "ba".
    QTest::newRow("left to right, no overlaps") << "aaa" << "aa" << "b" << "ba" << 1;
    // The inserted "aa" texts are not scanned again, so the count stays 2.
    QTest::newRow("the replacement is not searched again") << "aXa" << "a" << "aa" << "aaXaa" << 2;
    QTest::newRow("empty replacement deletes") << "a-b-c" << "-" << "" << "abc" << 2;
    // al12 is Qt::AlignRight with Qt::AlignAbsolute, as loaded from align="right". It and both
    // list items survive the three replacements.
    QTest::newRow("lists and paragraphs around stay")
        << "<ul><li>one x</li><li>x two</li></ul><p align=\"right\">x</p>" << "x" << "y"
        << "disc#1:one y / disc#1:y two / al12:y" << 3;
    QTest::newRow("whole paragraph") << "<p>ab</p><p>ab</p>" << "ab" << "c" << "c / c" << 2;
}

void TestRibbonCommands::replaceInPlace()
{
    QFETCH(QString, html);
    QFETCH(QString, what);
    QFETCH(QString, with);
    QFETCH(QString, after);
    QFETCH(int, count);

    QTextEdit e;
    loadFixture(&e, html);
    // QString::replace makes the same left-to-right, non-overlapping choice, so the plain text
    // must agree with it.
    const QString expectedText = e.toPlainText().replace(what, with, Qt::CaseSensitive);
    QCOMPARE(RibbonCommands::replaceEverywhere(e.document(), what, with), count);
    QCOMPARE(dump(e.document()), after);
    QCOMPARE(e.toPlainText(), expectedText);
}

void TestRibbonCommands::replaceIsOneUndoStep()
{
    // A table cell and a picture sit between the occurrences.
    QTemporaryDir dir;
    // The picture is a 4x4 PNG written to a temporary directory and inserted by its path.
    const QString png = dir.filePath("p.png");
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    QVERIFY(img.save(png));

    QTextEdit e;
    QTextCursor c(e.document());
    c.insertText("cat ");
    c.insertImage(png);
    c.insertText(" cat");
    QTextTable *t = c.insertTable(1, 2);
    t->cellAt(0, 1).firstCursorPosition().insertText("a cat");
    // Moving to the end leaves the table, so the last "cat" is a paragraph after it.
    c.movePosition(QTextCursor::End);
    c.insertText("cat");
    // Clearing the stacks leaves the replacement as the only thing Undo can revert.
    e.document()->clearUndoRedoStacks();
    const QString before = dump(e.document());
    // The blocks in order are: the first paragraph, the empty first cell, the cell holding "a
    // cat", and the paragraph after the table.
    QCOMPARE(before, "cat [img] cat /  / a cat / cat");

    QSignalSpy changed(&e, &QTextEdit::textChanged);
    QCOMPARE(RibbonCommands::replaceEverywhere(e.document(), "cat", "dog"), 4);
    QCOMPARE(dump(e.document()), "dog [img] dog /  / a dog / dog");
    QVERIFY(changed.count() > 0);
    // The table is still the root frame's only child frame after the edits.
    QCOMPARE(e.document()->rootFrame()->childFrames().size(), 1);

    e.undo();
    QCOMPARE(dump(e.document()), before);
    // One Undo restores all four occurrences and empties the stack, so the replacement was a
    // single undo step.
    QVERIFY(!e.document()->isUndoAvailable());
}

void TestRibbonCommands::replaceFindingNothingChangesNothing()
{
    QTextEdit e;
    loadFixture(&e, "<b>abc</b>");
    QSignalSpy changed(&e, &QTextEdit::textChanged);
    // Matching is case-sensitive, so "ABC" does not find "abc". The call returns 0 and leaves no
    // change signal, undo entry or modified flag.
    QCOMPARE(RibbonCommands::replaceEverywhere(e.document(), "ABC", "x"), 0);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!e.document()->isUndoAvailable());
    QVERIFY(!e.document()->isModified());
}

void TestRibbonCommands::replacePrompts_data()
{
    QTest::addColumn<QString>("first");  // "cancel" or the text confirmed
    QTest::addColumn<QString>("second"); // "cancel", "-" for not asked, or the text confirmed
    QTest::addColumn<QString>("after");

    // Case-sensitive: "Aa a" becomes "Ab b", and the "A" is untouched.
    QTest::newRow("replaced") << "a" << "b" << "Ab b";
    // An empty replacement is accepted and deletes each "a".
    QTest::newRow("deleted") << "a" << "" << "A ";
    // When the first prompt is cancelled or left empty, the second is never shown; "-" queues no
    // answer for it.
    QTest::newRow("first cancelled") << "cancel" << "-" << "Aa a";
    QTest::newRow("first empty") << "" << "-" << "Aa a";
    QTest::newRow("second cancelled") << "a" << "cancel" << "Aa a";
}

void TestRibbonCommands::replacePrompts()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, after);

    Host h("Aa a|");
    QSignalSpy changed(h.editor, &QTextEdit::textChanged);
    PromptSeen seen1, seen2;
    QList<DialogAnswerer::Answer> answers{record(&seen1, answerFor(first))};
    // Queues the second answer only for rows where the second prompt should appear.
    if (second != "-")
        answers << record(&seen2, answerFor(second));
    DialogAnswerer answer(answers);
    QVERIFY(clickRibbon(h.ribbon, "Replace"));
    QVERIFY(answer.finished());
    QCOMPARE(seen1.title, "Replace");
    QCOMPARE(seen1.label, "Find what:");
    QCOMPARE(seen1.text, "");
    if (second != "-") {
        QCOMPARE(seen2.title, "Replace");
        QCOMPARE(seen2.label, "Replace with:");
        QCOMPARE(seen2.text, "");
    }
    QCOMPARE(h.editor->toPlainText(), after);
    QCOMPARE(changed.count() > 0, after != "Aa a");
}

void TestRibbonCommands::table()
{
    Host h("[ab]");
    // The size is asked, 3 x 3 unless changed.
    DialogAnswerer answer({acceptAsIs()});
    QVERIFY(clickRibbon(h.ribbon, "Table"));
    // Exactly one dialog, the size prompt, was answered, confirmed with its preset of 3 by 3.
    QCOMPARE(answer.answered(), 1);
    const auto frames = h.editor->document()->rootFrame()->childFrames();
    QCOMPARE(frames.size(), 1);
    auto *t = qobject_cast<QTextTable *>(frames.first());
    QVERIFY(t);
    QCOMPARE(t->rows(), 3);
    QCOMPARE(t->columns(), 3);
    // The table is inserted while the selected "ab" stays in the text.
    QVERIFY(h.editor->toPlainText().startsWith("ab")); // the selection is not removed
}

void TestRibbonCommands::tableColumnsShareTheWidth()
{
    Host h("ab|");
    DialogAnswerer answer({acceptAsIs()});
    QVERIFY(clickRibbon(h.ribbon, "Table"));
    auto *t = qobject_cast<QTextTable *>(h.editor->document()->rootFrame()->childFrames().value(0));
    QVERIFY(t);
    // Typing goes into the first cell at once.
    QTest::keyClicks(h.editor, "x");
    QCOMPARE(t->cellAt(0, 0).firstCursorPosition().block().text(), "x");

    // The columns start a third of the editor's text width apart.
    QAbstractTextDocumentLayout *layout = h.editor->document()->documentLayout();
    const qreal width = layout->frameBoundingRect(t).width();
    // The table spans the text width less both document margins, within 4 pixels.
    QVERIFY2(width > h.editor->document()->textWidth() - 2 * h.editor->document()->documentMargin() - 4,
             qPrintable(QString::number(width)));
    const auto left = [&](int column) {
        // Uses the second row's cells to measure where each column's text starts.
        return layout->blockBoundingRect(t->cellAt(1, column).firstCursorPosition().block()).left();
    };
    for (int column = 1; column < 3; ++column)
        QVERIFY(qAbs(left(column) - left(column - 1) - width / 3) < 4);
}

void TestRibbonCommands::tabBetweenCells_data()
{
    QTest::addColumn<int>("from"); // cell index, row by row, in a 3x3 table
    QTest::addColumn<bool>("back");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("rows");

    QTest::newRow("tab to the next cell") << 0 << false << 1 << 3;
    QTest::newRow("tab to the next row") << 2 << false << 3 << 3;
    // Tab from the last cell (8) appends a fourth row and moves to its first cell: index 9 is row
    // 3, column 0.
    QTest::newRow("tab in the last cell adds a row") << 8 << false << 9 << 4;
    QTest::newRow("shift+tab to the previous cell") << 4 << true << 3 << 3;
    QTest::newRow("shift+tab to the previous row") << 3 << true << 2 << 3;
    // Shift+Tab from cell 0 has nowhere to go, so the cursor stays.
    QTest::newRow("shift+tab in the first cell stays") << 0 << true << 0 << 3;
}

void TestRibbonCommands::tabBetweenCells()
{
    QFETCH(int, from);
    QFETCH(bool, back);
    QFETCH(int, to);
    QFETCH(int, rows);

    Host h("ab|");
    // TableKeys takes Tab inside cells; the check below that no tab character appears depends on
    // it.
    TableKeys::install(h.editor);
    DialogAnswerer answer({acceptAsIs()});
    QVERIFY(clickRibbon(h.ribbon, "Table"));
    auto *t = qobject_cast<QTextTable *>(h.editor->document()->rootFrame()->childFrames().value(0));
    for (int i = 0; i < 9; ++i)
        t->cellAt(i / 3, i % 3).firstCursorPosition().insertText(QStringLiteral("c%1").arg(i));
    // The cursor starts at the end of the source cell's text.
    h.editor->setTextCursor(t->cellAt(from / 3, from % 3).lastCursorPosition());

    // Shift+Tab reaches the widget as Key_Backtab with Shift held.
    QTest::keyClick(h.editor, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(t->rows(), rows);
    QCOMPARE(t->columns(), 3);
    const QTextTableCell cell = t->cellAt(h.editor->textCursor());
    // The cursor's cell must be the target index, computed as row * 3 + column.
    QCOMPARE(cell.row() * 3 + cell.column(), to);
    // The cell's text is selected, so typing replaces it; a new cell is empty.
    if (to != from)
        QCOMPARE(h.editor->textCursor().selectedText(), to < 9 ? QStringLiteral("c%1").arg(to) : QString());
    QVERIFY(!h.editor->toPlainText().contains('\t'));

    // Outside a table, Tab is the editor's own again.
    h.editor->moveCursor(QTextCursor::Start);
    QTest::keyClick(h.editor, Qt::Key_Tab);
    // At the document start, outside the table, Tab inserts a tab character before "ab".
    QVERIFY(h.editor->toPlainText().startsWith("\tab"));
}

// Pictures live on the service: an editor that cannot upload them says so
// before any file is chosen, and inserts nothing. (Uploads: tst_workflow_pictures.)
void TestRibbonCommands::picture()
{
    Host h("a|b");
    // An Editor replaces the plain QTextEdit. The ribbon's getter reads h.editor each time it is
    // called, so reassigning it points the ribbon at this Editor.
    Editor editor(&h.window);
    editor.setPlainText(QStringLiteral("ab"));
    QTextCursor at(editor.document());
    at.setPosition(1);
    editor.setTextCursor(at);
    h.editor = &editor;
    QSignalSpy changed(&editor, &QTextEdit::textChanged);
    QSignalSpy problem(&editor, &Editor::pictureProblem);
    int dialogs = 0;
    // No answers are queued; the second handler counts and closes any dialog that still opens, so
    // a file dialog would show up as dialogs > 0.
    DialogAnswerer answer({}, [&](QWidget *w) {
        ++dialogs;
        w->close();
    });
    QVERIFY(clickRibbon(h.ribbon, "Picture"));
    // The refusal arrives as one pictureProblem signal carrying this message, and nothing is
    // inserted.
    QCOMPARE(problem.count(), 1);
    QCOMPARE(problem.first().first().toString(), QStringLiteral("This service can't keep pictures"));
    QCOMPARE(dialogs, 0);
    QCOMPARE(dump(editor.document()), "ab");
    QCOMPARE(changed.count(), 0);
}

void TestRibbonCommands::linkPrompt_data()
{
    QTest::addColumn<QString>("answer"); // "cancel", "preset", or the text confirmed
    QTest::addColumn<QString>("after");

    // The selected "b" becomes the link's text; only the address is asked.
    QTest::newRow("preset confirmed") << "preset" << "ab{u ahttps://}c";
    QTest::newRow("typed") << "https://q.example/x" << "ab{u ahttps://q.example/x}c";
    // Cancelling or clearing the address leaves "abc" and keeps the editor quiet.
    QTest::newRow("cancelled") << "cancel" << "abc";
    QTest::newRow("cleared") << "" << "abc";
}

void TestRibbonCommands::linkPrompt()
{
    QFETCH(QString, answer);
    QFETCH(QString, after);
    promptedInsert("Link", {"Insert link", "URL:", "https://"}, answer, after);
}

void TestRibbonCommands::linkTextIsNeverMarkup()
{
    // The address holds quotes, an ampersand and tags that HTML would interpret.
    const QString url = R"(https://q.example/?a="b"&c=<i>d</i>)";
    QTextEdit e;
    loadFixture(&e, "x[old]y");
    // Called directly: the selected "old" is replaced by the address as literal text, which is
    // also the link's href.
    RibbonCommands::insertLinkText(&e, url);
    QCOMPARE(e.toPlainText(), "x" + url + "y");
    QCOMPARE(dump(e.document()), "x" + url + "{u a" + url + "}y");
    // Typing right after the link does not extend it.
    QTest::keyClicks(&e, "z");
    QCOMPARE(dump(e.document()), "x" + url + "{u a" + url + "}zy");
}

void TestRibbonCommands::underlineOnLinkIsSaved()
{
    Host h("");
    const QJsonObject tree = QJsonDocument::fromJson(R"({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"site","marks":[{"type":"link","attrs":{"href":"https://q.example/"}}]}]}]})")
                                 .object();
    // Loads a paragraph whose only text, "site", carries a link mark.
    Qmdoc::toTextDocument(tree, h.editor->document());
    h.editor->selectAll();
    // Off takes the link's look away; on again is the user's own underline.
    QVERIFY(clickRibbon(h.ribbon, "U"));
    QVERIFY(clickRibbon(h.ribbon, "U"));
    QVERIFY(h.editor->fontUnderline());
    // Reads the marks of the first text node in the first paragraph of the saved tree.
    const QJsonArray marks = Qmdoc::fromTextDocument(h.editor->document())["content"][0]["content"][0]["marks"].toArray();
    QStringList kinds;
    for (const QJsonValue &m : marks)
        kinds << m["type"].toString();
    // Sorted so the comparison does not depend on the order in which marks are saved.
    kinds.sort();
    QCOMPARE(kinds, QStringList({"link", "underline"}));
}

// A numbered list from the web keeps its first number; an item indented
// out of it starts a list of its own, which must not inherit that number.
void TestRibbonCommands::indentedItemStartsItsOwnNumbering()
{
    Host h("");
    const QJsonObject tree = QJsonDocument::fromJson(R"({"type":"doc","content":[{"type":"orderedList","attrs":{"start":4,"type":null},"content":[
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]})")
                                 .object();
    Qmdoc::toTextDocument(tree, h.editor->document());
    // The cursor goes to the last block, item "b".
    QTextCursor c(h.editor->document()->lastBlock());
    h.editor->setTextCursor(c);
    QVERIFY(clickRibbon(h.ribbon, "Indent"));
    const QJsonObject saved = Qmdoc::fromTextDocument(h.editor->document());
    const QJsonObject outer = saved["content"][0].toObject();
    // The outer list keeps start 4 and the null type exactly as loaded.
    QCOMPARE(outer["attrs"].toObject(), (QJsonObject{{"start", 4}, {"type", QJsonValue::Null}}));
    // After the indent, "b" is a list nested in the first item after its paragraph, which is
    // content[1] of that item.
    const QJsonObject inner = outer["content"][0]["content"][1].toObject();
    QCOMPARE(inner["type"].toString(), "orderedList");
    // The nested list carries no attrs at all, so no start number is saved for it.
    QVERIFY2(!inner.contains("attrs"), QJsonDocument(saved).toJson(QJsonDocument::Compact).constData());
}

// Editing a list inside a quote (as the web editor makes one) keeps the
// list, and what leaves it, inside the quote.
void TestRibbonCommands::listInQuoteStaysInQuote_data()
{
    QTest::addColumn<QString>("keys"); // typed at the end of item "a"; "\n" is Enter, "\b" Backspace
    QTest::addColumn<QString>("quote"); // the quote's content kinds and texts after the save

    // Enter then "b" adds a second item; the "c" after the list is untouched.
    QTest::newRow("Enter makes an item") << "\nb" << "bulletList[a|b] p[c]";
    // The second Enter on an empty item turns it into a paragraph that stays inside the quote.
    QTest::newRow("Enter twice leaves the list, not the quote") << "\n\nb" << "bulletList[a] p[b] p[c]";
    // Enter, "b", then Backspace removes the "b"; the next Backspace at the empty item's start
    // makes it an empty paragraph.
    QTest::newRow("Backspace at an item's start leaves the list") << "\nb\b\b" << "bulletList[a] p[] p[c]";
}

void TestRibbonCommands::listInQuoteStaysInQuote()
{
    QFETCH(QString, keys);
    QFETCH(QString, quote);
    Host h("");
    const QJsonObject tree = QJsonDocument::fromJson(R"({"type":"doc","content":[{"type":"blockquote","content":[
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]})")
                                 .object();
    Qmdoc::toTextDocument(tree, h.editor->document());
    // ListKeys gives Enter and Backspace their list behaviour in this editor.
    ListKeys::install(h.editor);
    QTextCursor c(h.editor->document()->firstBlock());
    // Typing starts at the end of item "a".
    c.movePosition(QTextCursor::EndOfBlock);
    h.editor->setTextCursor(c);
    // Enter and Backspace are sent as key presses; every other character is sent as typed text.
    for (const QChar k : keys) {
        if (k == QLatin1Char('\n'))
            QTest::keyClick(h.editor, Qt::Key_Return);
        else if (k == QLatin1Char('\b'))
            QTest::keyClick(h.editor, Qt::Key_Backspace);
        else
            QTest::keyClicks(h.editor, QString(k));
    }
    const QJsonObject saved = Qmdoc::fromTextDocument(h.editor->document());
    const QJsonArray top = saved["content"].toArray();
    // A single top-level node means nothing has left the quote.
    QVERIFY2(top.size() == 1, QJsonDocument(saved).toJson(QJsonDocument::Compact).constData());
    QCOMPARE(top[0]["type"].toString(), "blockquote");
    // Kinds with their texts: a list shows its items' first paragraphs.
    auto text = [](const QJsonValue &block) {
        QString out;
        // Joins the text of a block's text nodes; an empty paragraph gives an empty string.
        for (const QJsonValue t : block["content"].toArray())
            out += t["text"].toString();
        return out;
    };
    QStringList parts;
    for (const QJsonValue n : top[0]["content"].toArray()) {
        if (n["type"].toString() == "paragraph") {
            parts << "p[" + text(n) + "]";
        } else {
            QStringList items;
            for (const QJsonValue item : n["content"].toArray())
                items << text(item["content"][0]);
            parts << n["type"].toString() + "[" + items.join('|') + "]";
        }
    }
    QCOMPARE(parts.join(' '), quote);
}

void TestRibbonCommands::symbol_data()
{
    QTest::addColumn<QString>("answer"); // "cancel", "preset", or the text confirmed
    QTest::addColumn<QString>("after");

    // The preset ">" replaces the selected "b".
    QTest::newRow("preset confirmed") << "preset" << "a>c";
    // Several characters go in as typed, and "<b>" stays literal text rather than markup.
    QTest::newRow("several characters") << QString::fromUtf8("→·<b>") << QString::fromUtf8("a→·<b>c");
    QTest::newRow("cancelled") << "cancel" << "abc";
    QTest::newRow("cleared") << "" << "abc";
}

void TestRibbonCommands::symbol()
{
    QFETCH(QString, answer);
    QFETCH(QString, after);
    promptedInsert("Symbol", {"Symbol", "Character:", ">"}, answer, after);
}

void TestRibbonCommands::wordCount_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << "" << "Words: 0\nCharacters: 0\nCharacters without spaces: 0";
    // Two one-letter paragraphs give 2 characters, because the paragraph break is not counted.
    QTest::newRow("two paragraphs") << "<p>a</p><p>b</p>" << "Words: 2\nCharacters: 2\nCharacters without spaces: 2";
    // pre keeps the spaces: "one  two" has 8 characters, 6 of them not spaces, and the double
    // space still separates just two words.
    QTest::newRow("double space") << "<pre>one  two</pre>" << "Words: 2\nCharacters: 8\nCharacters without spaces: 6";
    // "  one two " has 10 characters, 6 of them not spaces; the outer spaces add no words.
    QTest::newRow("leading and trailing spaces") << "<pre>  one two </pre>" << "Words: 2\nCharacters: 10\nCharacters without spaces: 6";
}

void TestRibbonCommands::wordCount()
{
    QFETCH(QString, html);
    QFETCH(QString, message);

    Host h(html);
    QSignalSpy changed(h.editor, &QTextEdit::textChanged);
    QString title, text;
    QMessageBox::StandardButtons buttons;
    DialogAnswerer answer({[&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        // Ok is clicked as a user would, which closes the message box.
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }});
    QVERIFY(clickRibbon(h.ribbon, "Word Count"));
    QVERIFY(answer.finished());
    QCOMPARE(title, "Word Count");
    QCOMPARE(text, message);
    // The box offers Ok and no other button.
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(changed.count(), 0);
}

int main(int argc, char **argv)
{
    QmTest::IsolatedHome home;
    // A full QApplication is needed because the ribbon and its dialogs are widgets; the home
    // object is created before it and lives for the whole run.
    QApplication app(argc, argv);
    TestRibbonCommands t;
    // qExec receives the command line, so single test functions or data rows can be chosen.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_ribbon_commands.moc"
