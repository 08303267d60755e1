#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <memory>

#include "Store.h"
#include "ThreadStores.h"

#include <QMutex>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QTcpServer;
template<typename T> class QFuture;

// The reference document service: HTTP routes over a Store. The event loop
// thread (the one that creates it) only moves bytes: it reads a request, hands
// it to a request thread (route() and the handlers, each thread with its own
// database connection) and writes the answer when it comes back. Slow work
// runs on two more pools, one for password hashing and one for export and
// import, so neither kind can starve the other; their last steps run on the
// event loop thread with its own connection. The process keeps no state
// between requests: several processes on one database serve the same users.
//
// A new route: a handler `Reply name(qint64 user, const Request &r)` (or one
// that returns Outcome to answer later), and one line in route(). A streaming
// route returns an Outcome whose `stream` takes the responder over.
class Service : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString dataDir;
        QString clientVersion = QStringLiteral(QM_SERVER_VERSION); // answered by the update query
        bool secureCookies = false; // set when a TLS reverse proxy fronts the service
        QString databaseUrl;        // empty: the SQLite file in dataDir (see Store::Config)
        // Limits for when no reverse proxy stands in front.
        qint64 maxBody = 20 * 1024 * 1024; // bytes, counted as they arrive (413 beyond)
        qint64 maxImage = 10 * 1024 * 1024; // bytes of one uploaded picture (413 beyond)
        int idleTimeoutSecs = 60;          // an idle connection is closed after this
        int headTimeoutMs = 10 * 1000;     // a request head must arrive within this; a body gets as long
        qint64 minBodyRate = 1024;         // bytes per second a body keeps up on average after that
        int maxConnectionsPerAddress = 32; // 0: no cap
        // Trust X-Real-IP from loopback peers (a reverse proxy on this machine);
        // those peers are then also exempt from the per-address cap.
        bool behindProxy = false;
        // Failed sign-ins within signInWindowSecs, per address and per account
        // from one address, before 429. The account as a whole is only slowed:
        // past that many failures from anywhere, each check waits a delay that
        // doubles per failure, up to signInDelayCapMs.
        int signInFailures = 10;
        int signInWindowSecs = 10 * 60;
        int signInSuccesses = 30;        // successful sign-ins per account within the window
        int signInDelayCapMs = 30 * 1000;
        int hashesPerAddress = 2;        // password checks in flight per client address
        int requestThreads = 4; // run the requests' database and JSON work, each with its own connection
        int hashThreads = 2;
        int workThreads = 2;
        // Exports and imports: one at a time per account, at most workQueue
        // waiting beyond the running ones (503 when full), and each answered
        // with 503 once it runs longer than workTimeoutMs.
        int workQueue = 8;
        int workTimeoutMs = 60 * 1000;
    };

    // One answer to one request. Built only through the helpers below so that
    // the code that talks to Qt HttpServer stays in one place.
    struct Reply
    {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;

        static Reply json(int status, const QJsonObject &o);
        static Reply error(int status, const QString &detail);
        static Reply html(int status, const QString &page);
        static Reply redirect(const QString &location);
        static Reply file(const QByteArray &contentType, const QByteArray &data, const QString &fileName);
    };

    static constexpr qint64 kSnapshotEvery = 5 * 60;
    static constexpr qint64 kExportCookieLifetime = 10 * 60;
    static constexpr qint64 kTokenLifetime = 30 * 24 * 3600; // renewed on use
    static constexpr qint64 kTrashLifetime = 30 * 24 * 3600;  // deleted documents are purged after this
    static constexpr int kMaxTitle = 500;
    static constexpr int kMaxMeta = 2000;
    static constexpr int kMaxFile = 20 * 1024 * 1024;
    static constexpr int kMaxTokens = 20;          // bearer tokens per account; the oldest go first
    static constexpr int kSignInDelayStepMs = 1000; // the account's first delay past the limit

    explicit Service(const Options &options, QObject *parent = nullptr);
    ~Service() override;

    // Opens (and if needed creates or upgrades) the store.
    bool open(QString *error);
    // Listens on address:port (port 0 picks a free one). Returns the port, 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port);
    quint16 port() const;

    // Seconds since the epoch; tests replace it to move time.
    void setClock(std::function<qint64()> clock);
    qint64 now() const;
    // One line per request. Default: standard output.
    void setLogger(std::function<void(const QString &)> logger);

    // The store of the service's own thread (the request threads have their own).
    Store &store() { return db.main(); }

    // Called at the start of every background job with its name ("hash",
    // "export", "import"), on the worker thread; tests make jobs throw with it.
    void setJobHook(std::function<void(const char *)> hook);

private:
    struct Request
    {
        QByteArray method;
        QString path;       // as sent, without the query; what the log shows
        QStringList segs;   // decoded path segments
        QUrlQuery query;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        QString client; // the client's address
        QByteArray header(const QByteArray &name) const { return headers.value(name); }
    };
    struct Pending;
    struct Outcome;

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    // Runs on a request thread: routing, authorisation, the handlers.
    Outcome route(const Request &r);
    // Back on the event loop thread: writes the outcome's answer (now or when it is ready).
    void deliver(const std::shared_ptr<Pending> &pending, const Outcome &out);
    void finish(const std::shared_ptr<Pending> &pending, const Reply &reply);

    Store::Read<qint64> bearerUser(const Request &r);
    Store::Read<qint64> cookieUser(const Request &r);
    // The password check shared by both sign-ins: reserves the attempt against
    // the limits, waits the account's delay, hashes on the hash pool and then
    // answers with accepted(user id) or refused().
    Outcome checkPassword(const QString &email, const QByteArray &password, const Request &r,
                          std::function<Reply(qint64)> accepted, std::function<Reply()> refused);

    Outcome signIn(const Request &r);
    Reply signOut(const Request &r);
    Reply me(qint64 user);
    Reply listDocuments(qint64 user, const Request &r);
    Reply createDocument(qint64 user, const Request &r);
    Reply getDocument(qint64 user, const QString &id, const Request &r);
    Reply updateDocument(qint64 user, const QString &id, const Request &r);
    // In Patch.cpp: PATCH of a document's blocks, and gzip-compressed bodies
    // (decoded in place; the answer when the body is refused).
    Reply patchDocument(qint64 user, const QString &id, const Request &r);
    std::optional<Reply> decodeBody(Request &r) const;
    Reply deleteDocument(qint64 user, const QString &id, const Request &r);
    Reply listTrash(qint64 user, const Request &r);
    Reply restoreFromTrash(qint64 user, const QString &id);
    Reply purgeFromTrash(qint64 user, const QString &id);
    Reply versions(qint64 user, const QString &id);
    Reply restore(qint64 user, const QString &id, const Request &r);
    Reply getMeta(qint64 user, const QString &id);
    Reply setMeta(qint64 user, const QString &id, const Request &r);
    // Export and import jobs: admitWork is the refusal when the account has a
    // job already or the queue is full; workOutcome answers the job's reply,
    // or 503 with tooLong at its deadline, and frees the account's slot when
    // the job has really ended.
    std::optional<Reply> admitWork(qint64 user, const char *kind);
    Outcome workOutcome(qint64 user, QFuture<Reply> job, const QString &tooLong);
    QDeadlineTimer workDeadline() const;
    Outcome exportDocument(qint64 user, const QString &id, const Request &r);
    Outcome exportEntry(const Request &r, const QString &id);
    Reply signInPage(const Request &r);
    Outcome signInForm(const Request &r);
    Reply driveFiles(qint64 user, const Request &r);
    Outcome driveImport(qint64 user, const Request &r);
    Outcome driveSave(qint64 user, const Request &r);
    // In Pictures.cpp: a picture uploaded for a document of the account, and
    // a picture served to its account (bearer token or export cookie).
    Reply uploadImage(qint64 user, const QString &docId, const Request &r);
    Reply imageEntry(const Request &r, const QString &id);
    Reply updates(const Request &r);
    Reply downloadAddress(const QString &app);
    Reply downloadPage(const QString &app);
    Reply accountPage();

    Options opts;
    ThreadStores db;
    QThreadPool requestPool;
    QThreadPool hashPool;
    QThreadPool workPool;
    std::function<void(const char *)> jobHook;
    // Shared by the request threads, under limitsLock.
    QMutex limitsLock;
    QHash<QString, int> hashing; // password checks in flight (or waiting their delay) per client address
    QHash<qint64, QByteArray> working; // the kind of export or import job each account has running
    void releaseHashSlot(const QString &client);
    QHttpServer *http;
    QTcpServer *tcp = nullptr;
    std::function<qint64()> clock;
    std::function<void(const QString &)> logger;
};
