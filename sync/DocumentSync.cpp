#include "DocumentSync.h"

#include "ApiClient.h"

#include <QDateTime>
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
    bool conflict = false;    // the service changed meanwhile: the edits go to a copy
    DocSnapshot doc;
    // Sent since the last definite answer, with the answer lost: one of them
    // may be stored, which a 412 must not take for another device's change.
    QList<DocSnapshot> unanswered;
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

    if (resume) {
        // The edits rest on the revision they were made on, not on this one.
        if (!revs.contains(id) && r.revision > 0)
            revs.insert(id, r.revision);
    } else if (r.revision > 0) {
        // Never back: an update of ours may have been stored after this read.
        revs.insert(id, std::max(revs.value(id), r.revision));
    } else {
        revs.remove(id);
    }

    if (installer)
        installer(id, shown, false);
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

    if (o->conflict) {
        createCopy(id, doc, gen);
        return;
    }
    const qint64 base = revs.value(id);
    if (base > 0 && o->unanswered.size() < 16)
        o->unanswered.append(doc);
    serialiseInBackground(doc.title, doc.tree).then(this, [this, id, gen, base](const QByteArray &body) {
        // Forgotten while the body was being written: nothing goes to a deleted document.
        if (!api || !out.contains(id))
            return;
        api->update(id, body, base, [this, id, gen, base](const ApiOutcome &r) { onUpdateDone(id, gen, base, r); });
    });
}

void DocumentSync::noteRevision(const QString &id, qint64 base, const ApiOutcome &r)
{
    if (!r.ok)
        return;
    if (r.revision > 0)
        revs.insert(id, std::max(revs.value(id), r.revision));
    else if (base > 0)
        revs.insert(id, std::max(revs.value(id), base + 1)); // a change on base makes base + 1
}

void DocumentSync::onUpdateDone(const QString &id, quint64 sentGen, qint64 base, const ApiOutcome &r)
{
    Outbox *o = out.value(id);
    if (!o)
        return;
    o->inFlight = false;

    if (r.ok) {
        noteRevision(id, base, r);
        o->unanswered.clear();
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

    if (r.httpStatus == 412 && base > 0) {
        onConflict(id);
        return;
    }
    onFailure(id, r);
}

void DocumentSync::onFailure(const QString &id, const ApiOutcome &r)
{
    Outbox *o = out.value(id);
    if (!o)
        return;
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

// The stored document is not the revision the edits rest on. When it holds
// one of our own updates whose answer was lost, the edits simply continue on
// it; otherwise another device changed it, and the edits go to a copy.
void DocumentSync::onConflict(const QString &id)
{
    Outbox *o = out.value(id);
    if (o->unanswered.isEmpty() || !api) {
        o->conflict = true;
        sendUpdate(id);
        return;
    }
    o->inFlight = true;
    api->get(id, [this, id](const QJsonObject &doc, const ApiOutcome &r) {
        Outbox *o = out.value(id);
        if (!o)
            return;
        o->inFlight = false;
        if (!r.ok) {
            onFailure(id, r);
            return;
        }
        const DocSnapshot stored{doc.value(QStringLiteral("title")).toString(),
                                 doc.value(QStringLiteral("content")).toObject()};
        const bool ours = std::any_of(o->unanswered.cbegin(), o->unanswered.cend(), [&](const DocSnapshot &s) {
            return s.title == stored.title && s.tree == stored.tree;
        });
        o->unanswered.clear();
        if (ours && r.revision > 0)
            revs.insert(id, r.revision);
        else
            o->conflict = true;
        if (id == current && !o->hasSnapshot)
            dirty = true; // the open document's edits are still to be sent
        sendUpdate(id);
    });
}

void DocumentSync::createCopy(const QString &id, const DocSnapshot &doc, quint64 gen)
{
    const QString copyTitle = doc.title + QStringLiteral(" (conflicted copy ")
                              + QDateTime::currentDateTime().toString(QStringLiteral("d MMM yyyy, HH:mm"))
                              + QLatin1Char(')');
    if (!api)
        return;
    api->create(copyTitle, doc.tree, [this, id, doc, gen, copyTitle](const QString &newId, const ApiOutcome &r) {
        onCopyCreated(id, doc, gen, copyTitle, newId, r);
    });
}

void DocumentSync::onCopyCreated(const QString &id, const DocSnapshot &doc, quint64 gen, const QString &copyTitle,
                                 const QString &newId, const ApiOutcome &r)
{
    Outbox *o = out.value(id);
    if (!o)
        return;
    o->inFlight = false;
    if (!r.ok || newId.isEmpty()) {
        onFailure(id, r.ok ? ApiOutcome{false, 502} : r);
        return;
    }

    if (r.revision > 0)
        revs.insert(newId, r.revision);
    const bool wasOpen = id == current && !o->hasSnapshot;
    const bool again = o->again;
    const DocSnapshot left = o->doc;
    dropOutbox(id);
    if (wasOpen) {
        // The editor now shows the copy: what is typed from here on goes there.
        // The window learns the copy's title before the next snapshot is
        // taken, or that save would store the copy under the old title.
        current = newId;
        emit conflictCopied(id, newId, copyTitle);
        if (dirty && (again || editGen != gen || timer->isActive()))
            sendUpdate(newId);
        else
            dirty = false;
    } else if (left.title != doc.title || left.tree != doc.tree) {
        Outbox *copy = out.insert(newId, new Outbox).value();
        copy->hasSnapshot = true;
        copy->doc = left;
        if (left.title == doc.title)
            copy->doc.title = copyTitle;
        sendUpdate(newId);
    }
    if (!wasOpen)
        emit conflictCopied(id, newId, copyTitle);
    emit stored(newId);
    emit statusChanged(Status::Conflict, copyTitle);

    // Waiting for id's edits fails: they are in another document now.
    releaseWaitersOfDropped(id);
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
        rejected |= o->rejected || o->conflict;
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

// Waiters for id fail (its edits are gone from this queue); waiters for
// everything succeed once nothing else is pending.
void DocumentSync::releaseWaitersOfDropped(const QString &id)
{
    QList<QPair<bool, std::function<void(bool)>>> due;
    for (auto it = waiters.begin(); it != waiters.end();) {
        if (it->first == id || (it->first.isEmpty() && !hasPending())) {
            due.append({it->first.isEmpty(), std::move(it->second)});
            it = waiters.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &[ok, done] : due)
        done(ok);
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

void DocumentSync::forget(const QString &id)
{
    if (id.isEmpty())
        return;
    dropOutbox(id);
    revs.remove(id);
    if (id == current) {
        current.clear();
        dirty = false;
        timer->stop();
    }
    releaseWaitersOfDropped(id);
}

void DocumentSync::checkForChanges()
{
    const QString id = current;
    const qint64 base = revs.value(id);
    if (id.isEmpty() || dirty || out.contains(id) || base <= 0 || !api)
        return;
    const quint64 seq = openSeq;
    api->get(id, base, [this, id, seq](const QJsonObject &doc, const ApiOutcome &r) {
        // Only while nothing happened since: no other open, no edit, no save.
        if (seq != openSeq || id != current || dirty || out.contains(id))
            return;
        if (!r.ok || r.httpStatus == 304 || r.revision <= revs.value(id)
            || !doc.value(QStringLiteral("content")).isObject())
            return;
        revs.insert(id, r.revision);
        if (installer)
            installer(id,
                      DocSnapshot{doc.value(QStringLiteral("title")).toString(),
                                  doc.value(QStringLiteral("content")).toObject()},
                      true);
        dirty = false;
        timer->stop();
        emit statusChanged(Status::Updated, QString());
    });
}
