#include "Store.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <atomic>

namespace {

const int kSnapshotsKept = 200;

QSqlDatabase db(const QString &name)
{
    return QSqlDatabase::database(name, false);
}

QString toText(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// NOT NULL text columns: a null QString would bind as SQL NULL.
QString nn(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

QJsonObject fromText(const QString &s)
{
    return QJsonDocument::fromJson(s.toUtf8()).object();
}

} // namespace

Store::Store(const QString &dataDir)
    : dir(dataDir)
{
    static std::atomic<int> counter{0};
    connection = QStringLiteral("qm_store_%1").arg(++counter);
}

Store::~Store()
{
    {
        QSqlDatabase d = db(connection);
        if (d.isValid())
            d.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

bool Store::open(QString *errorOut)
{
    if (!QDir().mkpath(dir)) {
        error = QStringLiteral("cannot create data folder %1").arg(dir);
        if (errorOut)
            *errorOut = error;
        return false;
    }
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    d.setDatabaseName(QDir(dir).filePath(QStringLiteral("quillmark.sqlite")));
    d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!d.open()) {
        error = d.lastError().text();
        if (errorOut)
            *errorOut = error;
        return false;
    }
    const QStringList ddl = {
        QStringLiteral("PRAGMA journal_mode=WAL"),
        QStringLiteral("PRAGMA synchronous=FULL"),
        QStringLiteral("PRAGMA foreign_keys=ON"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS users ("
                       " id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
                       " password_hash TEXT NOT NULL, created INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS tokens ("
                       " hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                       " kind TEXT NOT NULL, created INTEGER NOT NULL, expires INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS documents ("
                       " id TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                       " app TEXT NOT NULL, title TEXT NOT NULL, content TEXT NOT NULL,"
                       " header TEXT NOT NULL, footer TEXT NOT NULL,"
                       " created INTEGER NOT NULL, updated INTEGER NOT NULL, seq INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS documents_by_user ON documents(user_id, app, seq)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS snapshots ("
                       " id INTEGER PRIMARY KEY, doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,"
                       " ts INTEGER NOT NULL, title TEXT NOT NULL, content TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS snapshots_by_doc ON snapshots(doc_id, id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS files ("
                       " id TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                       " app TEXT NOT NULL, name TEXT NOT NULL, data BLOB NOT NULL, size INTEGER NOT NULL,"
                       " modified INTEGER NOT NULL, seq INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS files_by_user ON files(user_id, app, seq)"),
    };
    for (const QString &sql : ddl) {
        if (!exec(sql)) {
            if (errorOut)
                *errorOut = error;
            return false;
        }
    }
    return true;
}

bool Store::exec(const QString &sql)
{
    QSqlQuery q(db(connection));
    if (!q.exec(sql)) {
        error = q.lastError().text();
        return false;
    }
    return true;
}

bool Store::begin()
{
    return exec(QStringLiteral("BEGIN IMMEDIATE"));
}

bool Store::commit()
{
    if (exec(QStringLiteral("COMMIT")))
        return true;
    rollback();
    return false;
}

void Store::rollback()
{
    QSqlQuery q(db(connection));
    q.exec(QStringLiteral("ROLLBACK"));
}

qint64 Store::nextSeq()
{
    QSqlQuery q(db(connection));
    q.exec(QStringLiteral("SELECT MAX(s) FROM (SELECT MAX(seq) AS s FROM documents"
                          " UNION ALL SELECT MAX(seq) AS s FROM files) AS t"));
    return q.next() ? q.value(0).toLongLong() + 1 : 1;
}

QString Store::newId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

bool Store::addUser(const QString &email, const QString &name, const QString &passwordHash)
{
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("INSERT INTO users (email, name, password_hash, created) VALUES (?, ?, ?, ?)"));
    q.addBindValue(nn(email.trimmed().toLower()));
    q.addBindValue(nn(name));
    q.addBindValue(nn(passwordHash));
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    if (!q.exec()) {
        error = q.lastError().text();
        return false;
    }
    return true;
}

bool Store::setPasswordHash(const QString &email, const QString &passwordHash)
{
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("UPDATE users SET password_hash = ? WHERE email = ?"));
    q.addBindValue(nn(passwordHash));
    q.addBindValue(nn(email.trimmed().toLower()));
    if (!q.exec()) {
        error = q.lastError().text();
        return false;
    }
    return q.numRowsAffected() == 1;
}

static std::optional<Store::User> readUser(QSqlQuery &q)
{
    if (!q.exec() || !q.next())
        return std::nullopt;
    Store::User u;
    u.id = q.value(0).toLongLong();
    u.email = q.value(1).toString();
    u.name = q.value(2).toString();
    u.passwordHash = q.value(3).toString();
    return u;
}

std::optional<Store::User> Store::userByEmail(const QString &email)
{
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("SELECT id, email, name, password_hash FROM users WHERE email = ?"));
    q.addBindValue(nn(email.trimmed().toLower()));
    return readUser(q);
}

std::optional<Store::User> Store::userById(qint64 id)
{
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("SELECT id, email, name, password_hash FROM users WHERE id = ?"));
    q.addBindValue(id);
    return readUser(q);
}

bool Store::addToken(const QByteArray &hash, qint64 userId, const QString &kind, qint64 now, qint64 expires)
{
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("INSERT INTO tokens (hash, user_id, kind, created, expires) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(hash);
    q.addBindValue(userId);
    q.addBindValue(nn(kind));
    q.addBindValue(now);
    q.addBindValue(expires);
    if (!q.exec()) {
        error = q.lastError().text();
        return false;
    }
    return true;
}

std::optional<qint64> Store::userForToken(const QByteArray &hash, const QString &kind, qint64 now)
{
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("SELECT user_id FROM tokens WHERE hash = ? AND kind = ? AND (expires = 0 OR expires > ?)"));
    q.addBindValue(hash);
    q.addBindValue(nn(kind));
    q.addBindValue(now);
    if (!q.exec() || !q.next())
        return std::nullopt;
    return q.value(0).toLongLong();
}

QList<Store::Document> Store::documents(qint64 userId, const QString &app)
{
    QList<Document> out;
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("SELECT id, title, created, updated FROM documents"
                             " WHERE user_id = ? AND app = ? ORDER BY seq DESC"));
    q.addBindValue(userId);
    q.addBindValue(nn(app));
    if (!q.exec())
        return out;
    while (q.next()) {
        Document d;
        d.id = q.value(0).toString();
        d.userId = userId;
        d.app = app;
        d.title = q.value(1).toString();
        d.created = q.value(2).toLongLong();
        d.updated = q.value(3).toLongLong();
        out.append(d);
    }
    return out;
}

std::optional<Store::Document> Store::document(qint64 userId, const QString &id)
{
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("SELECT app, title, content, header, footer, created, updated FROM documents"
                             " WHERE id = ? AND user_id = ?"));
    q.addBindValue(id);
    q.addBindValue(userId);
    if (!q.exec() || !q.next())
        return std::nullopt;
    Document d;
    d.id = id;
    d.userId = userId;
    d.app = q.value(0).toString();
    d.title = q.value(1).toString();
    d.content = fromText(q.value(2).toString());
    d.header = q.value(3).toString();
    d.footer = q.value(4).toString();
    d.created = q.value(5).toLongLong();
    d.updated = q.value(6).toLongLong();
    return d;
}

bool Store::createDocument(const Document &doc)
{
    if (!begin())
        return false;
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("INSERT INTO documents (id, user_id, app, title, content, header, footer, created, updated, seq)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(doc.id);
    q.addBindValue(doc.userId);
    q.addBindValue(nn(doc.app));
    q.addBindValue(nn(doc.title));
    q.addBindValue(toText(doc.content));
    q.addBindValue(nn(doc.header));
    q.addBindValue(nn(doc.footer));
    q.addBindValue(doc.created);
    q.addBindValue(doc.updated);
    q.addBindValue(nextSeq());
    if (!q.exec()) {
        error = q.lastError().text();
        rollback();
        return false;
    }
    return commit();
}

Store::Result Store::updateDocument(qint64 userId, const QString &id, const QString &title,
                                   const QJsonObject &content, qint64 now, qint64 snapshotEvery)
{
    if (!begin())
        return Result::Failed;
    QSqlQuery cur(db(connection));
    cur.prepare(QStringLiteral("SELECT title, content FROM documents WHERE id = ? AND user_id = ?"));
    cur.addBindValue(id);
    cur.addBindValue(userId);
    if (!cur.exec()) {
        rollback();
        return Result::Failed;
    }
    if (!cur.next()) {
        rollback();
        return Result::NotFound;
    }
    const QString oldTitle = cur.value(0).toString();
    const QString oldContent = cur.value(1).toString();
    cur.finish();

    QSqlQuery last(db(connection));
    last.prepare(QStringLiteral("SELECT MAX(ts) FROM snapshots WHERE doc_id = ?"));
    last.addBindValue(id);
    if (!last.exec()) {
        rollback();
        return Result::Failed;
    }
    const bool haveSnapshot = last.next() && !last.value(0).isNull();
    const qint64 newest = haveSnapshot ? last.value(0).toLongLong() : 0;
    last.finish();

    if (!haveSnapshot || now - newest > snapshotEvery) {
        QSqlQuery snap(db(connection));
        snap.prepare(QStringLiteral("INSERT INTO snapshots (doc_id, ts, title, content) VALUES (?, ?, ?, ?)"));
        snap.addBindValue(id);
        snap.addBindValue(now);
        snap.addBindValue(nn(oldTitle));
        snap.addBindValue(oldContent);
        QSqlQuery prune(db(connection));
        prune.prepare(QStringLiteral("DELETE FROM snapshots WHERE doc_id = ? AND id NOT IN"
                                     " (SELECT id FROM snapshots WHERE doc_id = ? ORDER BY id DESC LIMIT %1)")
                          .arg(kSnapshotsKept));
        prune.addBindValue(id);
        prune.addBindValue(id);
        if (!snap.exec() || !prune.exec()) {
            error = snap.lastError().text();
            rollback();
            return Result::Failed;
        }
    }

    QSqlQuery up(db(connection));
    up.prepare(QStringLiteral("UPDATE documents SET title = ?, content = ?, updated = ?, seq = ? WHERE id = ?"));
    up.addBindValue(nn(title));
    up.addBindValue(toText(content));
    up.addBindValue(now);
    up.addBindValue(nextSeq());
    up.addBindValue(id);
    if (!up.exec()) {
        error = up.lastError().text();
        rollback();
        return Result::Failed;
    }
    return commit() ? Result::Ok : Result::Failed;
}

Store::Result Store::deleteDocument(qint64 userId, const QString &id)
{
    if (!begin())
        return Result::Failed;
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("DELETE FROM documents WHERE id = ? AND user_id = ?"));
    q.addBindValue(id);
    q.addBindValue(userId);
    if (!q.exec()) {
        rollback();
        return Result::Failed;
    }
    if (q.numRowsAffected() != 1) {
        rollback();
        return Result::NotFound;
    }
    QSqlQuery s(db(connection));
    s.prepare(QStringLiteral("DELETE FROM snapshots WHERE doc_id = ?"));
    s.addBindValue(id);
    if (!s.exec()) {
        rollback();
        return Result::Failed;
    }
    return commit() ? Result::Ok : Result::Failed;
}

Store::Result Store::setMeta(qint64 userId, const QString &id, const QString &header, const QString &footer)
{
    if (!begin())
        return Result::Failed;
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("UPDATE documents SET header = ?, footer = ? WHERE id = ? AND user_id = ?"));
    q.addBindValue(nn(header));
    q.addBindValue(nn(footer));
    q.addBindValue(id);
    q.addBindValue(userId);
    if (!q.exec()) {
        rollback();
        return Result::Failed;
    }
    if (q.numRowsAffected() != 1) {
        rollback();
        return Result::NotFound;
    }
    return commit() ? Result::Ok : Result::Failed;
}

std::optional<QList<Store::Snapshot>> Store::snapshots(qint64 userId, const QString &id)
{
    if (!document(userId, id))
        return std::nullopt;
    QList<Snapshot> out;
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("SELECT ts, title FROM snapshots WHERE doc_id = ? ORDER BY id DESC"));
    q.addBindValue(id);
    if (!q.exec())
        return std::nullopt;
    while (q.next()) {
        Snapshot s;
        s.ts = q.value(0).toLongLong();
        s.title = q.value(1).toString();
        out.append(s);
    }
    return out;
}

Store::Result Store::restore(qint64 userId, const QString &id, qint64 ts, qint64 now)
{
    if (!begin())
        return Result::Failed;
    QSqlQuery cur(db(connection));
    cur.prepare(QStringLiteral("SELECT title, content FROM documents WHERE id = ? AND user_id = ?"));
    cur.addBindValue(id);
    cur.addBindValue(userId);
    if (!cur.exec() || !cur.next()) {
        rollback();
        return Result::NotFound;
    }
    const QString oldTitle = cur.value(0).toString();
    const QString oldContent = cur.value(1).toString();
    cur.finish();

    QSqlQuery pick(db(connection));
    pick.prepare(QStringLiteral("SELECT title, content FROM snapshots WHERE doc_id = ? AND ts = ? ORDER BY id DESC"));
    pick.addBindValue(id);
    pick.addBindValue(ts);
    if (!pick.exec() || !pick.next()) {
        rollback();
        return Result::NotFound;
    }
    const QString title = pick.value(0).toString();
    const QString content = pick.value(1).toString();
    pick.finish();

    QSqlQuery keep(db(connection));
    keep.prepare(QStringLiteral("INSERT INTO snapshots (doc_id, ts, title, content) VALUES (?, ?, ?, ?)"));
    keep.addBindValue(id);
    keep.addBindValue(now);
    keep.addBindValue(nn(oldTitle));
    keep.addBindValue(oldContent);
    QSqlQuery up(db(connection));
    up.prepare(QStringLiteral("UPDATE documents SET title = ?, content = ?, updated = ?, seq = ? WHERE id = ?"));
    up.addBindValue(nn(title));
    up.addBindValue(content);
    up.addBindValue(now);
    up.addBindValue(nextSeq());
    up.addBindValue(id);
    if (!keep.exec() || !up.exec()) {
        rollback();
        return Result::Failed;
    }
    return commit() ? Result::Ok : Result::Failed;
}

QList<Store::File> Store::files(qint64 userId, const QString &app)
{
    QList<File> out;
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("SELECT id, name, size, modified FROM files WHERE user_id = ? AND app = ? ORDER BY seq DESC"));
    q.addBindValue(userId);
    q.addBindValue(nn(app));
    if (!q.exec())
        return out;
    while (q.next()) {
        File f;
        f.id = q.value(0).toString();
        f.userId = userId;
        f.app = app;
        f.name = q.value(1).toString();
        f.size = q.value(2).toLongLong();
        f.modified = q.value(3).toLongLong();
        out.append(f);
    }
    return out;
}

std::optional<Store::File> Store::file(qint64 userId, const QString &id)
{
    QSqlQuery q(db(connection));
    q.prepare(QStringLiteral("SELECT app, name, data, size, modified FROM files WHERE id = ? AND user_id = ?"));
    q.addBindValue(id);
    q.addBindValue(userId);
    if (!q.exec() || !q.next())
        return std::nullopt;
    File f;
    f.id = id;
    f.userId = userId;
    f.app = q.value(0).toString();
    f.name = q.value(1).toString();
    f.data = q.value(2).toByteArray();
    f.size = q.value(3).toLongLong();
    f.modified = q.value(4).toLongLong();
    return f;
}

QString Store::putFile(qint64 userId, const QString &app, const QString &name, const QByteArray &data,
                       qint64 now, bool replace, bool *replaced)
{
    if (replaced)
        *replaced = false;
    if (!begin())
        return QString();
    QString id;
    if (replace) {
        QSqlQuery find(db(connection));
        find.prepare(QStringLiteral("SELECT id FROM files WHERE user_id = ? AND app = ? AND name = ? ORDER BY seq DESC"));
        find.addBindValue(userId);
        find.addBindValue(nn(app));
        find.addBindValue(nn(name));
        if (find.exec() && find.next())
            id = find.value(0).toString();
    }
    QSqlQuery q(db(connection));
    if (!id.isEmpty()) {
        q.prepare(QStringLiteral("UPDATE files SET data = ?, size = ?, modified = ?, seq = ? WHERE id = ?"));
        q.addBindValue(data);
        q.addBindValue(data.size());
        q.addBindValue(now);
        q.addBindValue(nextSeq());
        q.addBindValue(id);
    } else {
        id = newId();
        q.prepare(QStringLiteral("INSERT INTO files (id, user_id, app, name, data, size, modified, seq)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        q.addBindValue(id);
        q.addBindValue(userId);
        q.addBindValue(nn(app));
        q.addBindValue(nn(name));
        q.addBindValue(data);
        q.addBindValue(data.size());
        q.addBindValue(now);
        q.addBindValue(nextSeq());
    }
    if (!q.exec()) {
        error = q.lastError().text();
        rollback();
        return QString();
    }
    if (!commit())
        return QString();
    if (replaced)
        *replaced = replace && q.lastQuery().startsWith(QLatin1String("UPDATE"));
    return id;
}
