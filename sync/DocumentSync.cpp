#include "DocumentSync.h"

#include "ApiClient.h"
#include "Gzip.h"
#include "QmdocMerge.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFuture>
#include <QJsonDocument>
#include <QPromise>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <optional>
#include <atomic>
#include <memory>
#include <utility>

namespace {

// The result of make, run on a pool thread. make only reads its own copies,
// which are implicitly shared values safe to read from any thread.
template<typename T = QByteArray>
QFuture<T> inBackground(std::function<T()> make)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, make = std::move(make)] {
        promise->addResult(make());
        promise->finish();
    });
    return future;
}

// The JSON text of an update body: the bytes of
// QJsonDocument({"title": title, "content": tree}).toJson(Compact), with the
// tree's text as the content gives it (sorted keys put "content" first).
QByteArray updateBody(const QString &title, const Qmdoc::Content &tree)
{
    const QByteArray rest = QJsonDocument(QJsonObject{{QStringLiteral("title"), title}}).toJson(QJsonDocument::Compact);
    QByteArray body = "{\"content\":";
    tree.appendJson(body, rest.size());
    body += ',';
    body += QByteArrayView(rest).sliced(1);
    return body;
}

// The body of an update and the digest of what it carries: a patch of the
// blocks that changed, or the whole document compressed.
struct Outgoing
{
    QByteArray body;
    QByteArray key;
    bool patch = false;
};

// The PATCH body that turns base into tree (see the README), or nothing when
// a patch would not be much smaller than the whole document.
std::optional<QByteArray> patchBody(const QString &title, const Qmdoc::Content &base, const Qmdoc::Content &tree,
                                    qsizetype wholeSize)
{
    const QList<QByteArray> from = Qmdoc::topLevelNodes(base);
    const QList<QByteArray> to = Qmdoc::topLevelNodes(tree);
    const std::optional<QList<Qmdoc::Hunk>> hunks = Qmdoc::diffNodes(from, to, {INT_MAX / 4, 1000});
    if (!hunks)
        return std::nullopt;
    QByteArray ops = "{\"ops\":[";
    bool first = true;
    const auto op = [&](const char *kind, int index, const QList<QByteArray> &nodes, int count) {
        if (!first)
            ops += ',';
        first = false;
        ops += "{\"index\":" + QByteArray::number(index);
        if (count > 0)
            ops += ",\"count\":" + QByteArray::number(count);
        if (!nodes.isEmpty()) {
            ops += ",\"nodes\":[";
            ops += nodes.join(',');
            ops += ']';
        }
        ops += ",\"op\":\"" + QByteArray(kind) + "\"}";
    };
    // Each operation sees the list the ones before it left: a hunk's place
    // there is its place in the new document.
    for (const Qmdoc::Hunk &h : *hunks) {
        const int removed = h.baseEnd - h.baseBegin;
        const int added = h.otherEnd - h.otherBegin;
        const int replaced = std::min(removed, added);
        if (replaced > 0)
            op("replace", h.otherBegin, to.mid(h.otherBegin, replaced), 0);
        if (added > replaced)
            op("insert", h.otherBegin + replaced, to.mid(h.otherBegin + replaced, added - replaced), 0);
        if (removed > replaced)
            op("delete", h.otherBegin + replaced, {}, removed - replaced);
        if (ops.size() > wholeSize / 2)
            return std::nullopt;
    }
    const QByteArray named = QJsonDocument(QJsonObject{{QStringLiteral("title"), title}}).toJson(QJsonDocument::Compact);
    ops += "],";
    ops += QByteArrayView(named).sliced(1);
    return ops;
}

// At most this many digests of unanswered updates are kept per document.
constexpr qsizetype kMaxUnanswered = 64;

} // namespace

// Unconfirmed edits of one document. An entry lives from the first send
// until the service confirms the newest content, or the user discards it.
struct DocumentSync::Outbox
{
    explicit Outbox(quint64 s) : serial(s) {}
    ~Outbox() { delete retry; }

    // Tells the answers meant for this outbox from those meant for one that
    // was dropped earlier (forgotten, discarded) for the same document.
    const quint64 serial;

    bool inFlight = false;
    bool again = false;       // a newer save was asked for while one was in flight
    bool rejected = false;    // refused for good; waits for the next edit or a flush
    bool hasSnapshot = false; // the document left the editor with these edits
    bool conflict = false;    // the service changed meanwhile: the edits go to a copy
    bool wholeNext = false;   // a patch was refused: the next update sends the whole document
    DocSnapshot doc;
    // Digests (contentKey) of the updates sent since the last definite answer,
    // with the answer lost: one of them may be stored, which a 412 must not
    // take for another device's change. Kept in the journal entry too, so a
    // later run knows them.
    QList<QByteArray> unanswered;
    quint64 sentGen = 0;
    int failures = 0;
    QTimer *retry = nullptr; // owned; its connection's context is the queue

    // The journal's copy of doc (when hasSnapshot): its generation (0 for an
    // entry an earlier run left) and the base revision it was recorded with.
    bool docOnDisk = false;
    quint64 docGen = 0;
    qint64 docBase = 0;
    bool recovered = false; // doc came from an earlier run's journal
    // The send that waits until the journal has generation awaitGen on disk.
    std::function<void()> afterJournal;
    quint64 awaitGen = 0;
};

// One recover() call: the entries still waiting for their first answer.
struct DocumentSync::Recovery
{
    QList<QPair<QString, QString>> entries; // (id, title), in the order given
    QSet<QString> waiting;
    QSet<QString> held;
    std::function<void(const QStringList &)> done;

    QStringList heldTitles() const
    {
        QStringList titles;
        for (const auto &[id, title] : entries)
            if (held.contains(id))
                titles.append(title);
        return titles;
    }
};

DocumentSync::DocumentSync(ApiClient *client, QObject *parent)
    : QObject(parent), api(client), timer(new QTimer(this)), slowTimer(new QTimer(this))
{
    timer->setSingleShot(true);
    timer->setInterval(900);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &DocumentSync::save);

    slowTimer->setSingleShot(true);
    slowTimer->setInterval(10000);
    connect(slowTimer, &QTimer::timeout, this, [this] {
        if (!anyInFlight())
            return;
        slowShown = true;
        if (!quiet)
            emit statusChanged(Status::Slow, QString());
    });
}

void DocumentSync::setSlowSaveDelay(int ms)
{
    slowTimer->setInterval(std::max(0, ms));
}

int DocumentSync::slowSaveDelay() const
{
    return slowTimer->interval();
}

bool DocumentSync::anyInFlight() const
{
    return std::any_of(out.cbegin(), out.cend(), [](const Outbox *o) { return o->inFlight; });
}

// Every save has its answer: the next one starts its own wait.
void DocumentSync::stopSlowWhenIdle()
{
    if (anyInFlight())
        return;
    slowTimer->stop();
    slowShown = false;
}

DocumentSync::~DocumentSync()
{
    qDeleteAll(out);
}

DocumentSync::Outbox *DocumentSync::newOutbox(const QString &id)
{
    return out.insert(id, new Outbox(++outboxSerial)).value();
}

bool DocumentSync::isLive(const QString &id, quint64 serial) const
{
    const Outbox *o = out.value(id);
    return o && o->serial == serial;
}

QString DocumentSync::untitled()
{
    return QStringLiteral("Untitled document");
}

QString DocumentSync::withoutCopySuffix(const QString &title)
{
    static const QRegularExpression suffix(QStringLiteral(" \\(conflicted copy [^()]*\\)$"));
    QString bare = title;
    // A title made before suffixes were replaced may carry several.
    for (;;) {
        const QRegularExpressionMatch m = suffix.match(bare);
        if (!m.hasMatch())
            return bare;
        bare.truncate(m.capturedStart());
    }
}

QString DocumentSync::conflictedCopyTitle(const QString &title, const QDateTime &when)
{
    const QString base = withoutCopySuffix(title);
    return base + QStringLiteral(" (conflicted copy ") + when.toString(QStringLiteral("d MMM yyyy, HH:mm"))
           + QLatin1Char(')');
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

QStringList DocumentSync::pendingIds() const
{
    QStringList ids = out.keys();
    if (dirty && !current.isEmpty() && !out.contains(current))
        ids.append(current);
    return ids;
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

    if (id == current && (dirty || out.contains(id))) {
        // Read again while it has edits the service has not confirmed (typed
        // while the read was out, or still on their way): those are newer than
        // what the read returned, so they stay and are saved on the revision
        // they were made on; a change stored elsewhere ends as a conflicted copy.
        reportSettled();
        emit opened(id, seq);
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
        if (r.revision >= revs.value(id)) {
            revs.insert(id, r.revision);
            bases.insert(id, shown);
        }
    } else {
        revs.remove(id);
        bases.remove(id);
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
        o = newOutbox(current);
    o->hasSnapshot = true;
    o->doc = snapshot();
    // A clean document's snapshot is what its update in flight carries; it
    // is recorded only if it has to be sent again.
    o->docOnDisk = jrnl && dirty;
    o->docBase = revs.value(current);
    o->docGen = o->docOnDisk ? journalSnapshot(current, o->doc, o->docBase) : 0;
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
    stopSlowWhenIdle();
}

// Sends the newest content of id, or marks it to follow the update already in
// flight for that document: one update per document is in flight at a time.
void DocumentSync::sendUpdate(const QString &id)
{
    Outbox *o = out.value(id);
    if (!o)
        o = newOutbox(id);
    if (o->inFlight) {
        o->again = true;
        // The update in flight may hang for long: the edits since reach the
        // journal now, at their pause (or flush), not only when it is answered.
        if (jrnl && id == current && !o->hasSnapshot && dirty)
            journalSnapshot(id, snapshot(), revs.value(id));
        return;
    }
    if (o->retry)
        o->retry->stop();

    DocSnapshot doc;
    quint64 gen = 0;
    bool fresh = false;
    if (id == current && !o->hasSnapshot) {
        if (!dirty) {
            dropOutbox(id);
            return;
        }
        doc = snapshot();
        gen = editGen;
        fresh = true;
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
    if (!slowTimer->isActive() && !slowShown)
        slowTimer->start();
    if (!quiet)
        emit statusChanged(slowShown ? Status::Slow : Status::Saving, QString());

    const qint64 base = revs.value(id);
    // On disk before it leaves, with the revision the update will name, so
    // that an entry never claims a base the service has moved past by our hand.
    quint64 jgen = o->docGen;
    if (fresh) {
        jgen = journalSnapshot(id, doc, base);
    } else if (jrnl && (!o->docOnDisk || (!o->conflict && o->docBase != base))) {
        jgen = o->docGen = journalSnapshot(id, doc, base);
        o->docBase = base;
        o->docOnDisk = true;
    }

    const quint64 serial = o->serial;
    if (o->conflict) {
        whenJournaled(id, jgen, [this, id, serial, doc, gen] {
            if (isLive(id, serial))
                createCopy(id, doc, gen);
        });
        return;
    }
    // Only what changed since the content the service holds at base, when
    // that content is known and the service takes patches.
    const bool patch = base > 0 && !noPatch && !o->wholeNext && bases.contains(id);
    const Qmdoc::Content agreed = patch ? bases.value(id).tree : Qmdoc::Content();
    o->wholeNext = false;
    std::function<Outgoing()> writeBody = [title = doc.title, tree = doc.tree, agreed, patch] {
        Outgoing out;
        const QByteArray whole = updateBody(title, tree);
        out.key = QCryptographicHash::hash(whole, QCryptographicHash::Sha1);
        if (patch) {
            if (std::optional<QByteArray> ops = patchBody(title, agreed, tree, whole.size())) {
                out.body = *ops;
                out.patch = true;
                return out;
            }
        }
        out.body = Gzip::compress(whole);
        return out;
    };
    inBackground(std::move(writeBody)).then(this, [this, id, serial, gen, jgen, base, doc](const Outgoing &made) {
        // Forgotten while the body was being written: nothing goes to a deleted document.
        if (!api || !isLive(id, serial))
            return;
        whenJournaled(id, jgen, [this, id, serial, gen, jgen, base, doc, made] {
            if (!api || !isLive(id, serial))
                return;
            if (base > 0)
                rememberSent(out.value(id), made.key);
            auto done = [this, id, serial, gen, jgen, base, doc, patch = made.patch, key = made.key](const ApiOutcome &r) {
                if (patch && !r.ok && (r.httpStatus == 405 || r.httpStatus == 404 || r.httpStatus == 400
                                       || r.httpStatus == 422 || r.httpStatus == 428)) {
                    // No patches here (405: never again from this queue), or
                    // this one was refused: the whole document goes instead.
                    if (!isLive(id, serial))
                        return;
                    noPatch |= r.httpStatus == 405;
                    Outbox *o = out.value(id);
                    o->inFlight = false;
                    stopSlowWhenIdle();
                    o->wholeNext = true;
                    o->unanswered.removeAll(key); // answered: not stored
                    o->again = false;
                    sendUpdate(id);
                    return;
                }
                onUpdateDone(id, serial, gen, jgen, base, doc, r);
            };
            if (made.patch)
                api->patch(id, made.body, base, std::move(done));
            else
                api->updateCompressed(id, made.body, base, std::move(done));
        });
    });
}

// ---- the journal ----

void DocumentSync::setJournal(EditJournal *journal)
{
    if (jrnl == journal)
        return;
    if (jrnl)
        disconnect(jrnl, nullptr, this, nullptr);
    jrnl = journal;
    journaled.clear();
    if (jrnl) {
        connect(jrnl, &EditJournal::recorded, this,
                [this](const QString &id, quint64 generation, bool) { onJournalRecorded(id, generation); });
        // Deleted without being cleared first: no report will come.
        connect(jrnl, &QObject::destroyed, this, [this] {
            journaled.clear();
            releaseJournalWaits();
        });
    }
    releaseJournalWaits();
}

// What the previous journal held is not in the current one; sends that
// waited for the previous one's report go now.
void DocumentSync::releaseJournalWaits()
{
    QStringList waiting;
    for (auto it = out.begin(); it != out.end(); ++it) {
        it.value()->docOnDisk = false;
        if (it.value()->afterJournal)
            waiting.append(it.key());
    }
    for (const QString &id : std::as_const(waiting)) {
        Outbox *o = out.value(id);
        if (o && o->afterJournal)
            std::exchange(o->afterJournal, {})();
    }
}

EditJournal *DocumentSync::journal() const
{
    return jrnl;
}

// Queues the writing of a snapshot about to be sent; its generation, or 0
// when there is no journal.
quint64 DocumentSync::journalSnapshot(const QString &id, const DocSnapshot &doc, qint64 base)
{
    if (!jrnl)
        return 0;
    // One count for every queue in the process: a journal skips a generation
    // older than one it has for the document (no write, no report), so two
    // queues sharing one journal must never hand it a smaller number.
    static std::atomic<quint64> counter{0};
    const quint64 generation = ++counter;
    // A recovered entry's edits are in this snapshot: it replaces the entry.
    if (const Outbox *o = out.value(id); o && o->recovered)
        jrnl->takeOverEarlierEntry(id);
    EditJournal::Basis basis;
    if (const Outbox *o = out.value(id))
        basis.sent = o->unanswered;
    if (base > 0 && base == revs.value(id) && bases.contains(id)) {
        const DocSnapshot &agreed = bases[id];
        basis.title = agreed.title;
        basis.tree = agreed.tree;
    }
    jrnl->record(id, generation, doc.title, doc.tree, base, basis);
    return generation;
}

// Runs send now, or once the journal reports generation (or a newer one) of
// id on disk, written or not: a failed write has warned and must not stop saving.
void DocumentSync::whenJournaled(const QString &id, quint64 generation, std::function<void()> send)
{
    Outbox *o = out.value(id);
    if (!jrnl || generation == 0 || journaled.value(id) >= generation || !o) {
        send();
        return;
    }
    o->awaitGen = generation;
    o->afterJournal = std::move(send);
}

void DocumentSync::onJournalRecorded(const QString &id, quint64 generation)
{
    quint64 &newest = journaled[id];
    newest = std::max(newest, generation);
    Outbox *o = out.value(id);
    if (o && o->afterJournal && o->awaitGen <= generation)
        std::exchange(o->afterJournal, {})();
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

void DocumentSync::onUpdateDone(const QString &id, quint64 serial, quint64 sentGen, quint64 sentJournalGen,
                                qint64 base, const DocSnapshot &sent, const ApiOutcome &r)
{
    if (!isLive(id, serial))
        return; // the edits were dropped meanwhile
    Outbox *o = out.value(id);
    o->inFlight = false;
    stopSlowWhenIdle();

    if (r.ok) {
        // A recovered entry's edits (and any made on them since) are stored:
        // the earlier run's entry is sent.
        if (jrnl && o->recovered)
            jrnl->earlierEntrySent(id);
        noteRevision(id, base, r);
        if (revs.value(id) > 0)
            bases.insert(id, sent); // what the service holds at that revision
        else
            bases.remove(id);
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
        // After the newer snapshot (if any) was recorded: the journal keeps
        // the entry when a generation newer than the stored one exists.
        if (jrnl)
            jrnl->confirm(id, sentJournalGen);
        emit stored(id);
        reportSettled();
        if (mergedIds.remove(id))
            emit statusChanged(Status::Merged, QString());
        if (!hasPending(id))
            finishFlushes(id, true);
        recoveryAnswered(id, true);
        return;
    }

    if (r.httpStatus == 412 && base > 0) {
        onConflict(id);
        return;
    }
    if (r.httpStatus == 404 && o->recovered && o->hasSnapshot) {
        createRecovered(id);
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
    if (r.isSignedOut()) {
        o->rejected = true;
        emit statusChanged(Status::SignedOut, QString());
        finishFlushes(id, false);
        recoveryAnswered(id, false);
        return;
    }
    if (!r.isTransient()) {
        o->rejected = true;
        emit statusChanged(Status::Refused, r.detail.isEmpty() ? QString::number(r.httpStatus) : r.detail);
        finishFlushes(id, false);
        recoveryAnswered(id, false);
        return;
    }
    ++o->failures;
    emit statusChanged(Status::Retrying, QString());
    scheduleRetry(id, r.retryAfterSecs);
    finishFlushes(id, false);
    recoveryAnswered(id, false);
}

// The stored document is not the revision the edits rest on. When it holds
// one of our own updates whose answer was lost, the edits simply continue on
// it; otherwise another device changed it, and the edits are merged with
// that change, or go to a copy when they cannot be.
void DocumentSync::onConflict(const QString &id)
{
    Outbox *o = out.value(id);
    if (!api) {
        o->conflict = true;
        sendUpdate(id);
        return;
    }
    o->inFlight = true;
    api->get(id, [this, id, serial = o->serial](const QJsonObject &doc, const ApiOutcome &r) {
        if (!isLive(id, serial))
            return;
        Outbox *o = out.value(id);
        o->inFlight = false;
        if (!r.ok || !doc.value(QStringLiteral("content")).isObject()) {
            onFailure(id, r.ok ? ApiOutcome{false, 502} : r);
            return;
        }
        const DocSnapshot stored{doc.value(QStringLiteral("title")).toString(),
                                 doc.value(QStringLiteral("content")).toObject()};
        const bool ours = o->unanswered.contains(contentKey(stored));
        o->unanswered.clear();
        if (ours && r.revision > 0) {
            revs.insert(id, r.revision);
            bases.insert(id, stored);
        } else if (!(r.revision > 0 && mergeWith(id, stored, r.revision))) {
            o->conflict = true;
        }
        if (id == current && !o->hasSnapshot)
            dirty = true; // the open document's edits are still to be sent
        sendUpdate(id);
    });
}

QByteArray DocumentSync::contentKey(const DocSnapshot &doc)
{
    return QCryptographicHash::hash(updateBody(doc.title, doc.tree), QCryptographicHash::Sha1);
}

void DocumentSync::rememberSent(Outbox *o, const QByteArray &key)
{
    if (!o || o->unanswered.contains(key))
        return;
    if (o->unanswered.size() >= kMaxUnanswered)
        o->unanswered.removeFirst();
    o->unanswered.append(key);
}

// Three-way, against the content last agreed with the service. The editor
// takes the merged document at once (so edits typed later build on it), and
// the merged document is sent on theirs.
bool DocumentSync::mergeWith(const QString &id, const DocSnapshot &theirs, qint64 revision)
{
    Outbox *o = out.value(id);
    const auto agreed = bases.constFind(id);
    if (!o || agreed == bases.cend())
        return false;
    const DocSnapshot base = *agreed;
    const bool open = id == current && !o->hasSnapshot;
    const DocSnapshot ours = open ? snapshot() : o->doc;

    QString title = ours.title;
    if (ours.title == base.title)
        title = theirs.title;
    else if (theirs.title != base.title && theirs.title != ours.title)
        return false; // retitled differently on both sides

    const Qmdoc::MergeResult m = Qmdoc::mergeNodes(Qmdoc::topLevelNodes(base.tree), Qmdoc::topLevelNodes(ours.tree),
                                                   Qmdoc::topLevelNodes(theirs.tree));
    if (!m.ok())
        return false;
    const DocSnapshot merged{title, Qmdoc::contentOfNodes(m.nodes)};
    revs.insert(id, revision);
    bases.insert(id, theirs);
    mergedIds.insert(id);
    if (open) {
        if (installer)
            installer(id, merged, true);
    } else {
        o->doc = merged;
        o->docOnDisk = false; // recorded again, with its new base, before it is sent
    }
    return true;
}

void DocumentSync::createCopy(const QString &id, const DocSnapshot &doc, quint64 gen)
{
    const QString copyTitle = conflictedCopyTitle(doc.title, QDateTime::currentDateTime());
    if (!api)
        return;
    sendCreate(id, copyTitle, doc.tree,
               [this, id, serial = out.value(id)->serial, doc, gen, copyTitle](const QString &newId,
                                                                              const ApiOutcome &r) {
                   onCopyCreated(id, serial, doc, gen, copyTitle, newId, r);
               });
}

// Creates a document holding id's edits; its body is written on a pool
// thread. Nothing is sent when id's edits were dropped meanwhile.
void DocumentSync::sendCreate(const QString &id, const QString &title, const Qmdoc::Content &content,
                              std::function<void(const QString &newId, const ApiOutcome &r)> done)
{
    inBackground<QByteArray>([title, content] { return Gzip::compress(ApiClient::createBody(title, content.toObject())); })
        .then(this, [this, id, serial = out.value(id)->serial, done = std::move(done)](const QByteArray &body) {
            if (api && isLive(id, serial))
                api->createCompressed(body, done);
        });
}

void DocumentSync::onCopyCreated(const QString &id, quint64 serial, const DocSnapshot &doc, quint64 gen,
                                 const QString &copyTitle, const QString &newId, const ApiOutcome &r)
{
    Outbox *o = takeCreated(id, serial, newId, r);
    if (!o)
        return;
    const bool wasOpen = id == current && !o->hasSnapshot;
    const bool again = o->again;
    const DocSnapshot left = o->doc;
    dropOutbox(id);
    if (revs.value(newId) > 0)
        bases.insert(newId, DocSnapshot{copyTitle, doc.tree});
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
        Outbox *copy = newOutbox(newId);
        copy->hasSnapshot = true;
        copy->doc = left;
        if (left.title == doc.title)
            copy->doc.title = copyTitle;
        sendUpdate(newId);
    }
    // The edits live in the copy now (any newer ones were recorded under its
    // id just above, and the journal keeps that order on disk).
    if (jrnl)
        jrnl->discard(id);
    if (!wasOpen)
        emit conflictCopied(id, newId, copyTitle);
    emit stored(newId);
    emit statusChanged(Status::Conflict, copyTitle);

    // Waiting for id's edits fails: they are in another document now.
    releaseWaitersOfDropped(id);
    recoveryAnswered(id, true);
}

// The answer to creating a document that holds id's edits (a conflicted copy
// or a recovered document): id's outbox when the document was made, or null
// when the answer is stale or a failure (handled here like a failed save).
DocumentSync::Outbox *DocumentSync::takeCreated(const QString &id, quint64 serial, const QString &newId,
                                                const ApiOutcome &r)
{
    if (!isLive(id, serial))
        return nullptr;
    Outbox *o = out.value(id);
    o->inFlight = false;
    if (!r.ok || newId.isEmpty()) {
        onFailure(id, r.ok ? ApiOutcome{false, 502} : r);
        return nullptr;
    }
    if (r.revision > 0)
        revs.insert(newId, r.revision);
    return o;
}

// A recovered edit of a document the service no longer has becomes a new document.
void DocumentSync::createRecovered(const QString &id)
{
    Outbox *o = out.value(id);
    if (!api)
        return;
    o->inFlight = true;
    const QString title = o->doc.title + QStringLiteral(" (recovered)");
    sendCreate(id, title, o->doc.tree, [this, id, serial = o->serial, title](const QString &newId, const ApiOutcome &r) {
        onRecoveredCreated(id, serial, title, newId, r);
    });
}

void DocumentSync::onRecoveredCreated(const QString &id, quint64 serial, const QString &title, const QString &newId,
                                      const ApiOutcome &r)
{
    const Outbox *o = takeCreated(id, serial, newId, r);
    if (!o)
        return;
    if (revs.value(newId) > 0)
        bases.insert(newId, DocSnapshot{title, o->doc.tree});
    revs.remove(id);
    bases.remove(id);
    dropOutbox(id);
    if (jrnl)
        jrnl->discard(id);
    emit recoveredDocument(id, newId, title);
    emit stored(newId);
    reportSettled();
    releaseWaitersOfDropped(id);
    recoveryAnswered(id, true);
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
        emit statusChanged(slowShown ? Status::Slow : Status::Saving, QString());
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
    bases.remove(id);
    mergedIds.remove(id);
    if (jrnl)
        jrnl->discard(id);
    if (id == current) {
        current.clear();
        dirty = false;
        timer->stop();
    }
    releaseWaitersOfDropped(id);
    recoveryAnswered(id, false);
}

// ---- recovery and discarding ----

void DocumentSync::recover(const QList<EditJournal::Entry> &entries, std::function<void(const QStringList &)> done)
{
    auto rec = std::make_unique<Recovery>();
    rec->done = std::move(done);
    QList<EditJournal::Entry> copies;
    if (api) {
        for (const EditJournal::Entry &e : entries) {
            if (e.docId.isEmpty())
                continue;
            if (hasPending(e.docId)) {
                // This run has newer edits of the document: the earlier ones
                // go to a conflicted copy first, and only then may this run's
                // record replace their entry.
                const QString key = earlierKey(e.docId);
                rec->entries.append({key, e.title.isEmpty() ? untitled() : e.title});
                rec->waiting.insert(key);
                copies.append(e);
                continue;
            }
            if (e.docId == current)
                continue;
            Outbox *o = newOutbox(e.docId);
            o->hasSnapshot = true;
            o->doc = DocSnapshot{e.title.isEmpty() ? untitled() : e.title, e.tree};
            o->docOnDisk = true;
            o->docBase = e.baseRevision;
            o->recovered = true;
            // The earlier run may have sent this very entry, or older updates
            // it lists, before it stopped: finding one stored is no conflict.
            o->unanswered = e.sent;
            rememberSent(o, contentKey(o->doc));
            bases.remove(e.docId);
            if (e.baseRevision > 0) {
                revs.insert(e.docId, e.baseRevision);
                if (!e.baseTree.isEmpty())
                    bases.insert(e.docId, DocSnapshot{e.baseTitle, e.baseTree});
            } else {
                revs.remove(e.docId);
            }
            rec->entries.append({e.docId, o->doc.title});
            rec->waiting.insert(e.docId);
        }
    }
    if (rec->waiting.isEmpty()) {
        if (rec->done)
            rec->done(QStringList());
        return;
    }
    const QList<QPair<QString, QString>> sending = rec->entries;
    recoveries.push_back(std::move(rec));
    for (const EditJournal::Entry &e : copies)
        copyEarlierEntry(e, 0);
    for (const auto &entry : sending) {
        if (!entry.first.startsWith(QChar(1)))
            sendUpdate(entry.first);
    }
}

// How a recovery knows the copy of an earlier entry apart from the document's
// own update (no document id starts with a control character).
QString DocumentSync::earlierKey(const QString &id)
{
    return QChar(1) + id;
}

// Stores an entry an earlier run left as a conflicted copy of its document,
// which has newer edits in this run; retried with the usual back-off.
void DocumentSync::copyEarlierEntry(const EditJournal::Entry &e, int failures)
{
    if (!api)
        return;
    const QDateTime when = e.time.isValid() ? e.time.toLocalTime() : QDateTime::currentDateTime();
    const QString title = conflictedCopyTitle(e.title.isEmpty() ? untitled() : e.title, when);
    const Qmdoc::Content tree = e.tree;
    inBackground<QByteArray>([title, tree] { return ApiClient::createBody(title, tree.toObject()); })
        .then(this, [this, e, title, failures](const QByteArray &body) {
            if (!api)
                return;
            api->create(body, [this, e, title, failures](const QString &newId, const ApiOutcome &r) {
                const QString key = earlierKey(e.docId);
                if (r.ok && !newId.isEmpty()) {
                    if (r.revision > 0)
                        revs.insert(newId, r.revision);
                    if (jrnl)
                        jrnl->earlierEntrySent(e.docId);
                    emit stored(newId);
                    recoveryAnswered(key, true);
                    return;
                }
                // The entry stays on disk; the newer record waits behind it.
                recoveryAnswered(key, false);
                if (r.isTransient() && jrnl && jrnl->holdsEarlierEntry(e.docId))
                    QTimer::singleShot(backoffMs(failures + 1, r.retryAfterSecs), this,
                                       [this, e, failures] { copyEarlierEntry(e, failures + 1); });
            });
        });
}

// The first definite answer (held) or failure of a recovered entry.
void DocumentSync::recoveryAnswered(const QString &id, bool held)
{
    std::vector<std::unique_ptr<Recovery>> finished;
    for (auto it = recoveries.begin(); it != recoveries.end();) {
        Recovery *rec = it->get();
        if (!rec->waiting.remove(id)) {
            ++it;
            continue;
        }
        if (held)
            rec->held.insert(id);
        if (rec->waiting.isEmpty()) {
            finished.push_back(std::move(*it));
            it = recoveries.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &rec : finished) {
        if (rec->done)
            rec->done(rec->heldTitles());
    }
}

QString DocumentSync::recoveredMessage(const QStringList &titles)
{
    if (titles.isEmpty())
        return QString();
    if (titles.size() == 1)
        return QStringLiteral("Recovered unsaved changes to \u201c%1\u201d").arg(titles.constFirst());
    return QStringLiteral("Recovered unsaved changes to %1 documents").arg(titles.size());
}

void DocumentSync::discardAll()
{
    qDeleteAll(out);
    out.clear();
    stopSlowWhenIdle();
    mergedIds.clear();
    dirty = false;
    timer->stop();
    if (jrnl)
        jrnl->discardAll();

    std::vector<std::unique_ptr<Recovery>> ending = std::move(recoveries);
    recoveries.clear();
    auto due = std::move(waiters);
    waiters.clear();
    for (const auto &rec : ending) {
        if (rec->done)
            rec->done(rec->heldTitles());
    }
    for (const auto &waiter : due)
        waiter.second(false);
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
        const DocSnapshot theirs{doc.value(QStringLiteral("title")).toString(),
                                 doc.value(QStringLiteral("content")).toObject()};
        revs.insert(id, r.revision);
        bases.insert(id, theirs);
        if (installer)
            installer(id, theirs, true);
        dirty = false;
        timer->stop();
        emit statusChanged(Status::Updated, QString());
    });
}
