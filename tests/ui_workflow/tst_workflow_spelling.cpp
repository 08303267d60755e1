/*
 * Checks in a running window over a FakeDocService with two documents that spell checking starts
 * on with the default language, and that a language chosen for d2 stays with d2 while d1 keeps its
 * own. It also checks that switching checking off is stored in QSettings and seen by a second
 * window, and that none of this sends an update for either document.
 */
#include "CommandRegistry.h"
#include "Session.h"
#include "SpellChecker.h"
#include "SpellHighlighter.h"
#include "WorkflowTestKit.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTextBlock>
#include <QTextLayout>

using namespace WorkflowTestKit;

namespace {

using QmTest::flagged;

// Finds a command by its object name in the window's registry. A name that was never added gives
// null.
QAction *command(MainWindow &w, const char *name)
{
    return CommandRegistry::of(&w)->action(QLatin1String(name));
}

} // namespace

// Spelling in the running window: on by default and remembered, the language
// chosen per document on this computer, and never a save.
class TestWorkflowSpelling : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeDocService> svc;

private Q_SLOTS:
    void init()
    {
        // Both dictionaries are needed because the test switches d2 to German.
        if (!SpellChecker::languages().contains(QStringLiteral("en_US"))
            || !SpellChecker::languages().contains(QStringLiteral("de_DE")))
            QSKIP("The en_US and de_DE Hunspell dictionaries are needed.");
        // Cleared settings make "on by default" and each document's language start from nothing in
        // every test.
        QSettings().clear();
        Session::token = QStringLiteral("tok");
        svc = std::make_unique<FakeDocService>();
        svc->add(QStringLiteral("d1"), QStringLiteral("Doc one"), QStringLiteral("Teh house"));
        svc->add(QStringLiteral("d2"), QStringLiteral("Doc two"), QStringLiteral("Das Haus"));
    }
    void cleanup() { svc.reset(); }

    void languagePerDocument()
    {
        {
            auto w = openFirst(*svc);
            QVERIFY(w);
            QVERIFY(command(*w, "toggleSpelling")->isChecked());
            QVERIFY(w->editor->spelling()->isEnabled());
            QCOMPARE(w->editor->spelling()->language(), SpellChecker::defaultLanguage());
            // "Teh" is the one word flagged only when the default language is en_US, so the check
            // runs only then.
            if (SpellChecker::defaultLanguage() == QLatin1String("en_US"))
                QTRY_COMPARE(flagged(w->editor->document()), QStringList{QStringLiteral("Teh")});

            // d2 is German.
            clickRow(*w, 1);
            QTRY_COMPARE(w->currentId(), QStringLiteral("d2"));
            QAction *german = command(*w, "chooseSpellingLanguage")->menu()->findChild<QAction *>(
                QStringLiteral("spellingLanguage_de_DE"));
            QVERIFY(german);
            german->trigger();
            QCOMPARE(w->editor->spelling()->language(), QStringLiteral("de_DE"));
            // Flags are read only after checking has finished; read earlier, an empty list would
            // prove nothing.
            QTRY_VERIFY(!w->editor->spelling()->isChecking());
            QCOMPARE(flagged(w->editor->document()), QStringList());

            // Back to d1: its own language.
            clickRow(*w, 0);
            QTRY_COMPARE(w->currentId(), QStringLiteral("d1"));
            QCOMPARE(w->editor->spelling()->language(), SpellChecker::defaultLanguage());

            // Checking off, remembered for the next start.
            command(*w, "toggleSpelling")->trigger();
            QVERIFY(!w->editor->spelling()->isEnabled());
            QCOMPARE(flagged(w->editor->document()), QStringList());
            // Changing the language and turning checking off must leave the document saved, not
            // changed.
            QCOMPARE(w->statusLabel->text(), kAllSaved);
        }
        // Read after the first window is gone: neither document got an update.
        QCOMPARE(putsFor(svc->http, QStringLiteral("d1")), 0);
        QCOMPARE(putsFor(svc->http, QStringLiteral("d2")), 0);

        // A second window made from the same settings must find checking off and d2 still German.
        auto w = openFirst(*svc);
        QVERIFY(w);
        QVERIFY(!command(*w, "toggleSpelling")->isChecked());
        QVERIFY(!w->editor->spelling()->isEnabled());
        clickRow(*w, 1);
        QTRY_COMPARE(w->currentId(), QStringLiteral("d2"));
        QCOMPARE(w->editor->spelling()->language(), QStringLiteral("de_DE"));
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflowSpelling)
#include "tst_workflow_spelling.moc"
