#include "EditJournal.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <deque>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;
const QFile::Permissions kPrivateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Longest escaped id used as it is; longer ids are hashed, which keeps every
// name (with ".json", a ".N.bad" suffix or a temporary file's suffix) far below
// the 255 bytes file systems allow.
constexpr int kMaxEscapedName = 120;

// A rename or removal survives a power cut only once its folder is synced.
bool syncFolder(const QString &dir)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#else
    Q_UNUSED(dir);
    return true;
#endif
}

bool makePrivateDir(const QString &path)
{
    const QDir dir(path);
    if (!dir.exists()) {
        QDir parent = QFileInfo(dir.absolutePath()).dir();
        if (!parent.mkpath(QStringLiteral(".")) || !parent.mkdir(dir.dirName(), kPrivateDir))
            return QFileInfo(path).isDir() && QFile::setPermissions(path, kPrivateDir); // raced with another
        syncFolder(parent.path());
    }
    return QFile::setPermissions(path, kPrivateDir);
}

void warn(const QString &what)
{
    qWarning("Edit journal: %s", qUtf8Printable(what));
}

struct Op
{
    enum Kind { Write, Remove, RemoveAll };
    Kind kind = Write;
    QString docId;
    quint64 generation = 0;
    QString title;
    Qmdoc::Content tree;
    qint64 baseRevision = 0;
    QDateTime time;
};

// The entry's JSON text: the compact JSON of an object with the members
// below and "tree", which sorts last, so the tree's text as the content gives
// it ends the object. Runs on the worker, off the caller's thread.
QByteArray entryText(const Op &op)
{
    QJsonObject o{{QStringLiteral("docId"), op.docId},
                  {QStringLiteral("title"), op.title},
                  {QStringLiteral("time"), op.time.toString(Qt::ISODateWithMs)},
                  {QStringLiteral("generation"), qint64(op.generation)}};
    if (op.baseRevision > 0)
        o.insert(QStringLiteral("baseRevision"), op.baseRevision);
    QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Compact);
    text.chop(1);
    text += ",\"tree\":";
    op.tree.appendJson(text, 1);
    text += '}';
    return text;
}

// The entry in text, or an empty id with the reason it makes no sense.
EditJournal::Entry parseEntry(const QByteArray &text, const QString &fileName, QString *why)
{
    EditJournal::Entry e;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError) {
        *why = QStringLiteral("not JSON: ") + err.errorString();
        return e;
    }
    const QJsonObject o = doc.object();
    const QString id = o.value(QStringLiteral("docId")).toString();
    if (!doc.isObject() || id.isEmpty() || EditJournal::fileNameFor(id) != fileName) {
        *why = QStringLiteral("no document id that matches its name");
        return e;
    }
    if (!o.value(QStringLiteral("tree")).isObject()) {
        *why = QStringLiteral("no document tree");
        return e;
    }
    e.title = o.value(QStringLiteral("title")).toString();
    e.tree = o.value(QStringLiteral("tree")).toObject();
    e.baseRevision = std::max<qint64>(0, o.value(QStringLiteral("baseRevision")).toInteger());
    e.time = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    e.generation = quint64(std::max<qint64>(0, o.value(QStringLiteral("generation")).toInteger()));
    e.docId = id;
    return e;
}

// Renames a bad entry so it is neither read again nor lost.
void moveAside(const QString &path, const QString &why)
{
    QString target = path + QStringLiteral(".bad");
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".%1.bad").arg(n);
    if (QFile::rename(path, target))
        warn(QStringLiteral("%1 is unusable (%2); kept as %3").arg(path, why, QFileInfo(target).fileName()));
    else
        warn(QStringLiteral("%1 is unusable (%2) and could not be renamed").arg(path, why));
}

} // namespace

struct EditJournal::Worker
{
    EditJournal *owner; // outlives the thread: the owner's destructor joins it
    QString folder;

    mutable QMutex mutex;
    QWaitCondition workArrived;
    QWaitCondition drained;
    std::deque<Op> queue;
    bool busy = false;
    bool held = false;
    bool stopping = false;
    std::unique_ptr<QThread> thread;

    bool idleLocked() const { return queue.empty() && !busy; }

    void run()
    {
        for (;;) {
            Op op;
            {
                QMutexLocker lock(&mutex);
                while (!stopping && (queue.empty() || held))
                    workArrived.wait(&mutex);
                if (queue.empty() || held)
                    return;
                op = std::move(queue.front());
                queue.pop_front();
                busy = true;
            }
            const bool ok = perform(op);
            // Posted before the worker counts as idle, so a caller back from
            // waitForWrites() finds the report already in its event queue.
            if (op.kind == Op::Write) {
                EditJournal *to = owner;
                QMetaObject::invokeMethod(
                    owner, [to, id = op.docId, g = op.generation, ok] { emit to->recorded(id, g, ok); },
                    Qt::QueuedConnection);
            }
            QMutexLocker lock(&mutex);
            busy = false;
            if (queue.empty())
                drained.wakeAll();
        }
    }

    QString pathFor(const QString &docId) const { return folder + QLatin1Char('/') + fileNameFor(docId); }

    bool perform(const Op &op)
    {
        switch (op.kind) {
        case Op::Write:
            return write(op);
        case Op::Remove:
            return remove(pathFor(op.docId));
        case Op::RemoveAll: {
            bool ok = true;
            const QStringList names =
                QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::System);
            for (const QString &name : names)
                ok = remove(folder + QLatin1Char('/') + name) && ok;
            return ok;
        }
        }
        return false;
    }

    bool write(const Op &op)
    {
        const QString path = pathFor(op.docId);
        if (!makePrivateDir(QFileInfo(folder).absolutePath()) || !makePrivateDir(folder)) {
            warn(QStringLiteral("cannot create the private folder %1").arg(folder));
            return false;
        }
        QSaveFile file(path);
        bool ok = file.open(QIODevice::WriteOnly) && file.setPermissions(kPrivateFile);
        ok = ok && file.write(entryText(op)) >= 0;
        // commit() syncs the file's data before it takes the entry's name.
        if (!ok || !file.commit()) {
            warn(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
            file.cancelWriting();
            return false;
        }
        syncFolder(folder);
        return true;
    }

    bool remove(const QString &path)
    {
        if (!QFileInfo::exists(path))
            return true;
        if (!QFile::remove(path)) {
            warn(QStringLiteral("cannot remove %1").arg(path));
            return false;
        }
        syncFolder(folder);
        return true;
    }
};

EditJournal::EditJournal(const QString &serviceAddress, const QString &email, const QString &root,
                         QObject *parent)
    : QObject(parent)
    , m_folder((root.isEmpty() ? defaultRoot() : root) + QLatin1Char('/') + accountKey(serviceAddress, email))
    , m_worker(std::make_unique<Worker>())
{
    m_worker->owner = this;
    m_worker->folder = m_folder;
    Worker *w = m_worker.get();
    m_worker->thread.reset(QThread::create([w] { w->run(); }));
    m_worker->thread->setObjectName(QStringLiteral("EditJournal"));
    m_worker->thread->start();
}

EditJournal::~EditJournal()
{
    {
        QMutexLocker lock(&m_worker->mutex);
        m_worker->held = false;
        m_worker->stopping = true;
        m_worker->workArrived.wakeAll();
    }
    // The loop finishes the queue before it sees `stopping` with nothing left.
    m_worker->thread->wait();
}

QString EditJournal::defaultRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/journal");
}

QString EditJournal::accountKey(const QString &serviceAddress, const QString &email)
{
    QString address = serviceAddress.trimmed();
    if (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    const QByteArray key = address.toUtf8() + '\n' + email.trimmed().toLower().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
}

QString EditJournal::fileNameFor(const QString &docId)
{
    // Lower-case letters, digits and '-' stay; every other byte becomes "_XX"
    // (upper-case hex), so no name has a '/', a leading '.', or two ids that
    // differ only in case (which would collide on case-insensitive disks).
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = docId.toUtf8();
    QString name;
    name.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            name += QLatin1Char(ch);
        } else {
            name += QLatin1Char('_');
            name += QLatin1Char(hex[c >> 4]);
            name += QLatin1Char(hex[c & 15]);
        }
        if (name.size() > kMaxEscapedName)
            break;
    }
    // "_h" never comes out of the escaping above.
    if (name.size() > kMaxEscapedName)
        name = QStringLiteral("_h")
            + QString::fromLatin1(QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex());
    return name + QStringLiteral(".json");
}

QString EditJournal::folder() const
{
    return m_folder;
}

QString EditJournal::entryPath(const QString &docId) const
{
    return m_worker->pathFor(docId);
}

void EditJournal::record(const QString &docId, quint64 generation, const QString &title, const Qmdoc::Content &tree,
                         qint64 baseRevision)
{
    if (docId.isEmpty())
        return;
    const bool behindEarlier = earlierEntryOnDisk(docId);
    quint64 &newest = m_newest[docId];
    if (generation < newest)
        return; // a snapshot taken before one already recorded must not replace it
    newest = generation;

    Waiting w{generation, title, tree, baseRevision, QDateTime::currentDateTimeUtc()};
    if (behindEarlier) {
        // Written once the earlier entry is sent; until then not on disk.
        m_waiting.insert(docId, w);
        QMetaObject::invokeMethod(
            this, [this, docId, generation] { emit recorded(docId, generation, false); }, Qt::QueuedConnection);
        return;
    }
    enqueueWrite(docId, w);
}

void EditJournal::enqueueWrite(const QString &docId, const Waiting &w)
{
    Op op;
    op.kind = Op::Write;
    op.docId = docId;
    op.generation = w.generation;
    op.title = w.title;
    op.tree = w.tree;
    op.baseRevision = w.baseRevision;
    op.time = w.time;

    QMutexLocker lock(&m_worker->mutex);
    auto &q = m_worker->queue;
    // The last queued job touching this document decides: a write that has
    // not started is replaced in place, anything else keeps its turn.
    for (auto it = q.rbegin(); it != q.rend(); ++it) {
        if (it->kind != Op::RemoveAll && it->docId != docId)
            continue;
        if (it->kind == Op::Write) {
            *it = std::move(op);
            return;
        }
        break;
    }
    q.push_back(std::move(op));
    m_worker->workArrived.wakeOne();
}

bool EditJournal::earlierEntryOnDisk(const QString &docId)
{
    if (!m_looked.contains(docId)) {
        m_looked.insert(docId);
        // Nothing of this run has touched the document's entry yet.
        if (!m_clearedAll && QFileInfo::exists(entryPath(docId)))
            m_earlier.insert(docId);
    }
    return m_earlier.contains(docId);
}

void EditJournal::confirm(const QString &docId, quint64 generation)
{
    if (docId.isEmpty())
        return;
    if (m_earlier.contains(docId) && (generation == 0 || !m_newest.contains(docId))) {
        // The earlier run's entry itself was stored.
        earlierEntrySent(docId);
        return;
    }
    if (m_newest.value(docId, 0) > generation)
        return;
    m_looked.insert(docId);
    if (m_earlier.contains(docId)) {
        // This run's edit is stored; the earlier entry still waits to be sent.
        m_waiting.remove(docId);
        return;
    }
    enqueueRemoval(docId);
}

void EditJournal::earlierEntrySent(const QString &docId)
{
    if (!m_earlier.remove(docId))
        return;
    if (m_waiting.contains(docId))
        enqueueWrite(docId, m_waiting.take(docId));
    else
        enqueueRemoval(docId);
}

void EditJournal::takeOverEarlierEntry(const QString &docId)
{
    earlierEntryOnDisk(docId);
    if (!m_earlier.remove(docId))
        return;
    // Anything waiting is older than the record that comes next, which
    // replaces it in the queue.
    if (m_waiting.contains(docId))
        enqueueWrite(docId, m_waiting.take(docId));
}

void EditJournal::discard(const QString &docId)
{
    if (docId.isEmpty())
        return;
    m_looked.insert(docId);
    m_earlier.remove(docId);
    m_waiting.remove(docId);
    enqueueRemoval(docId);
}

void EditJournal::discardAll()
{
    m_earlier.clear();
    m_waiting.clear();
    m_clearedAll = true;
    Op op;
    op.kind = Op::RemoveAll;
    QMutexLocker lock(&m_worker->mutex);
    m_worker->queue.push_back(std::move(op));
    m_worker->workArrived.wakeOne();
}

void EditJournal::enqueueRemoval(const QString &docId)
{
    Op op;
    op.kind = Op::Remove;
    op.docId = docId;
    QMutexLocker lock(&m_worker->mutex);
    m_worker->queue.push_back(std::move(op));
    m_worker->workArrived.wakeOne();
}

QList<EditJournal::Entry> EditJournal::pending()
{
    waitForWrites(-1);
    QList<Entry> entries;
    const QDir dir(m_folder);
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            moveAside(path, file.errorString());
            continue;
        }
        QString why;
        Entry e = parseEntry(file.readAll(), name, &why);
        file.close();
        if (e.docId.isEmpty()) {
            moveAside(path, why);
            continue;
        }
        // An entry this run has not touched is an earlier run's.
        if (!m_looked.contains(e.docId)) {
            m_looked.insert(e.docId);
            m_earlier.insert(e.docId);
        }
        entries.append(std::move(e));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.time < b.time; });
    return entries;
}

bool EditJournal::waitForWrites(int ms)
{
    QDeadlineTimer deadline(ms < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(ms));
    QMutexLocker lock(&m_worker->mutex);
    if (m_worker->held && !m_worker->queue.empty())
        return false;
    while (!m_worker->idleLocked()) {
        if (!m_worker->drained.wait(&m_worker->mutex, deadline))
            return m_worker->idleLocked();
    }
    return true;
}

bool EditJournal::hasPendingWrites() const
{
    QMutexLocker lock(&m_worker->mutex);
    return !m_worker->idleLocked();
}

void EditJournal::holdWrites(bool hold)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->held = hold;
    if (!hold)
        m_worker->workArrived.wakeAll();
}
