/*
 * Checks sign-in when the token store reports no keychain: login still succeeds for the run, the
 * user is warned once, and the token never reaches the settings files. initTestCase sends
 * user-scope native QSettings into a temporary folder and confirms that TokenStore reads and
 * writes both report Unavailable, so the later tests depend on it running first. settingsHold
 * scans those files as raw bytes, so a token written under any key or file is caught. The last
 * test checks that a token already in settings is returned at startup and left in place.
 */
#include "FakeHttpServer.h"
#include "LoginHarness.h"
#include "Session.h"
#include "Startup.h"
#include "TokenStore.h"

#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Response = FakeHttpServer::Response;
using namespace LoginHarness;

// Runs with a session bus address that leads nowhere, so no keychain answers.
class TestSignInNoKeychain : public QObject
{
    Q_OBJECT

private:
    // Stands in for the user's settings location for the whole run; QTemporaryDir removes it when
    // the test object is destroyed.
    QTemporaryDir settingsDir;

    // True when any file under the settings folder holds needle.
    bool settingsHold(const QByteArray &needle) const
    {
        // Subdirectories is needed so that files nested below the root are scanned too.
        QDirIterator it(settingsDir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // A file that cannot be opened is skipped rather than failing the check, and the match
            // is on raw bytes, not on parsed keys.
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        // Must run before any QSettings object is built, because setPath only affects objects
        // created after it.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        // Both checks confirm that the keychain is really absent; with one present, the tests
        // below would pass for the wrong reason.
        QCOMPARE(TokenStore::read().status, TokenStore::Status::Unavailable);
        QCOMPARE(TokenStore::write(QStringLiteral("x")), TokenStore::Status::Unavailable);
    }

    void signInWorksForThisRunAndSaysSoOnce()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        qputenv("QUILLMARK_API", server.baseUrl().toUtf8());
        server.setResponse("POST", QStringLiteral("/api/auth/native-login"), Response::json(200, R"({"token":"tok-77"})"));
        // Answers each box with Ok so that the sign-in flow never blocks on a warning.
        QmTest::MessageBoxAnswerer boxes({}, QMessageBox::Ok);

        // The second dialog stands for the main window asking again later.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Clearing the token makes each dialog sign in afresh instead of reusing the first
            // result.
            Session::token.clear();
            LoginDialog dlg;
            dlg.show();
            signIn(dlg, QStringLiteral("ann@corvanta.example"), QStringLiteral("secret"));
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QCOMPARE(Session::token, QStringLiteral("tok-77"));
        }
        // Two successful sign-ins but a single box: the no-keychain warning is shown once per run.
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Quillmark Documents"));
        QVERIFY(boxes.seen.first().text.contains(QStringLiteral("sign in again")));
        // The warning must not echo the token itself.
        QVERIFY(!boxes.seen.first().text.contains(QStringLiteral("tok-77")));

        // Checks the named key first, then every byte on disk, since the token could land under
        // some other key.
        QVERIFY(!QSettings(QStringLiteral("Quillmark"), QStringLiteral("Documents")).contains(QStringLiteral("token")));
        QVERIFY(!settingsHold("tok-77"));
    }

    void oldSettingsTokenStaysUntilKeychainReturns()
    {
        // Simulates a token left in settings before a keychain was expected.
        QSettings(QStringLiteral("Quillmark"), QStringLiteral("Documents")).setValue(QStringLiteral("token"), QStringLiteral("old-5"));
        QCOMPARE(Startup::restoreToken(), QStringLiteral("old-5"));
        // restoreToken returns the old value without deleting it from settings.
        QCOMPARE(QSettings(QStringLiteral("Quillmark"), QStringLiteral("Documents")).value(QStringLiteral("token")).toString(),
                 QStringLiteral("old-5"));
    }
};

QTEST_MAIN(TestSignInNoKeychain)
#include "tst_signin_nokeychain.moc"
