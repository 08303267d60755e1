#include "Store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>
#include <QtDebug>

#include <atomic>

namespace {

// Newest snapshots kept per document. updateDocument prunes older ones whenever it adds a
// snapshot; restore adds one without pruning.
const int kSnapshotsKept = 200;
// Tokens issued before expiry existed get this much life from the upgrade on.
const qint64 kUpgradedTokenLifetime = 30 * 24 * 3600;
// A renewal is written only when it moves the expiry by more than this.
const qint64 kRenewStep = 24 * 3600;

QSqlDatabase db(const QString &name)
{
    // Looks up the connection registered by open() under this name; false keeps Qt from trying to
    // open it on each lookup.
    return QSqlDatabase::database(name, false);
}

QString toText(const QJsonObject &o)
{
    // Compact JSON is what the content column holds, so updateDocument can compare old and new
    // content as plain text.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QJsonObject fromText(const QString &s)
{
    // Text that is not a JSON object yields an empty object rather than an error.
    return QJsonDocument::fromJson(s.toUtf8()).object();
}

// The schema, one step per entry; applied in order and recorded in schema_version.
// %ID% and %BLOB% are the only words the two databases spell differently.
QList<QStringList> migrations(qint64 now)
{
    // Step n, counting from 1, becomes schema version n once applied, so steps may only be
    // appended. migrate skips every step at or below the recorded version, and schemaVersion
    // reports the list's length.
    return {
        // 1: the tables as the service first created them (IF NOT EXISTS adopts such a database).
        {
            QStringLiteral("CREATE TABLE IF NOT EXISTS users ("
                           " id %ID%, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
                           " password_hash TEXT NOT NULL, created BIGINT NOT NULL)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS tokens ("
                           " hash %BLOB% PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " kind TEXT NOT NULL, created BIGINT NOT NULL, expires BIGINT NOT NULL)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS documents ("
                           " id TEXT PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " app TEXT NOT NULL, title TEXT NOT NULL, content TEXT NOT NULL,"
                           " header TEXT NOT NULL, footer TEXT NOT NULL,"
                           " created BIGINT NOT NULL, updated BIGINT NOT NULL, seq BIGINT NOT NULL)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS documents_by_user ON documents(user_id, app, seq)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS snapshots ("
                           " id %ID%, doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,"
                           " ts BIGINT NOT NULL, title TEXT NOT NULL, content TEXT NOT NULL)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS snapshots_by_doc ON snapshots(doc_id, id)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS files ("
                           " id TEXT PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " app TEXT NOT NULL, name TEXT NOT NULL, data %BLOB% NOT NULL, size BIGINT NOT NULL,"
                           " modified BIGINT NOT NULL, seq BIGINT NOT NULL)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS files_by_user ON files(user_id, app, seq)"),
        },
        // 2: revisions, token lifetimes, sign-in failures.
        {
            QStringLiteral("ALTER TABLE documents ADD COLUMN revision BIGINT NOT NULL DEFAULT 1"),
            QStringLiteral("ALTER TABLE snapshots ADD COLUMN revision BIGINT NOT NULL DEFAULT 0"),
            QStringLiteral("UPDATE tokens SET expires = %1 WHERE kind = 'bearer' AND expires = 0")
                .arg(now + kUpgradedTokenLifetime),
            QStringLiteral("CREATE INDEX IF NOT EXISTS tokens_by_user ON tokens(user_id)"),
            QStringLiteral("CREATE TABLE sign_in_failures (id %ID%, who TEXT NOT NULL, ts BIGINT NOT NULL)"),
            QStringLiteral("CREATE INDEX sign_in_failures_by_key ON sign_in_failures(who, ts)"),
        },
        // 3: sign-in attempts reserved before the password check; the trash.
        {
            QStringLiteral("ALTER TABLE sign_in_failures ADD COLUMN attempt TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("CREATE INDEX sign_in_failures_by_attempt ON sign_in_failures(attempt)"),
            QStringLiteral("ALTER TABLE tokens ADD COLUMN seq BIGINT NOT NULL DEFAULT 0"),
            QStringLiteral("ALTER TABLE documents ADD COLUMN deleted BIGINT NOT NULL DEFAULT 0"),
            QStringLiteral("CREATE INDEX documents_deleted ON documents(user_id, deleted)"),
        },
        // 4: pictures, one row per account and content (the id is a hash of both),
        // kept apart from the documents that show them so that the trash keeps them too.
        {
            QStringLiteral("CREATE TABLE IF NOT EXISTS images ("
                           " id TEXT PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " mime TEXT NOT NULL, data %BLOB% NOT NULL, size BIGINT NOT NULL, created BIGINT NOT NULL)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS images_by_user ON images(user_id)"),
        },
    };
}

// Reads columns in the order of document()'s SELECT: app, title, content, header, footer, created,
// updated, revision. The id and owner come from the caller.
Store::Document readDocumentRow(const QSqlQuery &q, qint64 userId, const QString &id)
{
    Store::Document d;
    d.id = id;
    d.userId = userId;
    d.app = q.value(0).toString();
    d.title = q.value(1).toString();
    d.content = fromText(q.value(2).toString());
    d.header = q.value(3).toString();
    d.footer = q.value(4).toString();
    d.created = q.value(5).toLongLong();
    d.updated = q.value(6).toLongLong();
    d.revision = q.value(7).toLongLong();
    return d;
}

} // namespace

// ---------------------------------------------------------------------------
// Configuration

QString Store::Config::describe() const
{
    if (!isPostgres())
        return QStringLiteral("sqlite://") + path;
    QString s = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        s += user + QLatin1Char('@');
    const bool socket = host.startsWith(QLatin1Char('/'));
    if (!socket)
        s += host;
    if (port > 0 && !socket)
        s += QLatin1Char(':') + QString::number(port);
    s += QLatin1Char('/') + database;
    if (socket)
        s += QStringLiteral("?host=") + host + (port > 0 ? QStringLiteral("&port=%1").arg(port) : QString());
    return s;
}

std::optional<Store::Config> Store::Config::parse(const QString &url, const QString &dataDir, QString *error)
{
    // Only the failure branches write *error, so the empty-URL case may pass a null error, as the
    // data-folder constructor does. Any other URL needs a valid pointer.
    Config c;
    if (url.isEmpty()) {
        c.driver = QStringLiteral("QSQLITE");
        c.path = QDir(dataDir).filePath(QStringLiteral("quillmark.sqlite"));
        return c;
    }
    if (url.startsWith(QLatin1String("sqlite://"))) {
        c.driver = QStringLiteral("QSQLITE");
        c.path = url.mid(9);
        if (!c.path.startsWith(QLatin1Char('/'))) {
            *error = QStringLiteral("a SQLite URL needs an absolute path: sqlite:///path/to/file.sqlite");
            return std::nullopt;
        }
        return c;
    }
    const QUrl u(url, QUrl::StrictMode);
    // Both the postgresql and postgres schemes are accepted. StrictMode makes a malformed URL
    // invalid instead of repairing it.
    if (!u.isValid() || (u.scheme() != QLatin1String("postgresql") && u.scheme() != QLatin1String("postgres"))) {
        *error = QStringLiteral("the database URL must start with sqlite:// or postgresql://");
        return std::nullopt;
    }
    c.driver = QStringLiteral("QPSQL");
    c.user = u.userName(QUrl::FullyDecoded);
    c.password = u.password(QUrl::FullyDecoded);
    c.host = u.host(QUrl::FullyDecoded);
    // -1 marks an absent port; open() and describe() pass on only ports above zero.
    c.port = u.port(-1);
    // The path keeps its leading slash, so /notes becomes notes; a path such as /a/b is refused
    // below.
    c.database = u.path(QUrl::FullyDecoded).mid(1);
    const QUrlQuery query(u);
    // A host query item, used for a socket folder, replaces any host from the authority part.
    const QString socketDir = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    if (!socketDir.isEmpty())
        c.host = socketDir;
    if (query.hasQueryItem(QStringLiteral("port")))
        c.port = query.queryItemValue(QStringLiteral("port")).toInt();
    if (c.database.isEmpty() || c.database.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("the PostgreSQL URL must name one database: postgresql://user@host/dbname");
        return std::nullopt;
    }
    return c;
}

// ---------------------------------------------------------------------------
// Connection, transactions, statements

Store::Store(const QString &dataDir)
    : Store(*Config::parse(QString(), dataDir, nullptr))
{
}

Store::Store(const Config &config)
    : cfg(config)
{
    // Qt keeps connections in a process-wide registry by name, so each Store gets its own name.
    // The atomic keeps two Stores built at once on different threads from drawing the same number.
    static std::atomic<int> counter{0};
    connection = QStringLiteral("qm_store_%1").arg(++counter);
}

Store::~Store()
{
    // The cached queries belong to the connection, so they go first. The handle below lives in its
    // own scope so that no QSqlDatabase copy is alive when removeDatabase runs.
    statements.clear();
    {
        QSqlDatabase d = db(connection);
        if (d.isValid())
            d.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

int Store::schemaVersion()
{
    // Only the number of steps matters here, so the timestamp passed in has no effect.
    return int(migrations(0).size());
}

bool Store::open(QString *errorOut, bool upgrade)
{
    // Records the message in error and, when asked, in *errorOut, so each failure path is a single
    // return.
    const auto failed = [&](const QString &e) {
        error = e;
        if (errorOut)
            *errorOut = e;
        return false;
    };
    if (!QSqlDatabase::isDriverAvailable(cfg.driver))
        return failed(QStringLiteral("Qt's %1 driver is not installed%2")
                          .arg(cfg.driver, cfg.isPostgres() ? QStringLiteral(" (Debian: libqt6sql6-psql)") : QString()));
    // Registers the connection under this Store's name; every later statement finds it through
    // db(connection).
    QSqlDatabase d = QSqlDatabase::addDatabase(cfg.driver, connection);
    if (cfg.isPostgres()) {
        d.setHostName(cfg.host);
        if (cfg.port > 0)
            d.setPort(cfg.port);
        d.setDatabaseName(cfg.database);
        d.setUserName(cfg.user);
        d.setPassword(cfg.password);
        // Bounds how many seconds open() waits for an unreachable server.
        d.setConnectOptions(QStringLiteral("connect_timeout=10"));
        if (!d.open())
            return failed(QStringLiteral("%1: %2").arg(cfg.describe(), d.lastError().text()));
    } else {
        // The file holds every document and password hash: readable by the service's account only.
        const QString folder = QFileInfo(cfg.path).absolutePath();
        if (!QDir().mkpath(folder))
            return failed(QStringLiteral("cannot create data folder %1").arg(folder));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile f(cfg.path);
        // The file is created empty beforehand so that its mode can be set before SQLite first
        // writes to it. An existing file is left as it is.
        if (!f.exists() && !f.open(QIODevice::WriteOnly))
            return failed(QStringLiteral("cannot create %1: %2").arg(cfg.path, f.errorString()));
        f.close();
        // SQLite gives its -wal and -shm files the database file's mode.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFile::exists(cfg.path + suffix))
                QFile::setPermissions(cfg.path + suffix, QFile::ReadOwner | QFile::WriteOwner);
        }
        d.setDatabaseName(cfg.path);
        // A statement blocked by another connection's lock waits up to 5000 ms before it fails.
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!d.open())
            return failed(d.lastError().text());
        // WAL lets readers run beside one writer, and synchronous=FULL syncs on each commit.
        // foreign_keys must be switched on per connection for the ON DELETE CASCADE clauses to act
        // in SQLite.
        for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
            if (!exec(QString::fromLatin1(pragma)))
                return failed(error);
        }
    }
    // Without upgrade the schema is used as it stands. With it, a failed step leaves error set by
    // migrate.
    if (upgrade && !migrate())
        return failed(error);
    return true;
}

bool Store::migrate()
{
    // The whole upgrade is one transaction. A failing step rolls back every step and version row
    // written in this run, so the recorded version never runs ahead of the tables.
    Tx tx(*this);
    if (!tx.ok())
        return false;
    // Instances starting together on one server take turns here.
    if (cfg.isPostgres() && !exec(QStringLiteral("SELECT pg_advisory_xact_lock(72736)")))
        return false;
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)")))
        return false;
    auto cur = run(QStringLiteral("SELECT MAX(version) FROM schema_version"));
    if (!cur)
        return false;
    // MAX over an empty table still returns one row holding NULL, which toInt turns into 0, so a
    // fresh database applies every step from 1.
    const int have = cur->next() ? cur->value(0).toInt() : 0;
    cur->finish();
    // The real time is needed because step 2 writes now plus the upgrade lifetime into old tokens.
    const QList<QStringList> steps = migrations(QDateTime::currentSecsSinceEpoch());
    // A recorded version above the known steps means the tables hold changes this code does not
    // have, so it refuses to run on them.
    if (have > steps.size()) {
        error = QStringLiteral("the database has schema version %1; this service knows only up to %2")
                    .arg(have).arg(steps.size());
        return false;
    }
    const QString id = cfg.isPostgres() ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    const QString blob = cfg.isPostgres() ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    // With version 2 recorded and four steps known, steps 3 and 4 run, each followed by its own
    // version row.
    for (int v = have + 1; v <= steps.size(); ++v) {
        for (QString sql : steps[v - 1]) {
            sql.replace(QLatin1String("%ID%"), id).replace(QLatin1String("%BLOB%"), blob);
            if (!exec(sql))
                return false;
        }
        if (!exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"), {v}))
            return false;
    }
    return tx.commit();
}

Store::Tx::Tx(Store &store)
    : s(store)
{
    // BEGIN IMMEDIATE takes SQLite's write lock at the start, so what the transaction reads cannot
    // be changed by another writer before commit. On PostgreSQL, row locks come from forUpdate.
    // inTransaction tells run not to reconnect mid-transaction.
    open = s.exec(s.cfg.isPostgres() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    s.inTransaction = open;
}

Store::Tx::~Tx()
{
    // The rollback uses a fresh query instead of run, so it neither touches the statement cache
    // nor attempts a reconnect. A committed Tx has open false and skips it.
    if (open) {
        QSqlQuery q(db(s.connection));
        q.exec(QStringLiteral("ROLLBACK"));
    }
    s.inTransaction = false;
}

bool Store::Tx::commit()
{
    // A Tx whose BEGIN failed, or one already committed, cannot commit.
    if (!open)
        return false;
    if (!s.exec(QStringLiteral("COMMIT")))
        return false; // the destructor rolls back
    open = false;
    s.inTransaction = false;
    return true;
}

// Returns the query for this exact SQL text, owned by the statements cache. The pointer stays
// valid until that text fails or the cache is cleared, and its rows only until the next call to
// run. On failure it returns nullptr with error set.
QSqlQuery *Store::run(const QString &sql, const QVariantList &args)
{
    // A result left open would hold SQLite's read snapshot; every caller has
    // read what it needs before it runs the next statement.
    for (auto &kept : statements) {
        if (kept.second->isActive())
            kept.second->finish();
    }
    // Texts that differ only in inlined numbers, such as the LIMIT in addToken, get separate cache
    // entries.
    auto &slot = statements[sql];
    bool ok = true;
    if (!slot) {
        // Forward-only results do not keep earlier rows. Every reader here walks the rows once
        // with next().
        slot = std::make_unique<QSqlQuery>(db(connection));
        slot->setForwardOnly(true);
        // Statements without parameters run unprepared: PostgreSQL cannot
        // prepare transaction control or DDL. The others are prepared once.
        if (!args.isEmpty())
            ok = slot->prepare(sql);
    }
    QSqlQuery *q = slot.get();
    if (ok) {
        if (args.isEmpty()) {
            ok = q->exec(sql);
        } else {
            for (int i = 0; i < args.size(); ++i) {
                const QVariant &a = args[i];
                // A null QString would bind as SQL NULL; every text column is NOT NULL.
                q->bindValue(i, a.typeId() == QMetaType::QString && a.toString().isNull() ? QVariant(QStringLiteral("")) : a);
            }
            ok = q->exec();
        }
    }
    // Four conditions must hold: the database is PostgreSQL, no Tx is open, this is not already
    // the single retry, and a probe SELECT 1 fails too. The probe tells a dead connection apart
    // from a bad statement.
    if (!ok && cfg.isPostgres() && !inTransaction && !retrying && !QSqlQuery(db(connection)).exec(QStringLiteral("SELECT 1"))) {
        // The database server restarted or dropped us: connect again once and retry.
        // Inside a transaction the work is lost with the connection, so the caller fails.
        qWarning().noquote() << "store: lost the database connection, reconnecting:" << q->lastError().text();
        // The cached queries belong to the dead connection and are dropped; q is not used after
        // this point.
        statements.clear();
        QSqlDatabase d = db(connection);
        d.close();
        if (d.open()) {
            // retrying stops the inner run from reconnecting again, so a server that keeps failing
            // costs one extra attempt.
            retrying = true;
            QSqlQuery *again = run(sql, args);
            retrying = false;
            return again;
        }
        error = d.lastError().text();
        qWarning().noquote() << "store:" << error;
        return nullptr;
    }
    if (!ok) {
        error = q->lastError().text();
        qWarning().noquote() << "store:" << error << "in" << sql.left(80);
        // A statement that failed to prepare is prepared again next time.
        statements.erase(sql);
        return nullptr;
    }
    return q;
}

bool Store::exec(const QString &sql, const QVariantList &args)
{
    return run(sql, args) != nullptr;
}

// Collects every row through row(). A failed statement returns out with Read's default result,
// while an empty result is Ok with an empty list.
template<typename T, typename RowFn>
Store::Read<QList<T>> Store::readRows(const QString &sql, const QVariantList &args, RowFn row)
{
    Read<QList<T>> out;
    QSqlQuery *q = run(sql, args);
    if (!q)
        return out;
    out.result = Result::Ok;
    while (q->next())
        out.value.append(row(*q));
    return out;
}

// Takes only the first row: Ok with a value, NotFound when there is no row, or Read's default
// result when the statement failed.
template<typename T, typename RowFn>
Store::Read<T> Store::readRow(const QString &sql, const QVariantList &args, RowFn row)
{
    Read<T> out;
    QSqlQuery *q = run(sql, args);
    if (!q)
        return out;
    out.result = Result::NotFound;
    if (q->next()) {
        out.result = Result::Ok;
        out.value = row(*q);
    }
    return out;
}

// SQLite has no FOR UPDATE; there BEGIN IMMEDIATE already keeps other writers out for the whole
// transaction.
QString Store::forUpdate() const
{
    return cfg.isPostgres() ? QStringLiteral(" FOR UPDATE") : QString();
}

// Must run inside a Tx so the row lock lasts until commit. The requested columns come first and
// revision is appended last. With "title, content" the record has three columns, so n is 2: values
// gets title and content, and the revision comes from value(2). *revision is set before the check,
// so a Conflict still reports the current revision. A missing, trashed or other account's document
// is NotFound.
Store::Result Store::lockDocument(const QString &columns, qint64 userId, const QString &id,
                                  const Revisions &ifRevision, qint64 *revision, QVariantList *values)
{
    auto cur = run(QStringLiteral("SELECT ") + columns
                       + QStringLiteral(", revision FROM documents WHERE id = ? AND user_id = ? AND deleted = 0") + forUpdate(),
                   {id, userId});
    if (!cur)
        return Result::Failed;
    if (!cur->next())
        return Result::NotFound;
    const int n = cur->record().count() - 1;
    for (int i = 0; i < n; ++i)
        values->append(cur->value(i));
    *revision = cur->value(n).toLongLong();
    cur->finish();
    return ifRevision.allows(*revision) ? Result::Ok : Result::Conflict;
}

// Increments the caller's revision only after COMMIT succeeded, matching the revision + 1 that the
// caller's UPDATE wrote. On failure the transaction rolls back and *revision keeps the old value.
Store::Result Store::commitRevision(Tx &tx, qint64 *revision)
{
    if (!tx.commit())
        return Result::Failed;
    ++*revision;
    return Result::Ok;
}

// One counter spans documents and files: with document seq up to 7 and file seq up to 12, the next
// is 13. MAX over empty tables is NULL, which becomes 0 and gives 1. The callers here take it
// inside a Tx, so two writers cannot get the same number.
std::optional<qint64> Store::nextSeq()
{
    auto q = run(QStringLiteral("SELECT MAX(s) FROM (SELECT MAX(seq) AS s FROM documents"
                                " UNION ALL SELECT MAX(seq) AS s FROM files) AS t"));
    if (!q)
        return std::nullopt;
    return q->next() ? q->value(0).toLongLong() + 1 : 1;
}

QString Store::newId()
{
    // Id128 gives 32 hex digits without braces or dashes.
    return QUuid::createUuid().toString(QUuid::Id128);
}

// ---------------------------------------------------------------------------
// Users and tokens

bool Store::addUser(const QString &email, const QString &name, const QString &passwordHash)
{
    // Emails are stored trimmed and lower-cased, and the lookups by email here normalize the same
    // way. The UNIQUE email column makes a second account with the same address fail and return
    // false.
    return exec(QStringLiteral("INSERT INTO users (email, name, password_hash, created) VALUES (?, ?, ?, ?)"),
                {email.trimmed().toLower(), name, passwordHash, QDateTime::currentSecsSinceEpoch()});
}

Store::Result Store::setPasswordHash(const QString &email, const QString &passwordHash)
{
    // A new password revokes every token of the account, of any kind, in the same transaction, so
    // no earlier session outlives the change.
    Tx tx(*this);
    if (!tx.ok())
        return Result::Failed;
    auto q = run(QStringLiteral("UPDATE users SET password_hash = ? WHERE email = ?"),
                 {passwordHash, email.trimmed().toLower()});
    if (!q)
        return Result::Failed;
    // No account has this email; the Tx rolls back on return, though nothing was changed.
    if (q->numRowsAffected() != 1)
        return Result::NotFound;
    if (!exec(QStringLiteral("DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE email = ?)"),
              {email.trimmed().toLower()}))
        return Result::Failed;
    return tx.commit() ? Result::Ok : Result::Failed;
}

// Reads the column order of the SELECTs in userByEmail and userById: id, email, name,
// password_hash.
static Store::User userOf(const QSqlQuery &q)
{
    Store::User u;
    u.id = q.value(0).toLongLong();
    u.email = q.value(1).toString();
    u.name = q.value(2).toString();
    u.passwordHash = q.value(3).toString();
    return u;
}

Store::Read<Store::User> Store::userByEmail(const QString &email)
{
    return readRow<User>(QStringLiteral("SELECT id, email, name, password_hash FROM users WHERE email = ?"),
                         {email.trimmed().toLower()}, userOf);
}

Store::Read<Store::User> Store::userById(qint64 id)
{
    return readRow<User>(QStringLiteral("SELECT id, email, name, password_hash FROM users WHERE id = ?"), {id}, userOf);
}

// Only tokens of the same kind are pruned. keep 3 leaves the new token and the 2 newest others.
// keep 1 gives LIMIT 0 and revokes all others. keep 0 or less revokes nothing.
bool Store::addToken(const QByteArray &hash, qint64 userId, const QString &kind, qint64 now, qint64 expires, int keep)
{
    Tx tx(*this);
    if (!tx.ok())
        return false;
    // seq orders the account's tokens by issue, also within one second.
    if (!exec(QStringLiteral("INSERT INTO tokens (hash, user_id, kind, created, expires, seq) VALUES (?, ?, ?, ?, ?,"
                             " (SELECT COALESCE(MAX(seq), 0) + 1 FROM tokens WHERE user_id = ?))"),
              {hash, userId, kind, now, expires, userId}))
        return false;
    // The new token and the newest others stay; the rest are revoked.
    if (keep > 0
        && !exec(QStringLiteral("DELETE FROM tokens WHERE user_id = ? AND kind = ? AND hash <> ? AND hash NOT IN"
                                " (SELECT hash FROM tokens WHERE user_id = ? AND kind = ? AND hash <> ?"
                                " ORDER BY seq DESC LIMIT %1)").arg(keep - 1),
                 {userId, kind, hash, userId, kind, hash}))
        return false;
    return tx.commit();
}

Store::Read<qint64> Store::userForToken(const QByteArray &hash, const QString &kind, qint64 now, qint64 renewTo)
{
    Read<qint64> out;
    // An expires of 0 means the token never expires; any other expiry must lie strictly after now.
    auto q = run(QStringLiteral("SELECT user_id, expires FROM tokens WHERE hash = ? AND kind = ?"
                                " AND (expires = 0 OR expires > ?)"),
                 {hash, kind, now});
    if (!q)
        return out;
    out.result = Result::NotFound;
    if (!q->next())
        return out;
    out.result = Result::Ok;
    out.value = q->value(0).toLongLong();
    const qint64 expires = q->value(1).toLongLong();
    // The values are read before the UPDATE, because run finishes any open result.
    q->finish();
    // expires 1,000,000 and renewTo 1,050,000 differ by 50,000, below 86,400, so nothing is
    // written; renewTo 1,100,000 is written. Never-expiring tokens are not renewed. The "expires <
    // ?" condition keeps a concurrent, larger renewal from being lowered.
    if (renewTo > 0 && expires != 0 && renewTo - expires > kRenewStep) {
        // A lost renewal only shortens the token's life; the request goes on.
        exec(QStringLiteral("UPDATE tokens SET expires = ? WHERE hash = ? AND expires < ?"), {renewTo, hash, renewTo});
    }
    return out;
}

Store::Result Store::revokeToken(const QByteArray &hash)
{
    auto q = run(QStringLiteral("DELETE FROM tokens WHERE hash = ?"), {hash});
    if (!q)
        return Result::Failed;
    // NotFound when no token had this hash, so callers can tell an unknown token from a failure.
    return q->numRowsAffected() > 0 ? Result::Ok : Result::NotFound;
}

bool Store::revokeTokens(qint64 userId, const QString &kind)
{
    // Finding no tokens of this kind still counts as success.
    return exec(QStringLiteral("DELETE FROM tokens WHERE user_id = ? AND kind = ?"), {userId, kind});
}

Store::Read<Store::Failures> Store::failuresSince(const QString &key, qint64 since)
{
    // Counts failures strictly after since. With none, COUNT is 0 and MIN is NULL, so oldest
    // becomes 0.
    Read<Failures> out;
    auto q = run(QStringLiteral("SELECT COUNT(*), MIN(ts) FROM sign_in_failures WHERE who = ? AND ts > ?"), {key, since});
    if (!q)
        return out;
    out.result = Result::Ok;
    if (q->next()) {
        out.value.count = q->value(0).toLongLong();
        out.value.oldest = q->value(1).toLongLong();
    }
    return out;
}

// Checks every limit and, if none is reached, records one row per key of record tagged with
// attempt. A limit of 0 or less is never enforced. retryAt is when the oldest counted failure
// leaves the window. For example, now 1000 and since 400 give a 600-second window, and five
// failures with the oldest at 450 against limit 5 give 1050. Across keys the latest such time
// wins, and limitedBy names that key.
Store::Result Store::reserveAttempt(const QList<QPair<QString, int>> &limits, const QStringList &record,
                                   const QString &attempt, qint64 now, qint64 since, qint64 *retryAt,
                                   QHash<QString, qint64> *counts, QString *limitedBy)
{
    Tx tx(*this);
    if (!tx.ok())
        return Result::Failed;
    // SQLite's write transaction already excludes other writers; PostgreSQL
    // instances take turns on this lock, so a count and its entry are one step.
    if (cfg.isPostgres() && !exec(QStringLiteral("SELECT pg_advisory_xact_lock(72737)")))
        return Result::Failed;
    *retryAt = 0;
    for (const auto &[key, limit] : limits) {
        const auto seen = failuresSince(key, since);
        if (seen.failed())
            return Result::Failed;
        if (limit > 0 && seen->count >= limit && seen->oldest + (now - since) > *retryAt) {
            *retryAt = seen->oldest + (now - since);
            if (limitedBy)
                *limitedBy = key;
        }
    }
    // Conflict returns before anything is written and the Tx rolls back, so a refused attempt adds
    // no failure rows.
    if (*retryAt > 0)
        return Result::Conflict;
    for (const QString &key : record) {
        // counts gets each key's count from before this attempt's row is added.
        if (counts) {
            const auto seen = failuresSince(key, since);
            if (seen.failed())
                return Result::Failed;
            counts->insert(key, seen->count);
        }
        if (!exec(QStringLiteral("INSERT INTO sign_in_failures (who, ts, attempt) VALUES (?, ?, ?)"), {key, now, attempt}))
            return Result::Failed;
    }
    // Rows at or before since can no longer count toward any limit, so each reservation prunes
    // them for all keys.
    if (!exec(QStringLiteral("DELETE FROM sign_in_failures WHERE ts <= ?"), {since}))
        return Result::Failed;
    return tx.commit() ? Result::Ok : Result::Failed;
}

bool Store::dropAttempt(const QString &attempt, const QStringList &keys)
{
    // With no keys, every row of the attempt goes in one statement. Otherwise only the listed keys
    // go, in one transaction, so a failure removes none.
    if (keys.isEmpty())
        return exec(QStringLiteral("DELETE FROM sign_in_failures WHERE attempt = ?"), {attempt});
    Tx tx(*this);
    if (!tx.ok())
        return false;
    for (const QString &key : keys) {
        if (!exec(QStringLiteral("DELETE FROM sign_in_failures WHERE attempt = ? AND who = ?"), {attempt, key}))
            return false;
    }
    return tx.commit();
}

bool Store::clearFailures(const QString &key)
{
    // Drops every failure row of one key, whatever attempt wrote it.
    return exec(QStringLiteral("DELETE FROM sign_in_failures WHERE who = ?"), {key});
}

// ---------------------------------------------------------------------------
// Documents

// A document of a listing: everything but its content, header and footer.
Store::Document Store::listed(const QSqlQuery &q, qint64 userId, const QString &app)
{
    // Reads the column order of the SELECTs in documents() and trash(): id, title, created,
    // updated, revision, deleted. The app and owner come from the caller.
    Document d;
    d.id = q.value(0).toString();
    d.userId = userId;
    d.app = app;
    d.title = q.value(1).toString();
    d.created = q.value(2).toLongLong();
    d.updated = q.value(3).toLongLong();
    d.revision = q.value(4).toLongLong();
    d.deleted = q.value(5).toLongLong();
    return d;
}

Store::Read<QList<Store::Document>> Store::documents(qint64 userId, const QString &app)
{
    // Live documents only, most recently written (highest seq) first.
    return readRows<Document>(QStringLiteral("SELECT id, title, created, updated, revision, deleted FROM documents"
                                             " WHERE user_id = ? AND app = ? AND deleted = 0 ORDER BY seq DESC"),
                              {userId, app}, [&](const QSqlQuery &q) { return listed(q, userId, app); });
}

Store::Read<Store::Document> Store::document(qint64 userId, const QString &id)
{
    // Returns NotFound as well for a trashed document or one owned by another account.
    return readRow<Document>(QStringLiteral("SELECT app, title, content, header, footer, created, updated, revision"
                                            " FROM documents WHERE id = ? AND user_id = ? AND deleted = 0"),
                             {id, userId}, [&](const QSqlQuery &q) { return readDocumentRow(q, userId, id); });
}

bool Store::createDocument(const Document &doc)
{
    Tx tx(*this);
    if (!tx.ok())
        return false;
    // seq is taken inside the transaction, so the new document lists first. It starts at revision
    // 1 and live, since deleted takes its default of 0.
    const auto seq = nextSeq();
    if (!seq)
        return false;
    if (!exec(QStringLiteral("INSERT INTO documents (id, user_id, app, title, content, header, footer, created,"
                             " updated, seq, revision) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)"),
              {doc.id, doc.userId, doc.app, doc.title, toText(doc.content), doc.header, doc.footer, doc.created,
               doc.updated, *seq}))
        return false;
    return tx.commit();
}

Store::Result Store::updateDocument(qint64 userId, const QString &id, const QString &title,
                                   const QJsonObject &content, qint64 now, qint64 snapshotEvery,
                                   const Revisions &ifRevision, qint64 *revision)
{
    Tx tx(*this);
    if (!tx.ok())
        return Result::Failed;
    // The row stays locked until the commit: the revision check, the snapshot
    // rule and the write see no other writer in between.
    QVariantList old;
    if (const Result r = lockDocument(QStringLiteral("title, content"), userId, id, ifRevision, revision, &old);
        r != Result::Ok)
        return r;
    const QString oldTitle = old[0].toString();
    const QString oldContent = old[1].toString();
    const qint64 oldRevision = *revision;
    const QString newContent = toText(content);
    // An unchanged save commits without a snapshot, a new seq or a revision bump, so *revision
    // stays as read.
    if (title == oldTitle && newContent == oldContent)
        return tx.commit() ? Result::Ok : Result::Failed;

    auto last = run(QStringLiteral("SELECT MAX(ts) FROM snapshots WHERE doc_id = ?"), {id});
    if (!last)
        return Result::Failed;
    // MAX over no rows yields one NULL row, so haveSnapshot is false for a document without
    // snapshots.
    const bool haveSnapshot = last->next() && !last->value(0).isNull();
    const qint64 newest = haveSnapshot ? last->value(0).toLongLong() : 0;
    last->finish();

    // The state before this write is saved when there is no snapshot yet, or when the newest is
    // more than snapshotEvery seconds old. With snapshotEvery 300 and newest 1000, now 1200 saves
    // nothing and now 1301 saves one. The prune then keeps the highest ids.
    if (!haveSnapshot || now - newest > snapshotEvery) {
        if (!exec(QStringLiteral("INSERT INTO snapshots (doc_id, ts, title, content, revision) VALUES (?, ?, ?, ?, ?)"),
                  {id, now, oldTitle, oldContent, oldRevision})
            || !exec(QStringLiteral("DELETE FROM snapshots WHERE doc_id = ? AND id NOT IN"
                                    " (SELECT id FROM snapshots WHERE doc_id = ? ORDER BY id DESC LIMIT %1)")
                         .arg(kSnapshotsKept),
                     {id, id}))
            return Result::Failed;
    }
    const auto seq = nextSeq();
    if (!seq)
        return Result::Failed;
    // A new seq moves the document to the top of listings. The revision written here is the one
    // commitRevision reports.
    if (!exec(QStringLiteral("UPDATE documents SET title = ?, content = ?, updated = ?, seq = ?, revision = ?"
                             " WHERE id = ?"),
              {title, newContent, now, *seq, oldRevision + 1, id}))
        return Result::Failed;
    return commitRevision(tx, revision);
}

Store::Result Store::deleteDocument(qint64 userId, const QString &id, qint64 now, const Revisions &ifRevision,
                                   qint64 *revision)
{
    Tx tx(*this);
    if (!tx.ok())
        return Result::Failed;
    QVariantList old;
    qint64 current = 0;
    // current stays 0 when the document is not found. It is copied out even on Conflict or
    // NotFound so the caller can report it.
    const Result r = lockDocument(QStringLiteral("title"), userId, id, ifRevision, &current, &old);
    if (revision)
        *revision = current;
    if (r != Result::Ok)
        return r;
    // deleted holds the deletion time and 0 means live, so a time of 0 is raised to 1 to still
    // mark the row. The revision does not change.
    if (!exec(QStringLiteral("UPDATE documents SET deleted = ? WHERE id = ?"), {std::max<qint64>(1, now), id}))
        return Result::Failed;
    return tx.commit() ? Result::Ok : Result::Failed;
}

Store::Read<QList<Store::Document>> Store::trash(qint64 userId, const QString &app)
{
    // Trashed documents, most recently deleted first, with ties broken by seq.
    return readRows<Document>(QStringLiteral("SELECT id, title, created, updated, revision, deleted FROM documents"
                                             " WHERE user_id = ? AND app = ? AND deleted > 0 ORDER BY deleted DESC, seq DESC"),
                              {userId, app}, [&](const QSqlQuery &q) { return listed(q, userId, app); });
}

Store::Result Store::restoreFromTrash(qint64 userId, const QString &id)
{
    // A single statement, so no Tx is needed. Revision and seq are left unchanged, and a document
    // not in the trash gives NotFound.
    auto q = run(QStringLiteral("UPDATE documents SET deleted = 0 WHERE id = ? AND user_id = ? AND deleted > 0"),
                 {id, userId});
    if (!q)
        return Result::Failed;
    return q->numRowsAffected() == 1 ? Result::Ok : Result::NotFound;
}

Store::Result Store::purgeFromTrash(qint64 userId, const QString &id)
{
    Tx tx(*this);
    if (!tx.ok())
        return Result::Failed;
    // Only trashed documents can be purged; a live one gives NotFound.
    auto q = run(QStringLiteral("DELETE FROM documents WHERE id = ? AND user_id = ? AND deleted > 0"), {id, userId});
    if (!q)
        return Result::Failed;
    if (q->numRowsAffected() != 1)
        return Result::NotFound;
    // Its snapshots are deleted explicitly in the same transaction, so the purge removes both or
    // neither.
    if (!exec(QStringLiteral("DELETE FROM snapshots WHERE doc_id = ?"), {id}))
        return Result::Failed;
    return tx.commit() ? Result::Ok : Result::Failed;
}

bool Store::purgeTrash(qint64 before)
{
    Tx tx(*this);
    if (!tx.ok())
        return false;
    // Snapshots go first because their subquery finds documents through the trashed rows; deleting
    // the documents first would leave nothing to match. before is exclusive, so a deletion time
    // equal to it stays.
    if (!exec(QStringLiteral("DELETE FROM snapshots WHERE doc_id IN"
                             " (SELECT id FROM documents WHERE deleted > 0 AND deleted < ?)"),
              {before})
        || !exec(QStringLiteral("DELETE FROM documents WHERE deleted > 0 AND deleted < ?"), {before}))
        return false;
    return tx.commit();
}

Store::Result Store::setMeta(qint64 userId, const QString &id, const QString &header, const QString &footer,
                            const Revisions &ifRevision, qint64 *revision)
{
    Tx tx(*this);
    if (!tx.ok())
        return Result::Failed;
    QVariantList old;
    if (const Result r = lockDocument(QStringLiteral("header, footer"), userId, id, ifRevision, revision, &old);
        r != Result::Ok)
        return r;
    // An identical header and footer commit without a revision bump.
    if (old[0].toString() == header && old[1].toString() == footer)
        return tx.commit() ? Result::Ok : Result::Failed;
    // Header and footer changes bump the revision but leave seq, updated and snapshots alone, so
    // listings keep their order.
    if (!exec(QStringLiteral("UPDATE documents SET header = ?, footer = ?, revision = ? WHERE id = ?"),
              {header, footer, *revision + 1, id}))
        return Result::Failed;
    return commitRevision(tx, revision);
}

Store::Read<QList<Store::Snapshot>> Store::snapshots(qint64 userId, const QString &id)
{
    Read<QList<Snapshot>> out;
    // The document check applies ownership and the trash. Snapshots are listed only for a live
    // document of this account, and the document's Failed or NotFound is passed on.
    const auto doc = document(userId, id);
    if (!doc) {
        out.result = doc.result;
        return out;
    }
    // Newest first, without content, only what a listing needs.
    return readRows<Snapshot>(QStringLiteral("SELECT ts, title, revision FROM snapshots WHERE doc_id = ? ORDER BY id DESC"),
                              {id}, [](const QSqlQuery &q) {
                                  Snapshot s;
                                  s.ts = q.value(0).toLongLong();
                                  s.title = q.value(1).toString();
                                  s.revision = q.value(2).toLongLong();
                                  return s;
                              });
}

Store::Result Store::restore(qint64 userId, const QString &id, qint64 ts, qint64 now,
                            const Revisions &ifRevision, qint64 *revision, bool *snapshotMissing)
{
    // snapshotMissing tells a missing snapshot apart from a missing document, since both return
    // NotFound.
    if (snapshotMissing)
        *snapshotMissing = false;
    Tx tx(*this);
    if (!tx.ok())
        return Result::Failed;
    QVariantList old;
    if (const Result r = lockDocument(QStringLiteral("title, content"), userId, id, ifRevision, revision, &old);
        r != Result::Ok)
        return r;
    const qint64 oldRevision = *revision;

    // Several snapshots with the same ts resolve to the one with the highest id.
    auto pick = run(QStringLiteral("SELECT title, content FROM snapshots WHERE doc_id = ? AND ts = ? ORDER BY id DESC"),
                    {id, ts});
    if (!pick)
        return Result::Failed;
    // Returning here leaves the Tx to roll back; *revision already holds the current revision from
    // lockDocument.
    if (!pick->next()) {
        if (snapshotMissing)
            *snapshotMissing = true;
        return Result::NotFound;
    }
    const QString title = pick->value(0).toString();
    const QString content = pick->value(1).toString();
    pick->finish();

    const auto seq = nextSeq();
    if (!seq)
        return Result::Failed;
    // The state being replaced is saved as a snapshot first, so the restore itself can be undone.
    // This insert does not prune to kSnapshotsKept.
    if (!exec(QStringLiteral("INSERT INTO snapshots (doc_id, ts, title, content, revision) VALUES (?, ?, ?, ?, ?)"),
              {id, now, old[0], old[1], oldRevision})
        || !exec(QStringLiteral("UPDATE documents SET title = ?, content = ?, updated = ?, seq = ?, revision = ?"
                                " WHERE id = ?"),
                 {title, content, now, *seq, oldRevision + 1, id}))
        return Result::Failed;
    return commitRevision(tx, revision);
}

// ---------------------------------------------------------------------------
// Cloud file store

Store::Read<QList<Store::File>> Store::files(qint64 userId, const QString &app)
{
    // Lists files without their data, newest write first. Files have no trash, so every file of
    // the app appears.
    return readRows<File>(QStringLiteral("SELECT id, name, size, modified FROM files WHERE user_id = ? AND app = ?"
                                         " ORDER BY seq DESC"),
                          {userId, app}, [&](const QSqlQuery &q) {
                              File f;
                              f.id = q.value(0).toString();
                              f.userId = userId;
                              f.app = app;
                              f.name = q.value(1).toString();
                              f.size = q.value(2).toLongLong();
                              f.modified = q.value(3).toLongLong();
                              return f;
                          });
}

Store::Read<Store::File> Store::file(qint64 userId, const QString &id)
{
    // Unlike the listing, this reads data; another account's file gives NotFound.
    return readRow<File>(QStringLiteral("SELECT app, name, data, size, modified FROM files WHERE id = ? AND user_id = ?"),
                         {id, userId}, [&](const QSqlQuery &q) {
                             File f;
                             f.id = id;
                             f.userId = userId;
                             f.app = q.value(0).toString();
                             f.name = q.value(1).toString();
                             f.data = q.value(2).toByteArray();
                             f.size = q.value(3).toLongLong();
                             f.modified = q.value(4).toLongLong();
                             return f;
                         });
}

QString Store::putFile(qint64 userId, const QString &app, const QString &name, const QByteArray &data,
                       qint64 now, bool replace, bool *replaced)
{
    // Returns the file's id, or an empty string on any failure. *replaced becomes true only after
    // an in-place update commits.
    if (replaced)
        *replaced = false;
    Tx tx(*this);
    if (!tx.ok())
        return QString();
    QString id;
    if (replace) {
        // With replace, the newest file of that name (highest seq) is reused, locked on
        // PostgreSQL, and older files with the same name stay as they are. Without replace, an
        // existing name simply gets another file.
        auto find = run(QStringLiteral("SELECT id FROM files WHERE user_id = ? AND app = ? AND name = ?"
                                       " ORDER BY seq DESC")
                            + forUpdate(),
                        {userId, app, name});
        if (!find)
            return QString();
        if (find->next())
            id = find->value(0).toString();
    }
    const auto seq = nextSeq();
    if (!seq)
        return QString();
    const bool update = !id.isEmpty();
    // An update keeps the id and name and refreshes data, size, time and seq.
    if (update) {
        if (!exec(QStringLiteral("UPDATE files SET data = ?, size = ?, modified = ?, seq = ? WHERE id = ?"),
                  {data, qint64(data.size()), now, *seq, id}))
            return QString();
    } else {
        id = newId();
        if (!exec(QStringLiteral("INSERT INTO files (id, user_id, app, name, data, size, modified, seq)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                  {id, userId, app, name, data, qint64(data.size()), now, *seq}))
            return QString();
    }
    if (!tx.commit())
        return QString();
    if (replaced)
        *replaced = update;
    return id;
}

// ---------------------------------------------------------------------------
// Pictures

bool Store::putImage(qint64 userId, const QString &id, const QString &mime, const QByteArray &data, qint64 now)
{
    // The id names the content, so a picture stored already is the same one:
    // uploading it again (even at the same moment from two places) changes nothing.
    return exec(QStringLiteral("INSERT INTO images (id, user_id, mime, data, size, created) VALUES (?, ?, ?, ?, ?, ?)"
                               " ON CONFLICT (id) DO NOTHING"),
                {id, userId, mime, data, qint64(data.size()), now});
}

Store::Read<Store::Image> Store::image(qint64 userId, const QString &id)
{
    // Only the owner's pictures are found; another account's id gives NotFound.
    return readRow<Image>(QStringLiteral("SELECT mime, data FROM images WHERE id = ? AND user_id = ?"), {id, userId},
                          [&](const QSqlQuery &q) {
                              Image i;
                              i.id = id;
                              i.userId = userId;
                              i.mime = q.value(0).toString();
                              i.data = q.value(1).toByteArray();
                              return i;
                          });
}
