/*
 * Serves HTTP/1.1 on a loopback port for tests: it parses requests from each socket, records them,
 * emits requestReceived and writes back a reply. answerFor picks each reply in this order: the
 * handler from setHandler, then the queue for that method and path, then the standing reply, else
 * a 404. Partial input waits in buffers, and the awaited byte total in awaited, until the socket
 * completes a request or disconnects. A reply can be delayed, withheld, aborted before any bytes,
 * or cut halfway through its body.
 */
#include "FakeHttpServer.h"

#include "Gzip.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// The method is upper-cased so that keys match parsed requests, whose methods are upper-cased too;
// "get" with "/a" gives "GET /a".
QString key(const QByteArray &method, const QString &path)
{
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Codes not listed here, such as 304 or 412, go out with the phrase "Status".
    default: return "Status";
    }
}

} // namespace

FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *sock = server->nextPendingConnection()) {
            connect(sock, &QTcpSocket::readyRead, this, [this, sock] { onReadyRead(sock); });
            // The socket is deleted later because this runs inside one of its own signals.
            connect(sock, &QTcpSocket::disconnected, this, [this, sock] {
                buffers.remove(sock);
                awaited.remove(sock);
                sock->deleteLater();
            });
        }
    });
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen()
{
    // Port 0 lets the system choose a free port, which port() then reports.
    return server->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeHttpServer::port() const
{
    return server->serverPort();
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeHttpServer::setResponse(const QByteArray &method, const QString &path, const Response &r)
{
    standing.insert(key(method, path), r);
}

void FakeHttpServer::enqueue(const QByteArray &method, const QString &path, const Response &r)
{
    // Queued replies for one key are each used once, first in first out, ahead of any standing
    // reply for that key.
    queued[key(method, path)].append(r);
}

void FakeHttpServer::setHandler(Handler h)
{
    handler = std::move(h);
}

QList<FakeHttpServer::Request> FakeHttpServer::requests(const QByteArray &method, const QString &path) const
{
    QList<Request> out;
    for (const Request &r : recorded) {
        // The path must match exactly, query included.
        if (r.method == method.toUpper() && r.path == path)
            out.append(r);
    }
    return out;
}

int FakeHttpServer::count(const QByteArray &method, const QString &path) const
{
    return int(requests(method, path).size());
}

void FakeHttpServer::dropAll()
{
    // The sockets are children of the QTcpServer, which is a child of this object, so a recursive
    // search finds them all; listening goes on.
    const auto socks = findChildren<QTcpSocket *>();
    for (QTcpSocket *s : socks)
        s->abort();
}

void FakeHttpServer::onReadyRead(QTcpSocket *sock)
{
    // A large body (a long document's save) comes in many reads: until all of
    // it is here, only the socket's buffer grows, with no copy and no parse,
    // so that a client in the same thread is not held up by this server.
    if (const qsizetype need = awaited.value(sock); need > 0) {
        QByteArray &pending = buffers[sock];
        pending.append(sock->readAll());
        // With headerEnd 96 and Content-Length 5000, nothing is parsed until 5100 bytes are
        // buffered.
        if (pending.size() < need)
            return;
    }
    awaited.remove(sock);
    // Work on a copy: answering may close the socket, and its disconnected
    // handler drops the socket's entry in buffers.
    QByteArray buf = buffers.value(sock) + sock->readAll();
    // The guard goes null if the socket is destroyed while a request is being answered.
    const QPointer<QTcpSocket> guard(sock);
    // A connection may carry several requests in a row (keep-alive).
    for (;;) {
        const int headerEnd = int(buf.indexOf("\r\n\r\n"));
        // Lines are split on LF and trimmed, which also strips each CR.
        const QList<QByteArray> lines = headerEnd < 0 ? QList<QByteArray>() : buf.left(headerEnd).split('\n');
        Request req;
        if (headerEnd >= 0) {
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0).toUpper();
            req.path = QString::fromUtf8(first.value(1));
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const int colon = int(line.indexOf(':'));
                if (colon > 0)
                    req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
        }
        // A request without Content-Length has an empty body and is complete at the blank line.
        const int length = req.headers.value("content-length", "0").toInt();
        // Without a full header block, awaited is not set, so every later read parses the whole
        // buffer again.
        if (headerEnd < 0 || buf.size() < headerEnd + 4 + length) {
            if (guard && guard->state() == QAbstractSocket::ConnectedState) {
                buffers.insert(sock, buf);
                if (headerEnd >= 0)
                    awaited.insert(sock, headerEnd + 4 + length);
            }
            return;
        }
        req.body = buf.mid(headerEnd + 4, length);
        req.wireSize = req.body.size();
        // Decompression is capped at 4 GiB, and a body that fails to decompress becomes "not
        // gzip"; wireSize still holds the size received.
        if (req.header("content-encoding").toLower() == "gzip")
            req.body = Gzip::decompress(req.body, qint64(1) << 32).value_or(QByteArray("not gzip"));
        // The consumed bytes are removed so that the loop reaches the next request on the same
        // connection.
        buf.remove(0, headerEnd + 4 + length);

        recorded.append(req);
        Q_EMIT requestReceived(req);
        const Response r = answerFor(req);
        // The handler may have closed or aborted this socket, for example through dropAll.
        if (!guard || guard->state() != QAbstractSocket::ConnectedState)
            return;
        if (r.delayMs > 0) {
            // Later requests on this connection can be answered before this delayed reply, because
            // the loop goes on at once.
            QTimer::singleShot(r.delayMs, this, [this, guard, r] {
                if (guard && guard->state() == QAbstractSocket::ConnectedState)
                    respond(guard, r);
            });
        } else {
            respond(sock, r);
        }
        if (!guard || guard->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

FakeHttpServer::Response FakeHttpServer::answerFor(const Request &req)
{
    if (handler) {
        if (std::optional<Response> r = handler(req))
            return *r;
    }
    const QString k = key(req.method, req.path);
    auto q = queued.find(k);
    if (q != queued.end() && !q->isEmpty())
        return q->takeFirst();
    auto s = standing.constFind(k);
    if (s != standing.constEnd())
        return *s;
    return Response::json(404, R"({"detail":"Not found"})");
}

void FakeHttpServer::respond(QTcpSocket *sock, const Response &r)
{
    switch (r.mode) {
    // The connection stays open and no bytes are sent.
    case Response::NeverAnswer:
        return;
    case Response::DropBeforeReply:
        sock->abort();
        return;
    case Response::Normal:
    case Response::DropMidReply:
        break;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonPhrase(r.status) + "\r\n";
    bool hasType = false;
    for (const auto &h : r.headers) {
        hasType = hasType || h.first.toLower() == "content-type";
        out += h.first + ": " + h.second + "\r\n";
    }
    if (!hasType)
        out += "Content-Type: application/json\r\n";
    // A cut reply must stay short of its announced length, even when empty.
    const qsizetype announced = r.mode == Response::DropMidReply ? qMax<qsizetype>(r.body.size(), 2) : r.body.size();
    out += "Content-Length: " + QByteArray::number(announced) + "\r\n\r\n";
    if (r.mode == Response::DropMidReply) {
        out += r.body.left(r.body.size() / 2);
        sock->write(out);
        // disconnectFromHost closes only after the bytes written so far are sent, unlike abort.
        sock->disconnectFromHost(); // after the bytes written so far
        return;
    }
    out += r.body;
    sock->write(out);
}
