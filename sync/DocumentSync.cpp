#include "DocumentSync.h"

#include "ApiClient.h"

#include <QFuture>
#include <QJsonDocument>
#include <QPromise>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Worth retrying: no complete answer (a failure below 400 is a transport
// error, perhaps after the status line), or a status that means "try later".
bool isTransient(const ApiOutcome &r)
{
    return r.httpStatus < 400 || r.httpStatus >= 500 || r.httpStatus == 408 || r.httpStatus == 429;
}

// The JSON text of an update body. Runs on a pool thread: it only reads its
// own copies, which are implicitly shared values safe to read from any thread.
QFuture<QByteArray> serialiseInBackground(const QString &title, const QJsonObject &tree)
{
    auto promise = std::make_shared<QPromise<QByteArray>>();
    QFuture<QByteArray> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, title, tree] {
        const QJsonObject body{{QStringLiteral("title"), title}, {QStringLiteral("content"), tree}};
        promise->addResult(QJsonDocument(body).toJson(QJsonDocument::Compact));
        promise->finish();
    });
    return future;
}

} // namespace

// Unconfirmed edits of one document. An entry lives from the first send
// until the service confirms the newest content, or the user discards it.
struct DocumentSync::Outbox
{
    ~Outbox() { delete retry; }

    bool inFlight = false;
    bool again = false;       // a newer save was asked for while one was in flight
    bool rejected = false;    // refused for good; waits for the next edit or a flush
    bool hasSnapshot = false; // the document left the editor with these edits
    DocSnapshot doc;
    quint64 sentGen = 0;
    int failures = 0;
    QTimer *retry = nullptr; // owned; its connection's context is the queue
};

DocumentSync::DocumentSync(ApiClient *client, QObject *parent) : QObject(parent), api(client), timer(new QTimer(this))
{
    timer->setSingleShot(true);
    timer->setInterval(900);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &DocumentSync::save);
}

DocumentSync::~DocumentSync()
{
    qDeleteAll(out);
}

QString DocumentSync::untitled()
{
    return QStringLiteral("Untitled document");
}

void DocumentSync::setSnapshotSource(SnapshotSource s)
{
    source = std::move(s);
}

void DocumentSync::setInstaller(Installer i)
{
    installer = std::move(i);
}

DocSnapshot DocumentSync::snapshot() const
{
    DocSnapshot s = source ? source() : DocSnapshot();
    if (s.title.isEmpty())
        s.title = untitled();
    return s;
}

void DocumentSync::setRetryDelays(int baseMs, int capMs)
{
    retryBaseMs = std::max(1, baseMs);
    retryCapMs = std::max(retryBaseMs, capMs);
}

bool DocumentSync::hasPending() const
{
    return (dirty && !current.isEmpty()) || !out.isEmpty();
}

bool DocumentSync::hasPending(const QString &id) const
{
    return (dirty && !current.isEmpty() && id == current) || out.contains(id);
}

// ---- opening ----

quint64 DocumentSync::open(const QString &id)
{
    if (dirty)
        save();
    const quint64 seq = ++openSeq;
    if (api)
        api->get(id, [this, id, seq](const QJsonObject &doc, const ApiOutcome &r) { onOpened(id, seq, doc, r); });
    return seq;
}

void DocumentSync::onOpened(const QString &id, quint64 seq, const QJsonObject &doc, const ApiOutcome &r)
{
    if (seq != openSeq)
        return; // a later open superseded this one
    if (!r.ok || !doc.value(QStringLiteral("content")).isObject()) {
        emit openFailed(id, seq);
        return;
    }

    DocSnapshot shown{doc.value(QStringLiteral("title")).toString(), doc.value(QStringLiteral("content")).toObject()};
    bool resume = false;
    if (id != current) {
        stashLeavingDocument();
        // Coming back to a document whose edits have not reached the service:
        // those edits are newer than what the service just sent.
        Outbox *o = out.value(id);
        if (o && o->hasSnapshot) {
            shown = o->doc;
            o->hasSnapshot = false;
            o->doc = DocSnapshot();
            resume = true;
        }
    }

    if (installer)
        installer(id, shown);
    current = id;
    dirty = false;
    timer->stop();

    if (resume) {
        dirty = true;
        ++editGen;
        save();
    }
    reportSettled();
    emit opened(id, seq);
}

// The document in the editor is about to be replaced: its unconfirmed edits
// move into its outbox so that they still reach the service.
void DocumentSync::stashLeavingDocument()
{
    if (current.isEmpty())
        return;
    Outbox *o = out.value(current);
    if (!dirty && !o)
        return;
    if (!o)
        o = out.insert(current, new Outbox).value();
    o->hasSnapshot = true;
    o->doc = snapshot();
    if (dirty) {
        if (o->inFlight)
            o->again = true;
        else
            sendUpdate(current);
    }
    dirty = false;
    timer->stop();
}

// ---- edits and saving ----

void DocumentSync::edited()
{
    dirty = true;
    ++editGen;
    emit statusChanged(Status::Editing, QString());
    timer->start();
}

void DocumentSync::save()
{
    if (current.isEmpty() || !dirty)
        return;
    sendUpdate(current);
}

void DocumentSync::dropOutbox(const QString &id)
{
    delete out.take(id);
}

// Sends the newest content of id, or marks it to follow the update already in
// flight for that document: one update per document is in flight at a time.
void DocumentSync::sendUpdate(const QString &id)
{
    Outbox *o = out.value(id);
    if (!o)
        o = out.insert(id, new Outbox).value();
    if (o->inFlight) {
        o->again = true;
        return;
    }
    if (o->retry)
        o->retry->stop();

    DocSnapshot doc;
    quint64 gen = 0;
    if (id == current && !o->hasSnapshot) {
        if (!dirty) {
            dropOutbox(id);
            return;
        }
        doc = snapshot();
        gen = editGen;
        timer->stop();
    } else if (o->hasSnapshot) {
        doc = o->doc;
    } else {
        dropOutbox(id);
        return;
    }

    o->inFlight = true;
    o->again = false;
    o->rejected = false;
    o->sentGen = gen;
    if (!quiet)
        emit statusChanged(Status::Saving, QString());

    serialiseInBackground(doc.title, doc.tree).then(this, [this, id, gen](const QByteArray &body) {
        if (!api)
            return;
        api->update(id, body, [this, id, gen](const ApiOutcome &r) { onUpdateDone(id, gen, r); });
    });
}

void DocumentSync::onUpdateDone(const QString &id, quint64 sentGen, const ApiOutcome &r)
{
    Outbox *o = out.value(id);
    if (!o)
        return;
    o->inFlight = false;

    if (r.ok) {
        o->failures = 0;
        bool more;
        if (id == current && !o->hasSnapshot)
            more = dirty && (o->again || editGen != sentGen || timer->isActive());
        else
            more = o->again;
        if (more) {
            sendUpdate(id);
        } else {
            if (id == current && !o->hasSnapshot)
                dirty = false;
            dropOutbox(id);
        }
        emit stored(id);
        reportSettled();
        if (!hasPending(id))
            finishFlushes(id, true);
        return;
    }

    o->again = false;
    if (r.httpStatus == 401) {
        o->rejected = true;
        emit statusChanged(Status::SignedOut, QString());
        finishFlushes(id, false);
        return;
    }
    if (!isTransient(r)) {
        o->rejected = true;
        emit statusChanged(Status::Refused, r.detail.isEmpty() ? QString::number(r.httpStatus) : r.detail);
        finishFlushes(id, false);
        return;
    }
    ++o->failures;
    emit statusChanged(Status::Retrying, QString());
    scheduleRetry(id, r.retryAfterSecs);
    finishFlushes(id, false);
}

int DocumentSync::backoffMs(int failures, int retryAfterSecs) const
{
    qint64 delay = retryBaseMs;
    for (int i = 1; i < failures && delay < retryCapMs; ++i)
        delay *= 2;
    delay = std::min<qint64>(delay, retryCapMs);
    // Up to a quarter off, so that clients failing together do not retry together.
    delay -= qint64(QRandomGenerator::global()->bounded(0.25) * double(delay));
    if (retryAfterSecs >= 0)
        delay = std::max<qint64>(delay, qint64(std::min(retryAfterSecs, 3600)) * 1000);
    return int(std::max<qint64>(delay, 1));
}

void DocumentSync::scheduleRetry(const QString &id, int retryAfterSecs)
{
    Outbox *o = out.value(id);
    if (!o)
        return;
    if (!o->retry) {
        o->retry = new QTimer;
        o->retry->setSingleShot(true);
        connect(o->retry, &QTimer::timeout, this, [this, id] {
            if (out.contains(id))
                sendUpdate(id);
        });
    }
    o->retry->start(backoffMs(o->failures, retryAfterSecs));
}

void DocumentSync::reportSettled()
{
    bool inFlight = false;
    bool retrying = false;
    bool rejected = false;
    for (const Outbox *o : std::as_const(out)) {
        inFlight |= o->inFlight;
        retrying |= o->retry && o->retry->isActive();
        rejected |= o->rejected;
    }
    if (inFlight)
        emit statusChanged(Status::Saving, QString());
    else if (retrying)
        emit statusChanged(Status::Retrying, QString());
    else if (dirty && !current.isEmpty())
        emit statusChanged(Status::Editing, QString());
    else if (!rejected)
        emit statusChanged(Status::Saved, QString());
}

void DocumentSync::sendAllPending()
{
    if (dirty && !current.isEmpty())
        sendUpdate(current);
    const QStringList ids = out.keys();
    for (const QString &id : ids) {
        const Outbox *o = out.value(id);
        if (o && !o->inFlight)
            sendUpdate(id);
    }
}

// A failure of id fails its own waiters and those waiting for everything; a
// success releases each waiter whose documents are all stored.
void DocumentSync::finishFlushes(const QString &id, bool ok)
{
    QList<std::function<void(bool)>> due;
    for (auto it = waiters.begin(); it != waiters.end();) {
        const bool mine = it->first.isEmpty() ? (!ok || !hasPending()) : it->first == id;
        if (mine) {
            due.append(std::move(it->second));
            it = waiters.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &done : due)
        done(ok);
}

void DocumentSync::flush(std::function<void(bool ok)> done)
{
    if (!hasPending()) {
        done(true);
        return;
    }
    waiters.append({QString(), std::move(done)});
    sendAllPending();
}

void DocumentSync::flush(const QString &id, std::function<void(bool ok)> done)
{
    if (id.isEmpty() || !hasPending(id)) {
        done(true);
        return;
    }
    waiters.append({id, std::move(done)});
    if (id == current && dirty) {
        sendUpdate(id);
    } else if (const Outbox *o = out.value(id); o && !o->inFlight) {
        sendUpdate(id);
    }
}
