/*
 * Serves a JSON HTTP API for per-user documents, trash, snapshots, metadata, stored files and
 * exports, plus a few HTML pages for a browser sign-in that opens an export. Each request enters
 * handle() on the event loop thread, which checks the path spelling and body size. It then runs
 * route() on a request-pool thread, where the caller is authorised by bearer token or export
 * cookie and one endpoint method reads or writes the store. Endpoints return an Outcome: a Reply
 * now, a QFuture from the hash or work pool, or a stream. deliver() and finish() write that
 * Outcome back on the event loop thread at most once, guarded by Pending::answered. Sign-in
 * hashing and import/export jobs share per-address and per-user counters under limitsLock, and
 * each path must give its entry back; writes carry revisions as ETags so that a stale If-Match
 * gets 412.
 */
#include "Service.h"

#include "ConnectionGuard.h"
#include "Crypto.h"
#include "DocExport.h"
#include "DocImport.h"
#include "QmdocVocabulary.h"
#include "WorkLimits.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

#include <cstdio>

namespace {

// Name of the browser cookie that carries an export sign-in in place of the bearer token;
// cookieUser reads it and signInForm sets it on two paths.
const QByteArray kCookieName = "qm_export";
// Token kinds passed with every token hash to the store, keeping application tokens apart from
// browser export cookies; signOut revokes every token of the export kind for the account.
const QString kTokenKind = QStringLiteral("bearer");
const QString kCookieKind = QStringLiteral("export");

// Spells the method for routing and the request log. A method not listed becomes UNKNOWN, which no
// route accepts, so it ends as 404 or 405 depending on the path.
QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// False for text that no database or document format can hold faithfully:
// U+0000 and UTF-16 surrogates that are not part of a pair.
bool storableText(const QString &s)
{
    // Walks UTF-16 code units. A high surrogate must be followed directly by a low one, and the
    // pair is then skipped as a unit, so a valid astral character passes while a trailing high
    // surrogate or a leading low one fails.
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        if (c.unicode() == 0)
            return false;
        if (c.isHighSurrogate()) {
            if (i + 1 >= n || !s.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// Recurses through arrays and objects, checking object keys as well as values; numbers, booleans
// and null always pass, so only strings can make a body unstorable.
bool storableJson(const QJsonValue &v)
{
    if (v.isString())
        return storableText(v.toString());
    if (v.isArray()) {
        for (const QJsonValue &e : v.toArray()) {
            if (!storableJson(e))
                return false;
        }
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!storableText(it.key()) || !storableJson(it.value()))
                return false;
        }
    }
    return true;
}

// A JSON object body, or the reply that refuses it.
std::optional<QJsonObject> jsonObject(const QByteArray &body, Service::Reply *refusal)
{
    // A parse error and a valid document whose top level is an array or scalar are refused alike;
    // the refusal is written only on the nullopt path, so callers read it only when nothing comes
    // back.
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        *refusal = Service::Reply::error(400, QStringLiteral("The request body must be a JSON object."));
        return std::nullopt;
    }
    if (!storableJson(doc.object())) {
        *refusal = Service::Reply::error(400, QStringLiteral("The request contains a NUL character or an unpaired "
                                                              "surrogate, which cannot be stored."));
        return std::nullopt;
    }
    return doc.object();
}

Service::Reply notFound()
{
    return Service::Reply::error(404, QStringLiteral("No such document."));
}

Service::Reply storeFailed()
{
    return Service::Reply::error(500, QStringLiteral("The change could not be stored. Try again."));
}

Service::Reply readFailed()
{
    return Service::Reply::error(500, QStringLiteral("The service could not read its data. Try again."));
}

Service::Reply jobFailed()
{
    return Service::Reply::error(500, QStringLiteral("The service could not finish this request. Try again."));
}

// Revision 7 becomes the quoted strong tag "r7" with its quotes included; listedRevisions parses
// exactly this shape back, so the two must change together.
QByteArray etag(qint64 revision)
{
    return "\"r" + QByteArray::number(revision) + '"';
}

// The revisions an If-Match or If-None-Match header lists: any when the
// header is absent or "*"; otherwise every tag that names a revision, tag by
// tag. Weak tags (W/"r3") count only where weak comparison applies
// (If-None-Match); a tag we could not have issued matches nothing.
Store::Revisions listedRevisions(const QByteArray &header, bool weakMatches)
{
    // Example: header `"r3", W/"r4", "x"` gives [3] for If-Match and [3, 4] for If-None-Match; "x"
    // is skipped in both.
    const QByteArray h = header.trimmed();
    if (h.isEmpty() || h == "*")
        return std::nullopt;
    QList<qint64> revisions;
    for (QByteArray tag : h.split(',')) {
        tag = tag.trimmed();
        if (tag.startsWith("W/")) {
            if (!weakMatches)
                continue;
            tag = tag.mid(2);
        }
        bool ok = false;
        qint64 n = -1;
        // The size test demands at least one character between "r and the closing quote; "r0",
        // negative numbers and non-digits fail the n > 0 or toLongLong check and are dropped.
        if (tag.size() > 3 && tag.startsWith("\"r") && tag.endsWith('"'))
            n = tag.mid(2, tag.size() - 3).toLongLong(&ok);
        if (ok && n > 0)
            revisions.append(n);
    }
    return revisions;
}

// Strong comparison for writes: an If-Match holding only W/"r3" yields an empty list, not "any",
// so the write is refused as a conflict rather than let through.
Store::Revisions ifMatch(const QByteArray &header)
{
    return listedRevisions(header, false);
}

// Whether an If-None-Match header holds for a document at this revision (304).
bool noneMatchHolds(const QByteArray &header, qint64 revision)
{
    // An absent header is answered here, because listedRevisions returns the same value for it as
    // for "*" and would otherwise make every GET a 304.
    if (header.trimmed().isEmpty())
        return false;
    return listedRevisions(header, true).allows(revision);
}

// Every background job answers: an exception becomes the job's failure value.
template<typename T, typename F>
T guarded(const std::function<void(const char *)> &hook, const char *name, T failure, F work)
{
    // The hook runs inside the try, so an exception it throws also becomes the failure value.
    // Anything thrown is logged with the job name and never escapes into the pool; callers pick a
    // failure value their continuation can tell apart, such as -1 for the hash job.
    try {
        if (hook)
            hook(name);
        return work();
    } catch (const std::exception &e) {
        qWarning("%s job failed: %s", name, e.what());
    } catch (...) {
        qWarning("%s job failed", name);
    }
    return failure;
}

// Slashes, backslashes and control characters become underscores, so the name cannot name a
// directory; "Q3/Plan" gives "Q3_Plan", and a blank title gives "Untitled".
QString fileBaseName(const QString &title)
{
    QString name;
    for (const QChar c : title.trimmed()) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            name += QLatin1Char('_');
        else
            name += c;
    }
    return name.isEmpty() ? QStringLiteral("Untitled") : name;
}

// Only paths of an export may be used as the redirect target after sign-in; both signInPage and
// signInForm refuse anything else before doing any work.
bool isExportPath(const QString &next)
{
    // No control character of any kind may reach the Location header.
    for (const QChar c : next) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    // "/api/documents/abc/export?fmt=pdf" matches. A path with an extra query item, an id holding
    // a slash, whitespace, '?', '#' or a backslash, or a format with digits does not.
    static const QRegularExpression re(
        QStringLiteral("^/api/documents/[^/?#\\\\\\s]+/export(\\?fmt=[A-Za-z]+)?$"));
    return re.match(next).hasMatch();
}

const QByteArray kFormCookieName = "qm_signin";

// The value of one cookie of the request's Cookie header.
QByteArray cookieValue(const QByteArray &header, const QByteArray &name)
{
    // Returns the first cookie whose name matches exactly, since "name=" must begin the part; the
    // result is empty when there is none.
    for (const QByteArray &part : header.split(';')) {
        const QByteArray kv = part.trimmed();
        if (kv.startsWith(name + '='))
            return kv.mid(name.size() + 1);
    }
    return QByteArray();
}

// An empty first value never matches, so a form with no csrf field and a request with no cookie
// are not taken as equal. The XOR accumulates over every byte without stopping early, so for equal
// lengths the loop does the same work wherever the values differ.
bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    if (a.isEmpty() || a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Only the title is escaped here. The body is inserted as HTML as it stands, so every caller must
// escape anything from the request before passing it, as signInPage does with next.
QString page(const QString &title, const QString &body)
{
    return QStringLiteral("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1</title><style>"
                          "body{font-family:system-ui,sans-serif;max-width:28rem;margin:4rem auto;padding:0 1rem;color:#222}"
                          "h1{font-size:1.3rem;color:#2B579A}label{display:block;margin:.8rem 0 .2rem}"
                          "input{width:100%;padding:.5rem;box-sizing:border-box}"
                          "button{margin-top:1rem;padding:.6rem 1.2rem;background:#2B579A;color:#fff;border:0}"
                          ".error{color:#c62828}</style></head><body>%2</body></html>\n")
        .arg(title.toHtmlEscaped(), body);
}

} // namespace

// ---------------------------------------------------------------------------
// Replies

Service::Reply Service::Reply::json(int status, const QJsonObject &o)
{
    // Compact JSON; status and body are set, while the content type and headers keep the Reply
    // defaults.
    Reply r;
    r.status = status;
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

// Every JSON error has the shape {"detail": ...}; signInForm reads "detail" back out of a 429 to
// turn it into a page.
Service::Reply Service::Reply::error(int status, const QString &detail)
{
    return json(status, QJsonObject{{QStringLiteral("detail"), detail}});
}

// Sets the content type explicitly, overriding the default that json() leaves in place.
Service::Reply Service::Reply::html(int status, const QString &text)
{
    Reply r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = text.toUtf8();
    return r;
}

// A 303 makes a browser follow with GET. The JSON body repeats the location for clients that read
// the body rather than the header.
Service::Reply Service::Reply::redirect(const QString &location)
{
    Reply r = json(303, QJsonObject{{QStringLiteral("location"), location}});
    r.headers.append({"Location", location.toUtf8()});
    return r;
}

// Content-Disposition carries two names. The quoted one is ASCII only, with every character
// outside printable ASCII, and every quote and backslash, turned into '_'. The filename* one is
// the percent-encoded UTF-8 form. For example, a name starting with a non-ASCII letter gets '_' as
// its first character in the ASCII form.
Service::Reply Service::Reply::file(const QByteArray &contentType, const QByteArray &data, const QString &fileName)
{
    Reply r;
    r.contentType = contentType;
    r.body = data;
    QByteArray ascii;
    for (const QChar c : fileName)
        ascii += (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('"') && c != QLatin1Char('\\'))
            ? char(c.unicode()) : '_';
    r.headers.append({"Content-Disposition",
                      "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''"
                          + QUrl::toPercentEncoding(fileName)});
    return r;
}

// Shared through a shared_ptr by the route continuation, a possible time-out timer and the job's
// continuation, so it lives until the last of them has run.
struct Service::Pending
{
    // Held by pointer so that deliver can hand it over to a stream, which then owns it.
    std::unique_ptr<QHttpServerResponder> responder;
    // Becomes null if the socket is destroyed first; finish then skips writing but still logs.
    QPointer<QTcpSocket> socket;
    QElapsedTimer timer;
    QByteArray method;
    QString path;
    bool answered = false; // a late job result after a time-out is dropped
};

// What a route produced: an answer now, or one that a worker thread delivers.
// What a route produced: an answer now, one that a worker thread delivers,
// or a response that stays open (a stream of events).
struct Service::Outcome
{
    // The constructors are implicit so route methods can return a Reply or a QFuture<Reply>
    // directly; ternaries whose branches differ in type still need an explicit Outcome(...).
    Outcome() = default;
    Outcome(Reply r) : reply(std::move(r)) {}
    Outcome(QFuture<Reply> f) : future(std::move(f)) {}
    using Stream = std::function<void(std::unique_ptr<QHttpServerResponder>)>;
    std::optional<Reply> reply;
    std::optional<QFuture<Reply>> future;
    int timeoutMs = 0; // with a future: answer `timedOut` if it takes longer
    Reply timedOut;
    // Called on the event loop thread with the responder, which it then owns:
    // it writes the status line and headers, then the body as events come, on
    // that thread. The connection has no deadlines while it is open.
    Stream stream;
};

// ---------------------------------------------------------------------------

Service::Service(const Options &options, QObject *parent)
    : QObject(parent)
    , opts(options)
    , http(new QHttpServer(this))
    , clock([] { return QDateTime::currentSecsSinceEpoch(); })
    , logger([](const QString &line) {
        // Each log line is flushed at once, so lines appear promptly even when stdout is a pipe.
        std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stdout);
    })
{
    // Every request goes through one dispatcher of our own, so that routing,
    // authorisation, the request log and the reply format live in one place.
    http->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
    // Every pool gets at least one thread, so a zero or negative option cannot leave requests
    // queued forever.
    requestPool.setMaxThreadCount(std::max(1, opts.requestThreads));
    requestPool.setExpiryTimeout(-1); // each thread keeps its database connection
    hashPool.setMaxThreadCount(std::max(1, opts.hashThreads));
    workPool.setMaxThreadCount(std::max(1, opts.workThreads));
}

Service::~Service()
{
    // Queued jobs and their continuations capture this, so every pool must drain before the
    // members they use are destroyed.
    requestPool.waitForDone();
    hashPool.waitForDone();
    workPool.waitForDone();
}

void Service::setJobHook(std::function<void(const char *)> hook)
{
    jobHook = std::move(hook);
}

bool Service::open(QString *error)
{
    // The crypto library comes up first because later token and password calls depend on it; then
    // the database settings are parsed; only then does the store open. The error pointer may be
    // null.
    if (!Crypto::init()) {
        if (error)
            *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    QString why;
    const auto config = Store::Config::parse(opts.databaseUrl, opts.dataDir, &why);
    if (!config) {
        if (error)
            *error = why;
        return false;
    }
    return db.open(*config, error);
}

quint16 Service::listen(const QHostAddress &address, quint16 port)
{
    // Copies the service options into the guard's connection limits before it accepts any socket.
    ConnectionGuard::Limits limits;
    limits.maxBody = opts.maxBody;
    limits.idleTimeoutSecs = opts.idleTimeoutSecs;
    limits.headTimeoutMs = opts.headTimeoutMs;
    limits.minBodyRate = opts.minBodyRate;
    // The body grace period reuses the header time-out; there is no separate option for it.
    limits.bodyGraceMs = opts.headTimeoutMs;
    limits.maxConnectionsPerAddress = opts.maxConnectionsPerAddress;
    // Behind a proxy, every connection comes from loopback, so per-address limits would count all
    // clients as one; loopback is exempt only then.
    limits.exemptLoopback = opts.behindProxy;
    auto *server = new ConnectionGuard(limits, this);
    // On failure the guard is deleted and tcp keeps its old value; 0 tells the caller nothing is
    // listening. Passing port 0 lets the system choose, and the chosen port is returned.
    if (!server->listen(address, port)) {
        delete server;
        return 0;
    }
    http->bind(server);
    tcp = server;
    return server->serverPort();
}

quint16 Service::port() const
{
    // 0 until listen has succeeded.
    return tcp ? tcp->serverPort() : 0;
}

void Service::setClock(std::function<qint64()> c)
{
    clock = std::move(c);
}

// Seconds since the epoch unless setClock replaced it; token expiry, trash age and sign-in windows
// all read time through here.
qint64 Service::now() const
{
    return clock();
}

void Service::setLogger(std::function<void(const QString &)> l)
{
    logger = std::move(l);
}

void Service::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    // Created before any check, so that every early refusal below is still logged with its method,
    // path and elapsed time.
    auto pending = std::make_shared<Pending>();
    pending->timer.start();
    pending->responder = std::make_unique<QHttpServerResponder>(std::move(responder));
    pending->socket = pending->responder->socket();
    // Paired with requestAnswered in finish.
    ConnectionGuard::requestTaken(pending->socket);

    Request r;
    r.method = methodName(request.method());
    const QUrl url = request.url();
    // The raw, still-encoded path is kept for the log and for building the export's next
    // parameter; segs below hold the decoded segments.
    r.path = url.path(QUrl::FullyEncoded);
    r.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    // One spelling per resource: an empty segment (a trailing slash, a
    // doubled one) or a dot segment finds nothing, so that no other spelling
    // of a path slips past limits that a proxy keys on it.
    bool canonical = r.path.startsWith(QLatin1Char('/'));
    // Examples: "/api/documents/" has an empty last segment and "/api//documents" an empty middle
    // one, so both are not canonical; "/api/%2E%2E/x" decodes to "..". Each of these ends as 404.
    const QList<QByteArray> parts = r.path.toUtf8().split('/');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString seg = QUrl::fromPercentEncoding(parts[i]);
        // "/" alone splits into two empty parts; it is exempt, so the root stays reachable with
        // segs left empty.
        if (seg.isEmpty() && r.path != QLatin1String("/"))
            canonical = false;
        if (seg == QLatin1String(".") || seg == QLatin1String(".."))
            canonical = false;
        if (!seg.isEmpty())
            r.segs.append(seg);
    }
    // Header names are lowercased here, so every r.header lookup below uses lower-case names.
    for (const auto &h : request.headers())
        r.headers.insert(h.first.toLower(), h.second);
    r.body = request.body();
    r.client = request.remoteAddress().toString();
    // x-real-ip replaces the peer address only when a proxy is configured and the peer is
    // loopback; otherwise a client could choose its own address for the sign-in limits.
    if (opts.behindProxy && request.remoteAddress().isLoopback() && !r.header("x-real-ip").isEmpty())
        r.client = QString::fromLatin1(r.header("x-real-ip").trimmed());
    pending->method = r.method;
    pending->path = r.path;

    // A refusal from decodeBody answers before the size and path checks.
    if (std::optional<Reply> refusal = decodeBody(r)) {
        finish(pending, *refusal);
        return;
    }
    // The size limit is checked against r.body as it stands after decodeBody.
    if (r.body.size() > opts.maxBody) {
        finish(pending, Reply::error(413, QStringLiteral("The request is too large.")));
        return;
    }
    // Refused after the size check, so an oversized request to a bad path gets 413 rather than
    // 404.
    if (!canonical) {
        finish(pending, Reply::error(404, QStringLiteral("Not found.")));
        return;
    }
    // The event loop only moves bytes: the request's database and JSON work
    // runs on a request thread with a database connection of its own.
    QtConcurrent::run(&requestPool, [this, r] { return route(r); })
        .then(this, [this, pending](const Outcome &out) { deliver(pending, out); });
}

// An Outcome takes one of three shapes, checked in this order: a reply now, a stream, or a future
// whose result comes later.
void Service::deliver(const std::shared_ptr<Pending> &pending, const Outcome &out)
{
    if (out.reply) {
        finish(pending, *out.reply);
        return;
    }
    if (out.stream) {
        logger(QStringLiteral("%1 %2 stream %3ms")
                   .arg(QString::fromLatin1(pending->method), pending->path)
                   .arg(pending->timer.nsecsElapsed() / 1e6, 0, 'f', 1));
        // Marking the request answered here means no later finish can write to a responder the
        // stream now owns.
        pending->answered = true;
        if (pending->socket && pending->socket->state() == QAbstractSocket::ConnectedState)
            out.stream(std::move(pending->responder));
        return;
    }
    // The timer and the future both call finish; whichever runs first answers, and the other is
    // dropped by the answered flag. A job that outlives its time-out therefore still runs to
    // completion.
    if (out.timeoutMs > 0)
        QTimer::singleShot(out.timeoutMs, this, [this, pending, late = out.timedOut] { finish(pending, late); });
    QFuture<Reply> later = *out.future;
    later.then(this, [this, pending](Reply reply) { finish(pending, reply); });
}

// Runs on the event loop thread only. Every path ends here at most once.
void Service::finish(const std::shared_ptr<Pending> &pending, const Reply &reply)
{
    if (pending->answered)
        return;
    pending->answered = true;
    // The reply is built only if the client is still connected; otherwise only the bookkeeping and
    // the log run.
    if (pending->socket && pending->socket->state() == QAbstractSocket::ConnectedState) {
        QHttpServerResponse response(reply.contentType, reply.body,
                                     static_cast<QHttpServerResponse::StatusCode>(reply.status));
        // The header comparison ignores case, so a reply setting "cache-control" itself is also
        // left as it is.
        bool cacheable = false; // a reply may say how long it keeps (pictures); the others are never kept
        for (const auto &h : reply.headers) {
            response.addHeader(h.first, h.second);
            cacheable = cacheable || h.first.compare("Cache-Control", Qt::CaseInsensitive) == 0;
        }
        if (!cacheable)
            response.addHeader("Cache-Control", "no-store");
        response.write(std::move(*pending->responder));
    }
    // Called even when nothing was written, so the guard's count of open requests for the socket
    // always comes back down.
    ConnectionGuard::requestAnswered(pending->socket);
    logger(QStringLiteral("%1 %2 %3 %4ms")
               .arg(QString::fromLatin1(pending->method), pending->path)
               .arg(reply.status)
               .arg(pending->timer.nsecsElapsed() / 1e6, 0, 'f', 1));
}

// ---------------------------------------------------------------------------
// Routing and authorisation

Service::Outcome Service::route(const Request &r)
{
    // Runs on a request-pool thread. The order of the checks matters: browser pages first, then
    // token-free API paths, and the bearer lookup only for known API areas.
    const QStringList &s = r.segs;
    const QByteArray &m = r.method;
    const int n = s.size();
    const auto notAllowed = [] { return Reply::error(405, QStringLiteral("Method not allowed.")); };

    // Pages a browser opens without a bearer token.
    if (n == 0 && m == "GET")
        return Reply::json(200, QJsonObject{{QStringLiteral("service"), QStringLiteral("quillmark-server")},
                                            {QStringLiteral("version"), QStringLiteral(QM_SERVER_VERSION)}});
    // The two branches of these ternaries differ in type (Outcome and Reply), so the Reply branch
    // is wrapped in Outcome explicitly.
    if (n == 1 && s[0] == QLatin1String("signin"))
        return m == "GET" ? Outcome(signInPage(r)) : m == "POST" ? signInForm(r) : Outcome(notAllowed());
    if (n == 1 && s[0] == QLatin1String("account"))
        return m == "GET" ? accountPage() : notAllowed();
    if (n == 3 && s[0] == QLatin1String("download") && s[1] == QLatin1String("qt"))
        return m == "GET" ? downloadPage(s[2]) : notAllowed();

    // The root and the three pages above are the only non-API paths; everything else outside /api
    // is 404.
    if (n == 0 || s[0] != QLatin1String("api"))
        return Reply::error(404, QStringLiteral("Not found."));

    if (n == 3 && s[1] == QLatin1String("auth") && s[2] == QLatin1String("native-login"))
        return m == "POST" ? signIn(r) : Outcome(notAllowed());
    if (n == 3 && s[1] == QLatin1String("auth") && s[2] == QLatin1String("logout"))
        return m == "POST" ? signOut(r) : notAllowed();
    // The export is opened by a browser, which carries a cookie instead of the token.
    if (n == 4 && s[1] == QLatin1String("documents") && s[3] == QLatin1String("export"))
        return m == "GET" ? exportEntry(r, s[2]) : Outcome(notAllowed());
    // So is a picture of an export; an application sends its token.
    if (n == 3 && s[1] == QLatin1String("images"))
        return imageEntry(r, s[2]);

    // Checked before the bearer lookup, so an unknown path gets 404 without a store read and
    // without revealing whether a token is needed.
    static const QStringList known = {QStringLiteral("me"), QStringLiteral("documents"), QStringLiteral("trash"), QStringLiteral("drive"),
                                      QStringLiteral("updates"), QStringLiteral("download")};
    if (n < 2 || !known.contains(s[1]))
        return Reply::error(404, QStringLiteral("Not found."));

    // A read failure gives 500, and a missing or unknown token gives 401, before any endpoint
    // runs.
    const Store::Read<qint64> user = bearerUser(r);
    if (user.failed())
        return readFailed();
    if (!user)
        return Reply::error(401, QStringLiteral("Sign in to continue."));
    const qint64 u = *user;

    if (s[1] == QLatin1String("me") && n == 2)
        return m == "GET" ? me(u) : notAllowed();
    if (s[1] == QLatin1String("documents")) {
        if (n == 2) {
            if (m == "GET")
                return listDocuments(u, r);
            if (m == "POST")
                return createDocument(u, r);
            return notAllowed();
        }
        const QString id = s[2];
        if (n == 3) {
            if (m == "GET")
                return getDocument(u, id, r);
            if (m == "PUT")
                return updateDocument(u, id, r);
            if (m == "PATCH")
                return patchDocument(u, id, r);
            if (m == "DELETE")
                return deleteDocument(u, id, r);
            return notAllowed();
        }
        if (n == 4 && s[3] == QLatin1String("versions"))
            return m == "GET" ? versions(u, id) : notAllowed();
        if (n == 4 && s[3] == QLatin1String("restore"))
            return m == "POST" ? restore(u, id, r) : notAllowed();
        if (n == 4 && s[3] == QLatin1String("images"))
            return m == "POST" ? uploadImage(u, id, r) : notAllowed();
        if (n == 4 && s[3] == QLatin1String("meta")) {
            if (m == "GET")
                return getMeta(u, id);
            if (m == "PUT")
                return setMeta(u, id, r);
            return notAllowed();
        }
    }
    if (s[1] == QLatin1String("trash")) {
        if (n == 2)
            return m == "GET" ? listTrash(u, r) : notAllowed();
        if (n == 3)
            return m == "DELETE" ? purgeFromTrash(u, s[2]) : notAllowed();
        if (n == 4 && s[3] == QLatin1String("restore"))
            return m == "POST" ? restoreFromTrash(u, s[2]) : notAllowed();
    }
    if (s[1] == QLatin1String("drive") && n == 3) {
        if (s[2] == QLatin1String("files"))
            return m == "GET" ? driveFiles(u, r) : notAllowed();
        if (s[2] == QLatin1String("import"))
            return m == "POST" ? driveImport(u, r) : Outcome(notAllowed());
        if (s[2] == QLatin1String("save"))
            return m == "POST" ? driveSave(u, r) : Outcome(notAllowed());
    }
    if (s[1] == QLatin1String("updates") && n == 2)
        return m == "GET" ? updates(r) : notAllowed();
    // The "download" area answers only POST /api/download/qt/<app>; its other shapes fall through
    // to 404.
    if (s[1] == QLatin1String("download") && n == 4 && s[2] == QLatin1String("qt"))
        return m == "POST" ? downloadAddress(s[3]) : notAllowed();
    return Reply::error(404, QStringLiteral("Not found."));
}

namespace {

// The scheme is matched without regard to case and the token is trimmed. "Bearer" with nothing
// after it is 7 characters or fewer and yields an empty token.
QByteArray bearerToken(const QByteArray &authorization)
{
    const QByteArray auth = authorization.trimmed();
    if (auth.size() <= 7 || auth.left(7).toLower() != "bearer ")
        return QByteArray();
    return auth.mid(7).trimmed();
}

} // namespace

Store::Read<qint64> Service::bearerUser(const Request &r)
{
    // An empty token answers NotFound without a store read, which route turns into 401 rather than
    // 500. The store is given only the token's hash, never the token.
    const QByteArray token = bearerToken(r.header("authorization"));
    if (token.isEmpty())
        return Store::Read<qint64>{Store::Result::NotFound, 0};
    const qint64 t = now();
    return db->userForToken(Crypto::tokenHash(token), kTokenKind, t, t + kTokenLifetime);
}

Store::Read<qint64> Service::cookieUser(const Request &r)
{
    // Every export cookie in the header is tried in order. A stale one beside a valid one is
    // skipped, and the first that resolves to a user or fails to read decides.
    for (const QByteArray &part : r.header("cookie").split(';')) {
        const QByteArray kv = part.trimmed();
        if (kv.startsWith(kCookieName + '=')) {
            const QByteArray token = kv.mid(kCookieName.size() + 1);
            if (!token.isEmpty()) {
                auto user = db->userForToken(Crypto::tokenHash(token), kCookieKind, now());
                if (user || user.failed())
                    return user;
            }
        }
    }
    return Store::Read<qint64>{Store::Result::NotFound, 0};
}

// ---------------------------------------------------------------------------
// Sign-in

Service::Outcome Service::signIn(const Request &r)
{
    // The email must be non-blank after trimming. The password is not trimmed, so leading or
    // trailing spaces are part of it.
    Reply refusal;
    const auto body = jsonObject(r.body, &refusal);
    if (!body)
        return refusal;
    const QJsonValue email = body->value(QStringLiteral("email"));
    const QJsonValue password = body->value(QStringLiteral("password"));
    if (!email.isString() || !password.isString() || email.toString().trimmed().isEmpty()
        || password.toString().isEmpty())
        return Reply::error(400, QStringLiteral("Enter your email and password."));
    // The accepted and refused callbacks run later, on the event loop thread, from the last step
    // of checkPassword's chain. The new token goes back to the client once; only its hash is
    // stored.
    return checkPassword(
        email.toString(), password.toString().toUtf8(), r,
        [this](qint64 userId) {
            const QByteArray token = Crypto::newToken();
            const qint64 t = now();
            if (!db->addToken(Crypto::tokenHash(token), userId, kTokenKind, t, t + kTokenLifetime, kMaxTokens))
                return Reply::error(500, QStringLiteral("Could not sign you in. Try again."));
            return Reply::json(200, QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}});
        },
        [] { return Reply::error(401, QStringLiteral("Incorrect email or password.")); });
}

namespace {

Service::Reply tooManySignIns(const QString &detail, qint64 wait)
{
    // Retry-After is at least one second even when the computed wait is zero or negative.
    Service::Reply refusal = Service::Reply::error(429, detail);
    refusal.headers.append({"Retry-After", QByteArray::number(std::max<qint64>(1, wait))});
    return refusal;
}

} // namespace

Service::Outcome Service::checkPassword(const QString &email, const QByteArray &pw, const Request &r,
                                        std::function<Reply(qint64)> accepted, std::function<Reply()> refused)
{
    // Four limit keys are built from the lowercased, trimmed email and the client address.
    // Failures are counted per account, per address and per pair, and successful sign-ins per
    // account.
    const QString account = email.trimmed().toLower();
    const QString client = r.client;
    const QString byAccount = QStringLiteral("account:") + account;
    const QString byAddress = QStringLiteral("address:") + client;
    const QString byBoth = QStringLiteral("account-address:") + account + QLatin1Char(' ') + client;
    const QString bySuccess = QStringLiteral("signed-in:") + account;
    {
        // Caps the number of password hashes in flight per address; the counter is raised under
        // the lock before any hashing is queued.
        QMutexLocker lock(&limitsLock);
        if (hashing.value(client) >= std::max(1, opts.hashesPerAddress))
            return tooManySignIns(QStringLiteral("Too many sign-ins at once from your address. Try again in a moment."), 1);
        ++hashing[client];
    }
    // Gives the slot back on every early return below; it is dismissed once the hash chain takes
    // over.
    auto slot = qScopeGuard([this, client] { releaseHashSlot(client); });

    // The attempt counts before the password is checked: simultaneous
    // attempts cannot all pass the limit. A right password gives the failure
    // entries back; a wrong one gives back the success entry.
    const qint64 t = now();
    // The attempt id ties the reserved entries to this sign-in, so dropAttempt can later take back
    // exactly the entries it named.
    const QString attempt = Store::newId();
    qint64 retryAt = 0;
    QString limitedBy;
    QHash<QString, qint64> counts;
    switch (db->reserveAttempt({{byBoth, opts.signInFailures}, {byAddress, opts.signInFailures},
                                {bySuccess, opts.signInSuccesses}},
                               {byBoth, byAddress, byAccount, bySuccess}, attempt, t, t - opts.signInWindowSecs,
                               &retryAt, &counts, &limitedBy)) {
    case Store::Result::Ok:
        break;
    case Store::Result::Conflict: {
        // Example: retryAt 61 seconds ahead gives wait 61, and the message says (61 + 59) / 60 = 2
        // minutes; a retryAt already passed still gives 1 second and 1 minute.
        const qint64 wait = std::max<qint64>(1, retryAt - t);
        const qint64 minutes = (wait + 59) / 60;
        return tooManySignIns(limitedBy == bySuccess
                                  ? QStringLiteral("Too many sign-ins to this account. Try again in %1 minutes.").arg(minutes)
                                  : QStringLiteral("Too many failed sign-ins. Try again in %1 minutes.").arg(minutes),
                              wait);
    }
    // Any other store result, including failure, refuses the sign-in rather than letting it
    // through unlimited.
    default:
        return storeFailed();
    }
    // A failed read takes back every entry of this attempt, since no password was checked.
    const Store::Read<Store::User> user = db->userByEmail(email);
    if (user.failed()) {
        db->dropAttempt(attempt);
        return readFailed();
    }
    // An unknown email gives an empty hash and user id 0; the hash job then takes the same refusal
    // path as a wrong password.
    const QString hash = user ? user->passwordHash : QString();
    const qint64 userId = user ? user->id : 0;

    // Failures on the account from anywhere only slow it down, so that its
    // owner still gets in from another address.
    int delayMs = 0;
    // Example: with signInFailures 5 and 8 account failures, doublings is 3 and the delay is 8
    // times kSignInDelayStepMs, never more than signInDelayCapMs. signInFailures 0 disables the
    // delay.
    const qint64 failures = counts.value(byAccount);
    if (opts.signInFailures > 0 && failures >= opts.signInFailures) {
        // Capping the doublings at 20 keeps the left shift far from overflowing a 64-bit value.
        const qint64 doublings = std::min<qint64>(failures - opts.signInFailures, 20);
        delayMs = int(std::min<qint64>(opts.signInDelayCapMs, qint64(kSignInDelayStepMs) << doublings));
    }
    // With no delay the hash starts at once from an already finished future.
    QFuture<void> start = QtFuture::makeReadyFuture();
    if (delayMs > 0) {
        // The timer runs on the event loop thread; this request thread has none.
        auto delay = std::make_shared<QPromise<void>>();
        delay->start();
        start = delay->future();
        QMetaObject::invokeMethod(this, [this, delay, delayMs] {
            QTimer::singleShot(delayMs, this, [delay] { delay->finish(); });
        }, Qt::QueuedConnection);
    }
    // From here releaseHashSlot runs in the final continuation; releasing it here as well would
    // count the slot twice.
    slot.dismiss(); // the last step below gives the slot back
    const auto hook = jobHook;
    return start
        .then(&hashPool, [hash, pw, hook] {
            return guarded(hook, "hash", -1, [&] {
                // An empty hash or password never reaches verifyPassword; verifyNothing is called
                // instead and the verdict is 0.
                if (hash.isEmpty() || pw.isEmpty()) {
                    Crypto::verifyNothing(pw);
                    return 0;
                }
                return Crypto::verifyPassword(hash, pw) ? 1 : 0;
            });
        })
        .then(this, [this, client, attempt, userId, byBoth, byAddress, byAccount, bySuccess, accepted,
                     refused](int verdict) {
            // Runs on the event loop thread, where the store is also written.
            releaseHashSlot(client);
            // A lost note weakens a limit for a moment but must not fail the sign-in.
            if (verdict < 0) {
                db->dropAttempt(attempt);
                return jobFailed();
            }
            // A wrong password keeps the failure entries and gives back only the success entry.
            if (verdict == 0) {
                db->dropAttempt(attempt, {bySuccess});
                return refused();
            }
            // A right password keeps only the success entry and clears the failures of this
            // account and address pair.
            db->dropAttempt(attempt, {byBoth, byAddress, byAccount});
            db->clearFailures(byBoth);
            return accepted(userId);
        });
}

Service::Reply Service::signOut(const Request &r)
{
    // The token must still resolve to a user, so signing out twice gives 401 the second time.
    const QByteArray token = bearerToken(r.header("authorization"));
    if (token.isEmpty())
        return Reply::error(401, QStringLiteral("Sign in to continue."));
    const auto user = db->userForToken(Crypto::tokenHash(token), kTokenKind, now());
    if (user.failed())
        return readFailed();
    if (!user)
        return Reply::error(401, QStringLiteral("Sign in to continue."));
    // The bearer token is revoked first; if revoking the cookies then fails, the reply is 500
    // although the token is already gone.
    if (db->revokeToken(Crypto::tokenHash(token)) == Store::Result::Failed)
        return storeFailed();
    // A browser's export sign-in is not tied to one desktop sign-in: signing
    // out ends every export sign-in of the account.
    if (!db->revokeTokens(*user, kCookieKind))
        return storeFailed();
    return Reply::json(200, QJsonObject{{QStringLiteral("signed_out"), true}});
}

Service::Reply Service::me(qint64 u)
{
    // The plan fields are fixed values; only the name and email come from the store.
    const auto user = db->userById(u);
    if (user.failed())
        return readFailed();
    if (!user)
        return Reply::error(401, QStringLiteral("Sign in to continue."));
    return Reply::json(200, QJsonObject{
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("name"), user->name},
                                             {QStringLiteral("email"), user->email}}},
        {QStringLiteral("plan"), QStringLiteral("personal")},
        {QStringLiteral("plan_label"), QStringLiteral("Personal")},
        {QStringLiteral("caps"), QJsonObject{{QStringLiteral("label"), QStringLiteral("Personal plan")}}},
        {QStringLiteral("quillmark"), QJsonObject{{QStringLiteral("included"), true}}},
        // The web editor's optional extensions this service reads: a client
        // writes their nodes, marks and attributes only to a service naming them.
        {QStringLiteral("vocabulary"), QJsonArray::fromStringList(Qmdoc::vocabularyNames(Qmdoc::fullVocabulary()))},
    });
}

// ---------------------------------------------------------------------------
// Documents

namespace {

// Checks a document body: a string "title" of bounded length and an object "content".
bool validDocument(const QJsonObject &body, Service::Reply *refusal)
{
    // Both members are required. Other members of the body are not checked here.
    const QJsonValue title = body.value(QStringLiteral("title"));
    const QJsonValue content = body.value(QStringLiteral("content"));
    if (!title.isString()) {
        *refusal = Service::Reply::error(400, QStringLiteral("\"title\" must be a string."));
        return false;
    }
    // size() counts UTF-16 units, so a character outside the Basic Multilingual Plane counts twice
    // against kMaxTitle.
    if (title.toString().size() > Service::kMaxTitle) {
        *refusal = Service::Reply::error(400, QStringLiteral("The title is too long (at most %1 characters).")
                                                  .arg(Service::kMaxTitle));
        return false;
    }
    if (!content.isObject()) {
        *refusal = Service::Reply::error(400, QStringLiteral("\"content\" must be a document tree object."));
        return false;
    }
    return true;
}

QString appOf(const QUrlQuery &q)
{
    // A missing or empty app parameter selects "documents", the same default createDocument
    // stores.
    const QString app = q.queryItemValue(QStringLiteral("app"), QUrl::FullyDecoded);
    return app.isEmpty() ? QStringLiteral("documents") : app;
}

// A reply that carries the document's revision as a member and as its ETag.
Service::Reply withRevision(int status, QJsonObject o, qint64 revision)
{
    // The revision appears both in the body and as the ETag, so clients can read it either way.
    o.insert(QStringLiteral("revision"), revision);
    Service::Reply r = Service::Reply::json(status, o);
    r.headers.append({"ETag", etag(revision)});
    return r;
}

// A listing: {"<member>": [item(row), ...]}, or the answer to a failed read.
template<typename T, typename ItemFn>
Service::Reply listing(const Store::Read<QList<T>> &rows, const QString &member, ItemFn item)
{
    // A failed read gives 500; an empty list is still 200 with an empty array.
    if (rows.failed())
        return readFailed();
    QJsonArray out;
    for (const T &row : *rows)
        out.append(item(row));
    return Service::Reply::json(200, QJsonObject{{member, out}});
}

// A document as listings show it; one in the trash also tells when it went there.
QJsonObject listedDocument(const Store::Document &d)
{
    QJsonObject o{{QStringLiteral("id"), d.id},
                  {QStringLiteral("title"), d.title},
                  {QStringLiteral("created"), d.created},
                  {QStringLiteral("updated"), d.updated},
                  {QStringLiteral("revision"), d.revision}};
    // Only trashed documents carry a positive deleted time, so live listings omit the member.
    if (d.deleted > 0)
        o.insert(QStringLiteral("deleted"), d.deleted);
    return o;
}

// The answer to a write that named a revision other than the stored one.
Service::Reply conflict(qint64 revision)
{
    // 412 carries the stored revision, letting a client reload and retry with a current If-Match.
    return withRevision(412, QJsonObject{{QStringLiteral("detail"), QStringLiteral("This document was changed elsewhere.")}},
                        revision);
}

} // namespace

Service::Reply Service::listDocuments(qint64 u, const Request &r)
{
    // Lists only the caller's documents of the app named in the query.
    return listing(db->documents(u, appOf(r.query)), QStringLiteral("documents"), listedDocument);
}

Service::Reply Service::createDocument(qint64 u, const Request &r)
{
    Reply refusal;
    const auto body = jsonObject(r.body, &refusal);
    if (!body || !validDocument(*body, &refusal))
        return refusal;
    // An absent app defaults to "documents", while one given as empty or as a non-string is
    // refused.
    const QJsonValue app = body->value(QStringLiteral("app"));
    if (!app.isUndefined() && (!app.isString() || app.toString().isEmpty()))
        return Reply::error(400, QStringLiteral("\"app\" must be a non-empty string."));
    Store::Document d;
    d.id = Store::newId();
    d.userId = u;
    d.app = app.isString() ? app.toString() : QStringLiteral("documents");
    d.title = body->value(QStringLiteral("title")).toString();
    d.content = body->value(QStringLiteral("content")).toObject();
    d.created = d.updated = now();
    if (!db->createDocument(d))
        return storeFailed();
    // The reply states revision 1 for the new document without reading it back from the store.
    return withRevision(201, QJsonObject{{QStringLiteral("id"), d.id}, {QStringLiteral("title"), d.title}}, 1);
}

Service::Reply Service::getDocument(qint64 u, const QString &id, const Request &r)
{
    // Looks the document up by user and id together, so another user's id gives 404 exactly like a
    // missing one.
    const auto d = db->document(u, id);
    if (d.failed())
        return readFailed();
    if (!d)
        return notFound();
    // The 304 has no body and an empty content type but keeps the ETag, so the client's cached
    // copy stays tagged.
    if (noneMatchHolds(r.header("if-none-match"), d->revision)) {
        Reply unchanged;
        unchanged.status = 304;
        unchanged.contentType = QByteArray();
        unchanged.headers.append({"ETag", etag(d->revision)});
        return unchanged;
    }
    return withRevision(200, QJsonObject{{QStringLiteral("id"), d->id},
                                         {QStringLiteral("app"), d->app},
                                         {QStringLiteral("title"), d->title},
                                         {QStringLiteral("content"), d->content},
                                         {QStringLiteral("header"), d->header},
                                         {QStringLiteral("footer"), d->footer},
                                         {QStringLiteral("created"), d->created},
                                         {QStringLiteral("updated"), d->updated}},
                        d->revision);
}

Service::Reply Service::updateDocument(qint64 u, const QString &id, const Request &r)
{
    Reply refusal;
    const auto body = jsonObject(r.body, &refusal);
    if (!body || !validDocument(*body, &refusal))
        return refusal;
    const qint64 t = now();
    qint64 revision = 0;
    // An absent If-Match lets the write through at any revision. The store fills revision on
    // success and on conflict, so both replies can carry it.
    switch (db->updateDocument(u, id, body->value(QStringLiteral("title")).toString(),
                               body->value(QStringLiteral("content")).toObject(), t, kSnapshotEvery,
                               ifMatch(r.header("if-match")), &revision)) {
    case Store::Result::Ok:
        return withRevision(200, QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("updated"), t}}, revision);
    case Store::Result::Conflict:
        return conflict(revision);
    case Store::Result::NotFound:
        return notFound();
    case Store::Result::Failed:
        break;
    }
    return storeFailed();
}

Service::Reply Service::deleteDocument(qint64 u, const QString &id, const Request &r)
{
    const qint64 t = now();
    qint64 revision = 0;
    // Moves the document to the trash rather than removing it; an If-Match naming another revision
    // gets 412.
    switch (db->deleteDocument(u, id, t, ifMatch(r.header("if-match")), &revision)) {
    case Store::Result::Ok:
        // A lost purge is done by the next one.
        db->purgeTrash(t - kTrashLifetime);
        // Reached only after the trash purge, whose result is ignored.
        return Reply::json(200, QJsonObject{{QStringLiteral("id"), id},
                                            {QStringLiteral("deleted"), true},
                                            {QStringLiteral("trashed"), t}});
    case Store::Result::Conflict:
        return conflict(revision);
    case Store::Result::NotFound:
        return notFound();
    case Store::Result::Failed:
        break;
    }
    return storeFailed();
}

// ---------------------------------------------------------------------------
// Trash

Service::Reply Service::listTrash(qint64 u, const Request &r)
{
    // A failed purge is done by the next one.
    db->purgeTrash(now() - kTrashLifetime);
    // The purge above runs before the read, so the listing reflects it.
    return listing(db->trash(u, appOf(r.query)), QStringLiteral("documents"), listedDocument);
}

namespace {

// The answer to a call on a document in the trash.
Service::Reply fromTrash(Store::Result result, const std::function<Service::Reply()> &done)
{
    // Conflict is reported as 404 too, so callers of the trash never get 412.
    switch (result) {
    case Store::Result::Ok:
        return done();
    case Store::Result::NotFound:
    case Store::Result::Conflict:
        return Service::Reply::error(404, QStringLiteral("No such document in the trash."));
    case Store::Result::Failed:
        break;
    }
    return storeFailed();
}

} // namespace

Service::Reply Service::restoreFromTrash(qint64 u, const QString &id)
{
    // The purge must succeed first; otherwise an entry past its lifetime could be brought back.
    if (!db->purgeTrash(now() - kTrashLifetime))
        return storeFailed();
    // The callback runs inside fromTrash before this call returns, so capturing by reference is
    // enough.
    return fromTrash(db->restoreFromTrash(u, id), [&] {
        const auto d = db->document(u, id);
        if (!d)
            return d.failed() ? readFailed() : notFound();
        return withRevision(200, QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("title"), d->title},
                                             {QStringLiteral("restored"), true}},
                            d->revision);
    });
}

Service::Reply Service::purgeFromTrash(qint64 u, const QString &id)
{
    return fromTrash(db->purgeFromTrash(u, id), [&] {
        return Reply::json(200, QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("purged"), true}});
    });
}

Service::Reply Service::versions(qint64 u, const QString &id)
{
    const auto snaps = db->snapshots(u, id);
    // NotFound is checked here because listing only tells failure from success.
    if (snaps.result == Store::Result::NotFound)
        return notFound();
    return listing(snaps, QStringLiteral("versions"), [](const Store::Snapshot &s) {
        return QJsonObject{{QStringLiteral("ts"), s.ts}, {QStringLiteral("title"), s.title},
                           {QStringLiteral("revision"), s.revision}};
    });
}

Service::Reply Service::restore(qint64 u, const QString &id, const Request &r)
{
    Reply refusal;
    const auto body = jsonObject(r.body, &refusal);
    if (!body)
        return refusal;
    const QJsonValue ts = body->value(QStringLiteral("ts"));
    // JSON numbers arrive as doubles: 1700000000 passes, 2.5 and the string "12" are refused.
    if (!ts.isDouble() || ts.toDouble() != std::floor(ts.toDouble()))
        return Reply::error(400, QStringLiteral("\"ts\" must be a whole number of seconds."));
    qint64 revision = 0;
    bool snapshotMissing = false;
    switch (db->restore(u, id, static_cast<qint64>(ts.toDouble()), now(), ifMatch(r.header("if-match")),
                        &revision, &snapshotMissing)) {
    case Store::Result::Ok:
        return withRevision(200, QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("restored"), ts}}, revision);
    case Store::Result::Conflict:
        return conflict(revision);
    case Store::Result::NotFound:
        // The store tells a missing snapshot apart from a missing document, so each gets its own
        // 404 message.
        return snapshotMissing ? Reply::error(404, QStringLiteral("No snapshot was taken at that time.")) : notFound();
    case Store::Result::Failed:
        break;
    }
    return storeFailed();
}

Service::Reply Service::getMeta(qint64 u, const QString &id)
{
    const auto d = db->document(u, id);
    if (d.failed())
        return readFailed();
    if (!d)
        return notFound();
    return Reply::json(200, QJsonObject{{QStringLiteral("header"), d->header}, {QStringLiteral("footer"), d->footer}});
}

Service::Reply Service::setMeta(qint64 u, const QString &id, const Request &r)
{
    Reply refusal;
    const auto body = jsonObject(r.body, &refusal);
    if (!body)
        return refusal;
    const QJsonValue header = body->value(QStringLiteral("header"));
    const QJsonValue footer = body->value(QStringLiteral("footer"));
    // Both members must be present as strings, so clearing one means sending it as "".
    if (!header.isString() || !footer.isString())
        return Reply::error(400, QStringLiteral("\"header\" and \"footer\" must be strings."));
    if (header.toString().size() > kMaxMeta || footer.toString().size() > kMaxMeta)
        return Reply::error(400, QStringLiteral("The header or footer is too long (at most %1 characters).")
                                     .arg(kMaxMeta));
    qint64 revision = 0;
    switch (db->setMeta(u, id, header.toString(), footer.toString(), ifMatch(r.header("if-match")), &revision)) {
    case Store::Result::Ok:
        return withRevision(200, QJsonObject{{QStringLiteral("header"), header}, {QStringLiteral("footer"), footer}},
                            revision);
    case Store::Result::Conflict:
        return conflict(revision);
    case Store::Result::NotFound:
        return notFound();
    case Store::Result::Failed:
        break;
    }
    return storeFailed();
}

// ---------------------------------------------------------------------------
// Export and its browser sign-in

Service::Outcome Service::exportEntry(const Request &r, const QString &id)
{
    // A request with an Authorization header is judged by its token alone, with no cookie
    // fallback.
    if (!r.header("authorization").isEmpty()) {
        const auto user = bearerUser(r);
        if (user.failed())
            return readFailed();
        if (!user)
            return Reply::error(401, QStringLiteral("Sign in to continue."));
        return exportDocument(*user, id, r);
    }
    const auto user = cookieUser(r);
    if (user.failed())
        return readFailed();
    if (user)
        return exportDocument(*user, id, r);
    // Without a valid cookie, the browser is sent to the sign-in page with the path and query it
    // asked for as next.
    QString next = r.path;
    const QString q = r.query.toString(QUrl::FullyEncoded);
    if (!q.isEmpty())
        next += QLatin1Char('?') + q;
    QUrlQuery target;
    target.addQueryItem(QStringLiteral("next"), QString::fromLatin1(QUrl::toPercentEncoding(next)));
    return Reply::redirect(QStringLiteral("/signin?") + target.toString(QUrl::FullyEncoded));
}

// The entry is removed once it reaches zero, so the map holds only addresses with hashes in
// flight.
void Service::releaseHashSlot(const QString &client)
{
    QMutexLocker lock(&limitsLock);
    if (--hashing[client] <= 0)
        hashing.remove(client);
}

std::optional<Service::Reply> Service::admitWork(qint64 u, const char *kind)
{
    QMutexLocker lock(&limitsLock);
    // One import or export per user at a time; the 429 names the kind already running.
    if (working.contains(u)) {
        Reply busy = Reply::error(429, working.value(u) == "import" ? QStringLiteral("An import is already running")
                                                                     : QStringLiteral("An export is already running"));
        busy.headers.append({QByteArray("Retry-After"), QByteArray("5")});
        return busy;
    }
    // Example: workThreads 2 and workQueue 3 allow 5 users with jobs; a sixth gets 503. A negative
    // queue setting counts as 0.
    if (working.size() >= std::max(1, opts.workThreads) + std::max(0, opts.workQueue)) {
        Reply full = Reply::error(503, QStringLiteral("The service is busy. Try again in a moment."));
        full.headers.append({QByteArray("Retry-After"), QByteArray("5")});
        return full;
    }
    working.insert(u, kind);
    return std::nullopt;
}

QDeadlineTimer Service::workDeadline() const
{
    // The deadline starts when the job is admitted, not when a pool thread picks it up.
    return QDeadlineTimer(std::max(1, opts.workTimeoutMs));
}

Service::Outcome Service::workOutcome(qint64 u, QFuture<Reply> job, const QString &tooLong)
{
    // The entry leaves working only when the job really ends, on the event loop thread, even if
    // its 503 time-out reply went out earlier, so the user cannot start a second job meanwhile.
    Outcome out(job.then(this, [this, u](Reply reply) {
        QMutexLocker lock(&limitsLock);
        working.remove(u);
        return reply;
    }));
    out.timeoutMs = std::max(1, opts.workTimeoutMs);
    out.timedOut = Reply::error(503, tooLong);
    return out;
}

namespace {

// The account's pictures a document shows, read here so the export needs no
// store; one that cannot be read prints as its alt text.
DocExport::PictureBytes storedPictures(Store &store, qint64 u, const QJsonObject &tree)
{
    // Runs on the request thread; a picture that is missing or fails to read is simply left out.
    DocExport::PictureBytes out;
    for (const QString &id : DocExport::pictureIds(tree)) {
        const auto image = store.image(u, id);
        if (image)
            out.insert(id, image->data);
    }
    return out;
}

} // namespace

Service::Outcome Service::exportDocument(qint64 u, const QString &id, const Request &r)
{
    // The format is checked before any store read.
    const QString fmt = r.query.queryItemValue(QStringLiteral("fmt"), QUrl::FullyDecoded);
    if (fmt != QLatin1String("pdf") && fmt != QLatin1String("docx"))
        return Reply::error(400, QStringLiteral("Choose an export format: fmt=pdf or fmt=docx."));
    const auto d = db->document(u, id);
    if (d.failed())
        return readFailed();
    if (!d)
        return notFound();
    const Store::Document doc = *d;
    const auto hook = jobHook;
    // Admission comes after the lookups, so a missing document never takes a work slot; past this
    // point every return must go through workOutcome.
    if (auto refusal = admitWork(u, "export"))
        return *refusal;
    const DocExport::PictureBytes pictures = storedPictures(db.current(), u, doc.content);
    const QDeadlineTimer deadline = workDeadline();
    return workOutcome(u, QtConcurrent::run(&workPool, [doc, fmt, hook, deadline, pictures] {
        // The deadline is set inside the worker thread that runs the export.
        WorkLimits::setDeadline(deadline);
        return guarded(hook, "export", jobFailed(), [&] {
            // Example: title "Q3/Plan" with fmt pdf gives "Q3_Plan.pdf".
            const QString name = fileBaseName(doc.title) + QLatin1Char('.') + fmt;
            QString error;
            const bool pdf = fmt == QLatin1String("pdf");
            const QByteArray data = pdf ? DocExport::pdf(doc.content, doc.header, doc.footer, doc.title, &error, pictures)
                                        : DocExport::docx(doc.content, doc.header, doc.footer, &error, pictures);
            // Checked after the export, so output that finished late is discarded as a 503.
            if (WorkLimits::deadlinePassed())
                return Reply::error(503, QStringLiteral("This export took too long"));
            if (data.isEmpty())
                return Reply::error(500, error);
            return Reply::file(pdf ? "application/pdf" : "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                               data, name);
        });
    }), QStringLiteral("This export took too long"));
}

Service::Reply Service::signInPage(const Request &r)
{
    // next is checked before any cookie is issued, so the page never offers a form that would
    // redirect elsewhere.
    const QString next = r.query.queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
    if (!isExportPath(next))
        return Reply::html(400, page(QStringLiteral("Quillmark Documents"),
                                     QStringLiteral("<h1>Quillmark Documents</h1><p class=\"error\">"
                                                    "This sign-in page only opens exports of your documents.</p>")));
    // A fresh random value goes into both the hidden field and the cookie; signInForm compares the
    // two.
    const QByteArray csrf = Crypto::newToken();
    Reply form = Reply::html(200, page(QStringLiteral("Sign in - Quillmark Documents"),
        QStringLiteral("<h1>Quillmark Documents</h1><p>Sign in to download your export.</p>"
                       "<form method=\"post\" action=\"/signin\">"
                       "<input type=\"hidden\" name=\"next\" value=\"%1\">"
                       "<label for=\"email\">Work email</label><input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" required>"
                       "<label for=\"password\">Password</label><input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
                       "<input type=\"hidden\" name=\"csrf\" value=\"%2\">"
                       "<button type=\"submit\">Sign in</button></form>")
            .arg(next.toHtmlEscaped(), QString::fromLatin1(csrf))));
    // The form is accepted only with the value of this cookie, which a page
    // elsewhere can neither read nor set.
    form.headers.append({"Set-Cookie", kFormCookieName + '=' + csrf + "; Path=/signin; Max-Age=3600; HttpOnly; SameSite=Strict"
                                           + (opts.secureCookies ? "; Secure" : "")});
    return form;
}

Service::Outcome Service::signInForm(const Request &r)
{
    QByteArray form = r.body;
    // Form encoding spells a space as '+', which QUrlQuery does not decode, so '+' is turned into
    // %20 first.
    form.replace('+', "%20");
    const QUrlQuery q(QString::fromLatin1(form));
    const QString next = q.queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
    const QString email = q.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded);
    const QByteArray pw = q.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded).toUtf8();
    // The checks run in this order: target path, then csrf, and only then does the password check
    // take a hashing slot.
    if (!isExportPath(next))
        return Reply::html(400, page(QStringLiteral("Quillmark Documents"),
                                     QStringLiteral("<h1>Quillmark Documents</h1><p class=\"error\">"
                                                    "This sign-in page only opens exports of your documents.</p>")));
    // Max-Age 3600 on the cookie means a form left open for over an hour fails here and the user
    // is told to reopen the export.
    if (!sameSecret(q.queryItemValue(QStringLiteral("csrf"), QUrl::FullyDecoded).toLatin1(),
                    cookieValue(r.header("cookie"), kFormCookieName)))
        return Reply::html(403, page(QStringLiteral("Quillmark Documents"),
                                     QStringLiteral("<h1>Quillmark Documents</h1><p class=\"error\">"
                                                    "This sign-in form has expired. Open the export again.</p>")));
    const bool secure = opts.secureCookies;
    Outcome out = checkPassword(
        email, pw, r,
        [this, next, secure](qint64 userId) {
            const QByteArray token = Crypto::newToken();
            const qint64 t = now();
            if (!db->addToken(Crypto::tokenHash(token), userId, kCookieKind, t, t + kExportCookieLifetime, kMaxTokens))
                return Reply::error(500, QStringLiteral("Could not sign you in. Try again."));
            // next passed isExportPath above, so the redirect only ever leads to an export.
            Reply reply = Reply::redirect(next);
            // The same sign-in opens the export and the pictures it shows.
            for (const QByteArray path : {QByteArray("/api/documents/"), QByteArray("/api/images/")})
                reply.headers.append({"Set-Cookie", kCookieName + '=' + token + "; Path=" + path + "; Max-Age="
                                                        + QByteArray::number(kExportCookieLifetime)
                                                        + "; HttpOnly; SameSite=Lax" + (secure ? "; Secure" : "")});
            return reply;
        },
        [this, next] {
            // The rebuilt form carries a new csrf value and cookie, and its intro text is swapped
            // for the error.
            Request again;
            again.query.addQueryItem(QStringLiteral("next"), QString::fromLatin1(QUrl::toPercentEncoding(next)));
            Reply form = signInPage(again);
            form.status = 401;
            form.body.replace("<p>Sign in to download your export.</p>",
                              "<p class=\"error\">Incorrect email or password.</p>");
            return form;
        });
    // Only the immediate 429 from the hashing or attempt limit is here as a reply; it is reshaped
    // into a page with the same Retry-After header.
    if (out.reply && out.reply->status == 429) {
        // The browser shows a page, not JSON.
        Reply limited = Reply::html(429, page(QStringLiteral("Quillmark Documents"),
            QStringLiteral("<h1>Quillmark Documents</h1><p class=\"error\">%1</p>")
                .arg(QJsonDocument::fromJson(out.reply->body).object().value(QStringLiteral("detail")).toString().toHtmlEscaped())));
        limited.headers = out.reply->headers;
        return limited;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Cloud file store

Service::Reply Service::driveFiles(qint64 u, const Request &r)
{
    // Files are listed per user and app, with the stored name shown as title.
    return listing(db->files(u, appOf(r.query)), QStringLiteral("files"), [](const Store::File &f) {
        return QJsonObject{{QStringLiteral("id"), f.id},
                           {QStringLiteral("title"), f.name},
                           {QStringLiteral("size"), f.size},
                           {QStringLiteral("modified"), f.modified}};
    });
}

Service::Outcome Service::driveImport(qint64 u, const Request &r)
{
    Reply refusal;
    const auto body = jsonObject(r.body, &refusal);
    if (!body)
        return refusal;
    // The file's name is checked before admission, so an unsupported type never takes a work slot.
    const QJsonValue fileId = body->value(QStringLiteral("file_id"));
    if (!fileId.isString())
        return Reply::error(400, QStringLiteral("\"file_id\" must be a string."));
    const auto f = db->file(u, fileId.toString());
    if (f.failed())
        return readFailed();
    if (!f)
        return Reply::error(404, QStringLiteral("No such file."));
    if (!DocImport::canImport(f->name))
        return Reply::error(415, QStringLiteral("Only .docx, .md, .html and .txt files can be opened."));
    const Store::File file = *f;
    const auto hook = jobHook;
    // The import gets the same title and header limits that direct writes get, along with the body
    // and picture size limits.
    const DocImport::Limits limits{opts.maxBody, kMaxTitle, kMaxMeta, u, opts.maxImage};
    if (auto refusal = admitWork(u, "import"))
        return *refusal;
    const QDeadlineTimer deadline = workDeadline();
    return workOutcome(u, QtConcurrent::run(&workPool, [file, hook, limits, deadline] {
               WorkLimits::setDeadline(deadline);
               DocImport::Result failed;
               failed.status = DocImport::Result::Failed;
               return guarded(hook, "import", failed, [&] {
                   return DocImport::importFile(file.name, file.data, limits);
               });
           })
        .then(this, [this, u, file, deadline](const DocImport::Result &imported) {
            // Runs on the event loop thread; a late result is refused even if the import
            // succeeded.
            if (deadline.hasExpired())
                return Reply::error(503, QStringLiteral("This import took too long"));
            if (imported.status == DocImport::Result::Failed)
                return jobFailed();
            if (imported.status != DocImport::Result::Ok)
                return Reply::error(imported.httpStatus(), imported.error);
            Store::Document d;
            d.id = Store::newId();
            d.userId = u;
            d.app = file.app;
            // Example: "report.final.docx" gives the title "report.final", cut to kMaxTitle
            // characters.
            d.title = QFileInfo(file.name).completeBaseName().left(kMaxTitle);
            d.content = imported.tree;
            d.header = imported.header;
            d.footer = imported.footer;
            d.created = d.updated = now();
            // The pictures first: the document never names a picture the store lacks.
            for (const DocImport::Picture &p : imported.pictures) {
                if (!db->putImage(u, p.id, QString::fromLatin1(p.mime), p.data, d.created))
                    return storeFailed();
            }
            if (!db->createDocument(d))
                return storeFailed();
            return Reply::json(201, QJsonObject{{QStringLiteral("id"), d.id}, {QStringLiteral("title"), d.title}});
        }), QStringLiteral("This import took too long"));
}

Service::Outcome Service::driveSave(qint64 u, const Request &r)
{
    Reply refusal;
    const auto body = jsonObject(r.body, &refusal);
    if (!body)
        return refusal;
    const QJsonValue docId = body->value(QStringLiteral("doc_id"));
    const QJsonValue title = body->value(QStringLiteral("title"));
    // title may be absent; it then reads as an empty string and the file is named "Untitled.docx".
    if (!docId.isString() || !(title.isString() || title.isUndefined()))
        return Reply::error(400, QStringLiteral("\"doc_id\" and \"title\" must be strings."));
    if (title.toString().size() > kMaxTitle)
        return Reply::error(400, QStringLiteral("The title is too long (at most %1 characters).").arg(kMaxTitle));
    const auto d = db->document(u, docId.toString());
    if (d.failed())
        return readFailed();
    if (!d)
        return notFound();
    const Store::Document doc = *d;
    // The file name comes from the given title, not from the document's own title.
    const QString name = fileBaseName(title.toString()) + QStringLiteral(".docx");
    const auto hook = jobHook;
    if (auto refusal = admitWork(u, "export"))
        return *refusal;
    const DocExport::PictureBytes pictures = storedPictures(db.current(), u, doc.content);
    const QDeadlineTimer deadline = workDeadline();
    return workOutcome(u, QtConcurrent::run(&workPool, [doc, hook, deadline, pictures] {
               WorkLimits::setDeadline(deadline);
               return guarded(hook, "export", QByteArray(),
                              [&] { return DocExport::docx(doc.content, doc.header, doc.footer, nullptr, pictures); });
           })
        .then(this, [this, u, doc, name, deadline](const QByteArray &data) {
            if (deadline.hasExpired())
                return Reply::error(503, QStringLiteral("This export took too long"));
            if (data.isEmpty())
                return Reply::error(500, QStringLiteral("The Word file could not be written."));
            bool replaced = false;
            // A second save under the same name replaces the file, as saving does on a disk.
            const QString id = db->putFile(u, doc.app, name, data, now(), true, &replaced);
            if (id.isEmpty())
                return storeFailed();
            // 200 when an existing file was replaced, 201 when a new one was made.
            return Reply::json(replaced ? 200 : 201, QJsonObject{{QStringLiteral("id"), id},
                                                                 {QStringLiteral("title"), name},
                                                                 {QStringLiteral("replaced"), replaced}});
        }), QStringLiteral("This export took too long"));
}

// ---------------------------------------------------------------------------
// Updates and pages

Service::Reply Service::updates(const Request &r)
{
    const QString client = r.query.queryItemValue(QStringLiteral("client"), QUrl::FullyDecoded);
    const QString app = r.query.queryItemValue(QStringLiteral("app"), QUrl::FullyDecoded);
    // Only one client and app pair has releases; every other pair gets 404.
    if (client != QLatin1String("qt") || app != QLatin1String("documents"))
        return Reply::error(404, QStringLiteral("No releases for that client."));
    return Reply::json(200, QJsonObject{{QStringLiteral("version"), opts.clientVersion},
                                        {QStringLiteral("client"), client},
                                        {QStringLiteral("app"), app}});
}

Service::Reply Service::downloadAddress(const QString &app)
{
    // Returns the path of the download page, not a file.
    if (app != QLatin1String("documents"))
        return Reply::error(404, QStringLiteral("No releases for that client."));
    return Reply::json(200, QJsonObject{{QStringLiteral("url"), QStringLiteral("/download/qt/documents")}});
}

Service::Reply Service::downloadPage(const QString &app)
{
    // The version text is escaped because page() inserts the body as raw HTML.
    if (app != QLatin1String("documents"))
        return Reply::html(404, page(QStringLiteral("Not found"), QStringLiteral("<h1>Not found</h1>")));
    return Reply::html(200, page(QStringLiteral("Download Quillmark Documents"),
        QStringLiteral("<h1>Quillmark Documents %1</h1>"
                       "<p>The latest desktop client is version <strong>%1</strong>.</p>"
                       "<p>Build it from the project's sources: run <code>scripts/build.sh</code>, "
                       "then start <code>build/quillmark-documents</code>. Your documents stay on the "
                       "service, so nothing is lost when you update.</p>")
            .arg(opts.clientVersion.toHtmlEscaped())));
}

Service::Reply Service::accountPage()
{
    // A fixed page; it needs no sign-in and reads nothing from the store.
    return Reply::html(200, page(QStringLiteral("Your account - Quillmark"),
        QStringLiteral("<h1>Your Quillmark account</h1>"
                       "<p>Accounts on this service are managed by its administrator.</p>"
                       "<p>To set a new password, ask them to run "
                       "<code>quillmark-server user passwd</code> with your email address.</p>")));
}
