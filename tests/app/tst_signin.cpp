/*
 * Tests the sign-in dialog and the start-up sign-in against a local fake HTTP server. Each test
 * points the code under test at that server through an environment variable, and clears the
 * in-memory session token, the keychain entry and any token left in the settings file, so no test
 * sees another's state. Tests drive the dialog through its widgets with the harness helpers. They
 * then check the message shown, the requests the server logged, and where the token ended up. The
 * start-up tests act on the dialog that Startup::ensureSignedIn opens in its own event loop, by
 * polling for the active modal widget with whenModal.
 */
#include "FakeHttpServer.h"
#include "LoginHarness.h"
#include "Session.h"
#include "Startup.h"
#include "TokenStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Response = FakeHttpServer::Response;
using namespace LoginHarness;
// Response is used as a QTest data column, and addColumn<Response> with QFETCH needs the type
// registered as a metatype.
Q_DECLARE_METATYPE(FakeHttpServer::Response)

namespace {

// The only path the fake server is told to answer; the counts and request checks use the same
// constant, so a change of path is made once.
const QString kLogin = QStringLiteral("/api/auth/native-login");
// Expected when no usable string token comes back and the reply gives no detail text: an
// unreachable address, a dropped connection, an HTML error page, or a 200 without a token.
const QString kCantReach = QStringLiteral("Can't reach the server. Check your connection.");

// The settings store where an older version kept the token; restoreToken() must move the token out
// of it, and the tests check that the key is gone.
QSettings legacySettings()
{
    return QSettings(QStringLiteral("Quillmark"), QStringLiteral("Documents"));
}

} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so every user-scope settings file of the run is written
    // inside it and removed with it.
    QTemporaryDir settingsDir;
    FakeHttpServer *server = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        // Set once for the whole run, so no test reads or writes the user's real settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        // The first remove() only probes the keychain; Unavailable stops the run here with a hint,
        // instead of failing every test later.
        QVERIFY2(TokenStore::remove() != TokenStore::Status::Unavailable,
                 "no keychain: run through scripts/with-keyring.sh");
    }

    void init()
    {
        // A fresh server for each test, deleted in cleanup(), so the responses and request log of
        // one test never reach the next.
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        qputenv("QUILLMARK_API", server->baseUrl().toUtf8());
        Session::token.clear();
        // Unlike the probe in initTestCase(), this must be Ok: every test starts with no stored
        // token.
        QCOMPARE(TokenStore::remove(), TokenStore::Status::Ok);
        legacySettings().clear();
    }

    void cleanup()
    {
        delete server;
        server = nullptr;
    }

    void layout()
    {
        LoginDialog dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Sign in - Quillmark Documents"));
        QCOMPARE(dlg.minimumWidth(), 380);
        QCOMPARE(emailEdit(dlg)->placeholderText(), QStringLiteral("Work email"));
        QCOMPARE(passwordEdit(dlg)->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(passwordEdit(dlg)->echoMode(), QLineEdit::Password);
        QCOMPARE(messageLabel(dlg)->text(), QString());
        QCOMPARE(messageLabel(dlg)->styleSheet(), QStringLiteral("color:#c62828"));
        QCOMPARE(signInButton(dlg)->text(), QStringLiteral("Sign in"));
        QCOMPARE(signInButton(dlg)->styleSheet(),
                 QStringLiteral("background:#2B579A;color:white;padding:8px;font-weight:600;"));

        // Top to bottom: heading, email, password, message, button.
        QLayout *box = dlg.layout();
        // Exactly five items: an extra widget or spacer anywhere in the layout fails this check.
        QCOMPARE(box->count(), 5);
        auto *heading = qobject_cast<QLabel *>(box->itemAt(0)->widget());
        QVERIFY(heading);
        QCOMPARE(heading->text(), QStringLiteral("<b style='font-size:16px;color:#2B579A'>Quillmark Documents</b><br>"
                                                 "Sign in with your Corvanta organization account"));
        QVERIFY(heading->wordWrap());
        QCOMPARE(box->itemAt(1)->widget(), emailEdit(dlg));
        QCOMPARE(box->itemAt(2)->widget(), passwordEdit(dlg));
        QCOMPARE(box->itemAt(3)->widget(), messageLabel(dlg));
        QCOMPARE(box->itemAt(4)->widget(), signInButton(dlg));
    }

    void emptyFieldsSendNothing_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("no email") << "" << "secret";
        QTest::newRow("no password") << "ann@corvanta.example" << "";
        QTest::newRow("neither") << "" << "";
    }

    void emptyFieldsSendNothing()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);

        LoginDialog dlg;
        signIn(dlg, email, password);
        // The empty-field message appears without any request, and the button stays usable for a
        // second try.
        QCOMPARE(messageLabel(dlg)->text(), QStringLiteral("Enter your email and password."));
        QVERIFY(signInButton(dlg)->isEnabled());
        QVERIFY(server->requests().isEmpty());
    }

    void failureKeepsDialogOpen_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("message");

        // Not JSON and served as HTML, so no detail can be read from it and the generic message
        // must appear.
        Response html = Response::json(502, "<html>Bad gateway</html>");
        html.headers = {{"Content-Type", "text/html"}};
        QTest::newRow("401 with detail") << Response::json(401, R"({"detail":"Wrong email or password"})")
                                         << "Wrong email or password";
        QTest::newRow("400 with detail") << Response::json(400, R"({"detail":"Use your work email"})") << "Use your work email";
        // Markup in the detail must show literally; the textFormat check below rules out rich-text
        // rendering.
        QTest::newRow("detail shown as text") << Response::json(403, R"({"detail":"<b>Locked</b> & closed"})")
                                              << "<b>Locked</b> & closed";
        QTest::newRow("200 empty object") << Response::json(200, "{}") << kCantReach;
        QTest::newRow("200 not JSON") << Response::json(200, "token=abc") << kCantReach;
        // A number in "token" is not accepted as a token; only a string counts.
        QTest::newRow("200 numeric token") << Response::json(200, R"({"token":12345})") << kCantReach;
        // An empty token string is a failure, and a detail in the same reply is still shown.
        QTest::newRow("200 empty token with detail") << Response::json(200, R"({"token":"","detail":"Account suspended"})")
                                                     << "Account suspended";
        QTest::newRow("502 without detail") << html << kCantReach;
        QTest::newRow("connection dropped") << Response::of(Response::DropBeforeReply) << kCantReach;
    }

    void failureKeepsDialogOpen()
    {
        QFETCH(Response, response);
        QFETCH(QString, message);

        server->setResponse("POST", kLogin, response);
        LoginDialog dlg;
        dlg.show();
        signIn(dlg, QStringLiteral("ann@corvanta.example"), QStringLiteral("secret"));

        // Qt itself sends a request again once when the connection closes unanswered.
        QVERIFY(server->count("POST", kLogin) >= 1);
        QCOMPARE(messageLabel(dlg)->text(), message);
        QCOMPARE(messageLabel(dlg)->textFormat(), Qt::PlainText);
        QVERIFY(signInButton(dlg)->isEnabled());
        QVERIFY(dlg.isVisible());
        QCOMPARE(emailEdit(dlg)->text(), QStringLiteral("ann@corvanta.example"));
        QCOMPARE(passwordEdit(dlg)->text(), QStringLiteral("secret"));
        QVERIFY(Session::token.isEmpty());
        // A failed attempt stores nothing in the keychain.
        QCOMPARE(TokenStore::read().status, TokenStore::Status::NotFound);
    }

    void unreachableService()
    {
        // An address where the connection fails at once, so the error path runs without the fake
        // server.
        qputenv("QUILLMARK_API", "http://127.0.0.1:1");
        LoginDialog dlg;
        signIn(dlg, QStringLiteral("ann@corvanta.example"), QStringLiteral("secret"));
        QCOMPARE(messageLabel(dlg)->text(), kCantReach);
        QVERIFY(signInButton(dlg)->isEnabled());
    }

    void successStoresTokenInKeychain()
    {
        server->setResponse("POST", kLogin, Response::json(200, R"({"token":"tok-42"})"));
        // A token the service stopped accepting, as when the main window asks
        // for a new sign-in: it must not go out with the credentials.
        Session::token = QStringLiteral("stale");
        // No answers are set up for any box; boxes.seen staying empty below shows that a
        // successful sign-in opens no message box.
        QmTest::MessageBoxAnswerer boxes({}, QMessageBox::Ok);
        LoginDialog dlg;
        dlg.show();
        // The email is expected trimmed of spaces and tabs, while the password goes out exactly as
        // typed, inner and outer spaces included.
        signIn(dlg, QStringLiteral("  ann@corvanta.example \t"), QStringLiteral(" pass word "));

        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(Session::token, QStringLiteral("tok-42"));
        const TokenStore::ReadResult stored = TokenStore::read();
        QCOMPARE(stored.status, TokenStore::Status::Ok);
        QCOMPARE(stored.token, QStringLiteral("tok-42"));
        QVERIFY(!legacySettings().contains(QStringLiteral("token")));
        QVERIFY(boxes.seen.isEmpty());

        const QList<FakeHttpServer::Request> reqs = server->requests();
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs.first().method, QByteArray("POST"));
        QCOMPARE(reqs.first().path, kLogin);
        QCOMPARE(reqs.first().header("Content-Type"), QByteArray("application/json"));
        // The stale token set above must not be sent as an Authorization header with the
        // credentials.
        QVERIFY(!reqs.first().hasHeader("Authorization"));
        const QJsonObject expected{{QStringLiteral("email"), QStringLiteral("ann@corvanta.example")},
                                   {QStringLiteral("password"), QStringLiteral(" pass word ")}};
        // Compared byte for byte with QJsonDocument's default indented output, so key order and
        // formatting both matter.
        QCOMPARE(reqs.first().body, QJsonDocument(expected).toJson());
    }

    void returnInPasswordFieldTriesOnce_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("requests");
        QTest::newRow("password field") << "passwordEdit" << 1;
        // Return in the email field must start nothing; only the password field is wired to sign
        // in.
        QTest::newRow("email field is not connected") << "emailEdit" << 0;
    }

    void returnInPasswordFieldTriesOnce()
    {
        QFETCH(QString, field);
        QFETCH(int, requests);

        server->setResponse("POST", kLogin, Response::json(401, R"({"detail":"Wrong email or password"})"));
        LoginDialog dlg;
        dlg.show();
        QTest::keyClicks(emailEdit(dlg), QStringLiteral("ann@corvanta.example"));
        QTest::keyClicks(passwordEdit(dlg), QStringLiteral("secret"));
        QTest::keyClick(dlg.findChild<QLineEdit *>(field), Qt::Key_Return);
        QCOMPARE(server->count("POST", kLogin), requests);
        QVERIFY(dlg.isVisible());
    }

    void closingRejects_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("close button") << false;
    }

    void closingRejects()
    {
        QFETCH(bool, escape);

        LoginDialog dlg;
        // A zero timer runs once exec() has started its loop, so the Escape or close reaches a
        // dialog that is already modal.
        QTimer::singleShot(0, &dlg, [&dlg, escape] {
            if (escape)
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else
                dlg.close();
        });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        QVERIFY(server->requests().isEmpty());
    }

    void escapeWhileWaitingAbandonsSignIn()
    {
        // The request stays open forever, so Escape arrives while the attempt is still waiting.
        server->setResponse("POST", kLogin, Response::of(Response::NeverAnswer));
        LoginDialog dlg;
        connect(server, &FakeHttpServer::requestReceived, &dlg, [&dlg] {
            // Deferred by a zero timer so the key press runs after the server's signal handler
            // returns, while the request is still unanswered.
            QTimer::singleShot(0, &dlg, [&dlg] { QTest::keyClick(&dlg, Qt::Key_Escape); });
        });
        QTimer::singleShot(0, &dlg, [&dlg] {
            signIn(dlg, QStringLiteral("ann@corvanta.example"), QStringLiteral("secret"));
        });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        // Exactly one request: abandoning the attempt must not send it again.
        QCOMPARE(server->count("POST", kLogin), 1);
        QVERIFY(Session::token.isEmpty());
        QCOMPARE(TokenStore::read().status, TokenStore::Status::NotFound);
    }

    // The start-up token: keychain first; a token left in the settings file by
    // an older version moves into the keychain and leaves the file.
    void restoreToken_data()
    {
        QTest::addColumn<QVariant>("legacy");  // invalid: no key
        QTest::addColumn<QString>("keychain"); // null: no entry
        QTest::addColumn<QString>("token");

        QTest::newRow("nothing stored") << QVariant() << QString() << QString();
        QTest::newRow("keychain only") << QVariant() << "k-1" << "k-1";
        QTest::newRow("settings only") << QVariant("old-1") << QString() << "old-1";
        // A single space counts as a token and is kept untrimmed.
        QTest::newRow("settings, a single space") << QVariant(" ") << QString() << " ";
        // An empty string counts as no token: nothing is written to the keychain, and the old key
        // still goes.
        QTest::newRow("settings, empty") << QVariant("") << QString() << QString();
        QTest::newRow("both: keychain wins") << QVariant("old-1") << "k-1" << "k-1";
    }

    void restoreToken()
    {
        QFETCH(QVariant, legacy);
        QFETCH(QString, keychain);
        QFETCH(QString, token);

        if (legacy.isValid())
            legacySettings().setValue(QStringLiteral("token"), legacy);
        if (!keychain.isNull())
            QCOMPARE(TokenStore::write(keychain), TokenStore::Status::Ok);

        QCOMPARE(Startup::restoreToken(), token);
        // The settings key is gone in every row, including the empty one.
        QVERIFY(!legacySettings().contains(QStringLiteral("token")));
        const TokenStore::ReadResult stored = TokenStore::read();
        // The keychain holds exactly the returned token; when none was returned it has no entry at
        // all.
        QCOMPARE(stored.status, token.isEmpty() ? TokenStore::Status::NotFound : TokenStore::Status::Ok);
        QCOMPARE(stored.token, token);
        // Once moved, the next start finds it in the keychain alone.
        QCOMPARE(Startup::restoreToken(), token);
    }

    void startUpSkipsSignInWithStoredToken()
    {
        QCOMPARE(TokenStore::write(QStringLiteral("k-9")), TokenStore::Status::Ok);
        QObject scope;
        bool dialogShown = false;
        // Only a guard: if a dialog does appear, the flag catches it and closing the dialog keeps
        // the test from hanging.
        whenModal<LoginDialog>(&scope, [&dialogShown](LoginDialog *dlg) {
            dialogShown = true;
            dlg->close();
        });
        QVERIFY(Startup::ensureSignedIn());
        QVERIFY(!dialogShown);
        QCOMPARE(Session::token, QStringLiteral("k-9"));
    }

    void startUpAsksAndQuitsWhenClosed()
    {
        QObject scope;
        QString seenTitle;
        whenModal<LoginDialog>(&scope, [&seenTitle](LoginDialog *dlg) {
            seenTitle = dlg->windowTitle();
            // Escape rejects the dialog, which ensureSignedIn() must report as false.
            QTest::keyClick(dlg, Qt::Key_Escape);
        });
        QVERIFY(!Startup::ensureSignedIn());
        QCOMPARE(seenTitle, QStringLiteral("Sign in - Quillmark Documents"));
        QVERIFY(Session::token.isEmpty());
    }

    void startUpSignsInThroughDialog()
    {
        server->setResponse("POST", kLogin, Response::json(200, R"({"token":"fresh"})"));
        QObject scope;
        // signIn() returns once the attempt is over; the 200 reply accepts the dialog and lets
        // ensureSignedIn() return true.
        whenModal<LoginDialog>(&scope, [](LoginDialog *dlg) {
            signIn(*dlg, QStringLiteral("ann@corvanta.example"), QStringLiteral("secret"));
        });
        QVERIFY(Startup::ensureSignedIn());
        QCOMPARE(Session::token, QStringLiteral("fresh"));
        QCOMPARE(TokenStore::read().token, QStringLiteral("fresh"));
    }
};

// Builds the application object the dialogs need, then runs every private slot in order, calling
// init() before and cleanup() after each test.
QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"
