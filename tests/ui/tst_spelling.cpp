// Spelling as you type: which words get the red wavy underline, the context
// menu's actions, the Review commands, and that underlines are never part of
// the document (no edit, no undo step, nothing saved).

#include "CommandRegistry.h"
#include "Editor.h"
#include "EditorLayout.h"
#include "Qmdoc.h"
#include "SpellChecker.h"
#include "SpellHighlighter.h"
#include "TestEnv.h"
#include "WidgetTestKit.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

namespace {

// A text node in the saved-tree format; the marks key is left out when there are none.
QJsonObject text(const QString &t, const QJsonArray &marks = {})
{
    QJsonObject node{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), t}};
    if (!marks.isEmpty())
        node.insert(QStringLiteral("marks"), marks);
    return node;
}

// The attrs key is left out when empty, as for marks.
QJsonObject mark(const QString &type, const QJsonObject &attrs = {})
{
    QJsonObject m{{QStringLiteral("type"), type}};
    if (!attrs.isEmpty())
        m.insert(QStringLiteral("attrs"), attrs);
    return m;
}

QJsonObject node(const QString &type, const QJsonArray &content)
{
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("content"), content}};
}

QJsonObject doc(const QJsonArray &blocks)
{
    return node(QStringLiteral("doc"), blocks);
}

// One paragraph per string. An empty string gives a paragraph whose content is an empty array,
// because node always sets content.
QJsonObject paragraphs(const QStringList &texts)
{
    QJsonArray blocks;
    for (const QString &t : texts)
        blocks.append(node(QStringLiteral("paragraph"), t.isEmpty() ? QJsonArray() : QJsonArray{text(t)}));
    return doc(blocks);
}

using QmTest::flagged;

// Tests and rows whose language is missing from SpellChecker::languages() are skipped rather than
// failed.
bool hasDictionary(const QString &language)
{
    return SpellChecker::languages().contains(language);
}

// The position inside the first occurrence of word.
int inside(QTextDocument *d, const QString &word)
{
    // Adding 1 puts the position past the first letter, inside the word rather than on its edge,
    // e.g. 1 for "Teh" in "Teh cat". The result is -1 when the word is absent.
    const int at = d->toPlainText().indexOf(word);
    return at < 0 ? -1 : at + 1;
}

// Picks a suggestion or a fixed command out of a contextActions list by its exact text; null when
// none matches.
QAction *named(const QList<QAction *> &actions, const QString &text)
{
    for (QAction *a : actions) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

} // namespace

class TestSpelling : public QObject
{
    Q_OBJECT

    // An editor with spelling on in language, content loaded and checked.
    void start(Editor &e, const QJsonObject &tree, const QString &language = QStringLiteral("en_US"))
    {
        // Layout, load, language and then enabling; callers wait with QTRY on isChecking() or
        // flagged() because results may come later.
        e.resize(500, 300);
        e.show();
        e.load(tree);
        e.spelling()->setLanguage(language);
        e.spelling()->setEnabled(true);
    }

private Q_SLOTS:
    void init()
    {
        // Every test relies on en_US, so without it the whole test function is skipped.
        if (!hasDictionary(QStringLiteral("en_US")))
            QSKIP("The en_US Hunspell dictionary is not installed.");
        // Removing the personal list and clearing QSettings keeps words added in addAndIgnore and
        // the spelling/enabled value written in reviewCommands from reaching later tests.
        QFile::remove(SpellChecker::personalDictionaryPath());
        QSettings().clear();
    }

    // Expected lists keep document order and duplicates, e.g. "Teh" then "teh". Contractions,
    // hyphenated words, words with digits, web and e-mail addresses, inline code, link text and
    // code blocks are all expected to stay unflagged.
    void words_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QJsonObject>("tree");
        QTest::addColumn<QStringList>("expected");

        const QString en = QStringLiteral("en_US");
        // Builds a single paragraph from given inline runs, for the rows that need marks.
        const auto para = [](const QJsonArray &inlines) { return doc({node(QStringLiteral("paragraph"), inlines)}); };
        QTest::newRow("misspelt") << en << paragraphs({QStringLiteral("Teh cat sat on teh mat.")})
                                  << QStringList{QStringLiteral("Teh"), QStringLiteral("teh")};
        QTest::newRow("correct words") << en
                                       << paragraphs({QStringLiteral("The quick brown fox doesn't jump, isn't it?"),
                                                      QStringLiteral("A well-known (and well-loved) story.")})
                                       << QStringList();
        QTest::newRow("words with digits") << en << paragraphs({QStringLiteral("abc123 and 4th and x2y")})
                                           << QStringList();
        QTest::newRow("web addresses")
            << en << paragraphs({QStringLiteral("See https://exampel.org/pathh, www.exampel.com or exampel.org/xyzz.")})
            << QStringList();
        QTest::newRow("e-mail address") << en << paragraphs({QStringLiteral("Write to jonh.smiht@exampel.org today")})
                                        << QStringList();
        QTest::newRow("inline code")
            << en << para({text(QStringLiteral("Teh ")), text(QStringLiteral("fooo barr"), {mark(QStringLiteral("code"))})})
            << QStringList{QStringLiteral("Teh")};
        QTest::newRow("link text")
            << en
            << para({text(QStringLiteral("see ")),
                     text(QStringLiteral("Teh lnik"),
                          {mark(QStringLiteral("link"), {{QStringLiteral("href"), QStringLiteral("https://exampel.org")}})})})
            << QStringList();
        QTest::newRow("code block") << en
                                    << doc({node(QStringLiteral("codeBlock"), {text(QStringLiteral("int mian() { retrun 0; }"))}),
                                            node(QStringLiteral("paragraph"), {text(QStringLiteral("Teh end"))})})
                                    << QStringList{QStringLiteral("Teh")};
        QTest::newRow("German with German dictionary")
            << QStringLiteral("de_DE") << paragraphs({QStringLiteral("Die Straße und die Häuser sind schön. Hauss")})
            << QStringList{QStringLiteral("Hauss")};
        // The same German words under en_US: only "Straße" is expected to be flagged.
        QTest::newRow("German with English dictionary")
            << en << paragraphs({QStringLiteral("Die Straße")}) << QStringList{QStringLiteral("Straße")};
    }
    void words()
    {
        QFETCH(QString, language);
        QFETCH(QJsonObject, tree);
        QFETCH(QStringList, expected);
        if (!hasDictionary(language))
            QSKIP("The dictionary is not installed.");
        Editor e;
        start(e, tree, language);
        // Checking may run in the background, so the underlines are read only once it stops.
        QTRY_VERIFY(!e.spelling()->isChecking());
        QCOMPARE(flagged(e.document()), expected);
    }

    // The suggestions come first; choosing one replaces the word as one undo step.
    void suggestion()
    {
        Editor e;
        start(e, paragraphs({QStringLiteral("Teh cat")}));
        QTRY_COMPARE(flagged(e.document()), QStringList{QStringLiteral("Teh")});
        QObject owner;
        const QList<QAction *> actions = e.spelling()->contextActions(inside(e.document(), QStringLiteral("Teh")), &owner);
        // One to five suggestions plus the two fixed actions give between 3 and 7.
        QVERIFY(actions.size() >= 3);
        QVERIFY(actions.size() <= 7);
        QCOMPARE(actions.at(actions.size() - 2)->text(), QStringLiteral("Add to Dictionary"));
        QCOMPARE(actions.last()->text(), QStringLiteral("Ignore All"));
        QAction *the = named(actions, QStringLiteral("The"));
        QVERIFY(the);
        // The suggestion comes before "Add to Dictionary" and "Ignore All".
        QVERIFY(actions.indexOf(the) < actions.size() - 2);

        // A correct word has no spelling actions.
        QVERIFY(e.spelling()->contextActions(inside(e.document(), QStringLiteral("cat")), &owner).isEmpty());

        QSignalSpy edits(&e, &Editor::userEdited);
        // Loading leaves no undo step, so after one undo there must be none left; this shows the
        // replacement was exactly one step.
        QVERIFY(!e.document()->isUndoAvailable()); // just loaded
        the->trigger();
        QCOMPARE(e.document()->toPlainText(), QStringLiteral("The cat"));
        // Replacing the word is a real edit, unlike an underline, so userEdited must fire.
        QVERIFY(edits.count() >= 1);
        QCOMPARE(flagged(e.document()), QStringList());
        // One undo step takes it all back.
        e.undo();
        QCOMPARE(e.document()->toPlainText(), QStringLiteral("Teh cat"));
        QVERIFY(!e.document()->isUndoAvailable());
    }

    // The editor's context menu on a flagged word starts with them.
    void contextMenu()
    {
        Editor e;
        start(e, paragraphs({QStringLiteral("Teh cat")}));
        QTRY_COMPARE(flagged(e.document()), QStringList{QStringLiteral("Teh")});
        QTextCursor at(e.document());
        at.setPosition(inside(e.document(), QStringLiteral("Teh")));
        const QPoint pos = e.cursorRect(at).center();
        QStringList shown;
        // The zero timer fires inside the menu's own event loop, which sendEvent enters. It
        // records the items, with separators as "|", and closes the menu so sendEvent returns.
        QTimer::singleShot(0, &e, [&shown] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *a : menu->actions())
                    shown.append(a->isSeparator() ? QStringLiteral("|") : a->text());
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, e.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(e.viewport(), &event);
        // Expected order: suggestions starting with "The", then "Add to Dictionary", "Ignore All",
        // a separator, then the editor's actions. With one suggestion, add is 1 and the separator
        // sits at 3.
        const int add = int(shown.indexOf(QStringLiteral("Add to Dictionary")));
        QVERIFY2(add >= 1 && add <= 5, qPrintable(shown.join(QLatin1Char(','))));
        QCOMPARE(shown.indexOf(QStringLiteral("The")), 0);
        QCOMPARE(shown.value(add + 1), QStringLiteral("Ignore All"));
        QCOMPARE(shown.value(add + 2), QStringLiteral("|"));
        QVERIFY(shown.size() > add + 3); // the editor's own actions follow
    }

    // "Add to Dictionary" keeps the word in the personal list (its file, one
    // word a line) for every editor; "Ignore All" only for this run.
    void addAndIgnore()
    {
        Editor e;
        start(e, paragraphs({QStringLiteral("Quillmarkk and Zorbleflex")}));
        QTRY_COMPARE(flagged(e.document()), (QStringList{QStringLiteral("Quillmarkk"), QStringLiteral("Zorbleflex")}));
        QObject owner;
        QAction *add = named(e.spelling()->contextActions(inside(e.document(), QStringLiteral("Quillmarkk")), &owner),
                             QStringLiteral("Add to Dictionary"));
        QVERIFY(add);
        add->trigger();
        // Adding the word re-checks the document by itself; QTRY waits for the underline to go.
        QTRY_COMPARE(flagged(e.document()), QStringList{QStringLiteral("Zorbleflex")});
        QAction *ignore = named(e.spelling()->contextActions(inside(e.document(), QStringLiteral("Zorbleflex")), &owner),
                                QStringLiteral("Ignore All"));
        QVERIFY(ignore);
        ignore->trigger();
        QTRY_COMPARE(flagged(e.document()), QStringList());

        QFile file(SpellChecker::personalDictionaryPath());
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        // One word per line. SkipEmptyParts drops the empty piece after a trailing newline, and
        // the ignored word must not appear in the file.
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines, QStringList{QStringLiteral("Quillmarkk")});

        // Another editor knows both words too; still no edit anywhere.
        Editor other;
        // The spy is attached before loading, so a count of zero covers loading and checking as
        // well.
        QSignalSpy edits(&other, &Editor::userEdited);
        start(other, paragraphs({QStringLiteral("Quillmarkk, Zorbleflex and Blarghh")}));
        QTRY_VERIFY(!other.spelling()->isChecking());
        QCOMPARE(flagged(other.document()), QStringList{QStringLiteral("Blarghh")});
        QCOMPARE(edits.count(), 0);
    }

    // The word being typed is flagged only once the cursor leaves it.
    void typing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("whileTyping");
        QTest::newRow("word at the cursor") << QStringLiteral("Teh") << QStringList();
        QTest::newRow("then a space") << QStringLiteral("Teh ") << QStringList{QStringLiteral("Teh")};
        QTest::newRow("the next word") << QStringLiteral("Teh cta") << QStringList{QStringLiteral("Teh")};
    }
    void typing()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, whileTyping);
        Editor e;
        // The empty second paragraph gives a block at the end to type into, away from the already
        // checked text.
        start(e, paragraphs({QStringLiteral("Some text."), QString()}));
        QTRY_VERIFY(!e.spelling()->isChecking());
        e.setFocus();
        e.moveCursor(QTextCursor::End);
        QTest::keyClicks(&e, typed);
        // Lets queued work start before the wait, so isChecking() is not read too early.
        QCoreApplication::processEvents();
        QTRY_VERIFY(!e.spelling()->isChecking());
        QCOMPARE(flagged(e.document()), whileTyping);

        // Leaving the word flags it.
        e.moveCursor(QTextCursor::Start);
        QStringList all = whileTyping;
        // The last typed word: "cta" for "Teh cta" and "Teh" for "Teh". "Teh " is not appended
        // because its word was flagged while typing.
        const QString last = typed.trimmed().section(QLatin1Char(' '), -1);
        if (!typed.endsWith(QLatin1Char(' ')))
            all.append(last);
        QCOMPARE(flagged(e.document()), all);
    }

    // Underlines come and go without an edit, an undo step or a change of
    // what a save writes; the saved tree is the same with checking on or off.
    void neverAnEdit()
    {
        Editor e;
        const QJsonObject tree = paragraphs({QStringLiteral("Teh cat"), QStringLiteral("A sentense with erors.")});
        e.resize(500, 300);
        e.show();
        e.load(tree);
        // Typing before spelling is turned on leaves an undo step and a modified flag, so any
        // change made by underlining would show in the checks below.
        QTest::keyClicks(&e, QStringLiteral("Mroe "));
        const Qmdoc::Content before = e.content();
        const QJsonObject treeBefore = Qmdoc::fromTextDocument(e.document());
        const int undoSteps = e.document()->availableUndoSteps();
        const bool modified = e.document()->isModified();
        QSignalSpy edits(&e, &Editor::userEdited);

        e.spelling()->setLanguage(QStringLiteral("en_US"));
        e.spelling()->setEnabled(true);
        // Four misspellings: "Mroe", "Teh", "sentense" and "erors".
        QTRY_COMPARE(flagged(e.document()).size(), 4);
        // A forced second pass must leave the document unchanged too.
        e.spelling()->rehighlight();
        if (hasDictionary(QStringLiteral("de_DE"))) {
            e.spelling()->setLanguage(QStringLiteral("de_DE"));
            QTRY_VERIFY(!e.spelling()->isChecking());
            // Under German the English "cat" becomes flagged, which shows the switch re-checked
            // the text.
            QVERIFY(flagged(e.document()).contains(QStringLiteral("cat")));
        }
        // Content taken while the underlines are shown must equal the content from before
        // checking.
        const Qmdoc::Content underlined = e.content();
        e.spelling()->setEnabled(false);
        QCOMPARE(flagged(e.document()), QStringList());
        QCoreApplication::processEvents();

        QCOMPARE(edits.count(), 0);
        QCOMPARE(e.document()->availableUndoSteps(), undoSteps);
        QCOMPARE(e.document()->isModified(), modified);
        QVERIFY(underlined == before);
        QVERIFY(e.content() == before);
        QCOMPARE(Qmdoc::fromTextDocument(e.document()), treeBefore);
        // Nothing spelling-related may reach the HTML the document exports.
        QVERIFY(!e.document()->toHtml().contains(QLatin1String("spell"), Qt::CaseInsensitive));
    }

    // A long document (the incremental layout) is checked in idle steps,
    // the blocks on screen first; its underlines are drawn.
    void longDocument()
    {
        QStringList texts;
        // Four times the layout's minimum number of blocks; the qobject_cast check below confirms
        // chooseLayout picked EditorLayout.
        const int count = EditorLayout::kMinBlocks * 4;
        for (int i = 0; i < count; ++i)
            texts.append(i % 100 == 0 ? QStringLiteral("line %1 with Teh").arg(i) : QStringLiteral("line %1 of text").arg(i));
        Editor e;
        e.resize(500, 300);
        e.show();
        e.setReadOnly(true); // no caret in the pictures below
        e.load(paragraphs(texts));
        e.chooseLayout();
        QVERIFY(qobject_cast<EditorLayout *>(e.document()->documentLayout()));
        // On screen: a flagged line in the middle of the document.
        const int middle = count / 2;
        e.setTextCursor(QTextCursor(e.document()->findBlockByNumber(middle)));
        e.ensureCursorVisible();
        QCoreApplication::processEvents();
        // Block 0 is no longer at the top-left, so the view has scrolled to the middle.
        QVERIFY(e.cursorForPosition(QPoint(0, 0)).blockNumber() > 0);
        // A picture without underlines, compared against after checking.
        const QImage plain = e.viewport()->grab().toImage();

        e.spelling()->setLanguage(QStringLiteral("en_US"));
        e.spelling()->setEnabled(true);
        QVERIFY(e.spelling()->isChecking());
        // Enabling starts the check but flags nothing at once.
        QVERIFY(flagged(e.document()).isEmpty()); // nothing all at once

        // Step by step: the first ones reach the blocks on screen long before the first block.
        const QTextLayout *shown = e.document()->findBlockByNumber(middle).layout();
        QDeadlineTimer deadline(30000);
        // A hand-written loop with a deadline polls the middle block's format ranges until the
        // first underline lands there. The first block must still be bare at that moment.
        while (shown->formats().isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents();
        QVERIFY(!shown->formats().isEmpty());
        QVERIFY(e.document()->firstBlock().layout()->formats().isEmpty());
        // The whole pass may take long on a large document, hence the 60-second limit.
        QTRY_VERIFY_WITH_TIMEOUT(!e.spelling()->isChecking(), 60000);
        QCOMPARE(flagged(e.document()).size(), count / 100);
        QVERIFY(!e.document()->firstBlock().layout()->formats().isEmpty());

        // Drawn by the incremental layout: the screen shows the underline.
        QCoreApplication::processEvents();
        // The underlines change the pixels the incremental layout paints.
        QVERIFY(e.viewport()->grab().toImage() != plain);

        // Typing in it checks the block at once.
        e.setReadOnly(false);
        e.moveCursor(QTextCursor::End);
        QTest::keyClicks(&e, QStringLiteral(" wrod "));
        // " wrod " adds one flagged word at once, with no waiting.
        QCOMPARE(flagged(e.document()).size(), count / 100 + 1);
        // Joining two blocks is checked at once too: no pass over the whole document.
        e.setTextCursor(QTextCursor(e.document()->findBlockByNumber(middle + 2)));
        // Backspace at the start of a block joins it to the previous one. Checking must not
        // restart, and the count must stay the same.
        QTest::keyClick(&e, Qt::Key_Backspace);
        QCoreApplication::processEvents();
        QVERIFY(!e.spelling()->isChecking());
        QCOMPARE(flagged(e.document()).size(), count / 100 + 1);
    }

    // Review's "Spelling" toggles checking and is remembered; "Language"
    // lists the dictionaries by name and sets the editor's.
    void reviewCommands()
    {
        QWidget window;
        // Owned by window, so it goes away with it.
        auto *e = new Editor(&window);
        CommandRegistry *commands = CommandRegistry::of(&window);
        // Commands find the editor they act on through this lookup.
        commands->setEditorLookup([e] { return e; });
        commands->addEditingCommands({});
        QAction *toggle = commands->action(QStringLiteral("toggleSpelling"));
        QAction *language = commands->action(QStringLiteral("chooseSpellingLanguage"));
        QVERIFY(toggle && language);
        QCOMPARE(toggle->text(), QStringLiteral("Spelling"));
        QCOMPARE(language->text(), QStringLiteral("Language"));
        QVERIFY(toggle->isCheckable());
        // Checked by default, since init cleared the stored setting.
        QVERIFY(toggle->isChecked()); // on unless turned off

        e->load(paragraphs({QStringLiteral("Teh cat")}));
        e->spelling()->setLanguage(QStringLiteral("en_US"));
        // Mirrors the toggle's state so the two start out in step.
        e->spelling()->setEnabled(toggle->isChecked());
        QTRY_COMPARE(flagged(e->document()), QStringList{QStringLiteral("Teh")});
        toggle->trigger();
        QVERIFY(!e->spelling()->isEnabled());
        QCOMPARE(flagged(e->document()), QStringList());
        // Each toggle writes spelling/enabled, so the choice outlasts the editor.
        QCOMPARE(QSettings().value(QStringLiteral("spelling/enabled")).toBool(), false);
        toggle->trigger();
        QVERIFY(e->spelling()->isEnabled());
        QTRY_COMPARE(flagged(e->document()), QStringList{QStringLiteral("Teh")});
        QCOMPARE(QSettings().value(QStringLiteral("spelling/enabled")).toBool(), true);

        // The language action carries a submenu with one action per dictionary, named
        // "spellingLanguage_" plus the code.
        QMenu *menu = language->menu();
        QVERIFY(menu);
        QAction *us = menu->findChild<QAction *>(QStringLiteral("spellingLanguage_en_US"));
        QVERIFY(us);
        QCOMPARE(us->text(), QStringLiteral("English (United States)"));
        if (!hasDictionary(QStringLiteral("de_DE")))
            QSKIP("The de_DE dictionary is not installed.");
        QAction *de = menu->findChild<QAction *>(QStringLiteral("spellingLanguage_de_DE"));
        QVERIFY(de);
        QCOMPARE(de->text(), QStringLiteral("German (Germany)"));
        QSignalSpy chosen(e->spelling(), &SpellHighlighter::languageChanged);
        de->trigger();
        QCOMPARE(e->spelling()->language(), QStringLiteral("de_DE"));
        // Choosing a language emits languageChanged exactly once.
        QCOMPARE(chosen.count(), 1);
        QTRY_VERIFY(flagged(e->document()).contains(QStringLiteral("cat")));

        // What a window keeps per document.
        SpellChecker::rememberLanguage(QStringLiteral("doc/1"), QStringLiteral("de_DE"));
        // Languages are stored per document key; an unknown key falls back to defaultLanguage().
        QCOMPARE(SpellChecker::documentLanguage(QStringLiteral("doc/1")), QStringLiteral("de_DE"));
        QCOMPARE(SpellChecker::documentLanguage(QStringLiteral("doc/2")), SpellChecker::defaultLanguage());
    }
};

int main(int argc, char **argv)
{
    QmTest::IsolatedHome home;
    QApplication app(argc, argv);
    // The default QSettings() uses these names to pick where it stores values, and the tests above
    // read and clear that store.
    app.setOrganizationName(QStringLiteral("QuillmarkTest"));
    app.setApplicationName(QStringLiteral("tst_spelling"));
    TestSpelling t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_spelling.moc"
