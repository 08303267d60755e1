#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

// A scriptable HTTP/1.1 server on 127.0.0.1 for tests. Answers each request
// from, in order: a handler, a queued one-shot answer for the method and path,
// a standing answer for the method and path, else 404. Records every request.
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QString path;    // path and query as sent, e.g. "/api/documents?app=documents"
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;     // inflated when it came gzip-compressed
        qsizetype wireSize = 0; // the body's bytes as they came
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    };

    struct Response
    {
        enum Mode {
            Normal,
            NeverAnswer,     // keep the connection open, send nothing
            DropBeforeReply, // close the connection without a byte
            DropMidReply     // send the status line, headers and half the body, then close
        };
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // Content-Type defaults to application/json
        int delayMs = 0;
        Mode mode = Normal;

        static Response json(int status, const QByteArray &body)
        {
            Response r;
            r.status = status;
            r.body = body;
            return r;
        }
        static Response of(Mode m)
        {
            Response r;
            r.mode = m;
            return r;
        }
    };

    using Handler = std::function<std::optional<Response>(const Request &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Listens on 127.0.0.1 on a free port. Returns false if it cannot.
    bool listen();
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:PORT", no trailing slash

    // Standing answer for every request with this method and path (query included).
    void setResponse(const QByteArray &method, const QString &path, const Response &r);
    // One-shot answers, used in order before the standing one.
    void enqueue(const QByteArray &method, const QString &path, const Response &r);
    // Consulted first; returning std::nullopt falls through to the tables.
    void setHandler(Handler h);

    QList<Request> requests() const { return recorded; }
    QList<Request> requests(const QByteArray &method, const QString &path) const;
    int count(const QByteArray &method, const QString &path) const;
    void clearRequests() { recorded.clear(); }

    // Closes every open connection (for example ones left hanging by NeverAnswer).
    void dropAll();

Q_SIGNALS:
    void requestReceived(const FakeHttpServer::Request &request);

private:
    void onReadyRead(QTcpSocket *sock);
    void respond(QTcpSocket *sock, const Response &r);
    Response answerFor(const Request &req);

    QTcpServer *server;
    QHash<QTcpSocket *, QByteArray> buffers;
    // Bytes a socket's buffer must hold before its request is complete
    // (known once its header is in).
    QHash<QTcpSocket *, qsizetype> awaited;
    QHash<QString, Response> standing;
    QHash<QString, QList<Response>> queued;
    Handler handler;
    QList<Request> recorded;
};
