#include "DocumentSession.h"

#include "Account.h"
#include "ApiClient.h"
#include "EditJournal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// How long "Quit \u2014 save later" waits for the journal to reach the disk.
constexpr int kJournalWaitMs = 5000;
// How long after the caret stops its position is written to the settings.
constexpr int kCaretWriteDelayMs = 1500;

QSettings caretSettings()
{
    return QSettings(QStringLiteral("Quillmark"), QStringLiteral("Documents"));
}

QJsonObject newDocumentTree()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")},
                       {QStringLiteral("content"),
                        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}}}}};
}

} // namespace

DocumentSession::DocumentSession(Prompts *prompts, QObject *parent)
    : DocumentSession(prompts, Account::current(), parent)
{
}

DocumentSession::DocumentSession(Prompts *prompts, Account *account, QObject *parent)
    : QObject(parent), prompts(prompts), client(new ApiClient(account, this)), queue(new DocumentSync(client, this))
{
    connect(queue, &DocumentSync::statusChanged, this, &DocumentSession::onStatus);
    // A save moves its document up the service's list; the rows keep their
    // places until the user turns to another document.
    connect(queue, &DocumentSync::stored, this, [this] { requestList(false, true); });
    connect(queue, &DocumentSync::opened, this, [this](const QString &, quint64 seq) { onOpened(seq); });
    connect(queue, &DocumentSync::openFailed, this, [this](const QString &, quint64 seq) {
        if (restoring && restoreOpen != 0 && seq >= restoreOpen) {
            restoring = false;
            updateWritable();
        }
        emit statusText(tr("Couldn't open the document"));
        emit openFailed();
    });

    listRetry = new QTimer(this);
    listRetry->setSingleShot(true);
    connect(listRetry, &QTimer::timeout, this, [this] { refreshList(false); });
    meRetry = new QTimer(this);
    meRetry->setSingleShot(true);
    connect(meRetry, &QTimer::timeout, this, [this] { loadMe(); });
    caretWrite = new QTimer(this);
    caretWrite->setSingleShot(true);
    caretWrite->setInterval(kCaretWriteDelayMs);
    connect(caretWrite, &QTimer::timeout, this, [this] { writeCarets(); });
}

DocumentSession::~DocumentSession()
{
    writeCarets();
    // The client goes first so that no reply callback can reach the workflow state.
    delete client;
    client = nullptr;
    // The queue lets go of the journal, whose destructor puts its last writes
    // on disk before the lock says that no client keeps it.
    queue->setJournal(nullptr);
    delete journalObj;
    journalObj = nullptr;
}

void DocumentSession::start()
{
    updateWritable();
    // The list follows the account: edits an earlier run left are sent first,
    // so that the documents they make show in it.
    loadMe();
}

void DocumentSession::onStatus(DocumentSync::Status st, const QString &detail)
{
    switch (st) {
    case DocumentSync::Status::Editing:
        emit statusText(tr("Editing\u2026"));
        break;
    case DocumentSync::Status::Saving:
        emit statusText(tr("Saving\u2026"));
        break;
    case DocumentSync::Status::Saved:
        emit statusText(tr("All changes saved"));
        break;
    case DocumentSync::Status::Retrying:
        emit statusText(tr("Couldn't save \u2014 retrying\u2026"));
        break;
    case DocumentSync::Status::SignedOut: {
        signedOut = true;
        const QString text = tr("Signed out \u2014 sign in again to save your changes");
        emit statusText(text);
        emit notice(text);
        askToSignIn();
        break;
    }
    case DocumentSync::Status::Refused:
        emit statusText(tr("Couldn't save: %1").arg(detail));
        break;
    case DocumentSync::Status::Conflict: {
        const QString text = tr("Changed on another device \u2014 your version is kept as \u201C%1\u201D").arg(detail);
        emit statusText(text);
        emit notice(text);
        break;
    }
    case DocumentSync::Status::Updated:
        emit statusText(tr("Updated from another device"));
        break;
    case DocumentSync::Status::Merged: {
        const QString text = tr("Merged changes from another device");
        emit statusText(text);
        emit notice(text);
        break;
    }
    case DocumentSync::Status::Slow:
        emit statusText(tr("Still saving \u2014 the service is slow to answer\u2026"));
        break;
    }
}

void DocumentSession::onOpened(quint64 seq)
{
    // Read again (a restore, a reload after a refusal): the keyboard stays
    // where the user has it.
    const bool another = currentId() != std::exchange(lastOpened, currentId());
    if (seq == focusTitleOnOpen)
        emit createdOpened();
    else if (another && !currentId().isEmpty())
        emit existingOpened(currentId(), rememberedCaret(currentId()));
    if (seq == statusAfterOpen)
        emit statusText(afterOpenText);
    if (!afterNextOpenText.isEmpty())
        emit statusText(std::exchange(afterNextOpenText, QString()));
    if (currentId() != sortedFor)
        resortList();
    // Any later open ends a restore: the restored reload, or one that superseded it.
    if (restoring && restoreOpen != 0 && seq >= restoreOpen)
        restoring = false;
    updateWritable();
}

// Typing needs a document to go to, and none while a restore replaces it.
bool DocumentSession::isWritable() const
{
    return !currentId().isEmpty() && !restoring;
}

void DocumentSession::updateWritable()
{
    emit writableChanged(isWritable());
}

void DocumentSession::setRestoring(bool on, quint64 reload)
{
    restoring = on;
    restoreOpen = reload;
    updateWritable();
}

void DocumentSession::setRetryDelays(int baseMs, int capMs)
{
    queue->setRetryDelays(baseMs, capMs);
}

void DocumentSession::setSettleTimeout(int ms)
{
    settleTimeoutMs = std::max(0, ms);
}

bool DocumentSession::hasPendingSaves() const
{
    return queue->hasPending();
}

void DocumentSession::setJournalRoot(const QString &root)
{
    journalRoot = root;
}

// ---- the caret of each document ----

// Per service and document: ids of two services may be alike.
QString DocumentSession::caretKey(const QString &id) const
{
    const QByteArray digest =
        QCryptographicHash::hash((client->address(QString()) + QLatin1Char('\n') + id).toUtf8(),
                                 QCryptographicHash::Sha1);
    return QStringLiteral("carets/") + QString::fromLatin1(digest.toHex().left(24));
}

void DocumentSession::noteCaret(int position)
{
    if (currentId().isEmpty() || position < 0)
        return;
    caretsToWrite.insert(caretKey(currentId()), position);
    caretWrite->start();
}

int DocumentSession::rememberedCaret(const QString &id) const
{
    const QString key = caretKey(id);
    const auto waiting = caretsToWrite.constFind(key);
    if (waiting != caretsToWrite.cend())
        return waiting.value();
    return std::max(0, caretSettings().value(key, 0).toInt());
}

void DocumentSession::writeCarets()
{
    if (caretsToWrite.isEmpty())
        return;
    QSettings settings = caretSettings();
    for (auto it = caretsToWrite.cbegin(); it != caretsToWrite.cend(); ++it)
        settings.setValue(it.key(), it.value());
    caretsToWrite.clear();
}

// ---- list and account ----

void DocumentSession::loadMe()
{
    meRetry->stop();
    client->me([this](const QJsonObject &me, const ApiOutcome &r) {
        const QString label = me.value(QStringLiteral("caps")).toObject().value(QStringLiteral("label")).toString();
        if (r.ok) {
            // A failed read (retried) leaves the plan shown as it was.
            emit planChanged(!label.isEmpty() ? label : me.value(QStringLiteral("plan")).toString());
            QStringList names;
            for (const QJsonValue v : me.value(QStringLiteral("vocabulary")).toArray())
                names << v.toString();
            emit vocabularyChanged(Qmdoc::vocabularyFromNames(names));
        }

        const QString email =
            me.value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString().trimmed();
        if (r.ok && !email.isEmpty()) {
            meFailures = 0;
            accountKnown = true;
            emit accountArrived(me);
            startJournal(email);
            return;
        }
        // Offline at start (or the service restarting): the list comes from
        // wherever it can, and the account is asked for again until the
        // journal can be opened and the account button shows who is signed in.
        if (r.isTransient() && (!journalObj || !accountKnown))
            meRetry->start(queue->backoffMs(++meFailures, r.retryAfterSecs));
        showFirstList();
    });
}

void DocumentSession::startJournal(const QString &email)
{
    if (journalObj) {
        showFirstList();
        return;
    }
    auto *journal = new EditJournal(client->address(QString()), email, journalRoot, this);
    // The lock lives in the account's private folder (as the journal makes it).
    const QString root = QFileInfo(journal->folder()).absolutePath();
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QDir().mkpath(journal->folder());
    QFile::setPermissions(root, owner);
    QFile::setPermissions(journal->folder(), owner);
    auto lock = std::make_unique<QLockFile>(journal->folder() + QStringLiteral("/client.lock"));
    lock->setStaleLockTime(0); // only a client that is no longer running leaves a stale lock
    if (!lock->tryLock(0)) {
        // Another running client keeps this account's journal: this one keeps
        // its unsaved edits in memory only.
        delete journal;
        showFirstList();
        return;
    }
    journalLock = std::move(lock);
    journalObj = journal;
    connect(journal, &EditJournal::recorded, this, [this](const QString &id, quint64, bool ok) {
        if (ok)
            onDisk.insert(id);
        else
            onDisk.remove(id);
    });
    queue->setJournal(journal);

    const QList<EditJournal::Entry> left = journal->pending();
    for (const EditJournal::Entry &e : left)
        onDisk.insert(e.docId);
    if (left.isEmpty()) {
        showFirstList();
        return;
    }
    // Opened late (the account could not be asked at start), the journal may
    // hold an entry of the document already open. Recovery leaves an open
    // document alone, so one without edits of this run is closed meanwhile and
    // opened again afterwards, showing what recovery stored.
    auto reopen = std::make_shared<QString>();
    auto renamed = std::make_shared<QMetaObject::Connection>();
    const QString open = currentId();
    if (firstListAsked && !open.isEmpty() && !isDirty() && !queue->hasPending(open)) {
        for (const EditJournal::Entry &e : left) {
            if (e.docId == open)
                *reopen = open;
        }
        if (!reopen->isEmpty()) {
            queue->forget(*reopen);
            updateWritable();
            // Deleted meanwhile: the document recovery made takes its place.
            *renamed = connect(queue, &DocumentSync::recoveredDocument, this,
                               [reopen](const QString &oldId, const QString &newId, const QString &) {
                                   if (oldId == *reopen)
                                       *reopen = newId;
                               });
        }
    }
    QPointer<DocumentSession> self(this);
    queue->recover(left, [self, reopen, renamed](const QStringList &titles) {
        QObject::disconnect(*renamed);
        if (!self)
            return;
        if (!titles.isEmpty()) {
            const QString text = DocumentSync::recoveredMessage(titles);
            emit self->statusText(text);
            emit self->notice(text);
            if (!self->firstListAsked || !reopen->isEmpty())
                self->afterNextOpenText = text;
        }
        if (!self->firstListAsked) {
            self->showFirstList();
            return;
        }
        self->refreshList(false);
        if (!reopen->isEmpty() && self->currentId().isEmpty())
            self->queue->open(*reopen);
    });
}

void DocumentSession::showFirstList()
{
    if (firstListAsked)
        return;
    firstListAsked = true;
    refreshList(true);
}

void DocumentSession::refreshList(bool selectFirst)
{
    requestList(selectFirst, false);
}

namespace {

QStringList idsOf(const QJsonArray &docs)
{
    QStringList ids;
    for (const QJsonValue &v : docs)
        ids.append(v.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

} // namespace

void DocumentSession::requestList(bool selectFirst, bool keepOrder)
{
    if (selectFirst)
        listSelectFirst = true;
    client->list([this, keepOrder](const QJsonArray &docs, const ApiOutcome &r) {
        if (!r.ok) {
            ++listFailures;
            listErrorShown = true;
            emit statusText(tr("Couldn't load your documents \u2014 retrying\u2026"));
            listRetry->start(queue->backoffMs(listFailures, r.retryAfterSecs));
            if (r.isSignedOut()) {
                signedOut = true;
                askToSignIn();
            }
            return;
        }
        listFailures = 0;
        listRetry->stop();
        if (listErrorShown) {
            listErrorShown = false;
            if (currentId().isEmpty())
                emit statusText(QStringLiteral("\u2014"));
            else
                queue->reportSettled();
        }

        const bool selectFirst = std::exchange(listSelectFirst, false);
        serviceList = docs;
        QJsonArray shown = docs;
        if (keepOrder && !selectFirst) {
            // Documents new to the list come first, as the service orders
            // them; the others stay where they are shown.
            QHash<QString, QJsonObject> known;
            shown = QJsonArray();
            for (const QJsonValue &v : docs) {
                const QJsonObject o = v.toObject();
                const QString id = o.value(QStringLiteral("id")).toString();
                if (listed.contains(id))
                    known.insert(id, o);
                else
                    shown.append(o);
            }
            for (const QString &id : std::as_const(listed)) {
                if (known.contains(id))
                    shown.append(known.value(id));
            }
        } else {
            sortedFor = currentId();
        }
        listed = idsOf(shown);
        emit listArrived(shown, selectFirst && !listed.isEmpty() ? 0 : -1);
        if (!selectFirst)
            return;
        if (listed.isEmpty())
            newDoc();
        else if (listed.constFirst() != currentId())
            openDoc(listed.constFirst());
    });
}

void DocumentSession::resortList()
{
    sortedFor = currentId();
    const QStringList ids = idsOf(serviceList);
    if (ids == listed)
        return;
    listed = ids;
    emit listArrived(serviceList, -1);
}

QJsonObject DocumentSession::listedDocument(const QString &id) const
{
    for (const QJsonValue &v : serviceList) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("id")).toString() == id)
            return o;
    }
    return {};
}

qint64 DocumentSession::knownRevision(const QString &id) const
{
    const qint64 synced = queue->revision(id);
    if (synced > 0)
        return synced;
    const double listedRevision = listedDocument(id).value(QStringLiteral("revision")).toDouble();
    return listedRevision >= 1 ? qint64(listedRevision) : 0;
}

// ---- deleting and the trash ----

void DocumentSession::deleteDocument(const QString &id)
{
    if (!queue->hasPending(id)) {
        sendDelete(id);
        return;
    }
    // Edits still on their way go first: the trash then keeps them (an Undo
    // brings them back), and the delete names the revision they made. A save
    // that fails leaves the delete to go ahead on the revision known before.
    queue->flush(id, [this, id](bool) { sendDelete(id); });
}

void DocumentSession::sendDelete(const QString &id)
{
    QString title = listedDocument(id).value(QStringLiteral("title")).toString();
    if (title.isEmpty())
        title = DocumentSync::untitled();
    client->remove(id, knownRevision(id), [this, id, title](const ApiOutcome &r) {
        if (!r.ok) {
            if (r.httpStatus == 412) {
                emit statusText(tr("\u201C%1\u201D was changed on another device \u2014 nothing was deleted").arg(title));
                refreshList(false);
                return;
            }
            emit statusText(tr("Couldn't delete the document"));
            return;
        }
        trashedTitles.insert(id, title);
        const bool wasOpen = currentId() == id;
        // The document after it in the list opens, or the one before when it was last.
        QString next;
        const int at = int(listed.indexOf(id));
        if (at >= 0)
            next = listed.value(at + 1 < listed.size() ? at + 1 : at - 1);
        queue->forget(id);
        emit deleted(id, title);
        if (!wasOpen) {
            refreshList(false);
            return;
        }
        updateWritable();
        if (next.isEmpty()) {
            refreshList(true); // the first document, or a new one when none is left
            return;
        }
        refreshList(false);
        openDoc(next);
    });
}

void DocumentSession::loadTrash()
{
    client->trash([this](const QJsonArray &docs, const ApiOutcome &r) {
        for (const QJsonValue &v : docs) {
            const QJsonObject o = v.toObject();
            const QString title = o.value(QStringLiteral("title")).toString();
            trashedTitles.insert(o.value(QStringLiteral("id")).toString(),
                                 title.isEmpty() ? DocumentSync::untitled() : title);
        }
        emit trashArrived(docs, r.ok);
    });
}

void DocumentSession::restoreFromTrash(const QString &id)
{
    client->restoreFromTrash(id, [this, id](const ApiOutcome &r) {
        emit trashChanged();
        if (!r.ok) {
            emit statusText(tr("Couldn't restore the document"));
            return;
        }
        const QString title = trashedTitles.take(id);
        refreshList(false);
        afterOpenText = title.isEmpty() ? tr("Restored the document") : tr("Restored \u201C%1\u201D").arg(title);
        statusAfterOpen = queue->open(id);
    });
}

void DocumentSession::deleteForever(const QString &id)
{
    client->purgeFromTrash(id, [this, id](const ApiOutcome &r) {
        emit trashChanged();
        if (!r.ok) {
            emit statusText(tr("Couldn't delete the document"));
            return;
        }
        trashedTitles.remove(id);
    });
}

// ---- documents from Vaultline ----

QString DocumentSession::importedTitle(const QString &name, const QStringList &otherTitles)
{
    QString base = name.trimmed();
    if (base.endsWith(QLatin1String(".docx"), Qt::CaseInsensitive))
        base.chop(5);
    if (base.isEmpty())
        base = DocumentSync::untitled();
    for (const QString &t : otherTitles) {
        if (t.trimmed() == base)
            return tr("%1 (from Vaultline)").arg(base);
    }
    return base;
}

void DocumentSession::adoptImported(const QString &id)
{
    // Retitled before it shows, so that it never stands in the list as a
    // look-alike of the document it was saved from.
    client->list([this, id](const QJsonArray &docs, const ApiOutcome &) {
        QStringList others;
        for (const QJsonValue &v : docs) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("id")).toString() != id)
                others.append(o.value(QStringLiteral("title")).toString());
        }
        client->get(id, [this, id, others](const QJsonObject &doc, const ApiOutcome &r) {
            const auto show = [this, id] {
                refreshList(false);
                openDoc(id);
            };
            const QString title = doc.value(QStringLiteral("title")).toString();
            const QString wanted = importedTitle(title, others);
            if (!r.ok || wanted == title) {
                show();
                return;
            }
            const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("title"), wanted},
                                                              {QStringLiteral("content"), doc.value(QStringLiteral("content"))}})
                                            .toJson(QJsonDocument::Compact);
            client->update(id, body, r.revision, [show](const ApiOutcome &) { show(); });
        });
    });
}

// ---- open and create ----

void DocumentSession::openDoc(const QString &id)
{
    queue->open(id);
}

quint64 DocumentSession::reloadWithStatus(const QString &id, const QString &text)
{
    quint64 seq = 0;
    // Unsaved edits are never replaced by the reload: they are saved as usual,
    // and a save on a document changed elsewhere ends as a conflicted copy.
    if (currentId() == id && !queue->hasPending(id)) {
        seq = statusAfterOpen = queue->open(id);
        afterOpenText = text;
    }
    emit statusText(text);
    return seq;
}

void DocumentSession::newDoc()
{
    if (creating)
        return;
    if (isDirty())
        save();
    creating = true;
    emit creatingChanged(true);
    client->create(DocumentSync::untitled(), newDocumentTree(), [this](const QString &newId, const ApiOutcome &r) {
        creating = false;
        emit creatingChanged(false);
        if (!r.ok || newId.isEmpty()) {
            emit statusText(tr("Couldn't create a document"));
            return;
        }
        refreshList(false);
        // The title takes the focus once the new document is in: a title typed
        // before that would otherwise rename the document that is still open.
        focusTitleOnOpen = queue->open(newId);
    });
}

// ---- edits and saving ----

void DocumentSession::markDirty()
{
    // With no document open there is nowhere to save to (the editor is read-only then).
    if (currentId().isEmpty())
        return;
    queue->edited();
}

void DocumentSession::save()
{
    queue->save();
}

void DocumentSession::saveNow()
{
    const QString id = currentId();
    if (id.isEmpty())
        return;
    // A failed save reports itself (and is retried) through the queue's status.
    queue->flush(id, [this, id](bool ok) {
        if (ok && currentId() == id)
            emit statusText(tr("All changes saved"));
    });
}

void DocumentSession::flushSave(std::function<void(bool ok)> done)
{
    queue->flush(std::move(done));
}

// ---- signing in again ----

void DocumentSession::askToSignIn()
{
    if (signInOpen || settling)
        return;
    // Not from inside the reply handler: the dialog runs its own event loop.
    QTimer::singleShot(0, this, [this] {
        if (!signedOut || signInOpen || settling || !runSignIn())
            return;
        queue->sendAllPending();
        if (listFailures > 0)
            refreshList(false);
    });
}

bool DocumentSession::runSignIn()
{
    signInOpen = true;
    const bool accepted = prompts->signIn();
    signInOpen = false;
    if (accepted) {
        signedOut = false;
        // Signed in again (after the service restarted, say): the account is
        // read afresh, for the account button as for the journal.
        loadMe();
    }
    return accepted;
}

// ---- leaving ----

bool DocumentSession::settleUnsavedEdits()
{
    for (;;) {
        if (!hasPendingSaves())
            return true;

        settling = true;
        queue->setQuiet(true);
        emit statusText(tr("Saving your changes\u2026"));
        QEventLoop loop;
        QPointer<QEventLoop> loopGuard(&loop);
        auto result = std::make_shared<int>(-1);
        flushSave([result, loopGuard](bool ok) {
            *result = ok ? 1 : 0;
            if (loopGuard)
                loopGuard->quit();
        });
        if (*result < 0) {
            QTimer::singleShot(settleTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        settling = false;
        queue->setQuiet(false);
        if (*result == 1)
            return true;

        switch (prompts->askAboutUnsavedEdits(journalObj != nullptr)) {
        case Prompts::Unsaved::KeepEditing:
            queue->reportSettled();
            return false;
        case Prompts::Unsaved::SaveLater:
            if (journalHoldsPendingEdits())
                return true;
            prompts->tellEditsNotKept();
            queue->reportSettled();
            return false;
        case Prompts::Unsaved::Discard:
            queue->discardAll();
            // The entries' removal is on disk before the process may end.
            if (journalObj)
                journalObj->waitForWrites(kJournalWaitMs);
            return true;
        case Prompts::Unsaved::TryAgain:
            break;
        }
        if (signedOut && !runSignIn()) {
            emit statusText(tr("Signed out \u2014 sign in again to save your changes"));
            return false;
        }
    }
}

bool DocumentSession::journalHoldsPendingEdits()
{
    if (!journalObj)
        return false;
    // Typing went on while closing waited: edits still in their autosave pause
    // reach the journal only when they are taken, so they are taken now.
    queue->save();
    if (!journalObj->waitForWrites(kJournalWaitMs))
        return false;
    // The reports of the writes just finished are already queued for the journal.
    QCoreApplication::sendPostedEvents(journalObj, QEvent::MetaCall);
    // Edits made before the journal was opened reach it only when they are sent
    // again; one still unanswered from before has no entry.
    const QStringList pending = queue->pendingIds();
    return std::all_of(pending.begin(), pending.end(), [this](const QString &id) { return onDisk.contains(id); });
}
