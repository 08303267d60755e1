/*
 * An end-to-end test that signing out restarts the real client binary, and that the new instance
 * opens at its sign-in window. initTestCase skips when the X tools are missing, starts a private
 * Xvfb server on a free display, and shares one temporary settings folder with the child. It also
 * points DISPLAY, the Qt platform and the API base, through the environment, at that display and
 * at a FakeHttpServer. The test finds the sign-in window by title with xwininfo and reads its
 * process id with xprop. After checking that the process is the client binary, it terminates it;
 * cleanupTestCase stops any client still recorded, and the X server.
 */
#include "FakeHttpServer.h"
#include "ProfileMenu.h"
#include "Session.h"
#include "TokenStore.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

// Signing out restarts the real client, which must come up at the sign-in
// dialog. The new instance runs on its own X display (Xvfb), so its windows can
// be listed from outside.
class TstSignOut : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void restartsAtTheSignInDialog();

private:
    QString windowNamed(const QString &title) const;
    qint64 pidOfWindow(const QString &id) const;

    // Used both as the QSettings user path of this process and as XDG_CONFIG_HOME for the child,
    // so both read the same settings.
    QTemporaryDir home;
    QProcess xvfb;
    QString display;
    FakeHttpServer server;
    // Zero means there is no client to stop. It is set only after the process has been checked to
    // be the client binary.
    qint64 clientPid = 0;
};

void TstSignOut::initTestCase()
{
    for (const char *tool : {"Xvfb", "xwininfo", "xprop"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
    // A missing client binary is a failure, while missing X tools only skip the test.
    QVERIFY(QFile::exists(QStringLiteral(QM_BINARY_DIR "/quillmark-documents")));
    QVERIFY(home.isValid());
    QVERIFY(server.listen());

    // Xvfb picks a free display and writes its number to standard output.
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                        QStringLiteral("1024x768x24")});
    QVERIFY(xvfb.waitForStarted(10000));
    // Waits for a complete line, so a partial number is never read.
    while (!xvfb.canReadLine())
        QVERIFY2(xvfb.waitForReadyRead(15000), "Xvfb did not report a display");
    // A display number of 5, for example, gives ":5".
    display = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine().trimmed());

    // Settings of this process and of the new instance share one folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    // The child started by signOut inherits these variables, so it uses the shared settings, the
    // private display and the fake service.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("DISPLAY", display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QUILLMARK_API", server.baseUrl().toUtf8());
}

void TstSignOut::cleanupTestCase()
{
    // Only a client that is still recorded, for example after a failed check, is signalled here.
    if (clientPid > 0)
        ::kill(pid_t(clientPid), SIGTERM);
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(10000);
    }
}

// Returns the hex id of the first top-level window with exactly this title. It returns an empty
// string on timeout or when no line matches.
QString TstSignOut::windowNamed(const QString &title) const
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), display, QStringLiteral("-root"),
                                         QStringLiteral("-tree")});
    if (!p.waitForFinished(10000))
        return QString();
    // Lines read: 0x1a00007 "Title": ("class" "Class")  380x180+0+0  +0+0
    const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"%1\"")
                                      .arg(QRegularExpression::escape(title)),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(p.readAllStandardOutput())).captured(1);
}

// Returns 0 if xprop times out or gives no number. The caller treats anything that is not positive
// as failure.
qint64 TstSignOut::pidOfWindow(const QString &id) const
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-display"), display, QStringLiteral("-id"), id,
                                      QStringLiteral("_NET_WM_PID")});
    if (!p.waitForFinished(10000))
        return 0;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // The output has the form "_NET_WM_PID(CARDINAL) = 1234". The text after '=' is trimmed and
    // parsed, and toLongLong yields 0 when that fails.
    return out.section(QLatin1Char('='), 1).trimmed().toLongLong();
}

void TstSignOut::restartsAtTheSignInDialog()
{
    if (TokenStore::write(QStringLiteral("tok-real")) != TokenStore::Status::Ok)
        QSKIP("no keychain here; run inside scripts/with-keyring.sh");
    Session::token = QStringLiteral("tok-real");
    QSettings(QStringLiteral("Quillmark"), QStringLiteral("Documents"))
        .setValue(QStringLiteral("accent"), QStringLiteral("#0F8F8F"));

    // There is no parent window, and the real client is given as the program to restart.
    QVERIFY(ProfileMenu::signOut(nullptr, QStringLiteral(QM_BINARY_DIR "/quillmark-documents")));
    QCOMPARE(TokenStore::read().status, TokenStore::Status::NotFound);

    QString dialog;
    // Polls for up to 30 s. The assignment keeps the id of the last lookup for use below.
    QTRY_VERIFY_WITH_TIMEOUT(!(dialog = windowNamed(QStringLiteral("Sign in - Quillmark Documents"))).isEmpty(),
                             30000);
    const qint64 pid = pidOfWindow(dialog);
    QVERIFY(pid > 0);
    // Only ever signal the instance this test started.
    QVERIFY(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().endsWith(
        QLatin1String("/quillmark-documents")));
    clientPid = pid;
    // Signing out revoked the token once; the new instance, signed out, asked
    // the service for nothing.
    const QString logout = QStringLiteral("/api/auth/logout");
    QCOMPARE(server.count("POST", logout), 1);
    QCOMPARE(server.requests("POST", logout).first().header("Authorization"), QByteArray("Bearer tok-real"));
    // One request in total means the restarted, signed-out instance sent nothing of its own.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(QSettings(QStringLiteral("Quillmark"), QStringLiteral("Documents")).value(QStringLiteral("accent")),
             QVariant(QStringLiteral("#0F8F8F")));

    // kill returns 0 on success. Clearing clientPid afterwards keeps cleanupTestCase from sending
    // a second signal.
    QCOMPARE(::kill(pid_t(clientPid), SIGTERM), 0);
    clientPid = 0;
}

QTEST_MAIN(TstSignOut)
#include "tst_signout.moc"
