#pragma once

#include <QHash>
#include <QTcpServer>

class QTcpSocket;

// Accepts connections for Qt HttpServer and enforces what it does not, before
// it buffers anything: a cap on connections per address; a request head that
// must arrive whole within a deadline; a body that is counted as it arrives
// (with or without Content-Length, chunked or not) and refused with 413 once
// it passes the limit; a body that must keep up a minimum average rate after a
// grace period (408 otherwise); and an idle time-out between requests.
//
// Sockets are its children until Qt HttpServer deletes them on disconnect;
// each carries a ConnectionState child that holds its counters.
class ConnectionGuard : public QTcpServer
{
public:
    struct Limits
    {
        qint64 maxBody = 20 * 1024 * 1024; // bytes of body, chunk framing included
        int idleTimeoutSecs = 60;          // between requests; 0: never
        int headTimeoutMs = 10 * 1000;     // from the first byte of a request to the end of its head
        qint64 minBodyRate = 1024;         // bytes per second, on average, once bodyGraceMs have passed
        int bodyGraceMs = 10 * 1000;
        int maxConnectionsPerAddress = 32; // 0: no cap
        bool exemptLoopback = false;       // a reverse proxy on this machine skips the cap
    };

    ConnectionGuard(const Limits &limits, QObject *parent);

    // The service has the whole request: the head and body deadlines stop
    // until the answer is written, and nothing more counts towards this body.
    static void requestTaken(QTcpSocket *socket);
    // The answer is written: the connection is idle until the next request.
    static void requestAnswered(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr fd) override;

private:
    Limits lim;
    QHash<QString, int> open;
};
