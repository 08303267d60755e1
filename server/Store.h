#pragma once

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <map>
#include <memory>
#include <optional>

class QSqlQuery;

// The service's persistent state, in SQLite (one file in the data folder, the
// default) or PostgreSQL. The connection belongs to the thread that opened the
// store; every method must be called on that thread. Each write runs in one
// transaction and is durable when the method returns. Nothing about users,
// tokens, documents or sign-in failures is kept in the process, so several
// service processes can share one database.
class Store
{
public:
    struct User
    {
        qint64 id = 0;
        QString email;
        QString name;
        QString passwordHash;
    };

    struct Document
    {
        QString id;
        qint64 userId = 0;
        QString app;
        QString title;
        QJsonObject content;
        QString header;
        QString footer;
        qint64 created = 0;
        qint64 updated = 0;
        qint64 revision = 0;
        qint64 deleted = 0; // when it went to the trash; 0 while it is not there
    };

    struct Snapshot
    {
        qint64 ts = 0;
        QString title;
        QJsonObject content;
        qint64 revision = 0; // the revision of the content it keeps
    };

    struct File
    {
        QString id;
        qint64 userId = 0;
        QString app;
        QString name;
        QByteArray data; // empty in listings
        qint64 size = 0;
        qint64 modified = 0;
    };

    struct Image
    {
        QString id;
        qint64 userId = 0;
        QString mime;
        QByteArray data;
    };

    // Conflict: the caller named a revision and the stored one differs.
    enum class Result { Ok, NotFound, Failed, Conflict };

    // The revisions a conditional write may apply to: any (the default), one,
    // or a list (possibly empty, when the caller named none we could hold).
    class Revisions
    {
    public:
        Revisions() = default;
        Revisions(std::nullopt_t) {}
        Revisions(std::optional<qint64> one)
        {
            if (one)
                list = QList<qint64>{*one};
        }
        Revisions(const QList<qint64> &revisions) : list(revisions) {}
        bool allows(qint64 revision) const { return !list || list->contains(revision); }

    private:
        std::optional<QList<qint64>> list;
    };

    // The outcome of a read: Failed (the database did not answer) is never
    // folded into NotFound or an empty list.
    template<typename T>
    struct Read
    {
        Result result = Result::Failed;
        T value{};
        bool failed() const { return result == Result::Failed; }
        explicit operator bool() const { return result == Result::Ok; }
        const T *operator->() const { return &value; }
        const T &operator*() const { return value; }
    };

    // Where the data lives, from a URL:
    //   sqlite:///path/to/file.sqlite
    //   postgresql://user[:password]@host[:port]/dbname[?host=/socket/dir]
    // An empty URL means the SQLite file "quillmark.sqlite" in dataDir.
    struct Config
    {
        QString driver; // "QSQLITE" or "QPSQL"
        QString path;   // SQLite file
        QString host;   // PostgreSQL host name or socket folder
        int port = -1;
        QString database;
        QString user;
        QString password; // may stay empty: PGPASSWORD or ~/.pgpass then apply
        bool isPostgres() const { return driver == QLatin1String("QPSQL"); }
        // The URL without the password, for messages.
        QString describe() const;
        static std::optional<Config> parse(const QString &url, const QString &dataDir, QString *error);
    };

    explicit Store(const QString &dataDir);
    explicit Store(const Config &config);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Connects, and creates or upgrades the schema unless told the schema is
    // current (another connection of this process opened it just before).
    bool open(QString *error, bool upgrade = true);
    QString lastError() const { return error; }
    const Config &config() const { return cfg; }
    static int schemaVersion();

    // Users. addUser fails when the email is taken (emails compare lower-cased).
    bool addUser(const QString &email, const QString &name, const QString &passwordHash);
    // Also revokes every token of the account: a new password signs out every device.
    Result setPasswordHash(const QString &email, const QString &passwordHash);
    Read<User> userByEmail(const QString &email);
    Read<User> userById(qint64 id);

    // Tokens are looked up by their SHA-256 only. kind separates bearer tokens
    // from the short-lived export cookies; expires 0 means never. When renewTo is
    // set, a token found valid gets that expiry (written at most about daily).
    // keep > 0: afterwards the account holds at most that many tokens of this
    // kind; the oldest others are revoked.
    bool addToken(const QByteArray &hash, qint64 userId, const QString &kind, qint64 now, qint64 expires, int keep = 0);
    Read<qint64> userForToken(const QByteArray &hash, const QString &kind, qint64 now, qint64 renewTo = 0);
    Result revokeToken(const QByteArray &hash);
    bool revokeTokens(qint64 userId, const QString &kind);

    // Sign-in attempts per key (an account, an address, an account from an
    // address, ...) in a sliding window. failuresSince: how many entries a key
    // has since `since`, and the oldest of them.
    struct Failures { qint64 count = 0; qint64 oldest = 0; };
    Read<Failures> failuresSince(const QString &key, qint64 since);
    // In one transaction, so that simultaneous attempts cannot all pass: when
    // any key of `limits` already has its limit of entries since `since`,
    // records nothing, sets *retryAt to when its oldest entry leaves the window
    // and returns Conflict; otherwise records an entry at now for every key of
    // `record`, tagged with `attempt`, forgets entries from before `since`, and
    // returns Ok. *counts gets the count of each key of `record` before the entry.
    Result reserveAttempt(const QList<QPair<QString, int>> &limits, const QStringList &record, const QString &attempt,
                          qint64 now, qint64 since, qint64 *retryAt, QHash<QString, qint64> *counts,
                          QString *limitedBy = nullptr);
    // Drops the entries of one attempt under the given keys (all keys when empty).
    bool dropAttempt(const QString &attempt, const QStringList &keys = {});
    bool clearFailures(const QString &key);

    // Documents, always scoped to their owner: another user's id is NotFound.
    Read<QList<Document>> documents(qint64 userId, const QString &app); // without content
    Read<Document> document(qint64 userId, const QString &id);
    // Stores the document at revision 1.
    bool createDocument(const Document &doc);
    // Replaces title and content; the revision grows by one when either changes.
    // When ifRevision does not allow the stored revision, nothing is
    // stored and the result is Conflict. When the newest snapshot is older than
    // snapshotEvery seconds, or there is none, the content before the update is
    // kept as a snapshot taken at now. *revision gets the stored revision after
    // the call (also on Conflict).
    Result updateDocument(qint64 userId, const QString &id, const QString &title, const QJsonObject &content,
                          qint64 now, qint64 snapshotEvery, const Revisions &ifRevision, qint64 *revision);
    // Documents in the trash are not seen by the calls above or below; their
    // snapshots stay with them until they are purged.
    // Moves the document to the trash at now (Conflict as for updates).
    Result deleteDocument(qint64 userId, const QString &id, qint64 now, const Revisions &ifRevision = {},
                          qint64 *revision = nullptr);
    // The user's trash, newest deletion first, without content.
    Read<QList<Document>> trash(qint64 userId, const QString &app);
    // Brings a document back from the trash with its history.
    Result restoreFromTrash(qint64 userId, const QString &id);
    // Deletes a document in the trash for good, with its snapshots.
    Result purgeFromTrash(qint64 userId, const QString &id);
    // Deletes for good what went to the trash before `before`.
    bool purgeTrash(qint64 before);
    Result setMeta(qint64 userId, const QString &id, const QString &header, const QString &footer,
                   const Revisions &ifRevision, qint64 *revision);
    // Newest first.
    Read<QList<Snapshot>> snapshots(qint64 userId, const QString &id);
    // Makes the snapshot taken at ts the current content and keeps the replaced
    // content as a snapshot at now, so the restore can itself be undone.
    // NotFound covers both the document and the snapshot; snapshotMissing tells which.
    Result restore(qint64 userId, const QString &id, qint64 ts, qint64 now, const Revisions &ifRevision,
                   qint64 *revision, bool *snapshotMissing = nullptr);

    // Cloud file store.
    Read<QList<File>> files(qint64 userId, const QString &app); // without data, newest first
    Read<File> file(qint64 userId, const QString &id);
    // With replace set, a file of the same name and app is overwritten in place
    // (keeping its id); otherwise a new file is added. Returns the file id, empty on failure.
    QString putFile(qint64 userId, const QString &app, const QString &name, const QByteArray &data,
                    qint64 now, bool replace, bool *replaced = nullptr);

    // Pictures belong to an account, not to a document: a document in the
    // trash keeps showing its pictures when it comes back. id is derived from
    // the account and the bytes (see Service), so storing the same picture
    // twice keeps one row.
    bool putImage(qint64 userId, const QString &id, const QString &mime, const QByteArray &data, qint64 now);
    // Another account's picture is NotFound.
    Read<Image> image(qint64 userId, const QString &id);

    static QString newId();

private:
    // One transaction; rolls back unless commit() succeeded.
    class Tx
    {
    public:
        explicit Tx(Store &store);
        ~Tx();
        Tx(const Tx &) = delete;
        Tx &operator=(const Tx &) = delete;
        bool ok() const { return open; }
        bool commit();

    private:
        Store &s;
        bool open = false;
    };

    // Prepares, binds and runs one statement. On failure: nullptr, the error in
    // lastError() and in the log.
    // The query stays owned by the store and is valid until the next run().
    QSqlQuery *run(const QString &sql, const QVariantList &args = {});
    bool exec(const QString &sql, const QVariantList &args = {});
    // Runs a query and turns each row into a T (readRows), or the first row
    // (readRow: NotFound when there is none); Failed when the query failed.
    template<typename T, typename RowFn>
    Read<QList<T>> readRows(const QString &sql, const QVariantList &args, RowFn row);
    template<typename T, typename RowFn>
    Read<T> readRow(const QString &sql, const QVariantList &args, RowFn row);
    // " FOR UPDATE" where the database locks rows; SQLite's write transaction already excludes other writers.
    QString forUpdate() const;
    std::optional<qint64> nextSeq();
    bool migrate();
    // Inside a transaction: reads `columns` of the user's document into *values
    // and its revision into *revision, keeping the row locked until the
    // transaction ends. Conflict when ifRevision does not allow the stored one.
    Result lockDocument(const QString &columns, qint64 userId, const QString &id,
                        const Revisions &ifRevision, qint64 *revision, QVariantList *values);
    // Commits a write that raised the document's revision by one past *revision.
    Result commitRevision(Tx &tx, qint64 *revision);
    // A row of a document listing: id, title, created, updated, revision, deleted.
    static Document listed(const QSqlQuery &q, qint64 userId, const QString &app);

    Config cfg;
    QString connection;
    QString error;
    bool inTransaction = false;
    std::map<QString, std::unique_ptr<QSqlQuery>> statements; // by SQL text, on this connection
    bool retrying = false;
};
