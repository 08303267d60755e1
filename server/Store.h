#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The service's persistent state: one SQLite file in the data folder.
// The connection belongs to the thread that opened the store; every method
// must be called on that thread. Each write runs in its own BEGIN IMMEDIATE
// transaction and is durable (synchronous=FULL) when the method returns.
// The DDL is plain SQL without SQLite-only statements, so that another Qt SQL
// driver can follow with only the column types changed.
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
    };

    struct Snapshot
    {
        qint64 ts = 0;
        QString title;
        QJsonObject content;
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

    enum class Result { Ok, NotFound, Failed };

    explicit Store(const QString &dataDir);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    bool open(QString *error);
    QString lastError() const { return error; }

    // Users. addUser fails when the email is taken (emails compare lower-cased).
    bool addUser(const QString &email, const QString &name, const QString &passwordHash);
    bool setPasswordHash(const QString &email, const QString &passwordHash);
    std::optional<User> userByEmail(const QString &email);
    std::optional<User> userById(qint64 id);

    // Tokens are looked up by their SHA-256 only. kind separates bearer tokens
    // from the short-lived export cookies; expires 0 means never.
    bool addToken(const QByteArray &hash, qint64 userId, const QString &kind, qint64 now, qint64 expires);
    std::optional<qint64> userForToken(const QByteArray &hash, const QString &kind, qint64 now);

    // Documents, always scoped to their owner: another user's id is NotFound.
    QList<Document> documents(qint64 userId, const QString &app); // without content
    std::optional<Document> document(qint64 userId, const QString &id);
    bool createDocument(const Document &doc);
    // Replaces title and content. When the newest snapshot is older than
    // snapshotEvery seconds, or there is none, the content before the update is
    // kept as a snapshot taken at now.
    Result updateDocument(qint64 userId, const QString &id, const QString &title,
                          const QJsonObject &content, qint64 now, qint64 snapshotEvery);
    Result deleteDocument(qint64 userId, const QString &id);
    Result setMeta(qint64 userId, const QString &id, const QString &header, const QString &footer);
    // Newest first.
    std::optional<QList<Snapshot>> snapshots(qint64 userId, const QString &id);
    // Makes the snapshot taken at ts the current content and keeps the replaced
    // content as a snapshot at now, so the restore can itself be undone.
    Result restore(qint64 userId, const QString &id, qint64 ts, qint64 now);

    // Cloud file store.
    QList<File> files(qint64 userId, const QString &app); // without data, newest first
    std::optional<File> file(qint64 userId, const QString &id);
    // With replace set, a file of the same name and app is overwritten in place
    // (keeping its id); otherwise a new file is added. Returns the file id.
    QString putFile(qint64 userId, const QString &app, const QString &name, const QByteArray &data,
                    qint64 now, bool replace, bool *replaced = nullptr);

    static QString newId();

private:
    bool exec(const QString &sql);
    bool begin();
    bool commit();
    void rollback();
    qint64 nextSeq();

    QString dir;
    QString connection;
    QString error;
};
