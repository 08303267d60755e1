// Service throughput: requests per second and 99th-percentile latency for GET
// and PUT of ~50 KB documents over 50 keep-alive connections (one document
// each), for
//   SQLite x1       one quillmark-server on its SQLite file, connected directly
//   PostgreSQL x2   two quillmark-server processes on one PostgreSQL behind nginx
// printed side by side. Everything runs on loopback; the PostgreSQL cluster is
// private to the run (initdb into a temporary folder).
//
//   build/bench/server/server_bench [--seconds N] [--connections N]
//
// Not part of the test run. Needs PostgreSQL, Qt's QPSQL driver and nginx for
// the second column (scripts/install-deps.sh installs them).
#include "NginxProxy.h"
#include "PgCluster.h"
#include "ReferenceService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Builds the JSON tree sent in every GET and PUT test: 380 paragraph blocks, each holding one text
// node with a numbered sentence.
QJsonObject fiftyKilobyteTree()
{
    QJsonArray blocks;
    // The loop ends on the array's size rather than on i, but both grow by one each pass, so i
    // runs from 0 to 379.
    for (int i = 0; blocks.size() < 380; ++i) {
        blocks.append(QJsonObject{{"type", "paragraph"},
                                  {"content", QJsonArray{QJsonObject{
                                                  {"type", "text"},
                                                  {"text", QStringLiteral("Paragraph %1 of the benchmark document, long "
                                                                          "enough to look like prose in a report.")
                                                               .arg(i)}}}}});
    }
    return QJsonObject{{"type", "doc"}, {"content", blocks}};
}

struct Figures
{
    // Successful responses per second over the whole window; measureBesideLargeSaves stores large
    // saves per second here instead.
    double perSecond = 0;
    double p99ms = 0;
    // Counts both non-2xx answers and disconnections that happen while the measurement is still
    // running.
    int failures = 0;
};

// One keep-alive HTTP/1.1 connection that sends the same request again as soon
// as the previous answer is complete.
class Loop : public QObject
{
public:
    // The vector, counter and flag belong to the caller and may be shared by many loops, so they
    // must outlive this object. The connection starts here, but requests only flow once an event
    // loop runs.
    Loop(quint16 port, QByteArray request, std::vector<qint64> *latencies, int *failures, const bool *running)
        : port(port), request(std::move(request)), latencies(latencies), failures(failures), running(running)
    {
        // connected also fires after every reconnect, so each new connection starts sending again
        // at once.
        connect(&socket, &QTcpSocket::connected, this, [this] { send(); });
        connect(&socket, &QTcpSocket::readyRead, this, [this] { read(); });
        // A disconnect after the caller clears running, for example while the loops are being
        // destroyed, is neither counted nor retried.
        connect(&socket, &QTcpSocket::disconnected, this, [this] {
            if (*this->running)
                reconnect();
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

private:
    // Drops any partial response so old bytes don't mix with the next connection's answer. The
    // reconnect is deferred to the event loop instead of being started inside the disconnected
    // handler.
    void reconnect()
    {
        ++*failures;
        buffer.clear();
        QTimer::singleShot(0, this, [this] { socket.connectToHost(QHostAddress::LocalHost, this->port); });
    }

    // Each connection has one request in flight, so a single timer per loop measures from just
    // before the write until the whole answer has been parsed.
    void send()
    {
        if (!*running)
            return;
        timer.start();
        socket.write(request);
    }

    // Gathers bytes until one full response is in the buffer, judges it by its status line,
    // removes it and sends the next request. The loop goes on while the buffer may still hold
    // another complete response.
    void read()
    {
        buffer += socket.readAll();
        for (;;) {
            const qsizetype head = buffer.indexOf("\r\n\r\n");
            // Headers are incomplete, so it waits for the next readyRead.
            if (head < 0)
                return;
            qsizetype length = 0;
            bool chunked = false;
            // Lines are split on '\n' and trimmed, so the '\r' endings and the status line do no
            // harm. Lower-casing makes header names match in any case.
            for (const QByteArray &line : buffer.left(head).split('\n')) {
                const QByteArray l = line.trimmed().toLower();
                // 15 is the length of "content-length:", so mid(15) leaves only the number.
                if (l.startsWith("content-length:"))
                    length = l.mid(15).trimmed().toLongLong();
                if (l.startsWith("transfer-encoding:") && l.contains("chunked"))
                    chunked = true;
            }
            // For example, a header end at 100 and Content-Length 50 gives end = 100 + 4 + 50 =
            // 154. With neither header, length stays 0, so the response ends right after the blank
            // line.
            qsizetype end = head + 4 + length;
            if (chunked) {
                // Only a final zero chunk with no trailers is recognised. 7 is the length of
                // "\r\n0\r\n\r\n" after its first byte, so end lands just past the terminator.
                const qsizetype last = buffer.indexOf("\r\n0\r\n\r\n", head);
                if (last < 0)
                    return;
                end = last + 7;
            }
            if (buffer.size() < end)
                return;
            // Only an HTTP/1.1 2xx status counts as success. Any other status is counted as a
            // failure, but the connection keeps going.
            const bool ok = buffer.startsWith("HTTP/1.1 2");
            buffer.remove(0, end);
            if (ok)
                latencies->push_back(timer.nsecsElapsed());
            else
                ++*failures;
            send();
        }
    }

    QTcpSocket socket;
    quint16 port;
    QByteArray request;
    std::vector<qint64> *latencies;
    int *failures;
    const bool *running;
    QElapsedTimer timer;
    // Holds received bytes across readyRead calls until a whole response is present.
    QByteArray buffer;
};

// Opens one Loop per request string, lets them run for the given number of seconds in a nested
// event loop, then reduces the shared latencies to a rate and a p99.
Figures measure(quint16 port, const QList<QByteArray> &requests, int seconds)
{
    const int connections = int(requests.size());
    std::vector<qint64> latencies;
    int failures = 0;
    bool running = true;
    std::vector<std::unique_ptr<Loop>> loops;
    for (int i = 0; i < connections; ++i)
        loops.push_back(std::make_unique<Loop>(port, requests[i], &latencies, &failures, &running));
    QEventLoop wait;
    QTimer::singleShot(seconds * 1000, &wait, &QEventLoop::quit);
    wait.exec();
    // Cleared before the loops are destroyed, so their closing sockets are not counted as failures
    // or reconnected.
    running = false;
    loops.clear();
    Figures f;
    f.failures = failures;
    // With no successful response, the rate and p99 stay 0 and only the failures are reported.
    if (latencies.empty())
        return f;
    std::sort(latencies.begin(), latencies.end());
    f.perSecond = double(latencies.size()) / seconds;
    // The p99 is the element at index size*0.99 in the sorted list. For 1000 samples that is index
    // 990; for 50 samples, 49.5 truncates to 49, the largest. The min keeps the index in range.
    f.p99ms = latencies[std::min(latencies.size() - 1, size_t(latencies.size() * 0.99))] / 1e6;
    return f;
}

// A blocking JSON request used for setup. It waits in its own event loop and returns the reply
// body as an object. The object is empty if the body is not a JSON object, which callers see as a
// missing "id".
QJsonObject call(const QString &method, const QString &url, const QString &token, const QJsonObject &payload = {})
{
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // An empty payload is sent with no body, so a call without a payload carries nothing.
    QNetworkReply *reply = nam.sendCustomRequest(req, method.toLatin1(), payload.isEmpty() ? QByteArray()
                                                                                           : QJsonDocument(payload).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return out;
}

// A tree of about `bytes` bytes of JSON, in paragraphs of prose.
QJsonObject treeOfSize(qint64 bytes)
{
    QJsonArray blocks;
    const QString text = QString(2000, QLatin1Char('x'));
    // Each paragraph is counted as its 2000 characters plus 60 for the JSON around it. For
    // 19,000,000 bytes that adds paragraphs while 2060·k < 19,000,000, which gives 9224
    // paragraphs.
    for (qint64 size = 0; size < bytes; size += text.size() + 60)
        blocks.append(QJsonObject{{"type", "paragraph"},
                                  {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}});
    return QJsonObject{{"type", "doc"}, {"content", blocks}};
}

// The latency of a small request (GET /api/me) on one connection while
// another connection saves a large document again and again.
Figures measureBesideLargeSaves(quint16 port, const QByteArray &small, const QByteArray &large, int seconds)
{
    // Both loops share running, so clearing it stops them together. They are destroyed at return,
    // after running is false.
    std::vector<qint64> latencies, saves;
    int failures = 0, saveFailures = 0;
    bool running = true;
    Loop saver(port, large, &saves, &saveFailures, &running);
    Loop asker(port, small, &latencies, &failures, &running);
    QEventLoop wait;
    QTimer::singleShot(seconds * 1000, &wait, &QEventLoop::quit);
    wait.exec();
    running = false;
    Figures f;
    f.failures = failures + saveFailures;
    if (latencies.empty())
        return f;
    std::sort(latencies.begin(), latencies.end());
    // The rate comes from the saver, while the p99 below comes only from the small requests.
    f.perSecond = double(saves.size()) / seconds; // large saves per second
    f.p99ms = latencies[std::min(latencies.size() - 1, size_t(latencies.size() * 0.99))] / 1e6;
    return f;
}

struct Row
{
    QString name;
    Figures get, put, beside;
    // Stays false when run gives up early, and main then leaves the row out of the table.
    bool ran = false;
};

// Signs in through base, creates one document per connection (as many people
// editing their own documents) and measures GET and PUT on port.
Row run(const QString &name, ReferenceService &signInAt, const QString &base, quint16 port, int connections, int seconds)
{
    Row row;
    row.name = name;
    const QString token = signInAt.signIn();
    const QJsonObject tree = fiftyKilobyteTree();
    // A ready-made header line reused in every raw request built below.
    const QByteArray auth = "Authorization: Bearer " + token.toUtf8() + "\r\n";
    const QByteArray body = QJsonDocument(QJsonObject{{"title", "Bench"}, {"content", tree}}).toJson(QJsonDocument::Compact);
    QList<QByteArray> gets, puts;
    for (int i = 0; i < connections; ++i) {
        const QString id = call(QStringLiteral("POST"), base + "/api/documents", token,
                                {{"app", "documents"}, {"title", "Bench"}, {"content", tree}})
                               .value("id").toString();
        // The check sits inside the loop, so one failed creation abandons the whole row with ran
        // still false.
        if (token.isEmpty() || id.isEmpty()) {
            std::fprintf(stderr, "%s: could not sign in or create the documents\n", qPrintable(name));
            return row;
        }
        gets.append("GET /api/documents/" + id.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n");
        // The Content-Length header is set to the exact byte count of the body, since the body
        // follows the blank line directly.
        puts.append("PUT /api/documents/" + id.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
                    + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                    + "\r\n\r\n" + body);
    }
    std::fprintf(stderr, "%s: %d documents of %lld bytes\n", qPrintable(name), connections,
                 static_cast<long long>(body.size()));
    // GET and PUT are measured one after the other, each for the full number of seconds, on the
    // same documents.
    row.get = measure(port, gets, seconds);
    row.put = measure(port, puts, seconds);

    // A second account saves 19 MB documents in a loop while the first asks for its account.
    const QString saverPassword = QStringLiteral("saver password 19");
    signInAt.addUser(QStringLiteral("saver@example.com"), QStringLiteral("Saver"), saverPassword);
    const QString saverToken = signInAt.signIn(QStringLiteral("saver@example.com"), saverPassword);
    const QByteArray large = QJsonDocument(QJsonObject{{"title", "Large"}, {"content", treeOfSize(19 * 1000 * 1000)}})
                                 .toJson(QJsonDocument::Compact);
    // The large document is created empty; every timed PUT then replaces it with the 19 MB tree.
    const QString largeId = call(QStringLiteral("POST"), base + "/api/documents", saverToken,
                                 {{"app", "documents"}, {"title", "Large"}, {"content", QJsonObject{{"type", "doc"}}}})
                                .value("id").toString();
    if (!saverToken.isEmpty() && !largeId.isEmpty()) {
        const QByteArray save = "PUT /api/documents/" + largeId.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            + "Authorization: Bearer " + saverToken.toUtf8() + "\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(large.size()) + "\r\n\r\n" + large;
        const QByteArray me = "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n";
        row.beside = measureBesideLargeSaves(port, me, save, seconds);
    } else {
        std::fprintf(stderr, "%s: no second account for the large saves\n", qPrintable(name));
    }
    // Set even when the large-save test was skipped; then beside keeps zero figures.
    row.ran = true;
    return row;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Service throughput: SQLite x1 against PostgreSQL x2 behind nginx."));
    p.addHelpOption();
    p.addOptions({{QStringLiteral("seconds"), QStringLiteral("Seconds per measurement (default 10)."), QStringLiteral("N")},
                  {QStringLiteral("connections"), QStringLiteral("Concurrent connections (default 50)."), QStringLiteral("N")}});
    p.process(app);
    // A missing value means 10. A zero, negative or non-numeric value (toInt gives 0) is raised to
    // 1, which also keeps the divisions by seconds nonzero.
    const int seconds = std::max(1, p.value(QStringLiteral("seconds")).isEmpty() ? 10 : p.value(QStringLiteral("seconds")).toInt());
    const int connections = std::max(1, p.value(QStringLiteral("connections")).isEmpty() ? 50 : p.value(QStringLiteral("connections")).toInt());
    const QStringList serviceArgs{QStringLiteral("--max-connections-per-address"), QStringLiteral("0"),
                                  QStringLiteral("--behind-proxy")};

    QList<Row> rows;
    {
        ReferenceService sqlite;
        sqlite.setServiceArgs(serviceArgs);
        if (!sqlite.start())
            return 1;
        rows.append(run(QStringLiteral("SQLite x1"), sqlite, sqlite.baseUrl(), QUrl(sqlite.baseUrl()).port(), connections, seconds));
    }

    // Takes the first reason that applies, PostgreSQL first and nginx second; an empty string
    // means both are available.
    const QString why = !PgCluster::unavailable().isEmpty() ? PgCluster::unavailable()
        : nginxBinary().isEmpty()                            ? QStringLiteral("nginx is not installed")
                                                             : QString();
    if (why.isEmpty()) {
        PgCluster pg;
        if (!pg.start())
            return 1;
        const QString url = pg.newDatabase(true);
        ReferenceService a, b;
        a.useDatabase(url, false);
        b.useDatabase(url, true);
        a.setServiceArgs(serviceArgs);
        b.setServiceArgs(serviceArgs);
        // nginx is given the ports of both services, and traffic for this row goes through the
        // proxy's port.
        Nginx proxy;
        if (!a.start() || !b.start()
            || !proxy.start({quint16(QUrl(a.baseUrl()).port()), quint16(QUrl(b.baseUrl()).port())}))
            return 1;
        // Sign-in goes to service a directly, while document creation and every measurement use
        // the proxy's URL.
        rows.append(run(QStringLiteral("PostgreSQL x2 + nginx"), a, proxy.baseUrl(), QUrl(proxy.baseUrl()).port(),
                        connections, seconds));
    } else {
        std::fprintf(stderr, "PostgreSQL x2 skipped: %s\n", qPrintable(why));
    }

    std::printf("\n%d connections, %d s per figure, one ~50 KB document per connection\n", connections, seconds);
    std::printf("%-24s %12s %12s %12s %12s %9s %14s %12s\n", "setup", "GET req/s", "GET p99 ms", "PUT req/s",
                "PUT p99 ms", "failures", "me p99 ms*", "19MB saves/s");
    for (const Row &r : rows) {
        if (!r.ran)
            continue;
        // The failures column adds up the GET, PUT and large-save measurements.
        std::printf("%-24s %12.1f %12.1f %12.1f %12.1f %9d %14.1f %12.2f\n", qPrintable(r.name), r.get.perSecond,
                    r.get.p99ms, r.put.perSecond, r.put.p99ms, r.get.failures + r.put.failures + r.beside.failures,
                    r.beside.p99ms, r.beside.perSecond);
    }
    std::printf("* GET /api/me while another account saves a 19 MB document in a loop (goal: p99 <= 50 ms)\n");
    // The ratio needs both rows and nonzero SQLite rates, which rules out dividing by zero.
    if (rows.size() == 2 && rows[0].ran && rows[1].ran && rows[0].get.perSecond > 0 && rows[0].put.perSecond > 0)
        std::printf("PostgreSQL x2 / SQLite x1 throughput: GET %.2fx, PUT %.2fx\n",
                    rows[1].get.perSecond / rows[0].get.perSecond, rows[1].put.perSecond / rows[0].put.perSecond);
    return 0;
}
