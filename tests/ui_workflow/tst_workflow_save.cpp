/*
 * Tests autosave as the main window presents it, against a fake document service. The pause before
 * a PUT, the status texts, retries and refusals, and a slow service are covered. So are the
 * closing dialog with its journal of unsaved edits, switching documents mid-save, conflicts,
 * reloading when the window is activated again, and an export waiting for its document. init gives
 * every slot the token and a fresh three-document service, and cleanup drops it. Faults go through
 * svc->fault; failFirst fails the first N requests to one route.
 */
#include "ApiClient.h"
#include "EditJournal.h"
#include "Session.h"
#include "UrlCatcher.h"
#include "WorkflowTestKit.h"

#include <QComboBox>
#include <QToolButton>
#include <QUrl>
#include <QSignalSpy>
#include <QSplitter>
#include <QSyntaxHighlighter>

using namespace WorkflowTestKit;
using QmTest::UrlCatcher;
// This lets Response values be QTest data columns and be read with QFETCH.
Q_DECLARE_METATYPE(FakeHttpServer::Response)

// Autosave as the window shows it: timing, texts, refusals, switching and closing.
// The save queue itself is tested without a window in tests/sync.
class TestWorkflowSave : public QObject
{
    Q_OBJECT

private:
    // Rebuilt in init and destroyed in cleanup, so no stored document or fault carries over
    // between tests.
    std::unique_ptr<FakeDocService> svc;

private Q_SLOTS:
    void init()
    {
        Session::token = QStringLiteral("tok");
        svc = threeDocuments();
    }
    void cleanup() { svc.reset(); }

    // Columns: what is edited, and the title the PUT must carry. Clearing the title stores
    // "Untitled document", while the field itself stays empty.
    void saveTimeline_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("storedTitle");
        QTest::newRow("typing burst") << "editor" << "Doc one";
        QTest::newRow("title only") << "title" << "Doc one v2";
        QTest::newRow("cleared title") << "clearTitle" << "Untitled document";
    }
    // Edits 300 ms apart must produce exactly one PUT, sent no sooner than 880 ms after the last
    // edit. That shows the pause starts over with every edit. The status must read "Editing" right
    // after each edit and "Saving" when the PUT arrives. The PUT must carry the editor's tree and
    // the expected title, and the list must show the new title.
    void saveTimeline()
    {
        QFETCH(QString, target);
        QFETCH(QString, storedTitle);
        auto w = openFirst(*svc);
        QVERIFY(w);
        const QJsonObject before = editorTree(*w);

        QStringList statusAtEdit;
        QString statusAtPut;
        QElapsedTimer sinceLastEdit;
        // This records the status at the moment the fake server receives the PUT.
        connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [&](const Request &r) {
            if (r.method == "PUT")
                statusAtPut = w->statusLabel->text();
        });
        // Applies one edit to the row's target, reads the status straight after it, and restarts
        // the clock since the last edit.
        auto edit = [&](const QString &text) {
            if (target == QLatin1String("editor"))
                QTest::keyClicks(w->editor, text);
            else if (target == QLatin1String("title"))
                QTest::keyClicks(w->titleEdit, text);
            else
                w->titleEdit->selectAll(), QTest::keyClick(w->titleEdit, Qt::Key_Backspace);
            statusAtEdit.append(w->statusLabel->text());
            sinceLastEdit.start();
        };
        if (target == QLatin1String("title")) {
            // end(false) puts the cursor at the end without a selection, so " v2" is appended to
            // "Doc one".
            w->titleEdit->end(false);
            edit(QStringLiteral(" v"));
            QTimer::singleShot(300, w.get(), [&] { edit(QStringLiteral("2")); });
        } else if (target == QLatin1String("editor")) {
            w->editor->moveCursor(QTextCursor::End);
            edit(QStringLiteral("a"));
            QTimer::singleShot(300, w.get(), [&] { edit(QStringLiteral("b")); });
            QTimer::singleShot(600, w.get(), [&] { edit(QStringLiteral("c")); });
        } else {
            edit(QString());
        }

        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 5000);
        QVERIFY2(sinceLastEdit.elapsed() >= 880, qPrintable(QString::number(sinceLastEdit.elapsed())));
        // Still one PUT: nothing else was sent after the first save.
        QVERIFY(svc->puts.size() == 1);
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
        QVERIFY(!w->dirty());

        for (const QString &s : std::as_const(statusAtEdit))
            QCOMPARE(s, kEditing);
        QCOMPARE(statusAtPut, kSaving);
        const FakeDocService::Put put = svc->puts.constFirst();
        QCOMPARE(put.id, QStringLiteral("d1"));
        QCOMPARE(put.title, storedTitle);
        QCOMPARE(put.content, editorTree(*w));
        if (target == QLatin1String("editor"))
            QCOMPARE(w->editor->toPlainText(), QStringLiteral("firstabc"));
        else
            QCOMPARE(put.content, before);
        if (target == QLatin1String("clearTitle"))
            QVERIFY(w->titleEdit->text().isEmpty());
        // The list is refreshed so that a changed title shows.
        QTRY_COMPARE(w->docList->item(0)->text(), storedTitle);
    }

    void newEditDuringBackOffSavesAfterThePause()
    {
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), Response::json(500, "{}"));
        auto w = openFirst(*svc);
        QVERIFY(w);
        // Retry delays far longer than the test's waits, so the PUT that stores the data can only
        // follow the new edit's own pause.
        w->setRetryDelays(30000, 60000);
        QTest::keyClicks(w->editor, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), kSaveRetrying, 5000);
        QTest::keyClicks(w->editor, QStringLiteral("y"));
        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 5000);
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, editorTree(*w));
    }

    // A save the service does not answer: after the slow-save delay the status
    // says so, after the transfer time-out the usual retry follows, and the
    // edits are stored by it.
    void slowSaveSaysSoThenRetries()
    {
        // Makes the first PUT go unanswered. The status must first report a slow service, then the
        // transfer times out, the normal retry follows, and the retry stores the edits. The
        // expected sequence of distinct status texts pins down the order.
        const QString stillSaving = QStringLiteral("Still saving \u2014 the service is slow to answer\u2026");
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), Response::of(Response::NeverAnswer));
        auto w = openFirst(*svc);
        QVERIFY(w);
        // These are the defaults. They are then shortened to 150 ms and 1.5 s so the test runs in
        // seconds.
        QCOMPARE(w->sync->slowSaveDelay(), 10000);
        QVERIFY(w->api->transferTimeout() <= 30000);
        w->sync->setSlowSaveDelay(150);
        w->api->setTransferTimeout(1500);
        QStringList shown;
        // Only changes of text are recorded, so repeated emissions of the same status do not enter
        // the sequence.
        connect(w->session(), &DocumentSession::statusText, w.get(), [&](const QString &t) {
            if (shown.isEmpty() || shown.constLast() != t)
                shown.append(t);
        });

        QTest::keyClicks(w->editor, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), stillSaving, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 10000);
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, editorTree(*w));
        QCOMPARE(shown, (QStringList{kEditing, kSaving, stillSaving, kSaveRetrying, kSaving, kAllSaved}));
        // Drops the connections the fake server still holds, including the unanswered first PUT.
        svc->http.dropAll();
    }

    // A refusal other than 401 is reported and not retried; the next edit saves.
    void rejectedSave_data()
    {
        // Columns: the answer to the first PUT, and the status text the user sees. Without a
        // detail, the status code is shown instead.
        QTest::addColumn<Response>("fault");
        QTest::addColumn<QString>("status");
        QTest::newRow("detail from the service")
            << Response::json(413, R"({"detail":"Document too large"})") << "Couldn't save: Document too large";
        QTest::newRow("no detail") << Response::json(422, "") << "Couldn't save: 422";
    }
    void rejectedSave()
    {
        QFETCH(Response, fault);
        QFETCH(QString, status);
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), fault);
        auto w = openFirst(*svc);
        QVERIFY(w);
        QTest::keyClicks(w->editor, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), status, 5000);
        QVERIFY(w->dirty());
        QSignalSpy requests(&svc->http, &FakeHttpServer::requestReceived);
        QVERIFY(!requests.wait(600)); // back-off is 40 ms here: a retry would have come

        // A fresh edit after the refusal goes out as a normal save and is stored.
        QTest::keyClicks(w->editor, QStringLiteral("y"));
        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 5000);
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, editorTree(*w));
    }

    // A highlighter redrawing a clean document (as a spell checker does) is
    // no edit: no "Editing…", no journal entry, no request. Typing after it is.
    void rehighlightIsNoEdit()
    {
        // An email in the account turns the journal on.
        svc->me.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ada@example.com")}});
        QTemporaryDir journalDir;
        auto w = openFirst(*svc, journalDir.path());
        QVERIFY(w);
        // The journal opens only after the account's answer, so the test waits for it and then for
        // a clean status before counting anything.
        QTRY_VERIFY(w->journal());
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
        QSignalSpy requests(&svc->http, &FakeHttpServer::requestReceived);
        QSignalSpy recorded(w->journal(), &EditJournal::recorded);

        struct Underliner : QSyntaxHighlighter
        {
            using QSyntaxHighlighter::QSyntaxHighlighter;
            void highlightBlock(const QString &text) override
            {
                QTextCharFormat f;
                f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
                setFormat(0, int(text.size()), f);
            }
        };
        // A highlighter that underlines every block changes only formats, not text. It is parented
        // to the document and deleted with it.
        auto *highlighter = new Underliner(w->editor->document());
        highlighter->rehighlight();
        // Lets any events posted by the rehighlight run before the checks.
        QCoreApplication::processEvents();

        QCOMPARE(w->statusLabel->text(), kAllSaved);
        QVERIFY(!w->dirty());
        QVERIFY(!w->saveTimer->isActive());
        QVERIFY(!w->hasPendingSaves());
        QVERIFY(w->journal()->pending().isEmpty());
        QCOMPARE(recorded.count(), 0);
        QCOMPARE(requests.count(), 0);

        // The same window does count typing, through the same highlighter.
        QTest::keyClicks(w->editor, QStringLiteral("y"));
        // Typing changes the status at once, before the autosave pause ends.
        QCOMPARE(w->statusLabel->text(), kEditing);
        QTRY_COMPARE_WITH_TIMEOUT(putsFor(svc->http, QStringLiteral("d1")), 1, 5000);
    }

    // With an email in the account the window keeps a journal of unsaved
    // edits, and "Quit \u2014 save later" leaves them in it for the next start.
    void closeWithPendingSave_data()
    {
        // Columns: the answer to failing PUTs, how many fail (99 covers the whole test), whether
        // there is a journal, and the buttons pressed in turn in the dialogs. Then whether close()
        // succeeds, whether the service ends up holding the edit, and whether the journal keeps an
        // entry. Example: "discard then cancel" answers the confirmation with Cancel, so the
        // window stays and the entry is kept.
        QTest::addColumn<Response>("fault");
        QTest::addColumn<int>("faults");
        QTest::addColumn<bool>("withJournal");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("entryKept");
        const Response err = Response::json(500, "{}");
        const QString later = QStringLiteral("Quit \u2014 save later");
        const QString discard = QStringLiteral("Discard changes");
        QTest::newRow("save succeeds") << err << 0 << true << QStringList() << true << true << false;
        QTest::newRow("fails, quit and save later")
            << err << 99 << true << QStringList{later} << true << false << true;
        QTest::newRow("fails, discard changes")
            << err << 99 << true << QStringList{discard, discard} << true << false << false;
        QTest::newRow("fails, discard then cancel")
            << err << 99 << true << QStringList{discard, QStringLiteral("Cancel")} << false << false << true;
        QTest::newRow("fails, keep editing")
            << err << 99 << true << QStringList{QStringLiteral("Keep editing")} << false << false << true;
        QTest::newRow("fails, Escape keeps editing")
            << err << 99 << true << QStringList{QStringLiteral("<Escape>")} << false << false << true;
        QTest::newRow("fails, try again succeeds")
            << err << 1 << true << QStringList{QStringLiteral("Try again")} << true << true << false;
        QTest::newRow("no answer within the wait")
            << Response::of(Response::NeverAnswer) << 99 << true << QStringList{later} << true << false << true;
        QTest::newRow("no journal, discard changes")
            << err << 99 << false << QStringList{discard, discard} << true << false << false;
        QTest::newRow("no journal, keep editing")
            << err << 99 << false << QStringList{QStringLiteral("Keep editing")} << false << false << false;
    }
    void closeWithPendingSave()
    {
        QFETCH(Response, fault);
        QFETCH(int, faults);
        QFETCH(bool, withJournal);
        QFETCH(QStringList, buttons);
        QFETCH(bool, closes);
        QFETCH(bool, stored);
        QFETCH(bool, entryKept);
        if (withJournal)
            svc->me.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ada@example.com")}});
        // Every PUT to d1 gets the fault until the number of faults is used up.
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), fault, faults);
        QTemporaryDir journalDir;
        auto w = openFirst(*svc, journalDir.path());
        QVERIFY(w);
        QCOMPARE(w->journal() != nullptr, withJournal);
        // Shortens how long closing waits for the save before it asks the user.
        w->setSettleTimeout(500);
        QString statusWhileWaiting;
        connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [&](const Request &r) {
            if (r.method == "PUT" && statusWhileWaiting.isEmpty())
                statusWhileWaiting = w->statusLabel->text();
        });
        ModalAnswerer answerer;
        answerer.buttons = buttons;

        QTest::keyClicks(w->editor, QStringLiteral("z"));
        // close() is called inside the autosave pause, so closing itself must send the save.
        QVERIFY(w->saveTimer->isActive());
        // close() runs the wait and any dialogs before it returns whether the window closed.
        QCOMPARE(w->close(), closes);

        QCOMPARE(statusWhileWaiting, QStringLiteral("Saving your changes\u2026"));
        QCOMPARE(w->isVisible(), !closes);
        QCOMPARE(answerer.texts.isEmpty(), buttons.isEmpty());
        if (!buttons.isEmpty()) {
            QCOMPARE(answerer.texts.constFirst(), QStringLiteral("Your latest changes aren't saved."));
            // Offered buttons are compared sorted, so their order does not matter; without a
            // journal, "Quit — save later" is not offered.
            QStringList offered{QStringLiteral("Try again"), QStringLiteral("Keep editing"),
                                QStringLiteral("Quit \u2014 save later"), QStringLiteral("Discard changes")};
            if (!withJournal)
                offered.removeAt(2);
            QStringList seen = answerer.offered.constFirst();
            seen.sort();
            offered.sort();
            QCOMPARE(seen, offered);
        }
        // Discarding always asks for a second confirmation.
        if (buttons.value(0) == QLatin1String("Discard changes")) {
            QCOMPARE(answerer.texts.size(), 2);
            QCOMPARE(answerer.texts.at(1), QStringLiteral("Discard your unsaved changes? They cannot be recovered."));
        }
        // The stored content equals the editor's tree only when a save got through.
        QCOMPARE(svc->docs[QStringLiteral("d1")].content == editorTree(*w), stored);
        if (!closes)
            QVERIFY(w->dirty());
        if (withJournal) {
            const QList<EditJournal::Entry> entries = w->journal()->pending();
            QCOMPARE(entries.size(), entryKept ? 1 : 0);
            if (entryKept) {
                QCOMPARE(entries.constFirst().docId, QStringLiteral("d1"));
                QCOMPARE(entries.constFirst().tree, editorTree(*w));
            }
        }
    }

    // An update sent before the journal opened (the account was not known yet)
    // and never answered: the open document's edits reach the journal when
    // closing flushes them; a document left behind has no entry, and saving it
    // later would lose it.
    void saveLaterWithAnUpdateFromBeforeTheJournal_data()
    {
        // Whether the user switches to another document before the journal opens.
        QTest::addColumn<bool>("leftBehind");
        QTest::newRow("open document: kept") << false;
        QTest::newRow("document left behind: refused") << true;
    }
    // At first /api/me answers 503, so the journal cannot open, and every PUT hangs. The typed
    // edit is sent before the journal exists. "Quit — save later" must then keep it when it
    // belongs to the open document. When the document was left behind, it must refuse with a
    // second message and keep the window open.
    void saveLaterWithAnUpdateFromBeforeTheJournal()
    {
        QFETCH(bool, leftBehind);
        bool accountDown = true;
        svc->me.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ada@example.com")}});
        // The flag is captured by reference, so setting it to false further down lets later
        // account requests through.
        svc->fault = [&accountDown](const Request &r) -> std::optional<Response> {
            if (accountDown && r.method == "GET" && r.path == QLatin1String("/api/me"))
                return Response::json(503, "{}");
            if (r.method == "PUT")
                return Response::of(Response::NeverAnswer);
            return std::nullopt;
        };
        QTemporaryDir journalDir;
        auto w = openFirst(*svc, journalDir.path());
        QVERIFY(w);
        w->setSettleTimeout(300);
        QTest::keyClicks(w->editor, QStringLiteral("z"));
        // The tree right after typing, which the kept journal entry must equal.
        const QJsonObject typed = editorTree(*w);
        QTRY_COMPARE_WITH_TIMEOUT(putsFor(svc->http, QStringLiteral("d1")), 1, 5000);
        if (leftBehind) {
            clickRow(*w, 1);
            QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d2"), 5000);
        }
        accountDown = false;
        QTRY_VERIFY_WITH_TIMEOUT(w->journal(), 5000);

        ModalAnswerer answerer;
        answerer.buttons << QStringLiteral("Quit \u2014 save later") << QStringLiteral("OK");
        QCOMPARE(w->close(), !leftBehind);
        QCOMPARE(w->isVisible(), leftBehind);
        // The unanswered PUT is still pending in both rows.
        QVERIFY(w->hasPendingSaves());
        const QList<EditJournal::Entry> entries = w->journal()->pending();
        if (leftBehind) {
            QCOMPARE(answerer.texts,
                     (QStringList{QStringLiteral("Your latest changes aren't saved."),
                                  QStringLiteral("Your changes couldn't be kept on this computer.")}));
            QCOMPARE(entries.size(), 0);
        } else {
            QCOMPARE(answerer.texts.size(), 1);
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries.constFirst().tree, typed);
        }
    }

    // The window stays usable while closing waits for the service: what is
    // typed then, still within its autosave pause when the wait ends, is kept
    // by "Quit \u2014 save later" too, not only the edits the wait sent.
    void saveLaterKeepsTypingDuringTheWait()
    {
        svc->me.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ada@example.com")}});
        svc->fault = [](const Request &r) -> std::optional<Response> {
            if (r.method == "PUT")
                return Response::of(Response::NeverAnswer);
            return std::nullopt;
        };
        QTemporaryDir journalDir;
        auto w = openFirst(*svc, journalDir.path());
        QVERIFY(w);
        QTRY_VERIFY_WITH_TIMEOUT(w->journal(), 5000);
        // 600 ms of waiting on close; the "w" typed 100 ms in falls inside that wait, while
        // close() is still running its event loop.
        w->setSettleTimeout(600);
        QTest::keyClicks(w->editor, QStringLiteral("z"));
        QTimer::singleShot(100, w.get(), [&w] { QTest::keyClicks(w->editor, QStringLiteral("w")); });

        ModalAnswerer answerer;
        answerer.buttons << QStringLiteral("Quit \u2014 save later");
        QVERIFY(w->close());
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("Your latest changes aren't saved.")});
        QVERIFY(w->editor->toPlainText().contains(QStringLiteral("zw")));
        const QList<EditJournal::Entry> entries = w->journal()->pending();
        QCOMPARE(entries.size(), 1);
        // The entry holds the whole final tree, including the "w" typed during the wait, not only
        // what the wait sent.
        QCOMPARE(entries.constFirst().tree, editorTree(*w));
    }

    // Closing with no edit sends no PUT and close() succeeds.
    void closeWithNothingPendingAsksNothing()
    {
        auto w = openFirst(*svc);
        QVERIFY(w);
        QVERIFY(w->close());
        QCOMPARE(svc->http.count("PUT", QStringLiteral("/api/documents/d1")), 0);
    }

    // Each PUT is held for 500 ms. While d1's first PUT is in flight, more is typed and d2 is
    // opened. d1 must end up with the later text too, d2 gets no PUT because opening it is no
    // edit, and no save is left pending.
    void switchWhileSaveInFlight()
    {
        svc->putDelayMs = 500;
        auto w = openFirst(*svc);
        QVERIFY(w);
        QJsonObject d1Final;
        connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [&](const Request &r) {
            // This acts while no PUT has yet been stored.
            if (r.method == "PUT" && svc->puts.isEmpty()) {
                QTest::keyClicks(w->editor, QStringLiteral("more"));
                d1Final = editorTree(*w);
                clickRow(*w, 1);
            }
        });
        w->editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(w->editor, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d2"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), kAllSaved, 5000);
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, d1Final);
        QCOMPARE(putsFor(svc->http, QStringLiteral("d2")), 0);
        QVERIFY(!w->hasPendingSaves());
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("second"));
    }

    // Changed on another device meanwhile: the user's text stays on screen as a
    // new document, the original keeps the other device's text.
    void conflictSwitchesToCopy()
    {
        // With revisions on, storeElsewhere changes d1 behind the window, so the window's save is
        // based on an older revision. The window must put the user's text in a new document ("n…"
        // id) titled as a conflicted copy, keep the cursor where it was and leave d1 with the
        // other device's text. Later edits go to the copy, and only one document is created.
        svc->revisions = true;
        auto w = openFirst(*svc);
        QVERIFY(w);
        const QJsonObject theirs = FakeDocService::paragraphs({QStringLiteral("theirs")});
        svc->storeElsewhere(QStringLiteral("d1"), QStringLiteral("Doc one"), theirs);
        w->editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(w->editor, QStringLiteral(" mine"));
        // One step left of the end, so keeping the cursor position is tested away from the end of
        // the text.
        w->editor->moveCursor(QTextCursor::Left);
        const int cursorAt = w->editor->textCursor().position();

        QTRY_VERIFY_WITH_TIMEOUT(w->currentId().startsWith(QLatin1Char('n')), 5000);
        const QString copyTitle = svc->docs[w->currentId()].title;
        QVERIFY2(copyTitle.startsWith(QStringLiteral("Doc one (conflicted copy ")), qPrintable(copyTitle));
        QCOMPARE(w->statusLabel->text(),
                 QStringLiteral("Changed on another device \u2014 your version is kept as \u201C%1\u201D").arg(copyTitle));
        QCOMPARE(w->titleEdit->text(), copyTitle);
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("first mine"));
        QCOMPARE(w->editor->textCursor().position(), cursorAt);
        QCOMPARE(svc->docs[w->currentId()].content, editorTree(*w));
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, theirs);
        QTRY_COMPARE(w->docList->count(), 4);
        QCOMPARE(w->docList->item(0)->text(), copyTitle);

        QTest::keyClicks(w->editor, QStringLiteral("!"));
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), kAllSaved, 5000);
        QCOMPARE(svc->docs[w->currentId()].content, editorTree(*w));
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, theirs);
        QCOMPARE(svc->creates, 1);
    }

    // Coming back to the window picks up another device's change, unless the
    // user has edits of their own still to save.
    void activationReloads_data()
    {
        QTest::addColumn<bool>("unsaved");
        QTest::newRow("no unsaved edits: reloaded") << false;
        QTest::newRow("unsaved edits: kept") << true;
    }
    // Another window is made active, the cursor is put at 3 and d1 is changed elsewhere.
    // Activating the window again must reload the text, keep the cursor and send the held revision
    // in If-None-Match. With unsaved edits it must send nothing and keep "firxst", the x having
    // been typed at position 3.
    void activationReloads()
    {
        QFETCH(bool, unsaved);
        svc->revisions = true;
        auto w = openFirst(*svc);
        QVERIFY(w);
        QWidget other;
        other.show();
        // Making another window active first means setting this one active again is a real return
        // to it.
        QApplication::setActiveWindow(&other);
        QTextCursor c = w->editor->textCursor();
        c.setPosition(3);
        w->editor->setTextCursor(c);
        if (unsaved)
            QTest::keyClicks(w->editor, QStringLiteral("x"));
        svc->storeElsewhere(QStringLiteral("d1"), QStringLiteral("Doc one"),
                            FakeDocService::paragraphs({QStringLiteral("first, then more from elsewhere")}));
        // Clearing the recorded requests makes the first GET looked at below the reload's.
        svc->http.clearRequests();

        QApplication::setActiveWindow(w.get());
        if (unsaved) {
            QSignalSpy requests(&svc->http, &FakeHttpServer::requestReceived);
            QVERIFY(!requests.wait(400));
            QCOMPARE(w->editor->toPlainText(), QStringLiteral("firxst"));
            QCOMPARE(w->statusLabel->text(), kEditing);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(w->editor->toPlainText(), QStringLiteral("first, then more from elsewhere"), 5000);
        QCOMPARE(w->statusLabel->text(), QStringLiteral("Updated from another device"));
        QCOMPARE(w->editor->textCursor().position(), 3);
        QCOMPARE(svc->http.requests("GET", QStringLiteral("/api/documents/d1")).constFirst().header("If-None-Match"),
                 QByteArray("\"r1\""));
        QVERIFY(!w->dirty());
        QSignalSpy requests(&svc->http, &FakeHttpServer::requestReceived);
        QVERIFY(!requests.wait(300)); // the reload saves nothing back
        QCOMPARE(svc->puts.size(), 0);
    }
    // An export waits for its own document's edits only: another document's
    // refused save neither holds it up nor cancels it.
    void exportWaitsForItsOwnDocumentOnly()
    {
        // d1's PUT is refused with 413 after 300 ms, and other PUTs are held 700 ms. Typing in d1
        // and switching to d2 sends d1's edits, and then an edit is made in d2 and PDF export is
        // clicked. d1's refusal appears first without holding the export up or cancelling it. The
        // export URL opens only after d2's save is stored.
        Response refused = Response::json(413, R"({"detail":"Document too large"})");
        refused.delayMs = 300;
        svc->fault = [refused](const Request &r) -> std::optional<Response> {
            if (r.method == "PUT" && r.path == QLatin1String("/api/documents/d1"))
                return refused;
            return std::nullopt;
        };
        // This delays the PUTs the fault passes on, so d2's save is still under way when d1's
        // refusal arrives.
        svc->putDelayMs = 700;
        auto w = openFirst(*svc);
        QVERIFY(w);
        // UrlCatcher records the URLs opened for the browser, so the export's URL can be checked.
        UrlCatcher browser;
        QTest::keyClicks(w->editor, QStringLiteral("x"));
        clickRow(*w, 1); // d1's edits leave with it and are refused a moment later
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d2"), 5000);
        QTest::keyClicks(w->editor, QStringLiteral("y"));

        auto *pdf = w->findChild<QToolButton *>(QStringLiteral("exportPdf"));
        QVERIFY(pdf);
        pdf->click();
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), QStringLiteral("Couldn't save: Document too large"), 5000);
        QVERIFY(browser.opened.isEmpty()); // d2's save is still under way
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 5000);
        QVERIFY(browser.opened.constFirst().toString().contains(QStringLiteral("/api/documents/d2/export")));
        QCOMPARE(svc->docs[QStringLiteral("d2")].content, editorTree(*w));
        QVERIFY(w->hasPendingSaves()); // d1's refused edits are still kept
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflowSave)
#include "tst_workflow_save.moc"
