#include "ApiClient.h"
#include "Session.h"
#include "WorkflowTestKit.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QSplitter>

using namespace WorkflowTestKit;
Q_DECLARE_METATYPE(FakeHttpServer::Response)

// Autosave: timing, one update in flight, failures, refusals and closing.
class TestWorkflowSave : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeDocService> svc;

private Q_SLOTS:
    void init()
    {
        Session::token = QStringLiteral("tok");
        svc = threeDocuments();
    }
    void cleanup() { svc.reset(); }

    void saveTimeline_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("storedTitle");
        QTest::newRow("typing burst") << "editor" << "Doc one";
        QTest::newRow("title only") << "title" << "Doc one v2";
        QTest::newRow("cleared title") << "clearTitle" << "Untitled document";
    }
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
        connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [&](const Request &r) {
            if (r.method == "PUT")
                statusAtPut = w->statusLabel->text();
        });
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
        QVERIFY(svc->puts.size() == 1);
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
        QVERIFY(!w->dirty);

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

    // Edits typed while an update is in flight are sent after it, never beside it.
    void editsDuringSave_data()
    {
        QTest::addColumn<int>("putDelay");
        QTest::newRow("edit, then the update completes first") << 400;
        QTest::newRow("autosave fires while the update is in flight") << 1500;
    }
    void editsDuringSave()
    {
        QFETCH(int, putDelay);
        svc->putDelayMs = putDelay;
        auto w = openFirst(*svc);
        QVERIFY(w);
        bool dirtyAtSecondPut = false;
        connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [&](const Request &r) {
            if (r.method != "PUT")
                return;
            if (svc->puts.isEmpty())
                QTest::keyClicks(w->editor, QStringLiteral("b")); // lands while the first is in flight
            else
                dirtyAtSecondPut = w->dirty;
        });
        w->editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(w->editor, QStringLiteral("a"));

        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 2, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), kAllSaved, 5000);
        QVERIFY(dirtyAtSecondPut);
        QVERIFY(!w->dirty);
        QVERIFY2(svc->puts[1].atMs - svc->puts[0].atMs >= putDelay - 20, "two updates were in flight at once");
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("firstab"));
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, editorTree(*w));
        // Settled with nothing left to send, so no third update can follow.
        QVERIFY(!w->hasPendingSaves());
        QVERIFY(!w->saveTimer->isActive());
        QCOMPARE(svc->puts.size(), 2);
    }

    // Transient failures keep the edits and retry until the service takes them.
    void saveFailureThenRecovery_data()
    {
        QTest::addColumn<Response>("fault");
        QTest::addColumn<int>("minGapMs");
        QTest::newRow("server error") << Response::json(500, "{}") << 0;
        QTest::newRow("busy with Retry-After")
            << withHeader(Response::json(503, "{}"), "Retry-After", "1") << 950;
        QTest::newRow("too many requests") << Response::json(429, "{}") << 0;
        QTest::newRow("connection dropped") << Response::of(Response::DropBeforeReply) << 0;
        QTest::newRow("reply cut short") << Response::of(Response::DropMidReply) << 0;
        QTest::newRow("no answer") << Response::of(Response::NeverAnswer) << 0;
    }
    void saveFailureThenRecovery()
    {
        QFETCH(Response, fault);
        QFETCH(int, minGapMs);
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), fault, 2);
        auto w = openFirst(*svc);
        QVERIFY(w);
        w->api->setTransferTimeout(300);
        w->setRetryDelays(250, 400);

        QList<qint64> putArrivals;
        QElapsedTimer clock;
        clock.start();
        connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [&](const Request &r) {
            if (r.method == "PUT")
                putArrivals.append(clock.elapsed());
        });
        QTest::keyClicks(w->editor, QStringLiteral("x"));

        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), kSaveRetrying, 5000);
        QVERIFY(w->dirty);
        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 10000);
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
        QVERIFY(!w->dirty);
        QCOMPARE(putArrivals.size(), 3);
        QVERIFY2(putArrivals[1] - putArrivals[0] >= minGapMs,
                 qPrintable(QString::number(putArrivals[1] - putArrivals[0])));
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, editorTree(*w));
    }

    void newEditDuringBackOffSavesAfterThePause()
    {
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), Response::json(500, "{}"));
        auto w = openFirst(*svc);
        QVERIFY(w);
        w->setRetryDelays(30000, 60000);
        QTest::keyClicks(w->editor, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), kSaveRetrying, 5000);
        QTest::keyClicks(w->editor, QStringLiteral("y"));
        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 5000);
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, editorTree(*w));
    }

    // A refusal other than 401 is reported and not retried; the next edit saves.
    void rejectedSave_data()
    {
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
        QVERIFY(w->dirty);
        QSignalSpy requests(&svc->http, &FakeHttpServer::requestReceived);
        QVERIFY(!requests.wait(600)); // back-off is 40 ms here: a retry would have come

        QTest::keyClicks(w->editor, QStringLiteral("y"));
        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 5000);
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, editorTree(*w));
    }

    void closeWithPendingSave_data()
    {
        QTest::addColumn<Response>("fault");
        QTest::addColumn<int>("faults");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("stored");
        const Response err = Response::json(500, "{}");
        QTest::newRow("save succeeds") << err << 0 << QString() << true << true;
        QTest::newRow("fails, quit without saving") << err << 99 << "Quit without saving" << true << false;
        QTest::newRow("fails, keep editing") << err << 99 << "Keep editing" << false << false;
        QTest::newRow("fails, try again succeeds") << err << 1 << "Try again" << true << true;
        QTest::newRow("no answer within the wait")
            << Response::of(Response::NeverAnswer) << 99 << "Quit without saving" << true << false;
    }
    void closeWithPendingSave()
    {
        QFETCH(Response, fault);
        QFETCH(int, faults);
        QFETCH(QString, button);
        QFETCH(bool, closes);
        QFETCH(bool, stored);
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), fault, faults);
        auto w = openFirst(*svc);
        QVERIFY(w);
        w->setSettleTimeout(500);
        QString statusWhileWaiting;
        connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [&](const Request &r) {
            if (r.method == "PUT" && statusWhileWaiting.isEmpty())
                statusWhileWaiting = w->statusLabel->text();
        });
        ModalAnswerer answerer;
        if (!button.isEmpty())
            answerer.buttons << button;

        QTest::keyClicks(w->editor, QStringLiteral("z"));
        QVERIFY(w->saveTimer->isActive());
        QCOMPARE(w->close(), closes);

        QCOMPARE(statusWhileWaiting, QStringLiteral("Saving your changes\u2026"));
        QCOMPARE(w->isVisible(), !closes);
        QCOMPARE(answerer.texts.isEmpty(), button.isEmpty());
        if (!button.isEmpty())
            QCOMPARE(answerer.texts.constFirst(), QStringLiteral("Your latest changes aren't saved."));
        QCOMPARE(svc->docs[QStringLiteral("d1")].content == editorTree(*w), stored);
        if (!closes)
            QVERIFY(w->dirty);
    }

    // Export and sign-out wait on this: it reports once the service has the edits.
    void flushSave_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::newRow("nothing pending") << false << 200 << true;
        QTest::newRow("edit stored") << true << 200 << true;
        QTest::newRow("edit refused") << true << 500 << false;
    }
    void flushSave()
    {
        QFETCH(bool, edited);
        QFETCH(int, status);
        QFETCH(bool, ok);
        if (status != 200)
            svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), Response::json(status, "{}"));
        auto w = openFirst(*svc);
        QVERIFY(w);
        if (edited)
            QTest::keyClicks(w->editor, QStringLiteral("x"));
        auto calls = std::make_shared<QList<bool>>();
        w->flushSave([calls](bool result) { calls->append(result); });
        if (edited) {
            QCOMPARE(calls->size(), 0);
            QVERIFY(!w->saveTimer->isActive()); // sent at once, not after the 900 ms pause
        }
        QTRY_COMPARE_WITH_TIMEOUT(calls->size(), 1, 5000);
        QCOMPARE(calls->constFirst(), ok);
        QCOMPARE(svc->puts.size(), edited && ok ? 1 : 0);
        QCOMPARE(w->hasPendingSaves(), !ok);
    }

    void closeWithNothingPendingAsksNothing()
    {
        auto w = openFirst(*svc);
        QVERIFY(w);
        QVERIFY(w->close());
        QCOMPARE(svc->http.count("PUT", QStringLiteral("/api/documents/d1")), 0);
    }

    void switchWhileSaveInFlight()
    {
        svc->putDelayMs = 500;
        auto w = openFirst(*svc);
        QVERIFY(w);
        QJsonObject d1Final;
        connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [&](const Request &r) {
            if (r.method == "PUT" && svc->puts.isEmpty()) {
                QTest::keyClicks(w->editor, QStringLiteral("more"));
                d1Final = editorTree(*w);
                clickRow(*w, 1);
            }
        });
        w->editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(w->editor, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId, QStringLiteral("d2"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), kAllSaved, 5000);
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, d1Final);
        QCOMPARE(putsFor(svc->http, QStringLiteral("d2")), 0);
        QVERIFY(!w->hasPendingSaves());
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("second"));
    }

};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflowSave)
#include "tst_workflow_save.moc"
