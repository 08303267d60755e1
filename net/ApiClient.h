#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class Account;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

// How a request ended. Failure is a transport error, a time-out, or an HTTP
// status of 400 and above; the values a callback receives beside it are the
// same as they would be without it (empty on failure).
struct ApiOutcome
{
    bool ok = false;
    int httpStatus = 0;       // 0 when no HTTP answer arrived
    bool timedOut = false;
    QString detail;           // the service's "detail" text, or the transport error
    int retryAfterSecs = -1;  // a Retry-After header in seconds, -1 when absent
    qint64 revision = 0;      // the document's revision from an ETag "r<n>" or a "revision" member; 0 when absent

    explicit operator bool() const { return ok; }

    // A failure worth trying again later: no complete answer (a transport
    // error or time-out, also one after a status line below 400), or a status
    // that means "try later" (408, 429, 5xx). The one rule for every caller.
    bool isTransient() const
    {
        return !ok && (httpStatus < 400 || httpStatus >= 500 || httpStatus == 408 || httpStatus == 429);
    }

    // The service no longer accepts the token: sign in again.
    bool isSignedOut() const { return !ok && httpStatus == 401; }
};

// The client's one way to the document service: the main window's documents,
// and the sign-in, account, update and Vaultline requests of the dialogs. Every
// operation sends one request and returns at once; its callback runs exactly
// once on the GUI thread when the reply has finished (never if the client is
// destroyed first, which also aborts its requests).
class ApiClient : public QObject
{
    Q_OBJECT
public:
    using ObjectCb = std::function<void(const QJsonObject &, const ApiOutcome &)>;
    using ArrayCb = std::function<void(const QJsonArray &, const ApiOutcome &)>;
    using StringCb = std::function<void(const QString &, const ApiOutcome &)>;
    using DoneCb = std::function<void(const ApiOutcome &)>;
    using BytesCb = std::function<void(const QByteArray &, const ApiOutcome &)>;

    // A client of the current account (Account::current()).
    explicit ApiClient(QObject *parent = nullptr);
    // A client of account, which must outlive it: requests go to the
    // account's service with its token, through its network access manager.
    explicit ApiClient(Account *account, QObject *parent = nullptr);

    Account *account() const { return acct; }

    void me(ObjectCb cb);
    void list(ArrayCb cb);
    void get(const QString &id, ObjectCb cb);
    void create(const QString &title, const QJsonObject &content, StringCb cb);
    // The same request with a body already made by createBody().
    void create(const QByteArray &jsonBody, StringCb cb);
    // The body create() sends. Reads only its arguments, so any thread may call it.
    static QByteArray createBody(const QString &title, const QJsonObject &content);
    void update(const QString &id, const QString &title, const QJsonObject &content, DoneCb cb);
    // The same request with a body already serialised as {"title", "content"}.
    void update(const QString &id, const QByteArray &jsonBody, DoneCb cb);
    void remove(const QString &id, DoneCb cb);
    // DELETE on revision ifMatch (no condition when 0): the service moves the
    // document to its trash; a failed If-Match answers 412 and nothing moves.
    void remove(const QString &id, qint64 ifMatch, DoneCb cb);
    void versions(const QString &id, ArrayCb cb);
    void restore(const QString &id, long long ts, DoneCb cb);
    void setMeta(const QString &id, const QString &header, const QString &footer, DoneCb cb);
    // The document's header and footer: the reply object ("header", "footer").
    void meta(const QString &id, ObjectCb cb);
    void checkUpdate(ObjectCb cb);

    QString exportUrl(const QString &id, const QString &fmt) const;
    // An authorised GET of an address on the service (such as exportUrl's):
    // the reply body as it came.
    void fetch(const QString &address, BytesCb cb);

    // ---- Pictures ----
    // POST /api/documents/{id}/images with the picture's bytes, sent as
    // mimeType: the picture's address on the service (the reply's "src", a
    // path such as "/api/images/<id>"). A service without a picture store
    // answers 404 or 405.
    void uploadImage(const QString &docId, const QByteArray &bytes, const QString &mimeType, StringCb cb);
    // GET of a picture's address (a path on the service as uploadImage
    // answered it): the picture's bytes.
    void fetchImage(const QString &src, BytesCb cb);

    // Sign-in, account, updates and Vaultline.

    // POST /api/auth/native-login, the one request sent without the token.
    // The callback receives the reply object ("token", or "detail").
    void signIn(const QString &email, const QString &password, ObjectCb cb);
    // Revokes the token the request carries.
    void logout(DoneCb cb);
    // The latest client version for appSlug: the reply object ("version").
    void checkUpdate(const QString &appSlug, ObjectCb cb);
    // The reply's "url" member as sent: a path on the service, to be joined
    // with address().
    void downloadUrl(const QString &appSlug, StringCb cb);
    // The Vaultline files of app: the reply's "files" member.
    void driveFiles(const QString &app, ArrayCb cb);
    // Imports a Vaultline file as a new document: the reply's "id" member.
    void driveImport(const QString &fileId, StringCb cb);
    void driveSave(const QString &docId, const QString &title, DoneCb cb);

    // The service address followed by path (which starts with '/'), as sent.
    QString address(const QString &path) const;

    // ---- The trash ----
    // Deleted documents of this app as listed ("id", "title", "updated",
    // "deleted", in seconds), newest deletion first: the reply's "documents".
    void trash(ArrayCb cb);
    // Puts a document back among the documents, with its history.
    void restoreFromTrash(const QString &id, DoneCb cb);
    // Deletes a document in the trash for good.
    void purgeFromTrash(const QString &id, DoneCb cb);

    // ---- Conditional requests on a document's revision ----
    // A revision of 0 sends no condition, so a service without revisions is
    // asked as by the plain calls. A failed If-Match answers 412 (the outcome
    // carries the stored revision); an unchanged If-None-Match answers 304
    // with an empty object.
    void get(const QString &id, qint64 ifNoneMatch, ObjectCb cb);
    void update(const QString &id, const QByteArray &jsonBody, qint64 ifMatch, DoneCb cb);
    void restore(const QString &id, long long ts, qint64 ifMatch, DoneCb cb);
    void setMeta(const QString &id, const QString &header, const QString &footer, qint64 ifMatch, DoneCb cb);
    // The entity tag of a revision: "r<n>" with the quotes.
    static QByteArray revisionTag(qint64 revision);

    // ---- Smaller saves ----
    // PATCH of a document's top-level blocks made on revision ifMatch (> 0),
    // a body of the shape the README describes; answered like update(). A
    // service without it answers 405 (or 404).
    void patch(const QString &id, const QByteArray &jsonBody, qint64 ifMatch, DoneCb cb);
    // update() and create() with a body compressed by Gzip::compress, sent
    // with "Content-Encoding: gzip".
    void updateCompressed(const QString &id, const QByteArray &gzipBody, qint64 ifMatch, DoneCb cb);
    void createCompressed(const QByteArray &gzipBody, StringCb cb);

    static constexpr int kDefaultTransferTimeoutMs = 30000;
    // Transfer time-out of every later request; kDefaultTransferTimeoutMs unless
    // changed (0: none). It also bounds the wait for an answer once a request
    // is sent, however often the network stack sends it again.
    void setTransferTimeout(int ms);
    int transferTimeout() const { return timeoutMs; }

    // Percent-encodes a document id as one path segment.
    static QString idSegment(const QString &id);

private:
    // What a finished reply hands to an operation: the body (empty after a
    // transport failure) and the outcome.
    using ReplyCb = std::function<void(const QByteArray &body, const ApiOutcome &outcome)>;

    // Sends one request for base + path; body is sent as JSON when non-null.
    void send(const QByteArray &verb, const QString &path, const QByteArray *body, ReplyCb done);
    // Sends req as it is, with the transfer time-out, and hands the reply to done.
    void dispatch(QNetworkRequest req, const QByteArray &verb, const QByteArray *body, ReplyCb done);
    QUrl url(const QString &path) const;
    // The same with one extra request header (none when name is empty).
    void send(const QByteArray &verb, const QString &path, const QByteArray *body, const QByteArray &headerName,
              const QByteArray &headerValue, ReplyCb done);
    // The same with any extra headers.
    void send(const QByteArray &verb, const QString &path, const QByteArray *body,
              const QList<QPair<QByteArray, QByteArray>> &headers, ReplyCb done);

    Account *acct;
    QString base;
    int timeoutMs = kDefaultTransferTimeoutMs;
};
