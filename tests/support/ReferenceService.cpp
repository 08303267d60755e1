/*
 * Runs the service binary as a child process, with a temporary data folder that lives as long as
 * the object. Short runs of the same binary, through runCommand, add accounts, set passwords and
 * add files. Each gets the same store arguments, so it acts on the data the long-running instance
 * uses. start() creates the default account once, launches the service on port 0 and reads its
 * output for the port it bound. stop, kill, pause and resume act on that process. reap() keeps its
 * last output and forgets it, so start() can run again on the same data.
 */
#include "ReferenceService.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtDebug>

#include <csignal>
#include <sys/types.h>

// The folder is made here and removed only on destruction, so each restart reopens the same data.
ReferenceService::ReferenceService(QObject *parent)
    : QObject(parent)
    , dir(std::make_unique<QTemporaryDir>())
{
}

ReferenceService::~ReferenceService()
{
    // stop() returns at once when nothing runs, so destroying an instance that never started only
    // removes the folder.
    stop();
}

QString ReferenceService::binary()
{
    // QM_BINARY_DIR must expand to a string literal, since it is pasted onto the relative path at
    // compile time.
    return QStringLiteral(QM_BINARY_DIR "/server/quillmark-server");
}

QString ReferenceService::dataDir() const
{
    return dir->path() + QStringLiteral("/data");
}

bool ReferenceService::runCommand(const QStringList &args, const QByteArray &stdinData)
{
    // Runs the binary once with args followed by the store arguments. It succeeds only on a normal
    // exit with code 0 within a minute.
    QProcess p;
    // Both streams go to one channel, so the failure warning shows everything the command printed.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(binary(), args + storeArgs());
    if (!p.waitForStarted(10000)) {
        qWarning() << "ReferenceService: cannot start" << binary() << p.errorString();
        return false;
    }
    p.write(stdinData);
    // Closing stdin lets a command that reads until end of input go on, instead of waiting out the
    // 60 s limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "ReferenceService:" << args << "failed:" << p.readAll();
        return false;
    }
    return true;
}

bool ReferenceService::addUser(const QString &email, const QString &name, const QString &password)
{
    // The password goes on standard input, ended by a newline, rather than on the command line.
    return runCommand({QStringLiteral("user"), QStringLiteral("add"), email, QStringLiteral("--name"), name},
                      password.toUtf8() + '\n');
}

QStringList ReferenceService::storeArgs() const
{
    QStringList args{QStringLiteral("--data"), dataDir()};
    // --data is always passed; --database is added only after useDatabase() gave a URL.
    if (!database.isEmpty())
        args << QStringLiteral("--database") << database;
    return args;
}

void ReferenceService::useDatabase(const QString &url, bool accountExists)
{
    // Takes effect at the next start() or command; with accountExists true, start() skips creating
    // the account.
    database = url;
    userAdded = accountExists;
}

bool ReferenceService::setPassword(const QString &userEmail, const QString &newPassword)
{
    return runCommand({QStringLiteral("user"), QStringLiteral("passwd"), userEmail}, newPassword.toUtf8() + '\n');
}

bool ReferenceService::addDriveFile(const QString &localPath)
{
    return addDriveFile(email(), localPath);
}

bool ReferenceService::addDriveFile(const QString &userEmail, const QString &localPath)
{
    return runCommand({QStringLiteral("drive"), QStringLiteral("add"), userEmail, localPath}, QByteArray());
}

bool ReferenceService::start()
{
    // Without a valid temporary folder there is no data folder to give the service.
    if (!dir->isValid())
        return false;
    // Calling start() again while a process exists changes nothing.
    if (proc)
        return true;
    // The account is created at most once per object, so a start() after stop() reuses it.
    if (!userAdded) {
        if (!addUser(email(), name(), password()))
            return false;
        userAdded = true;
    }
    proc = new QProcess(this);
    proc->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the service run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    proc->setProcessEnvironment(env);
    connect(proc, &QProcess::readyRead, this, [this] { output += proc->readAll(); });
    // Only output from this run is searched, so a "Listening on" line left by an earlier run
    // cannot give a stale port.
    const qsizetype startedAt = output.size();
    // Port 0 lets the system choose a free port; the service reports the real one in its output.
    proc->start(binary(), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + storeArgs() + serviceArgs);
    if (!proc->waitForStarted(10000)) {
        qWarning() << "ReferenceService: cannot start" << binary() << proc->errorString();
        delete proc;
        proc = nullptr;
        return false;
    }
    // The service prints "Listening on http://127.0.0.1:PORT" once it accepts connections.
    static const QRegularExpression listening(QStringLiteral("Listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        const auto m = listening.match(QString::fromUtf8(output.mid(startedAt)));
        if (m.hasMatch()) {
            port = static_cast<quint16>(m.captured(1).toUInt());
            return true;
        }
        // A service that exited early will never print the line, so waiting stops.
        if (proc->state() == QProcess::NotRunning)
            break;
        // Whatever arrives during the wait is added to the log before the next match attempt.
        proc->waitForReadyRead(200);
        output += proc->readAll();
    }
    qWarning() << "ReferenceService: the service did not start:" << output;
    // kill() also reaps, leaving proc null so a later start() can try again.
    kill();
    return false;
}

void ReferenceService::stop()
{
    if (!proc)
        return;
    resume(); // a stopped process would not see the SIGTERM
    proc->terminate();
    // Ten seconds of grace after SIGTERM, then SIGKILL.
    if (!proc->waitForFinished(10000))
        proc->kill();
    reap();
}

void ReferenceService::kill()
{
    if (!proc)
        return;
    proc->kill();
    reap();
}

bool ReferenceService::pause()
{
    // True only when a process exists and the signal was delivered.
    return proc && ::kill(pid_t(proc->processId()), SIGSTOP) == 0;
}

bool ReferenceService::resume()
{
    return proc && ::kill(pid_t(proc->processId()), SIGCONT) == 0;
}

void ReferenceService::reap()
{
    // Resets port to 0, so baseUrl() reads port 0 until the next start().
    proc->waitForFinished(10000);
    output += proc->readAll();
    delete proc;
    proc = nullptr;
    port = 0;
}

bool ReferenceService::isRunning() const
{
    // QProcess reports a SIGSTOP-paused process as Running until it exits.
    return proc && proc->state() == QProcess::Running;
}

QString ReferenceService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

QString ReferenceService::signIn()
{
    return signIn(email(), password());
}

QString ReferenceService::signIn(const QString &userEmail, const QString &userPassword)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(baseUrl() + QStringLiteral("/api/auth/native-login")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("email"), userEmail},
                                                      {QStringLiteral("password"), userPassword}})
                                .toJson(QJsonDocument::Compact);
    QNetworkReply *reply = nam.post(req, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop ends on the reply or after 30 s, whichever comes first.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // A timed-out reply gives an empty token; so does a body that is not JSON or has no string
    // "token".
    const QString token = reply->isFinished()
        ? QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("token")).toString()
        : QString();
    reply->deleteLater();
    return token;
}
