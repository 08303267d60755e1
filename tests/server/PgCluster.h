/*
 * Manages a throwaway PostgreSQL server for tests. start makes a folder under /tmp, takes a free
 * loopback port, runs initdb and then "pg_ctl start" with the server's socket in that folder.
 * newDatabase and dropConnections open short-lived QPSQL admin connections through that socket, so
 * they need a successful start first. Under root, the folder is first handed to the postgres
 * account, and every server command then runs as that account through runuser. stop runs from the
 * destructor and does nothing unless start succeeded.
 */
#pragma once
// A private PostgreSQL cluster for one test program: initdb into a temporary
// folder, a server on a free loopback port with its socket in that folder, and
// a fresh database per test. PostgreSQL refuses to run as root, so under root
// the cluster runs as the "postgres" account that Debian's package creates.
// Never touches a system-wide cluster.

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtDebug>

#include <memory>
#include <unistd.h>

class PgCluster
{
public:
    ~PgCluster() { stop(); }

    // The folder with initdb and pg_ctl, or empty when PostgreSQL is not installed.
    static QString binDir()
    {
        // An initdb on PATH wins. Otherwise the newest numbered folder under /usr/lib/postgresql
        // that holds one is used. The folders are sorted by number, so 10 comes before 9, where
        // sorting by name would put it after.
        if (const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb")); !initdb.isEmpty())
            return QFileInfo(initdb).absolutePath();
        const QDir lib(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
        for (const QString &v : versions) {
            if (QFileInfo::exists(lib.filePath(v + QStringLiteral("/bin/initdb"))))
                return lib.filePath(v + QStringLiteral("/bin"));
        }
        return QString();
    }

    // Why the cluster cannot run here, or empty when it can.
    static QString unavailable()
    {
        // Checks the server binaries first, then Qt's driver. The text explains why a test skips.
        if (binDir().isEmpty())
            return QStringLiteral("PostgreSQL is not installed (initdb not found; scripts/install-deps.sh installs it)");
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return QStringLiteral("Qt's QPSQL driver is not installed (libqt6sql6-psql)");
        return QString();
    }

    bool start()
    {
        // A second start on a running cluster succeeds without making a new folder.
        if (running)
            return true;
        // The server's socket lives in this folder, so its path is also the host name that clients
        // use.
        dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qmpg-XXXXXX"));
        if (!dir->isValid())
            return false;
        {
            // The probe closes at the end of this block, before the server binds the same port.
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                return false;
            pgPort = probe.serverPort();
        }
        // chown runs as root itself, not as postgres, since only root can hand the folder over.
        if (geteuid() == 0 && !run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), dir->path()}, false))
            return false;
        const QString data = dir->path() + QStringLiteral("/data");
        // Trust authentication means no password is needed, the cluster uses UTF8 with the C
        // locale, and --no-sync skips flushing the new files to disk.
        if (!run(binDir() + QStringLiteral("/initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-A"),
                  QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                  QStringLiteral("--no-sync")}))
            return false;
        const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                               "-c max_connections=200 -c shared_buffers=32MB")
                                    .arg(dir->path())
                                    .arg(pgPort);
        if (!run(binDir() + QStringLiteral("/pg_ctl"),
                 {QStringLiteral("-D"), data, QStringLiteral("-l"), dir->path() + QStringLiteral("/log"),
                  QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                  QStringLiteral("start")}))
            return false;
        // running is set only after every step has succeeded, so after a failed start, stop does
        // nothing.
        running = true;
        return true;
    }

    void stop()
    {
        if (!running)
            return;
        // Immediate mode stops without a checkpoint. A failure is ignored, and the cluster counts
        // as stopped either way.
        run(binDir() + QStringLiteral("/pg_ctl"),
            {QStringLiteral("-D"), dir->path() + QStringLiteral("/data"), QStringLiteral("-m"), QStringLiteral("immediate"),
             QStringLiteral("-w"), QStringLiteral("stop")});
        running = false;
    }

    // A new empty database; its URL over the socket or over TCP.
    QString newDatabase(bool overTcp = false)
    {
        // Names run t1, t2 and so on for this object, and are never reused.
        const QString name = QStringLiteral("t%1").arg(++databases);
        {
            QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg_admin"));
            // A folder path as the host name makes the driver connect through the Unix socket in
            // that folder.
            admin.setHostName(dir->path());
            admin.setPort(pgPort);
            admin.setUserName(QStringLiteral("postgres"));
            admin.setDatabaseName(QStringLiteral("postgres"));
            if (!admin.open()) {
                qWarning() << "PgCluster:" << admin.lastError().text();
                return QString();
            }
            QSqlQuery q(admin);
            if (!q.exec(QStringLiteral("CREATE DATABASE %1").arg(name))) {
                qWarning() << "PgCluster:" << q.lastError().text();
                return QString();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("pg_admin"));
        if (overTcp)
            return QStringLiteral("postgresql://postgres@127.0.0.1:%1/%2").arg(pgPort).arg(name);
        return QStringLiteral("postgresql://postgres@/%1?host=%2&port=%3").arg(name, dir->path()).arg(pgPort);
    }

    // Ends every client connection to the database, as a server restart does.
    bool dropConnections(const QString &url)
    {
        // Both URL forms put the database name in the path, so "/t3" gives "t3".
        const QString name = QUrl(url).path().mid(1);
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg_drop"));
        admin.setHostName(dir->path());
        admin.setPort(pgPort);
        admin.setUserName(QStringLiteral("postgres"));
        admin.setDatabaseName(QStringLiteral("postgres"));
        bool ok = admin.open();
        if (ok) {
            QSqlQuery q(admin);
            // Ends each backend connected to that database. The admin connection is to "postgres",
            // so it is not among them.
            ok = q.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'").arg(name));
        }
        // The handle is released before the connection is removed, so Qt no longer sees the
        // connection in use.
        admin = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("pg_drop"));
        return ok;
    }

    // Empty before the first start.
    QString socketDir() const { return dir ? dir->path() : QString(); }
    quint16 port() const { return pgPort; }

private:
    // Under root the program runs as postgres through runuser, unless asPostgres is false. The
    // call fails on a 120 s timeout, a crash or a nonzero exit, and logs the merged output.
    bool run(const QString &program, const QStringList &args, bool asPostgres = true)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (asPostgres && geteuid() == 0)
            p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args);
        else
            p.start(program, args);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning() << "PgCluster:" << program << args << "failed:" << p.readAll();
            return false;
        }
        return true;
    }

    // Created anew by each start that gets past the running check. Removing it deletes the data
    // folder and the socket.
    std::unique_ptr<QTemporaryDir> dir;
    quint16 pgPort = 0;
    bool running = false;
    // Counter behind the t1, t2 and later database names.
    int databases = 0;
};
