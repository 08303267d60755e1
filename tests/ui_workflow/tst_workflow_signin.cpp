/*
 * Checks how the window recovers when the service refuses its token with 401, using a
 * FakeDocService whose fault hook can answer a request itself or return nullopt to let the fake
 * serve it as usual. Each test seeds Session::token with a stale value and builds the window
 * through makeWindow. The fault hook refuses requests carrying that token and hands out "fresh" on
 * the native-login POST. A ModalAnswerer counts the sign-in dialogs and accepts or closes them.
 * The tests then check the status text, which requests were sent and with which token, and what
 * the account button shows.
 */
#include "Session.h"
#include "WorkflowTestKit.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace WorkflowTestKit;

// A save refused with 401 stops retrying and asks the user to sign in again;
// the edits go out with the new token once they have.
class TestWorkflowSignIn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row runs unauthorisedSave once: once with the dialog accepted and once with it closed.
    void unauthorisedSave_data()
    {
        QTest::addColumn<bool>("signIn");
        QTest::newRow("user signs in") << true;
        QTest::newRow("user closes the dialog") << false;
    }
    void unauthorisedSave()
    {
        QFETCH(bool, signIn);
        const QString signedOut = QStringLiteral("Signed out \u2014 sign in again to save your changes");
        Session::token = QStringLiteral("expired");
        FakeDocService svc;
        svc.add(QStringLiteral("d1"), QStringLiteral("Doc one"), QStringLiteral("first"));
        QString statusAtSignIn;
        // Only PUTs are refused, so the list and document reads still pass with the expired token
        // and the window can open d1 before the save fails.
        svc.fault = [&](const Request &r) -> std::optional<Response> {
            if (r.method == "PUT" && r.header("Authorization") == "Bearer expired")
                return Response::json(401, R"({"detail":"Token expired"})");
            if (r.method == "POST" && r.path == QLatin1String("/api/auth/native-login"))
                return Response::json(200, R"({"token":"fresh"})");
            return std::nullopt;
        };
        auto w = makeWindow(svc);
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d1"), 5000);
        // The handler is connected after d1 has loaded and records the status at the moment the
        // login request arrives, which proves the signed-out message was shown before the sign-in.
        // Using w as the context ties the connection to the window's lifetime.
        connect(&svc.http, &FakeHttpServer::requestReceived, w.get(), [&](const Request &r) {
            if (r.path == QLatin1String("/api/auth/native-login"))
                statusAtSignIn = w->statusLabel->text();
        });
        ModalAnswerer answerer;
        answerer.acceptSignIn = signIn;

        // A single keystroke is enough to start an autosave PUT, whose 401 opens the sign-in
        // dialog.
        QTest::keyClicks(w->editor, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.signIns, 1, 5000);
        if (signIn) {
            // svc.puts holds only the PUTs the fake served. The refused one was answered by the
            // fault hook, so puts holds 1 while the request count at the end is 2.
            QTRY_COMPARE_WITH_TIMEOUT(svc.puts.size(), 1, 5000);
            QCOMPARE(statusAtSignIn, signedOut);
            QCOMPARE(svc.puts[0].auth, QByteArray("Bearer fresh"));
            // The retried PUT carries the editor's current tree, not an older copy.
            QCOMPARE(svc.puts[0].content, editorTree(*w));
            QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
            QVERIFY(!w->dirty());
        } else {
            QCOMPARE(w->statusLabel->text(), signedOut);
            QSignalSpy requests(&svc.http, &FakeHttpServer::requestReceived);
            // If no request arrives within 600 ms, nothing was retried while the user stayed
            // signed out.
            QVERIFY(!requests.wait(600)); // no retries while signed out
            QVERIFY(w->dirty());
            QVERIFY(w->hasPendingSaves());
        }
        // Accepting gives the refused PUT plus the retry (2). Closing the dialog leaves only the
        // refused one (1).
        QCOMPARE(svc.http.count("PUT", QStringLiteral("/api/documents/d1")), signIn ? 2 : 1);
    }

    // An expired token at start-up: the list is refused, the user signs in,
    // and the list loads and opens the first document.
    void refusedListAsksToSignIn()
    {
        Session::token = QStringLiteral("expired");
        FakeDocService svc;
        svc.add(QStringLiteral("d1"), QStringLiteral("Doc one"), QStringLiteral("first"));
        // Every request with the expired token is refused, including the document list read at
        // start-up.
        svc.fault = [](const Request &r) -> std::optional<Response> {
            if (r.header("Authorization") == "Bearer expired")
                return Response::json(401, R"({"detail":"Token expired"})");
            if (r.method == "POST" && r.path == QLatin1String("/api/auth/native-login"))
                return Response::json(200, R"({"token":"fresh"})");
            return std::nullopt;
        };
        ModalAnswerer answerer;
        auto w = makeWindow(svc);
        // Back-off delays of 30 s and 60 s are far beyond the 5 s wait, so reaching d1 in time can
        // only come from the sign-in.
        w->setRetryDelays(30000, 60000); // the list must come from the sign-in, not the back-off
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d1"), 5000);
        QCOMPARE(answerer.signIns, 1);
        QCOMPARE(Session::token, QStringLiteral("fresh"));
        // No document was created, so the refused list was not taken for an empty account.
        QCOMPARE(svc.creates, 0);
    }

    // The account button shows who is signed in: the account is read again
    // until the service answers (it was restarting at start), and again after
    // every sign-in.
    void accountButtonFollowsTheAccount()
    {
        Session::token = QStringLiteral("tok");
        FakeDocService svc;
        svc.add(QStringLiteral("d1"), QStringLiteral("Doc one"), QStringLiteral("first"));
        auto account = [](const char *name, const char *email) {
            return QJsonObject{{"user", QJsonObject{{"name", name}, {"email", email}}}, {"plan_label", "Business"}};
        };
        svc.me = account("Ada Lovelace", "ada@example.com");
        // While this count is above zero, /api/me answers 503. It is checked before the expiry
        // branch, so those failures come regardless of token.
        int meFailuresLeft = 2; // the button's own read and the session's first
        bool expired = false;
        svc.fault = [&](const Request &r) -> std::optional<Response> {
            if (r.method == "GET" && r.path == QLatin1String("/api/me") && meFailuresLeft > 0) {
                --meFailuresLeft;
                return Response::json(503, "{}");
            }
            if (expired && r.header("Authorization") == "Bearer tok")
                return Response::json(401, R"({"detail":"Token expired"})");
            if (r.method == "POST" && r.path == QLatin1String("/api/auth/native-login"))
                return Response::json(200, R"({"token":"fresh"})");
            return std::nullopt;
        };
        // The temporary directory is removed when the test returns, so the journal does not carry
        // over to other tests.
        QTemporaryDir journal;
        auto w = makeWindow(svc, journal.path());
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d1"), 5000);
        auto *button = w->findChild<QToolButton *>(QStringLiteral("accountButton"));
        QVERIFY(button);
        // The helper looks up the named QLabels inside the button's menu.
        auto label = [button](const char *name) { return button->menu()->findChild<QLabel *>(QLatin1String(name)); };
        // The button text is built from the first letters of the two name words, and it only
        // appears after both 503s are used up.
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("AL"), 5000);
        QCOMPARE(label("accountName")->text(), QStringLiteral("<b>Ada Lovelace</b>"));
        QCOMPARE(label("accountEmail")->text(), QStringLiteral("ada@example.com"));
        QCOMPARE(label("accountPlan")->text(), QStringLiteral("Business"));

        // The service restarted and forgot the token: signing in again reads the account afresh.
        svc.me = account("Grace Hopper", "grace@example.com");
        // From here the keystroke's PUT with "tok" gets 401. The sign-in swaps in "fresh", which
        // the fault hook lets through, so the account read after it gets the new account.
        expired = true;
        ModalAnswerer answerer;
        QTest::keyClicks(w->editor, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.signIns, 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("GH"), 5000);
        QCOMPARE(label("accountName")->text(), QStringLiteral("<b>Grace Hopper</b>"));
        QCOMPARE(label("accountEmail")->text(), QStringLiteral("grace@example.com"));
        // The pending edit is then saved with the fresh token.
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), kAllSaved, 5000);
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflowSignIn)
#include "tst_workflow_signin.moc"
