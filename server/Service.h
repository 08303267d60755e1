#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <memory>

#include "Store.h"

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QTcpServer;
template<typename T> class QFuture;

// The reference document service: HTTP routes over a Store. Lives on one
// thread (the one that creates it); slow work (password hashing, export,
// import) runs on the global thread pool and comes back to this thread before
// it touches the store or answers.
class Service : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString dataDir;
        QString clientVersion = QStringLiteral("0.3.7"); // answered by the update query
        bool secureCookies = false; // set when a TLS reverse proxy fronts the service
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
    static constexpr int kMaxTitle = 500;
    static constexpr int kMaxMeta = 2000;
    static constexpr int kMaxBody = 20 * 1024 * 1024;
    static constexpr int kMaxFile = 20 * 1024 * 1024;

    explicit Service(const Options &options, QObject *parent = nullptr);
    ~Service() override;

    // Opens (and if needed creates) the store in the data folder.
    bool open(QString *error);
    // Listens on address:port (port 0 picks a free one). Returns the port, 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port);
    quint16 port() const;

    // Seconds since the epoch; tests replace it to move time.
    void setClock(std::function<qint64()> clock);
    qint64 now() const;
    // One line per request. Default: standard output.
    void setLogger(std::function<void(const QString &)> logger);

    Store &store() { return *db; }

private:
    struct Request
    {
        QByteArray method;
        QString path;       // as sent, without the query; what the log shows
        QStringList segs;   // decoded path segments
        QUrlQuery query;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        QByteArray header(const QByteArray &name) const { return headers.value(name); }
    };
    struct Pending;
    struct Outcome;

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Outcome route(const Request &r);
    void finish(const std::shared_ptr<Pending> &pending, const Reply &reply);

    std::optional<qint64> bearerUser(const Request &r);
    std::optional<qint64> cookieUser(const Request &r);

    Outcome signIn(const Request &r);
    Reply me(qint64 user);
    Reply listDocuments(qint64 user, const Request &r);
    Reply createDocument(qint64 user, const Request &r);
    Reply getDocument(qint64 user, const QString &id);
    Reply updateDocument(qint64 user, const QString &id, const Request &r);
    Reply deleteDocument(qint64 user, const QString &id);
    Reply versions(qint64 user, const QString &id);
    Reply restore(qint64 user, const QString &id, const Request &r);
    Reply getMeta(qint64 user, const QString &id);
    Reply setMeta(qint64 user, const QString &id, const Request &r);
    Outcome exportDocument(qint64 user, const QString &id, const Request &r);
    Outcome exportEntry(const Request &r, const QString &id);
    Reply signInPage(const Request &r);
    Outcome signInForm(const Request &r);
    Reply driveFiles(qint64 user, const Request &r);
    Outcome driveImport(qint64 user, const Request &r);
    Outcome driveSave(qint64 user, const Request &r);
    Reply updates(const Request &r);
    Reply downloadAddress(const QString &app);
    Reply downloadPage(const QString &app);
    Reply accountPage();

    Options opts;
    std::unique_ptr<Store> db;
    QHttpServer *http;
    QTcpServer *tcp = nullptr;
    std::function<qint64()> clock;
    std::function<void(const QString &)> logger;
};
