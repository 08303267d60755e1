#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

// The real quillmark-server binary, started for one test on a free loopback
// port with a temporary data folder and one account (ada@example.com). The
// data folder lives as long as this object, so stop()/kill() and start() again
// reopen the same data.
class ReferenceService : public QObject
{
    Q_OBJECT
public:
    explicit ReferenceService(QObject *parent = nullptr);
    ~ReferenceService() override;

    // Creates the account on first use, then starts the service and waits until
    // it listens. False (with a warning naming the cause) if anything fails.
    bool start();
    // Keeps the data in this database (a --database URL) instead of the data
    // folder; set before start(). With accountExists, another instance on the
    // same database already created the account.
    void useDatabase(const QString &url, bool accountExists);
    // More options for the service, e.g. limits; set before start().
    void setServiceArgs(const QStringList &args) { serviceArgs = args; }
    void stop();  // SIGTERM and wait
    void kill();  // SIGKILL and wait: what a crash or power cut leaves behind
    // SIGSTOP and SIGCONT: a service that hangs (connections are still
    // accepted by the system, nothing is answered) and comes back.
    bool pause();
    bool resume();
    bool isRunning() const;

    QString baseUrl() const; // "http://127.0.0.1:PORT", no trailing slash
    QString email() const { return QStringLiteral("ada@example.com"); }
    QString name() const { return QStringLiteral("Ada Lovelace"); }
    QString password() const { return QStringLiteral("correct horse battery staple"); }
    QString dataDir() const;

    // POST /api/auth/native-login with the account above; empty on failure.
    QString signIn();
    QString signIn(const QString &email, const QString &password);
    // Adds another account with the given password (the service may be running).
    bool addUser(const QString &email, const QString &name, const QString &password);
    // Adds a file to the account's cloud file store (quillmark-server drive add).
    bool addDriveFile(const QString &localPath);
    bool addDriveFile(const QString &email, const QString &localPath);
    // quillmark-server user passwd.
    bool setPassword(const QString &email, const QString &password);

    // Everything the service wrote to standard output and error so far.
    QByteArray log() const { return output; }
    static QString binary();

private:
    bool runCommand(const QStringList &args, const QByteArray &stdinData);
    QStringList storeArgs() const;
    // Waits for the signalled process, keeps its last output and forgets it.
    void reap();

    std::unique_ptr<QTemporaryDir> dir;
    QProcess *proc = nullptr;
    quint16 port = 0;
    bool userAdded = false;
    QString database;
    QStringList serviceArgs;
    QByteArray output;
};
