/*
 * Drives the find-and-replace dialog through its widgets the way a user would, then checks the
 * editor's text, its selection and the dialog's status message. Fixture shows a window with a text
 * editor and opens the dialog over it with FindDialog::show. It then finds the find and replace
 * boxes by their placeholder text, and takes the message label as the dialog's first QLabel child.
 * The data-driven actions test sets a selection, types into both boxes and replays a list of named
 * presses through Fixture::press, so each row is a short script with its expected outcome. The
 * other tests cover construction, the character format kept by a replacement, and that Close
 * destroys the dialog.
 */
#include "FindDialog.h"
#include "WidgetTestKit.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The boxes have no object names here, so they are told apart by placeholder. Returns null when
// nothing matches, which leaves the fixture field null and makes builds fail on its QVERIFY.
QLineEdit *boxWithPlaceholder(QWidget *dlg, const QString &placeholder)
{
    for (QLineEdit *e : dlg->findChildren<QLineEdit *>())
        if (e->placeholderText() == placeholder)
            return e;
    return nullptr;
}

using QmTest::buttonByText;

// A window with an editor and one open Find & Replace dialog over it.
struct Fixture
{
    // Declared before editor so that the window already exists when editor's initializer parents
    // the new QTextEdit to it. Deleting the window then deletes the editor and the dialog.
    QWidget window;
    QTextEdit *editor = new QTextEdit(&window);
    QDialog *dialog = nullptr;
    QLineEdit *findBox = nullptr;
    QLineEdit *replaceBox = nullptr;
    QLabel *message = nullptr;

    // If no dialog appears, the constructor stops early and leaves the boxes null. Tests then fail
    // on QVERIFY(f.dialog) instead of crashing.
    explicit Fixture(const QString &text)
    {
        editor->setPlainText(text);
        window.show();
        FindDialog::show(&window, editor);
        // Takes the first QDialog child of the window. builds shows that each show call adds
        // another dialog, so this lookup relies on the fixture opening exactly one.
        dialog = window.findChild<QDialog *>();
        if (!dialog)
            return;
        findBox = boxWithPlaceholder(dialog, QStringLiteral("Find"));
        replaceBox = boxWithPlaceholder(dialog, QStringLiteral("Replace with"));
        message = dialog->findChild<QLabel *>();
    }

    // QTextEdit::textCursor returns a copy, so the copy is moved and then set back. If anchor is
    // greater than position, the selection runs backwards.
    void select(int anchor, int position)
    {
        QTextCursor c = editor->textCursor();
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        editor->setTextCursor(c);
    }

    // Two pseudo-names send Return to one of the boxes, and any other string is taken as a
    // button's text.
    void press(const QString &what)
    {
        if (what == QLatin1String("return in find"))
            QTest::keyClick(findBox, Qt::Key_Return);
        else if (what == QLatin1String("return in replace"))
            QTest::keyClick(replaceBox, Qt::Key_Return);
        else
            QTest::mouseClick(buttonByText(dialog, what), Qt::LeftButton);
    }
};

} // namespace

class TstFindDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void builds();
    void actions_data();
    void actions();
    void replacementTakesFormatOfLastReplacedCharacter();
    void closeDeletesTheDialog();
};

void TstFindDialog::builds()
{
    Fixture f(QStringLiteral("x"));
    QVERIFY(f.dialog);
    QCOMPARE(f.dialog->windowTitle(), QStringLiteral("Find & Replace"));
    QVERIFY(!f.dialog->isModal());
    QVERIFY(f.findBox && f.replaceBox && f.message);
    // QVERIFY2 reports the text of the button that could not be found.
    for (const char *text : {"Find next", "Replace", "Replace all", "Close"})
        QVERIFY2(buttonByText(f.dialog, QString::fromLatin1(text)), text);
    QVERIFY(buttonByText(f.dialog, QStringLiteral("Find next"))->isDefault());
    QCOMPARE(f.message->text(), QString());

    // Each call builds a dialog of its own.
    FindDialog::show(&f.window, f.editor);
    QCOMPARE(f.window.findChildren<QDialog *>().size(), 2);
}

// Each row gives the starting text and selection, the two box texts, the presses in order, and the
// expected text, anchor, position and message. In catalog, "cat" is at 4..7 and "CAT" at 13..16,
// and the string is 20 characters long.
void TstFindDialog::actions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replace");
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QString>("expText");
    QTest::addColumn<int>("expAnchor");
    QTest::addColumn<int>("expPosition");
    QTest::addColumn<QString>("expMessage");

    const QString catalog = QStringLiteral("The cat sat. CATalog");
    const QString none = QString();
    const QString noMatch = QStringLiteral("No matches.");

    // "Cat" matches the lower-case "cat" at 4..7, so the search ignores case.
    QTest::newRow("case-insensitive match") << catalog << 0 << 0 << "Cat" << none
        << QStringList{"Find next"} << catalog << 4 << 7 << none;
    // The second press continues from 7 and matches the "CAT" that starts "CATalog" at 13..16, so
    // matches need not be whole words.
    QTest::newRow("match inside a word") << catalog << 0 << 0 << "Cat" << none
        << QStringList{"Find next", "Find next"} << catalog << 13 << 16 << none;
    // The cursor starts at 20, the end of the text, so the search wraps around and selects 4..7.
    QTest::newRow("wraps to the first match") << catalog << 20 << 20 << "cat" << none
        << QStringList{"Find next"} << catalog << 4 << 7 << none;
    // Replace all leaves a count message. The Find next that follows wraps to 0..3 and clears that
    // message.
    QTest::newRow("wrap clears the last message") << "cat" << 0 << 0 << "cat" << "cat"
        << QStringList{"Replace all", "Find next"} << "cat" << 0 << 3 << none;
    // A failed search moves the cursor from 9 to 0 and shows the no-match message.
    QTest::newRow("no match leaves the cursor at the start") << catalog << 9 << 9 << "dog" << none
        << QStringList{"Find next"} << catalog << 0 << 0 << noMatch;
    // With an empty find box, neither press changes the text, the 5..9 selection or the message.
    QTest::newRow("empty find text does nothing") << catalog << 5 << 9 << "" << "x"
        << QStringList{"Find next", "Replace all"} << catalog << 5 << 9 << none;

    // With nothing selected, the first Replace only selects the first "a" at 0..1 and changes no
    // text.
    QTest::newRow("replace without selection finds") << "a b a" << 0 << 0 << "a" << "x"
        << QStringList{"Replace"} << "a b a" << 0 << 1 << none;
    // The second Replace turns the selected "a" at 0..1 into "x", then selects the next match at
    // 4..5.
    QTest::newRow("replace again replaces and finds the next") << "a b a" << 0 << 0 << "a" << "x"
        << QStringList{"Replace", "Replace"} << "x b a" << 4 << 5 << none;
    // The selection 2..3 holds "b", which does not match "a", yet it is replaced anyway. The
    // search then continues to 4..5.
    QTest::newRow("replace takes any selection") << "a b a" << 2 << 3 << "a" << "x"
        << QStringList{"Replace"} << "a x a" << 4 << 5 << none;
    // Replacing the only "a" in "a b" leaves no match, so the cursor goes to 0 with the no-match
    // message.
    QTest::newRow("replace the last match, then none is left") << "a b" << 0 << 1 << "a" << "b"
        << QStringList{"Replace"} << "b b" << 0 << 0 << noMatch;
    // With an empty find box, Replace still swaps the selected "b" for "c" and leaves the cursor
    // collapsed at 3, after the insertion.
    QTest::newRow("replace with empty find text only replaces") << "a b" << 2 << 3 << "" << "c"
        << QStringList{"Replace"} << "a c" << 3 << 3 << none;

    // The two "a"s become "aa aa" and the count is 2. Inserted text is not searched again, which
    // would otherwise keep finding new matches. The cursor ends at 5.
    QTest::newRow("replace all does not rescan its own text") << "a a" << 2 << 2 << "a" << "aa"
        << QStringList{"Replace all"} << "aa aa" << 5 << 5 << "Replaced 2 occurrence(s).";
    // The matches are at 0, at 5 inside "scatter" and at 12. Deleting all three leaves " s" + "ter
    // " = " ster ", with the cursor at its end, 6.
    QTest::newRow("replace all with empty replacement deletes") << "cat scatter Cat" << 0 << 0 << "cat" << ""
        << QStringList{"Replace all"} << " ster " << 6 << 6 << "Replaced 3 occurrence(s).";
    QTest::newRow("replace all without a match") << catalog << 7 << 7 << "dog" << "x"
        << QStringList{"Replace all"} << catalog << 0 << 0 << noMatch;

    // Two Returns advance two matches, to 2..3, so a single Return finds only once.
    QTest::newRow("return in find box finds once") << "a a a" << 0 << 0 << "a" << none
        << QStringList{"return in find", "return in find"} << "a a a" << 2 << 3 << none;
    // Return in the replace box selects 0..1 and leaves the text unchanged, so it acts as Find
    // next and not as Replace.
    QTest::newRow("return in replace box finds, never replaces") << "a a a" << 0 << 0 << "a" << "x"
        << QStringList{"return in replace"} << "a a a" << 0 << 1 << none;
}

void TstFindDialog::actions()
{
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, position);
    QFETCH(QString, find);
    QFETCH(QString, replace);
    QFETCH(QStringList, presses);
    QFETCH(QString, expText);
    QFETCH(int, expAnchor);
    QFETCH(int, expPosition);
    QFETCH(QString, expMessage);

    // The selection is set before typing, and the presses run in list order. All four outcomes are
    // compared afterwards.
    Fixture f(text);
    QVERIFY(f.dialog);
    f.select(anchor, position);
    QTest::keyClicks(f.findBox, find);
    QTest::keyClicks(f.replaceBox, replace);
    for (const QString &p : presses)
        f.press(p);

    QCOMPARE(f.editor->toPlainText(), expText);
    QCOMPARE(f.editor->textCursor().anchor(), expAnchor);
    QCOMPARE(f.editor->textCursor().position(), expPosition);
    QCOMPARE(f.message->text(), expMessage);
}

void TstFindDialog::replacementTakesFormatOfLastReplacedCharacter()
{
    Fixture f(QStringLiteral("ab"));
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    f.select(1, 2);
    // The cursor copy carries the 1..2 selection made by select, so only "b" becomes bold.
    f.editor->textCursor().mergeCharFormat(bold);

    QTest::keyClicks(f.findBox, QStringLiteral("ab"));
    QTest::keyClicks(f.replaceBox, QStringLiteral("xy"));
    f.press(QStringLiteral("Replace all"));

    QCOMPARE(f.editor->toPlainText(), QStringLiteral("xy"));
    QTextCursor c(f.editor->document());
    c.setPosition(1);
    // QTextCursor::charFormat reports the character before the cursor, so position 1 checks "x".
    // It is bold because the replacement took the format of the last replaced character, "b".
    QCOMPARE(c.charFormat().fontWeight(), int(QFont::Bold));
}

void TstFindDialog::closeDeletesTheDialog()
{
    Fixture f(QStringLiteral("keep"));
    QPointer<QDialog> dialog = f.dialog;
    QVERIFY(dialog);
    f.press(QStringLiteral("Close"));
    // QPointer becomes null once the dialog is deleted. QTRY waits because the deletion can happen
    // on a later pass of the event loop.
    QTRY_VERIFY(!dialog);
    QCOMPARE(f.editor->toPlainText(), QStringLiteral("keep"));
}

QTEST_MAIN(TstFindDialog)
#include "tst_finddialog.moc"
