#include "ConnectionGuard.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {

const qsizetype kMaxHead = 64 * 1024;
// How long a refused connection is drained so that the client reads the
// answer instead of a reset, and how often the deadlines are looked at.
const int kLingerMs = 5000;
const int kTickMs = 100;

// The guard's counters for one connection; a child of its socket.
class ConnectionState : public QObject
{
public:
    enum class Phase {
        Idle,    // between requests: only the idle time-out applies
        Head,    // part of a request head has arrived
        Body,    // the head is complete, the body is arriving
        Taken,   // the request is with the service, or complete on the wire
        Refused, // answered by the guard; the rest is drained and dropped
    };

    ConnectionState(QTcpSocket *socket, const ConnectionGuard::Limits &limits)
        : QObject(socket), sock(socket), lim(limits)
    {
        setObjectName(QStringLiteral("qm_guard"));
        idle.setSingleShot(true);
        connect(&idle, &QTimer::timeout, socket, [socket] { socket->disconnectFromHost(); });
        tick.setInterval(kTickMs);
        connect(&tick, &QTimer::timeout, this, [this] { checkDeadlines(); });
        startIdle();
    }

    static ConnectionState *of(QTcpSocket *socket)
    {
        return socket ? socket->findChild<ConnectionState *>(QStringLiteral("qm_guard"), Qt::FindDirectChildrenOnly)
                      : nullptr;
    }

    // Runs before Qt HttpServer reads the new bytes.
    void screen()
    {
        if (phase == Phase::Refused) {
            sock->readAll();
            return;
        }
        const QByteArray data = sock->peek(sock->bytesAvailable());
        if (data.isEmpty())
            return;
        if (phase == Phase::Idle || phase == Phase::Taken) {
            // A new request begins (bytes while Taken are a pipelined one).
            phase = Phase::Head;
            head.clear();
            since.start();
            idle.stop();
            tick.start();
        }
        if (phase == Phase::Head) {
            const qsizetype before = head.size();
            head += data.left(kMaxHead + 4 - before);
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (head.size() > kMaxHead)
                    refuse(431, "Request Header Fields Too Large", "The request head is too large.");
                return;
            }
            const qsizetype bodyStart = end + 4;
            if (!readHead(head.left(end)))
                return;
            bodyBytes = data.size() - (bodyStart - before);
            head.clear();
            phase = Phase::Body;
            since.start();
        } else if (phase == Phase::Body) {
            bodyBytes += data.size();
        }
        if (bodyBytes > lim.maxBody + (chunked ? chunkSlack() : 0)) {
            refuse(413, "Payload Too Large", "The request is too large.");
            return;
        }
        if (!chunked && bodyBytes >= expected) {
            phase = Phase::Taken;
            tick.stop();
        }
    }

    void taken()
    {
        if (phase == Phase::Refused)
            return;
        phase = Phase::Taken;
        tick.stop();
    }

    void answered()
    {
        if (phase != Phase::Taken)
            return; // a pipelined request is already under way
        phase = Phase::Idle;
        startIdle();
    }

    void refuse(int status, const QByteArray &reason, const QByteArray &detail)
    {
        phase = Phase::Refused;
        tick.stop();
        idle.stop();
        sock->readAll();
        const QByteArray body = "{\"detail\":\"" + detail + "\"}";
        sock->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                    + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                    + "\r\nConnection: close\r\n\r\n" + body);
        sock->flush();
        // Half-close: the client reads the answer and sees the end, while
        // what it still sends is read and dropped instead of resetting the
        // connection under the answer.
        ::shutdown(int(sock->socketDescriptor()), SHUT_WR);
        QTimer::singleShot(kLingerMs, sock, [s = sock] { s->abort(); });
    }

private:
    // Chunk sizes and line ends, at most this much on top of the data.
    qint64 chunkSlack() const { return 64 * 1024 + lim.maxBody / 16; }

    bool readHead(const QByteArray &text)
    {
        chunked = false;
        expected = 0;
        for (const QByteArray &line : text.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                expected = value.toLongLong(&ok);
                if (!ok || expected < 0 || expected > lim.maxBody) {
                    refuse(413, "Payload Too Large", "The request is too large.");
                    return false;
                }
            } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                chunked = true;
            }
        }
        return true;
    }

    void checkDeadlines()
    {
        const qint64 ms = since.elapsed();
        if (phase == Phase::Head && ms > lim.headTimeoutMs) {
            refuse(408, "Request Timeout", "The request head did not arrive in time.");
        } else if (phase == Phase::Body && ms > lim.bodyGraceMs && bodyBytes * 1000 < lim.minBodyRate * ms) {
            refuse(408, "Request Timeout", "The request body arrived too slowly.");
        }
    }

    void startIdle()
    {
        if (lim.idleTimeoutSecs > 0)
            idle.start(lim.idleTimeoutSecs * 1000);
    }

    QTcpSocket *sock;
    ConnectionGuard::Limits lim;
    Phase phase = Phase::Idle;
    QByteArray head;
    qint64 bodyBytes = 0;
    qint64 expected = 0;
    bool chunked = false;
    QElapsedTimer since;
    QTimer idle;
    QTimer tick;
};

void refuseAtOnce(QTcpSocket *socket, const QByteArray &detail)
{
    const QByteArray body = "{\"detail\":\"" + detail + "\"}";
    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
}

} // namespace

ConnectionGuard::ConnectionGuard(const Limits &limits, QObject *parent)
    : QTcpServer(parent), lim(limits)
{
}

void ConnectionGuard::requestTaken(QTcpSocket *socket)
{
    if (auto *state = ConnectionState::of(socket))
        state->taken();
}

void ConnectionGuard::requestAnswered(QTcpSocket *socket)
{
    if (auto *state = ConnectionState::of(socket))
        state->answered();
}

void ConnectionGuard::incomingConnection(qintptr fd)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        delete socket;
        return;
    }
    const QHostAddress peer = socket->peerAddress();
    const QString key = peer.toString();
    const bool exempt = lim.exemptLoopback && peer.isLoopback();
    if (lim.maxConnectionsPerAddress > 0 && !exempt && open.value(key) >= lim.maxConnectionsPerAddress) {
        refuseAtOnce(socket, "Too many connections from your address.");
        return;
    }
    ++open[key];
    connect(socket, &QObject::destroyed, this, [this, key] {
        if (--open[key] <= 0)
            open.remove(key);
    });
    auto *state = new ConnectionState(socket, lim);
    // Connected before Qt HttpServer's own handler, so it sees the bytes first.
    connect(socket, &QTcpSocket::readyRead, state, [state] { state->screen(); });
    addPendingConnection(socket);
}
