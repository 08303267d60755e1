// The window's commands as actions: one action per ribbon control, each key
// on exactly one action, and checked states that follow the text cursor.

#include "CommandRegistry.h"
#include "Ribbon.h"

#include <QAction>
#include <QComboBox>
#include <QSet>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

// Each test builds its own Host, so the cursor, the selection and any triggered formats never
// carry over from one test or data row to the next.
class TestCommandRegistry : public QObject
{
    Q_OBJECT

    struct Host
    {
        // Once the layout adopts them, the ribbon and the editor are children of this window and
        // are destroyed with it, so the raw pointers below need no delete.
        QWidget window;
        QTextEdit *editor = nullptr;
        QTabWidget *ribbon = nullptr;
        CommandRegistry *commands = nullptr;

        Host()
        {
            editor = new QTextEdit;
            // The lambda reads the editor member on every call instead of capturing the pointer's
            // value.
            ribbon = Ribbon::build(&window, new QComboBox, [this] { return editor; }, {});
            auto *v = new QVBoxLayout(&window);
            v->addWidget(ribbon);
            v->addWidget(editor);
            commands = CommandRegistry::of(&window);
            // This is connected before the HTML goes in, so the cursor moves that putCursorIn
            // makes later are what update the checked actions.
            commands->followCursor(editor);
            // There is one run for each row of checkedStatesFollowTheCursor_data, and each word
            // occurs only once, so find() lands on the intended run.
            editor->setHtml(QStringLiteral("<p>plain <b>bold</b> <i>italic</i></p>"
                                           "<p align=\"center\">centred</p>"
                                           "<ol><li>one</li></ol><ul><li>dot</li></ul>"
                                           "<p>H<sub>low</sub> x<sup>high</sup></p>"));
        }

        // The match collapses to one character past its start, so the cursor reports the format of
        // the word's first letter; at the start itself it would report the character before it.
        // For example, "bold" is found at 6, after "plain ", and the cursor goes to 7.
        void putCursorIn(const QString &word)
        {
            QTextCursor c = editor->document()->find(word);
            // QVERIFY returns only from this helper. The failure is still recorded, and the test
            // goes on with the editor's old cursor.
            QVERIFY(!c.isNull());
            c.setPosition(c.selectionStart() + 1);
            editor->setTextCursor(c);
        }

        QStringList checked() const
        {
            QStringList names;
            // "Spelling" is checked by a setting, not by the text at the cursor.
            for (QAction *a : commands->actions())
                if (a->isChecked() && a->objectName() != QLatin1String("toggleSpelling"))
                    names << a->objectName();
            // The list is sorted so that it compares with the expected lists, which the data rows
            // write in alphabetical order.
            names.sort();
            return names;
        }
    };

private Q_SLOTS:
    void everyButtonShowsItsAction()
    {
        Host h;
        // The controls on the tabs, not the tab bar's own scroll buttons.
        QList<QToolButton *> buttons;
        for (int t = 0; t < h.ribbon->count(); ++t)
            buttons << h.ribbon->widget(t)->findChildren<QToolButton *>();
        int shown = 0;
        for (QToolButton *b : buttons) {
            if (b->objectName() == QLatin1String("ribbonGroupButton"))
                continue;
            // A button's object name must be its action's name. QVERIFY2 prints that name when no
            // action matches it.
            QAction *a = h.commands->action(b->objectName());
            QVERIFY2(a, qPrintable(b->objectName()));
            QCOMPARE(b->text(), a->text());
            QCOMPARE(b->toolTip(), a->toolTip());
            QCOMPARE(b->accessibleName(), a->toolTip());
            ++shown;
        }
        // The matched buttons and the actions agree in number, so no action is left without a
        // button unless two buttons share a name.
        QCOMPARE(shown, h.commands->actions().size());

        // Each key belongs to one action: two would make it ambiguous and neither would run.
        QSet<QKeySequence> seen;
        for (QAction *a : h.commands->actions()) {
            for (const QKeySequence &k : a->shortcuts()) {
                QVERIFY2(!seen.contains(k), qPrintable(k.toString()));
                seen.insert(k);
            }
        }
        QCOMPARE(h.commands->action(QStringLiteral("toggleBold"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_B));
    }

    void checkedStatesFollowTheCursor_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("checked");
        // Every row except "centred" expects alignLeft, because those paragraphs keep the default
        // alignment.
        QTest::newRow("plain") << "plain" << QStringList{"alignLeft"};
        QTest::newRow("bold") << "bold" << QStringList{"alignLeft", "toggleBold"};
        QTest::newRow("italic") << "italic" << QStringList{"alignLeft", "toggleItalic"};
        QTest::newRow("centred") << "centred" << QStringList{"alignCenter"};
        QTest::newRow("numbered") << "one" << QStringList{"alignLeft", "makeNumberedList"};
        QTest::newRow("bullet") << "dot" << QStringList{"alignLeft", "makeBulletList"};
        QTest::newRow("subscript") << "low" << QStringList{"alignLeft", "toggleSubscript"};
        QTest::newRow("superscript") << "high" << QStringList{"alignLeft", "toggleSuperscript"};
    }
    void checkedStatesFollowTheCursor()
    {
        QFETCH(QString, word);
        QFETCH(QStringList, checked);
        Host h;
        h.putCursorIn(word);
        QCOMPARE(h.checked(), checked);
    }

    // A command run through its action leaves its state as the text now is.
    void triggeringUpdatesTheState()
    {
        Host h;
        h.putCursorIn(QStringLiteral("centred"));
        QTextCursor c = h.editor->textCursor();
        // The cursor already sits inside "centred", so this selects the whole word, and the bold
        // that follows applies to all of it.
        c.select(QTextCursor::WordUnderCursor);
        h.editor->setTextCursor(c);
        h.commands->action(QStringLiteral("toggleBold"))->trigger();
        QVERIFY(h.commands->action(QStringLiteral("toggleBold"))->isChecked());
        h.commands->action(QStringLiteral("alignRight"))->trigger();
        // alignCenter has dropped out because the alignments exclude one another, while bold stays
        // checked.
        QCOMPARE(h.checked(), (QStringList{"alignRight", "toggleBold"}));
        h.commands->action(QStringLiteral("toggleBold"))->trigger();
        QCOMPARE(h.checked(), QStringList{"alignRight"});
    }
};

QTEST_MAIN(TestCommandRegistry)
#include "tst_commandregistry.moc"
