// quillmark-server: the reference document service and its account commands.
#include "Crypto.h"
#include "Service.h"
#include "Store.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QStandardPaths>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

int fail(const QString &line)
{
    std::fprintf(stderr, "quillmark-server: %s\n", line.toLocal8Bit().constData());
    return 1;
}

std::string readLine(const char *prompt, bool tty)
{
    termios old{};
    if (tty) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fprintf(stderr, "\n");
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The password comes from standard input (one line), or from a prompt without
// echo on a terminal; never from the command line, where other users could read it.
std::optional<QByteArray> readPassword()
{
    const bool tty = isatty(STDIN_FILENO);
    const std::string first = readLine("Password: ", tty);
    if (tty && readLine("Repeat password: ", tty) != first) {
        fail(QStringLiteral("the passwords differ"));
        return std::nullopt;
    }
    const QByteArray pw = QByteArray::fromStdString(first);
    if (QString::fromUtf8(pw).size() < 8) {
        fail(QStringLiteral("the password needs at least 8 characters"));
        return std::nullopt;
    }
    return pw;
}

// Where the data lives: --database, else QUILLMARK_DATABASE, else the SQLite file in the data folder.
QString databaseUrl(const QCommandLineParser &p)
{
    if (p.isSet(QStringLiteral("database")))
        return p.value(QStringLiteral("database"));
    return qEnvironmentVariable("QUILLMARK_DATABASE");
}

std::unique_ptr<Store> openStore(const QCommandLineParser &p, const QString &dataDir)
{
    QString error;
    const auto config = Store::Config::parse(databaseUrl(p), dataDir, &error);
    if (!config) {
        fail(error);
        return nullptr;
    }
    auto store = std::make_unique<Store>(*config);
    if (!Crypto::init() || !store->open(&error)) {
        fail(QStringLiteral("cannot open the database: %1").arg(error));
        return nullptr;
    }
    return store;
}

int userCommand(const QStringList &args, const QCommandLineParser &p, const QString &dataDir)
{
    if (args.size() != 3 || (args[1] != QLatin1String("add") && args[1] != QLatin1String("passwd")))
        return fail(QStringLiteral("usage: quillmark-server user add EMAIL --name NAME | user passwd EMAIL"));
    const QString email = args[2].trimmed();
    if (!email.contains(QLatin1Char('@')))
        return fail(QStringLiteral("'%1' is not an email address").arg(email));
    const auto store = openStore(p, dataDir);
    if (!store)
        return 1;
    const auto existing = store->userByEmail(email);
    if (existing.failed())
        return fail(store->lastError());
    if (args[1] == QLatin1String("add")) {
        const QString name = p.value(QStringLiteral("name")).trimmed();
        if (name.isEmpty())
            return fail(QStringLiteral("give the person's name with --name"));
        if (existing)
            return fail(QStringLiteral("%1 already has an account (use: user passwd)").arg(email));
        const auto pw = readPassword();
        if (!pw)
            return 1;
        if (!store->addUser(email, name, Crypto::hashPassword(*pw)))
            return fail(store->lastError());
        say(QStringLiteral("Added %1 (%2)").arg(email.toLower(), name));
        return 0;
    }
    if (!existing)
        return fail(QStringLiteral("%1 has no account").arg(email));
    const auto pw = readPassword();
    if (!pw)
        return 1;
    if (store->setPasswordHash(email, Crypto::hashPassword(*pw)) != Store::Result::Ok)
        return fail(store->lastError());
    say(QStringLiteral("Changed the password of %1; every device signed in to it is signed out").arg(email.toLower()));
    return 0;
}

int driveCommand(const QStringList &args, const QCommandLineParser &p, const QString &dataDir)
{
    if (args.size() != 4 || args[1] != QLatin1String("add"))
        return fail(QStringLiteral("usage: quillmark-server drive add EMAIL FILE [--app APP]"));
    const auto store = openStore(p, dataDir);
    if (!store)
        return 1;
    const auto user = store->userByEmail(args[2]);
    if (user.failed())
        return fail(store->lastError());
    if (!user)
        return fail(QStringLiteral("%1 has no account").arg(args[2]));
    QFile f(args[3]);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(args[3], f.errorString()));
    if (f.size() > Service::kMaxFile)
        return fail(QStringLiteral("%1 is larger than %2 bytes").arg(args[3]).arg(Service::kMaxFile));
    const QString app = p.isSet(QStringLiteral("app")) ? p.value(QStringLiteral("app")) : QStringLiteral("documents");
    const QString name = QFileInfo(args[3]).fileName();
    const QString id = store->putFile(user->id, app, name, f.readAll(), QDateTime::currentSecsSinceEpoch(), false);
    if (id.isEmpty())
        return fail(store->lastError());
    say(QStringLiteral("Added %1 to the files of %2 (id %3)").arg(name, user->email, id));
    return 0;
}

int serve(const QCommandLineParser &p, const QString &dataDir)
{
    Service::Options opts;
    opts.dataDir = dataDir;
    if (p.isSet(QStringLiteral("client-version")))
        opts.clientVersion = p.value(QStringLiteral("client-version"));
    opts.secureCookies = p.isSet(QStringLiteral("secure-cookies"));
    opts.databaseUrl = databaseUrl(p);
    opts.behindProxy = p.isSet(QStringLiteral("behind-proxy"));
    const auto number = [&](const char *name, auto *target, qint64 min, qint64 max) {
        const QString key = QString::fromLatin1(name);
        if (!p.isSet(key))
            return true;
        bool valid = false;
        const qint64 v = p.value(key).toLongLong(&valid);
        if (!valid || v < min || v > max) {
            fail(QStringLiteral("--%1 needs a number from %2 to %3").arg(key).arg(min).arg(max));
            return false;
        }
        *target = static_cast<std::remove_pointer_t<decltype(target)>>(v);
        return true;
    };
    if (!number("max-body", &opts.maxBody, 1024, qint64(1) << 34)
        || !number("max-image", &opts.maxImage, 1024, qint64(1) << 34)
        || !number("idle-timeout", &opts.idleTimeoutSecs, 0, 86400)
        || !number("min-body-rate", &opts.minBodyRate, 0, qint64(1) << 30)
        || !number("max-connections-per-address", &opts.maxConnectionsPerAddress, 0, 100000)
        || !number("sign-in-failures", &opts.signInFailures, 0, 100000)
        || !number("sign-in-window", &opts.signInWindowSecs, 1, 86400 * 7)
        || !number("request-threads", &opts.requestThreads, 1, 256)
        || !number("hash-threads", &opts.hashThreads, 1, 256)
        || !number("work-threads", &opts.workThreads, 1, 256)
        || !number("work-queue", &opts.workQueue, 0, 100000)
        || !number("sign-in-successes", &opts.signInSuccesses, 0, 100000)
        || !number("sign-in-delay-cap", &opts.signInDelayCapMs, 0, 600000))
        return 1;
    if (p.isSet(QStringLiteral("work-timeout"))) {
        int secs = 0;
        if (!number("work-timeout", &secs, 1, 86400))
            return 1;
        opts.workTimeoutMs = secs * 1000;
    }

    if (p.isSet(QStringLiteral("head-timeout"))) {
        int secs = 0;
        if (!number("head-timeout", &secs, 1, 3600))
            return 1;
        opts.headTimeoutMs = secs * 1000;
    }

    bool ok = true;
    const uint port = p.isSet(QStringLiteral("port")) ? p.value(QStringLiteral("port")).toUInt(&ok) : 8765;
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port needs a number from 0 to 65535"));
    const QHostAddress host(p.isSet(QStringLiteral("host")) ? p.value(QStringLiteral("host")) : QStringLiteral("127.0.0.1"));
    if (host.isNull())
        return fail(QStringLiteral("--host needs an IP address"));

    if (!host.isLoopback())
        std::fprintf(stderr, "quillmark-server: listening beyond this machine without TLS; "
                             "put a reverse proxy in front (see the README)\n");

    auto *service = new Service(opts, qApp);
    QString error;
    if (!service->open(&error))
        return fail(QStringLiteral("cannot open the database: %1").arg(error));

    if (p.isSet(QStringLiteral("demo"))) {
        // A fresh random password on every start; it is shown here once and stored only as a hash.
        const QString email = QStringLiteral("demo@example.com");
        const QString password = Crypto::randomPassword();
        const QString hash = Crypto::hashPassword(password.toUtf8());
        Store &store = service->store();
        const auto existing = store.userByEmail(email);
        const bool done = !existing.failed()
            && (existing ? store.setPasswordHash(email, hash) == Store::Result::Ok
                         : store.addUser(email, QStringLiteral("Demo User"), hash));
        if (!done)
            return fail(QStringLiteral("cannot set up the demo account: %1").arg(store.lastError()));
        say(QStringLiteral("Demo account: %1  password: %2").arg(email, password));
    }

    const quint16 bound = service->listen(host, static_cast<quint16>(port));
    if (bound == 0)
        return fail(QStringLiteral("cannot listen on %1 port %2").arg(host.toString()).arg(port));
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(host.toString()) : host.toString();
    say(QStringLiteral("Listening on http://%1:%2 (data: %3)").arg(shown).arg(bound).arg(service->store().config().describe()));
    return qApp->exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Everything the service writes (database, logs of a crashed run) is its account's alone.
    umask(077);
    // Exports lay out text with Qt Gui; the service needs no display for that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmark-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QM_SERVER_VERSION));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Quillmark document service.\n\n"
        "  quillmark-server [--port N] [--host ADDR] [--data DIR | --database URL] [--demo]   run the service\n"
        "  quillmark-server user add EMAIL --name NAME   add an account (password on stdin)\n"
        "  quillmark-server user passwd EMAIL            set a new password (on stdin)\n"
        "  quillmark-server drive add EMAIL FILE [--app APP]   add a file to a user's store\n\n"
        "The database is --database URL, else the environment variable QUILLMARK_DATABASE, else\n"
        "quillmark.sqlite in the data folder. URLs: sqlite:///path/to/file.sqlite or\n"
        "postgresql://user[:password]@host[:port]/dbname (a socket: postgresql://user@/dbname?host=/run/postgresql);\n"
        "the password may also come from PGPASSWORD or ~/.pgpass."));
    p.addHelpOption();
    p.addVersionOption();
    p.addOptions({
        {QStringLiteral("port"), QStringLiteral("Port to listen on (default 8765, 0 for any free one)."), QStringLiteral("N")},
        {QStringLiteral("host"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("ADDR")},
        {QStringLiteral("data"), QStringLiteral("Data folder (default: the user's data location)."), QStringLiteral("DIR")},
        {QStringLiteral("database"), QStringLiteral("Database URL (default: QUILLMARK_DATABASE, else SQLite in the data folder)."), QStringLiteral("URL")},
        {QStringLiteral("max-body"), QStringLiteral("Largest request body in bytes, counted as it arrives, chunked or not (default 20971520)."), QStringLiteral("BYTES")},
        {QStringLiteral("max-image"), QStringLiteral("Largest uploaded picture in bytes (default 10485760)."), QStringLiteral("BYTES")},
        {QStringLiteral("idle-timeout"), QStringLiteral("Close a connection idle this many seconds (default 60, 0: never)."), QStringLiteral("S")},
        {QStringLiteral("head-timeout"), QStringLiteral("Seconds a request head may take to arrive; a body gets as long before --min-body-rate applies (default 10)."), QStringLiteral("S")},
        {QStringLiteral("min-body-rate"), QStringLiteral("Bytes per second a request body must average after that (default 1024)."), QStringLiteral("BYTES")},
        {QStringLiteral("max-connections-per-address"), QStringLiteral("Open connections allowed per client address (default 32, 0: no cap)."), QStringLiteral("N")},
        {QStringLiteral("sign-in-failures"), QStringLiteral("Failed sign-ins per address, and per account from one address, before 429; past as many from anywhere the account is only slowed (default 10, 0: no limit)."), QStringLiteral("N")},
        {QStringLiteral("sign-in-window"), QStringLiteral("Seconds over which failed sign-ins count (default 600)."), QStringLiteral("S")},
        {QStringLiteral("request-threads"), QStringLiteral("Threads for the requests' database and JSON work, each with its own database connection (default 4)."), QStringLiteral("N")},
        {QStringLiteral("hash-threads"), QStringLiteral("Threads for password checks (default 2)."), QStringLiteral("N")},
        {QStringLiteral("work-threads"), QStringLiteral("Threads for export and import (default 2)."), QStringLiteral("N")},
        {QStringLiteral("work-queue"), QStringLiteral("Exports and imports that may wait beyond the running ones before 503 (default 8); each account runs one at a time."), QStringLiteral("N")},
        {QStringLiteral("work-timeout"), QStringLiteral("Seconds an export or import may take before 503 (default 60)."), QStringLiteral("S")},
        {QStringLiteral("sign-in-successes"), QStringLiteral("Successful sign-ins per account within --sign-in-window (default 30, 0: no limit)."), QStringLiteral("N")},
        {QStringLiteral("sign-in-delay-cap"), QStringLiteral("Longest delay, in milliseconds, that failed sign-ins from anywhere put on an account's password checks (default 30000)."), QStringLiteral("MS")},
        {QStringLiteral("behind-proxy"), QStringLiteral("Trust X-Real-IP from a reverse proxy on this machine; its connections skip the per-address cap.")},
        {QStringLiteral("demo"), QStringLiteral("Create or reset the demo account with a new random password.")},
        {QStringLiteral("client-version"), QStringLiteral("Latest desktop client version to announce (default " QM_SERVER_VERSION ")."), QStringLiteral("V")},
        {QStringLiteral("secure-cookies"), QStringLiteral("Mark the export sign-in cookie Secure (behind an HTTPS proxy).")},
        {QStringLiteral("name"), QStringLiteral("Full name, for 'user add'."), QStringLiteral("NAME")},
        {QStringLiteral("app"), QStringLiteral("Application of the file, for 'drive add' (default documents)."), QStringLiteral("APP")},
    });
    p.process(app);

    const QString dataDir = p.isSet(QStringLiteral("data"))
        ? QDir(p.value(QStringLiteral("data"))).absolutePath()
        : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/quillmark-server");

    const QStringList args = p.positionalArguments();
    if (args.isEmpty())
        return serve(p, dataDir);
    if (args[0] == QLatin1String("user"))
        return userCommand(args, p, dataDir);
    if (args[0] == QLatin1String("drive"))
        return driveCommand(args, p, dataDir);
    return fail(QStringLiteral("unknown command '%1' (see --help)").arg(args[0]));
}
