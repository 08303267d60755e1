#include "Session.h"
#include "WorkflowTestKit.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QKeySequence>
#include <QTextBlock>
#include <QTextList>

using namespace WorkflowTestKit;

namespace {

// A bulleted list "one", "two".
QJsonObject listTree()
{
    return QJsonDocument::fromJson(R"({"type":"doc","content":[{"type":"bulletList","content":[
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"one"}]}]},
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"two"}]}]}]}]})")
        .object();
}

} // namespace

// The keys every word processor has, pressed in the running window: where
// the keyboard is afterwards and what typing then does.
class TestWorkflowKeys : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeDocService> svc;

    // Gives the window the keyboard again (the offscreen platform does not
    // hand the activation back after a dialog), then presses keys on the
    // widget that has it.
    static void press(MainWindow &w, const QString &keys)
    {
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QWidget *target = QApplication::focusWidget();
        QVERIFY(target);
        const QKeyCombination k = QKeySequence(keys)[0];
        // Shift+Tab arrives as Backtab, as from a real keyboard.
        const Qt::Key key = k.key() == Qt::Key_Tab && (k.keyboardModifiers() & Qt::ShiftModifier) ? Qt::Key_Backtab : k.key();
        QTest::keyClick(target, key, k.keyboardModifiers());
    }

    static void typeText(MainWindow &w, const QString &text)
    {
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(QApplication::focusWidget());
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

private Q_SLOTS:
    void init()
    {
        Session::token = QStringLiteral("tok");
        svc = threeDocuments();
        svc->docs[QStringLiteral("d2")].content = listTree();
    }
    void cleanup() { svc.reset(); }

    void keys_data()
    {
        QTest::addColumn<QString>("doc");     // "d1" holds "first", "d2" the list "one", "two"
        QTest::addColumn<QString>("start");   // "end" or "start" of the text, or "title"
        QTest::addColumn<QString>("before");  // typed before the keys
        QTest::addColumn<QString>("keys");    // pressed in turn; "@name" clicks that header-bar button
        QTest::addColumn<QString>("typed");   // typed after them
        QTest::addColumn<QString>("text");    // the editor's text afterwards
        QTest::addColumn<int>("depth");       // the list depth of the cursor's item, 0 outside lists

        QTest::newRow("Tab nests a list item") << "d2" << "end" << "" << "Tab" << "x" << "one\ntwox" << 2;
        QTest::newRow("Shift+Tab takes it out again") << "d2" << "end" << "" << "Tab Shift+Tab" << "x" << "one\ntwox" << 1;
        QTest::newRow("Shift+Tab on a top-level item, then typing")
            << "d2" << "end" << "" << "Shift+Tab" << " Really important" << "one\ntwo Really important" << 1;
        QTest::newRow("Shift+Tab twice on a top-level item")
            << "d2" << "end" << "" << "Shift+Tab Shift+Tab" << "!" << "one\ntwo!" << 1;
        QTest::newRow("Tab at the start of a paragraph") << "d1" << "start" << "" << "Tab" << "" << "\tfirst" << 0;
        QTest::newRow("Shift+Tab in a paragraph") << "d1" << "end" << "" << "Shift+Tab" << "x" << "firstx" << 0;
        QTest::newRow("Ctrl+Z undoes") << "d1" << "end" << "abc" << "Ctrl+Z" << "" << "first" << 0;
        QTest::newRow("Ctrl+Y redoes") << "d1" << "end" << "abc" << "Ctrl+Z Ctrl+Y" << "" << "firstabc" << 0;
        QTest::newRow("Ctrl+Shift+Z redoes") << "d1" << "end" << "abc" << "Ctrl+Z Ctrl+Shift+Z" << "" << "firstabc" << 0;
        QTest::newRow("Return in the title") << "d1" << "title" << "" << "Return" << "x" << "xfirst" << 0;
        QTest::newRow("Words") << "d1" << "start" << "" << "@wordCountStatus Ctrl+End" << "x" << "firstx" << 0;
        QTest::newRow("TOC") << "d1" << "start" << "" << "@insertTableOfContents Ctrl+End" << "x" << "firstx" << 0;
        QTest::newRow("Footnote") << "d1" << "start" << "" << "@insertFootnote Ctrl+End" << "x" << "firstx" << 0;
        QTest::newRow("History") << "d1" << "start" << "" << "@showHistory Ctrl+End" << "x" << "firstx" << 0;
        QTest::newRow("Header/Footer") << "d1" << "start" << "" << "@editHeaderFooter Ctrl+End" << "x" << "firstx" << 0;
        QTest::newRow("Find") << "d1" << "start" << "" << "@findReplace Ctrl+End" << "x" << "firstx" << 0;
        QTest::newRow("Undo after a header-bar command")
            << "d1" << "end" << "abc" << "@wordCountStatus Ctrl+Z" << "" << "first" << 0;
    }
    void keys()
    {
        QFETCH(QString, doc);
        QFETCH(QString, start);
        QFETCH(QString, before);
        QFETCH(QString, keys);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(int, depth);

        auto w = openFirst(*svc);
        QVERIFY(w);
        if (doc != QLatin1String("d1")) {
            clickRow(*w, svc->order.indexOf(doc));
            QTRY_COMPARE(w->currentId(), doc);
        }
        // Every dialog a command opens is closed unanswered.
        QmTest::ModalAnswerer dialogs({}, [](QWidget *d) {
            if (auto *dialog = qobject_cast<QDialog *>(d))
                dialog->reject();
        });
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        if (start == QLatin1String("title")) {
            w->titleEdit->setFocus();
        } else {
            w->editor->setFocus();
            w->editor->moveCursor(start == QLatin1String("start") ? QTextCursor::Start : QTextCursor::End);
        }
        QTRY_VERIFY(QApplication::focusWidget());
        typeText(*w, before);

        const QString shownDoc = w->currentId();
        for (const QString &k : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (k.startsWith(QLatin1Char('@'))) {
                auto *button = w->findChild<QPushButton *>(k.mid(1));
                QVERIFY2(button, qPrintable(k));
                QTest::mouseClick(button, Qt::LeftButton);
                // Whatever the command opened, the keyboard is the text's again.
                QTRY_COMPARE(w->focusWidget(), static_cast<QWidget *>(w->editor));
                // The Find window stays open beside the text; the rest close.
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (top != w.get() && top->isVisible() && top->windowTitle() == QLatin1String("Find & Replace"))
                        top->close();
            } else {
                press(*w, k);
            }
        }
        typeText(*w, typed);

        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->editor));
        QCOMPARE(w->editor->toPlainText(), text);
        const QTextList *list = w->editor->textCursor().currentList();
        QCOMPARE(list ? list->format().indent() : 0, depth);
        // Nothing else opened: the same document, and the list did not move.
        QCOMPARE(w->currentId(), shownDoc);
        QCOMPARE(w->docList->currentItem()->data(Qt::UserRole).toString(), shownDoc);
    }

    // Ctrl+S sends the edits at once and says so once they are stored; with
    // nothing to save it says so without sending anything.
    void ctrlS_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("puts");
        QTest::newRow("an edit") << "x" << 1;
        QTest::newRow("nothing to save") << "" << 0;
    }
    void ctrlS()
    {
        QFETCH(QString, typed);
        QFETCH(int, puts);
        auto w = openFirst(*svc);
        QVERIFY(w);
        // Only Ctrl+S saves in this test.
        w->saveTimer->setInterval(3600 * 1000);
        w->editor->setFocus();
        w->editor->moveCursor(QTextCursor::End);
        typeText(*w, typed);
        if (puts)
            QCOMPARE(w->statusLabel->text(), kEditing);
        else
            w->statusLabel->setText(QStringLiteral("\u2014"));
        press(*w, QStringLiteral("Ctrl+S"));
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
        QCOMPARE(putsFor(svc->http, QStringLiteral("d1")), puts);
        QCOMPARE(svc->docs.value(QStringLiteral("d1")).content, FakeDocService::paragraphs({"first" + typed}));
        QVERIFY(!w->hasPendingSaves());
    }

    // Ctrl+Q leaves as closing the window does: the edits are saved first,
    // and when they cannot be, the user is asked and may stay.
    void ctrlQ_data()
    {
        QTest::addColumn<bool>("saveFails");
        QTest::newRow("edits saved, window closed") << false;
        QTest::newRow("save fails, user keeps editing") << true;
    }
    void ctrlQ()
    {
        QFETCH(bool, saveFails);
        auto w = openFirst(*svc);
        QVERIFY(w);
        w->setSettleTimeout(500);
        if (saveFails)
            svc->fault = [](const Request &r) -> std::optional<Response> {
                if (r.method == "PUT")
                    return Response::json(500, "{}");
                return std::nullopt;
            };
        ModalAnswerer answers;
        answers.buttons = {QStringLiteral("Keep editing")};
        w->editor->setFocus();
        w->editor->moveCursor(QTextCursor::End);
        typeText(*w, QStringLiteral("x"));
        press(*w, QStringLiteral("Ctrl+Q"));
        if (saveFails) {
            QTRY_COMPARE(answers.texts.size(), 1);
            QCOMPARE(answers.texts.constFirst(), QStringLiteral("Your latest changes aren't saved."));
            QVERIFY(w->isVisible());
            QCOMPARE(w->editor->toPlainText(), QStringLiteral("firstx"));
        } else {
            QTRY_VERIFY(!w->isVisible());
            QVERIFY(answers.texts.isEmpty());
            QCOMPARE(svc->docs.value(QStringLiteral("d1")).content, FakeDocService::paragraphs({"firstx"}));
        }
    }

    // Ctrl+P prints the open document with the header and footer the service
    // keeps for it (none when it cannot say), and the keyboard is back in the
    // text afterwards.
    void ctrlP_data()
    {
        QTest::addColumn<bool>("metaAnswered");
        QTest::newRow("header and footer") << true;
        QTest::newRow("no answer about them") << false;
    }
    void ctrlP()
    {
        QFETCH(bool, metaAnswered);
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is needed");
        if (metaAnswered)
            svc->fault = [](const Request &r) -> std::optional<Response> {
                if (r.method == "GET" && r.path == QLatin1String("/api/documents/d1/meta"))
                    return FakeDocService::json(200, QJsonObject{{"header", "Team notes"}, {"footer", "Draft"}});
                return std::nullopt;
            };
        auto w = openFirst(*svc);
        QVERIFY(w);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
        QmTest::ModalAnswerer dialog({[&](QWidget *d) {
            auto *print = qobject_cast<QPrintDialog *>(d);
            QVERIFY(print);
            print->printer()->setOutputFormat(QPrinter::PdfFormat);
            print->printer()->setOutputFileName(pdf);
            // done() keeps the printer as set here; accept() would read the dialog's fields back.
            print->done(QDialog::Accepted);
        }});
        w->editor->setFocus();
        press(*w, QStringLiteral("Ctrl+P"));
        QTRY_COMPARE(dialog.answered(), 1);
        QTRY_VERIFY(QFileInfo(pdf).size() > 0);
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        const QString pages = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY2(pages.contains(QLatin1String("first")), qPrintable(pages));
        QVERIFY2(pages.contains(QLatin1String("Page 1 of 1")), qPrintable(pages));
        QCOMPARE(pages.contains(QLatin1String("Team notes")), metaAnswered);
        QCOMPARE(pages.contains(QLatin1String("Draft")), metaAnswered);
        QTRY_COMPARE(w->focusWidget(), static_cast<QWidget *>(w->editor));
    }

    // View › "Print Preview" shows the pages the printer would print.
    void printPreview()
    {
        svc->docs[QStringLiteral("d1")].content = FakeDocService::paragraphs(QStringList(150, QStringLiteral("line")));
        auto w = openFirst(*svc);
        QVERIFY(w);
        int pages = -1;
        QmTest::ModalAnswerer dialog({[&](QWidget *d) {
            auto *preview = qobject_cast<QPrintPreviewDialog *>(d);
            QVERIFY(preview);
            if (auto *shown = preview->findChild<QPrintPreviewWidget *>())
                pages = shown->pageCount();
            preview->reject();
        }});
        w->findChild<QAction *>(QStringLiteral("printPreview"))->trigger();
        QTRY_COMPARE(dialog.answered(), 1);
        // 150 lines of 12 points are more than one page and fewer than ten.
        QVERIFY2(pages > 1 && pages < 10, qPrintable(QString::number(pages)));
        QTRY_COMPARE(w->focusWidget(), static_cast<QWidget *>(w->editor));
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflowKeys)
#include "tst_workflow_keys.moc"
