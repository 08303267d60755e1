/*
 * Implements the service client. Each operation builds a path, an optional JSON or raw body and
 * optional conditional headers, then goes through send() into dispatch(), which sends on the
 * account's shared network manager. dispatch() takes the reply as its own and arms an answer
 * deadline beside Qt's transfer time-out. When the reply finishes, it turns the reply into an
 * ApiOutcome plus body bytes. Each operation's lambda then picks the member it needs, such as
 * "documents", "id" or "src", from the top-level JSON object. The token is read from the account
 * on every request, while the base address is fixed when the client is made.
 */
#include "ApiClient.h"

#include "Account.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// The reply's top-level object; an empty, non-JSON or array body gives {}.
QJsonObject readObj(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray jsonBody(const QJsonObject &obj)
{
    return QJsonDocument(obj).toJson();
}

bool isTimeout(QNetworkReply::NetworkError err)
{
    // The transfer time-out, or the wait for an answer, aborts the reply; nothing else here cancels one
    // (replies of a destroyed client never reach their handler).
    return err == QNetworkReply::OperationCanceledError || err == QNetworkReply::TimeoutError;
}

// Errors Qt derives from a complete answer's HTTP status (4xx and 5xx).
bool isHttpStatusError(QNetworkReply::NetworkError err)
{
    // Qt reports a plain 400 as an invalid protocol operation.
    return (err >= QNetworkReply::ContentAccessDenied && err <= QNetworkReply::UnknownContentError)
            || err == QNetworkReply::ProtocolInvalidOperationError
            || (err >= QNetworkReply::InternalServerError && err <= QNetworkReply::UnknownServerError);
}

// A time-out wins over the reply's own error; a few common errors get fixed wording, and every
// other one falls back to Qt's errorString().
QString transportText(QNetworkReply *reply, bool timedOut)
{
    if (timedOut)
        return QStringLiteral("The service did not answer in time");
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Connection closed by the service");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Service host not found");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Secure connection failed");
    default:
        return reply->errorString();
    }
}

// Only the delta-seconds form is read: "120" gives 120, while "-5", an HTTP date or an absent
// header fails the check and gives -1.
int retryAfter(QNetworkReply *reply)
{
    const QByteArray raw = reply->rawHeader("Retry-After").trimmed();
    bool ok = false;
    const int secs = raw.toInt(&ok);
    return ok && secs >= 0 ? secs : -1;
}

// "r<n>" (quoted, perhaps weak) as n; 0 for anything else.
qint64 revisionOfTag(QByteArray tag)
{
    // Worked example: W/"r42" loses "W/", leaving "r42" in quotes (size 5). mid(2, 2) is "42",
    // giving 42. A quoted r0 or r-3 gives 0, because only n > 0 is kept.
    tag = tag.trimmed();
    if (tag.startsWith("W/"))
        tag = tag.mid(2);
    if (tag.size() < 4 || !tag.startsWith("\"r") || !tag.endsWith('"'))
        return 0;
    bool ok = false;
    const qint64 n = tag.mid(2, tag.size() - 3).toLongLong(&ok);
    return ok && n > 0 ? n : 0;
}

} // namespace

// The base address is copied once in the delegated constructor, so a client keeps the address it
// was made with even if the environment later changes.
ApiClient::ApiClient(QObject *parent) : ApiClient(Account::current(), parent) {}

ApiClient::ApiClient(Account *account, QObject *parent)
    : QObject(parent), acct(account), base(account->baseAddress())
{
}

void ApiClient::send(const QByteArray &verb, const QString &path, const QByteArray *body, ReplyCb done)
{
    send(verb, path, body, QByteArray(), QByteArray(), std::move(done));
}

void ApiClient::send(const QByteArray &verb, const QString &path, const QByteArray *body,
                     const QByteArray &headerName, const QByteArray &headerValue, ReplyCb done)
{
    // An empty header name adds nothing; this is how the conditional calls with revision 0 send no
    // condition, even though revisionTag(0) is still computed.
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!headerName.isEmpty())
        headers.append({headerName, headerValue});
    send(verb, path, body, headers, std::move(done));
}

void ApiClient::send(const QByteArray &verb, const QString &path, const QByteArray *body,
                     const QList<QPair<QByteArray, QByteArray>> &headers, ReplyCb done)
{
    // The token is read from the account at send time, so setToken() affects every later request
    // of existing clients. The extra headers are set after authorisation, so a same-named header
    // replaces the Authorization one.
    QNetworkRequest req = acct->authorised(url(path));
    for (const auto &[name, value] : headers)
        req.setRawHeader(name, value);
    if (body)
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    dispatch(std::move(req), verb, body, std::move(done));
}

void ApiClient::dispatch(QNetworkRequest req, const QByteArray &verb, const QByteArray *body, ReplyCb done)
{
    // A timeoutMs of 0 disables Qt's transfer time-out and also skips the answer deadline below.
    req.setTransferTimeout(timeoutMs);
    QNetworkAccessManager *nam = acct->network();
    QNetworkReply *reply = body ? nam->sendCustomRequest(req, verb, *body) : nam->sendCustomRequest(req, verb);
    // The account's manager is shared: owned by this client instead, the
    // reply is aborted when the client goes, as a client's requests must be.
    reply->setParent(this);

    // The transfer time-out counts from the last byte moved, and starts again
    // when the network stack sends the request anew on another connection, so
    // a stalled service could hold a request for several time-outs. The answer
    // is awaited for one time-out at most once the request is out; the body
    // of an answer that has begun is left to the transfer time-out.
    if (timeoutMs > 0) {
        // The timer is a child of the reply and dies with it; its timeout lambda runs in the
        // reply's context, so it never outlives the reply.
        auto *deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        deadline->setInterval(timeoutMs);
        // A reply that has already finished is not aborted again.
        connect(deadline, &QTimer::timeout, reply, [reply] {
            if (reply->isRunning())
                reply->abort();
        });
        // With no body, or an empty one, the request counts as sent at once, so the deadline
        // started below runs from dispatch. With a body, each upload progress restarts the
        // deadline until the last byte (done >= total) marks it sent. A total of 0 leaves it
        // unsent and keeps restarting.
        auto sent = std::make_shared<bool>(!body || body->isEmpty());
        connect(reply, &QNetworkReply::uploadProgress, deadline, [deadline, sent](qint64 done, qint64 total) {
            if (*sent)
                return;
            // Still sending counts as moving; the wait for the answer starts with the last byte.
            *sent = total > 0 && done >= total;
            deadline->start();
        });
        // Once headers arrive, the answer has begun, so the deadline stops and only the transfer
        // time-out governs the body.
        connect(reply, &QNetworkReply::metaDataChanged, deadline, &QTimer::stop);
        deadline->start();
    }

    // This handler is the reply's one owner once finished.
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        // Defaults: not ok, status 0, no Retry-After (-1), revision 0. The transport branch leaves
        // the last two untouched.
        ApiOutcome out;
        const QNetworkReply::NetworkError err = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        QByteArray bytes;
        // A transport failure is any error that is not just an HTTP error
        // status: no answer, a time-out, or an answer cut short.
        const bool httpAnswered = status.isValid() && (err == QNetworkReply::NoError || isHttpStatusError(err));
        if (!httpAnswered) {
            // An invalid status variant gives 0, so httpStatus is 0 when nothing was answered. A
            // status line followed by a cut-short body keeps its status: for example, 200 then a
            // closed connection gives ok false with httpStatus 200, which isTransient() counts as
            // transient.
            out.httpStatus = status.toInt();
            out.timedOut = isTimeout(err);
            out.detail = transportText(reply, out.timedOut);
        } else {
            out.httpStatus = status.toInt();
            // A 304 from If-None-Match is ok with an empty body, so readObj gives {}. A 404 is not
            // ok, but its JSON "detail" is still read.
            out.ok = out.httpStatus < 400;
            bytes = reply->readAll();
            const QJsonObject obj = readObj(bytes);
            const QJsonValue detail = obj.value(QLatin1String("detail"));
            if (detail.isString())
                out.detail = detail.toString();
            out.retryAfterSecs = retryAfter(reply);
            // The ETag takes precedence; the body's "revision" member is used only when the tag
            // gave 0. A missing member reads as 0.0 and fails the >= 1 test. For example, no ETag
            // and {"revision": 7} gives 7.
            out.revision = revisionOfTag(reply->rawHeader("ETag"));
            const double member = obj.value(QLatin1String("revision")).toDouble();
            if (out.revision == 0 && member >= 1)
                out.revision = qint64(member);
        }
        // Released before the callback: a callback may run a modal loop in
        // which the client, and with it the reply, is destroyed.
        reply->deleteLater();
        // The callback may be empty; the reply is still released.
        if (done)
            done(bytes, out);
    });
}

QUrl ApiClient::url(const QString &path) const
{
    return QUrl(address(path), QUrl::TolerantMode);
}

void ApiClient::me(ObjectCb cb)
{
    send("GET", QStringLiteral("/api/me"), nullptr, [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
        if (cb)
            cb(readObj(body), out);
    });
}

// Failures and replies without "documents" give an empty array, since readObj gives {} and a
// missing value converts to an empty array.
void ApiClient::list(ArrayCb cb)
{
    send("GET", QStringLiteral("/api/documents?app=documents"), nullptr,
         [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
             if (cb)
                 cb(readObj(body).value(QLatin1String("documents")).toArray(), out);
         });
}

void ApiClient::get(const QString &id, ObjectCb cb)
{
    get(id, 0, std::move(cb));
}

QByteArray ApiClient::createBody(const QString &title, const QJsonObject &content)
{
    // The same shape as update()'s body plus "app", so create(QByteArray) can take it from any
    // thread.
    return jsonBody({{QStringLiteral("app"), QStringLiteral("documents")},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("content"), content}});
}

void ApiClient::create(const QString &title, const QJsonObject &content, StringCb cb)
{
    create(createBody(title, content), std::move(cb));
}

void ApiClient::create(const QByteArray &body, StringCb cb)
{
    send("POST", QStringLiteral("/api/documents"), &body,
         [cb = std::move(cb)](const QByteArray &reply, const ApiOutcome &out) {
             if (cb)
                 cb(readObj(reply).value(QLatin1String("id")).toString(), out);
         });
}

void ApiClient::update(const QString &id, const QString &title, const QJsonObject &content, DoneCb cb)
{
    update(id, jsonBody({{QStringLiteral("title"), title}, {QStringLiteral("content"), content}}), std::move(cb));
}

void ApiClient::update(const QString &id, const QByteArray &jsonBody, DoneCb cb)
{
    update(id, jsonBody, 0, std::move(cb));
}

void ApiClient::remove(const QString &id, DoneCb cb)
{
    remove(id, 0, std::move(cb));
}

void ApiClient::remove(const QString &id, qint64 ifMatch, DoneCb cb)
{
    // With ifMatch 0 the header name is empty and send() drops the header, making this the
    // unconditional DELETE.
    send("DELETE", QStringLiteral("/api/documents/") + idSegment(id), nullptr,
         ifMatch > 0 ? QByteArray("If-Match") : QByteArray(), revisionTag(ifMatch),
         [cb = std::move(cb)](const QByteArray &, const ApiOutcome &out) {
             if (cb)
                 cb(out);
         });
}

void ApiClient::versions(const QString &id, ArrayCb cb)
{
    send("GET", QStringLiteral("/api/documents/") + idSegment(id) + QStringLiteral("/versions"), nullptr,
         [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
             if (cb)
                 cb(readObj(body).value(QLatin1String("versions")).toArray(), out);
         });
}

void ApiClient::restore(const QString &id, long long ts, DoneCb cb)
{
    restore(id, ts, 0, std::move(cb));
}

void ApiClient::setMeta(const QString &id, const QString &header, const QString &footer, DoneCb cb)
{
    setMeta(id, header, footer, 0, std::move(cb));
}

void ApiClient::meta(const QString &id, ObjectCb cb)
{
    send("GET", QStringLiteral("/api/documents/") + idSegment(id) + QStringLiteral("/meta"), nullptr,
         [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
             if (cb)
                 cb(readObj(body), out);
         });
}

void ApiClient::checkUpdate(ObjectCb cb)
{
    checkUpdate(QStringLiteral("documents"), std::move(cb));
}

void ApiClient::signIn(const QString &email, const QString &password, ObjectCb cb)
{
    // The request is built directly rather than through acct->authorised(), which is why no
    // Authorization header is added even when a token is set.
    QNetworkRequest req(url(QStringLiteral("/api/auth/native-login")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body = jsonBody({{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    dispatch(std::move(req), "POST", &body, [cb = std::move(cb)](const QByteArray &reply, const ApiOutcome &out) {
        if (cb)
            cb(readObj(reply), out);
    });
}

void ApiClient::logout(DoneCb cb)
{
    send("POST", QStringLiteral("/api/auth/logout"), nullptr, [cb = std::move(cb)](const QByteArray &, const ApiOutcome &out) {
        if (cb)
            cb(out);
    });
}

void ApiClient::checkUpdate(const QString &appSlug, ObjectCb cb)
{
    // appSlug is appended to the query as given, without percent-encoding.
    send("GET", QStringLiteral("/api/updates?client=qt&app=") + appSlug, nullptr,
         [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
             if (cb)
                 cb(readObj(body), out);
         });
}

void ApiClient::downloadUrl(const QString &appSlug, StringCb cb)
{
    // An empty body, and so no content type.
    const QByteArray empty;
    // Going through dispatch() instead of send() avoids the JSON content type, while the non-null
    // empty body still sends a POST with a zero-length body.
    dispatch(acct->authorised(url(QStringLiteral("/api/download/qt/") + appSlug)), "POST", &empty,
             [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
                 if (cb)
                     cb(readObj(body).value(QLatin1String("url")).toString(), out);
             });
}

void ApiClient::driveFiles(const QString &app, ArrayCb cb)
{
    send("GET", QStringLiteral("/api/drive/files?app=") + app, nullptr,
         [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
             if (cb)
                 cb(readObj(body).value(QLatin1String("files")).toArray(), out);
         });
}

void ApiClient::driveImport(const QString &fileId, StringCb cb)
{
    // Compact JSON; jsonBody() uses the indented default, and both are the same JSON to a parser.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("file_id"), fileId}}).toJson(QJsonDocument::Compact);
    send("POST", QStringLiteral("/api/drive/import"), &body,
         [cb = std::move(cb)](const QByteArray &reply, const ApiOutcome &out) {
             if (cb)
                 cb(readObj(reply).value(QLatin1String("id")).toString(), out);
         });
}

void ApiClient::driveSave(const QString &docId, const QString &title, DoneCb cb)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("doc_id"), docId}, {QStringLiteral("title"), title}})
                                    .toJson(QJsonDocument::Compact);
    send("POST", QStringLiteral("/api/drive/save"), &body, [cb = std::move(cb)](const QByteArray &, const ApiOutcome &out) {
        if (cb)
            cb(out);
    });
}

QString ApiClient::address(const QString &path) const
{
    return base + path;
}

QString ApiClient::exportUrl(const QString &id, const QString &fmt) const
{
    // fmt is appended to the query as given; only the id is percent-encoded.
    return base + QStringLiteral("/api/documents/") + idSegment(id) + QStringLiteral("/export?fmt=") + fmt;
}

void ApiClient::fetch(const QString &address, BytesCb cb)
{
    // address is a full URL, such as exportUrl() gives, so it is not joined with base. The body is
    // emptied unless the outcome is ok.
    dispatch(acct->authorised(QUrl(address, QUrl::TolerantMode)), "GET", nullptr,
             [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
                 if (cb)
                     cb(out.ok ? body : QByteArray(), out);
             });
}

void ApiClient::uploadImage(const QString &docId, const QByteArray &bytes, const QString &mimeType, StringCb cb)
{
    // The picture is sent raw with mimeType as its content type, which is why it bypasses send()
    // and its JSON content type.
    QNetworkRequest req = acct->authorised(url(QStringLiteral("/api/documents/") + idSegment(docId) + QStringLiteral("/images")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, mimeType);
    dispatch(std::move(req), "POST", &bytes, [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
        if (cb)
            cb(out.ok ? readObj(body).value(QLatin1String("src")).toString() : QString(), out);
    });
}

void ApiClient::fetchImage(const QString &src, BytesCb cb)
{
    // url() joins base with src, so src must be a path starting with '/', as uploadImage() returns
    // it.
    dispatch(acct->authorised(url(src)), "GET", nullptr, [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
        if (cb)
            cb(out.ok ? body : QByteArray(), out);
    });
}

void ApiClient::setTransferTimeout(int ms)
{
    timeoutMs = ms;
}

QString ApiClient::idSegment(const QString &id)
{
    // Every character except unreserved ones is encoded, '/' included, so "a/b" becomes "a%2Fb"
    // and stays one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// ---- The trash ----

void ApiClient::trash(ArrayCb cb)
{
    send("GET", QStringLiteral("/api/trash?app=documents"), nullptr,
         [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
             if (cb)
                 cb(readObj(body).value(QLatin1String("documents")).toArray(), out);
         });
}

void ApiClient::restoreFromTrash(const QString &id, DoneCb cb)
{
    // The body "{}" makes send() mark the POST as JSON and carry an empty object.
    const QByteArray empty("{}");
    send("POST", QStringLiteral("/api/trash/") + idSegment(id) + QStringLiteral("/restore"), &empty,
         [cb = std::move(cb)](const QByteArray &, const ApiOutcome &out) {
             if (cb)
                 cb(out);
         });
}

void ApiClient::purgeFromTrash(const QString &id, DoneCb cb)
{
    send("DELETE", QStringLiteral("/api/trash/") + idSegment(id), nullptr,
         [cb = std::move(cb)](const QByteArray &, const ApiOutcome &out) {
             if (cb)
                 cb(out);
         });
}

// ---- Conditional requests on a document's revision ----

QByteArray ApiClient::revisionTag(qint64 revision)
{
    // revisionTag(42) gives "r42" in quotes, which revisionOfTag() reads back as 42.
    return "\"r" + QByteArray::number(revision) + '"';
}

void ApiClient::get(const QString &id, qint64 ifNoneMatch, ObjectCb cb)
{
    // If-None-Match is sent only when ifNoneMatch > 0; an unchanged document answers 304, reaching
    // cb as an empty object with ok true.
    send("GET", QStringLiteral("/api/documents/") + idSegment(id), nullptr,
         ifNoneMatch > 0 ? QByteArray("If-None-Match") : QByteArray(), revisionTag(ifNoneMatch),
         [cb = std::move(cb)](const QByteArray &body, const ApiOutcome &out) {
             if (cb)
                 cb(readObj(body), out);
         });
}

void ApiClient::update(const QString &id, const QByteArray &jsonBody, qint64 ifMatch, DoneCb cb)
{
    send("PUT", QStringLiteral("/api/documents/") + idSegment(id), &jsonBody,
         ifMatch > 0 ? QByteArray("If-Match") : QByteArray(), revisionTag(ifMatch),
         [cb = std::move(cb)](const QByteArray &, const ApiOutcome &out) {
             if (cb)
                 cb(out);
         });
}

void ApiClient::restore(const QString &id, long long ts, qint64 ifMatch, DoneCb cb)
{
    // ts goes out as a JSON number via double, the only numeric type QJsonValue holds.
    const QByteArray body = jsonBody({{QStringLiteral("ts"), double(ts)}});
    send("POST", QStringLiteral("/api/documents/") + idSegment(id) + QStringLiteral("/restore"), &body,
         ifMatch > 0 ? QByteArray("If-Match") : QByteArray(), revisionTag(ifMatch),
         [cb = std::move(cb)](const QByteArray &, const ApiOutcome &out) {
             if (cb)
                 cb(out);
         });
}

void ApiClient::setMeta(const QString &id, const QString &header, const QString &footer, qint64 ifMatch, DoneCb cb)
{
    const QByteArray body = jsonBody({{QStringLiteral("header"), header}, {QStringLiteral("footer"), footer}});
    send("PUT", QStringLiteral("/api/documents/") + idSegment(id) + QStringLiteral("/meta"), &body,
         ifMatch > 0 ? QByteArray("If-Match") : QByteArray(), revisionTag(ifMatch),
         [cb = std::move(cb)](const QByteArray &, const ApiOutcome &out) {
             if (cb)
                 cb(out);
         });
}

// ---- Smaller saves ----

void ApiClient::patch(const QString &id, const QByteArray &jsonBody, qint64 ifMatch, DoneCb cb)
{
    // If-Match is always sent here, so ifMatch must be > 0; a 0 would send the tag for r0.
    send("PATCH", QStringLiteral("/api/documents/") + idSegment(id), &jsonBody, QByteArray("If-Match"),
         revisionTag(ifMatch), [cb = std::move(cb)](const QByteArray &, const ApiOutcome &out) {
             if (cb)
                 cb(out);
         });
}

void ApiClient::updateCompressed(const QString &id, const QByteArray &gzipBody, qint64 ifMatch, DoneCb cb)
{
    // Content-Encoding is always gzip, and If-Match is added only for a positive revision. send()
    // still sets application/json because the body is non-null, which describes the uncompressed
    // content.
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Encoding", "gzip"}};
    if (ifMatch > 0)
        headers.append({"If-Match", revisionTag(ifMatch)});
    send("PUT", QStringLiteral("/api/documents/") + idSegment(id), &gzipBody, headers,
         [cb = std::move(cb)](const QByteArray &, const ApiOutcome &out) {
             if (cb)
                 cb(out);
         });
}

void ApiClient::createCompressed(const QByteArray &gzipBody, StringCb cb)
{
    // Never conditional: only Content-Encoding is sent, alongside the JSON content type send()
    // adds.
    send("POST", QStringLiteral("/api/documents"), &gzipBody, {{"Content-Encoding", "gzip"}},
         [cb = std::move(cb)](const QByteArray &reply, const ApiOutcome &out) {
             if (cb)
                 cb(readObj(reply).value(QLatin1String("id")).toString(), out);
         });
}
