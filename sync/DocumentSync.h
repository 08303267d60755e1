#pragma once

#include "EditJournal.h"
#include "QmdocContent.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ApiClient;
struct ApiOutcome;
class QTimer;

// A document's title and tree as the editor shows them at one moment. The
// tree is a tree object when it came from the service or a journal entry,
// and the cached JSON of the editor's document when the editor took it.
struct DocSnapshot
{
    QString title;
    Qmdoc::Content tree;
};

// The save queue of the document workflow: which document is open, whether it
// has unsaved edits, and the unconfirmed edits of every document, sent one
// update per document at a time with back-off after failures. It owns no
// widget: the editor's owner hands it snapshots on request, installs the
// documents it opens, and shows the states it reports.
//
// With a journal set, every title+tree snapshot the queue takes is recorded
// there before its update leaves (the update waits for the journal's report,
// which comes from the journal's worker thread, so the GUI thread only hands
// over implicitly shared copies); the entry is removed once the service has
// stored that snapshot or a newer one, and kept on any failure.
class DocumentSync : public QObject
{
    Q_OBJECT
public:
    // Conflict: the service had changed meanwhile, and the edits went into a
    // new document whose title is the detail. Updated: the open document was
    // reloaded with another device's changes. Merged: the service had changed
    // meanwhile, and the edits were merged with that change and stored.
    // Slow: a save has waited for its answer longer than the slow-save delay
    // (it goes on until the answer or the transfer time-out).
    enum class Status { Editing, Saving, Saved, Retrying, SignedOut, Refused, Conflict, Updated, Merged, Slow };
    Q_ENUM(Status)

    // Reads the open document as the editor shows it now.
    using SnapshotSource = std::function<DocSnapshot()>;
    // Puts a document into the editor; called when an open completes, and with
    // reload set when the open document is replaced by a newer stored version
    // (the editor keeps its cursor near where it was).
    using Installer = std::function<void(const QString &id, const DocSnapshot &doc, bool reload)>;

    // api is not owned and may be destroyed first (nothing is sent then).
    explicit DocumentSync(ApiClient *api, QObject *parent = nullptr);
    ~DocumentSync() override;

    void setSnapshotSource(SnapshotSource source);
    void setInstaller(Installer installer);

    // Not owned; may be null (nothing is journaled). Lives at least as long as the
    // queue uses it (the owner clears it with setJournal(nullptr) before deleting it).
    // Updates waiting for the previous journal's report leave at once.
    void setJournal(EditJournal *journal);
    EditJournal *journal() const;

    // Sends the edits an earlier run left (EditJournal::pending() of this account):
    // each as an update with If-Match of its base revision (no If-Match when 0).
    // Stored: its entry is removed. 412: a conflicted copy, exactly as for any
    // conflict. 404 (the document was deleted meanwhile): a new document titled
    // "<title> (recovered)" holding the entry's tree, then the entry is removed.
    // A transient failure keeps the entry and retries with the usual back-off, like
    // any save; a refusal (other 4xx) keeps the entry too (nothing is discarded
    // without the user's say-so). done runs once, when every entry has had its first
    // definite answer or failed once (so the caller can go on to show the list),
    // with the titles whose edits the service now holds (stored, copied or recovered),
    // in the order of entries. An entry of a document with newer edits in this
    // run (the open one being edited, or one with edits queued) is stored as a
    // conflicted copy "<title> (conflicted copy <date, time>)" of the document,
    // and only then may the journal write the newer edits over it
    // (EditJournal::earlierEntrySent); an entry of the open document without
    // edits is left alone (its owner reopens it afterwards). done runs at once
    // when nothing is sent, and never if this object is destroyed first.
    void recover(const QList<EditJournal::Entry> &entries, std::function<void(const QStringList &titles)> done);

    // "Recovered unsaved changes to “<title>”" for one title, "Recovered unsaved
    // changes to N documents" for N > 1; empty for none.
    static QString recoveredMessage(const QStringList &titles);

    // "Discard changes": drops every unconfirmed edit of every document and removes
    // their journal entries (EditJournal::discardAll()); hasPending() is false afterwards;
    // answers still due are ignored; flush waiters fail; recoveries under way end
    // with the titles stored so far. The open document stays open (the editor
    // keeps showing what it shows); no status is reported.
    void discardAll();

    // The open document: empty until the first open completes.
    const QString &openId() const { return current; }
    QString &openIdRef() { return current; }
    // Set by an edit, cleared when the service has the open document's edits.
    bool &dirtyRef() { return dirty; }
    bool isDirty() const { return dirty; }
    // Single-shot, 900 ms after the last edit; its timeout saves.
    QTimer *autosaveTimer() const { return timer; }

    // A user edit of the open document.
    void edited();
    // Sends the open document's edits now, if there are any.
    void save();
    // Fetches id and installs it (stashing the edits of the document it
    // replaces). Returns the open's sequence number, reported by opened().
    quint64 open(const QString &id);

    // True while an edit of any document, or of id, is not confirmed by the service.
    bool hasPending() const;
    bool hasPending(const QString &id) const;
    // The documents with edits the service has not confirmed.
    QStringList pendingIds() const;
    // Sends everything pending now.
    void sendAllPending();
    // done(true) once nothing is pending, done(false) when a save fails first.
    // done runs on the GUI thread and never runs if this object is destroyed first.
    void flush(std::function<void(bool ok)> done);
    // The same for one document's edits only: other documents' saves neither
    // hold it up nor fail it.
    void flush(const QString &id, std::function<void(bool ok)> done);

    // The service no longer has id (it was deleted): its unconfirmed edits are
    // dropped, an answer still due for it is ignored, and waiters for it fail.
    // When it is open, no document is open afterwards.
    void forget(const QString &id);

    // Reports the state the queue has settled in (nothing when a refusal stands).
    void reportSettled();

    // The revision of id that the edits here are based on: the one last
    // loaded or stored; 0 when unknown (the service sends none).
    qint64 revision(const QString &id) const { return revs.value(id); }
    // A change of id sent with If-Match base ended with outcome r: on success
    // its revision is the new base.
    void noteRevision(const QString &id, qint64 base, const ApiOutcome &r);
    // Asks the service whether the open document changed elsewhere, when it
    // has no unsaved edits, and reloads it if so.
    void checkForChanges();

    // Back-off of failed saves: base doubles per failure up to cap (2 s and
    // 60 s unless changed). Also used by the owner for its own retries.
    void setRetryDelays(int baseMs, int capMs);
    int backoffMs(int failures, int retryAfterSecs) const;

    // How long a save waits for its answer before Slow is reported (10 s
    // unless changed). Tests shorten it.
    void setSlowSaveDelay(int ms);
    int slowSaveDelay() const;

    // While set, a sent save reports no "saving" (the owner shows its own text).
    void setQuiet(bool on) { quiet = on; }

    static QString untitled();
    // "<title> (conflicted copy <d MMM yyyy, HH:mm>)" at when (local time); a
    // title that already ends in such a suffix has it replaced, so that a
    // copy of a copy names one time only.
    static QString conflictedCopyTitle(const QString &title, const QDateTime &when);
    // title without a trailing " (conflicted copy …)"; as it is when there is none.
    static QString withoutCopySuffix(const QString &title);

    // A digest of a title and tree: equal for equal documents, whichever form
    // the tree is in. Names the updates sent in the journal.
    static QByteArray contentKey(const DocSnapshot &doc);

Q_SIGNALS:
    void statusChanged(DocumentSync::Status status, const QString &detail);
    // The service confirmed an update of id.
    void stored(const QString &id);
    // An open completed and its document is in the editor.
    void opened(const QString &id, quint64 seq);
    // An open failed; the editor still shows the document it showed.
    void openFailed(const QString &id, quint64 seq);
    // The service had changed from meanwhile, so the edits of from were stored
    // as the new document to, titled copyTitle; when from was open, to is now.
    void conflictCopied(const QString &from, const QString &to, const QString &copyTitle);
    // A recovered edit of oldId, which the service no longer has, was stored as
    // the new document newId, titled title ("<title> (recovered)").
    void recoveredDocument(const QString &oldId, const QString &newId, const QString &title);

private:
    struct Outbox;
    struct Recovery;

    Outbox *newOutbox(const QString &id);
    bool isLive(const QString &id, quint64 serial) const;
    void sendUpdate(const QString &id);
    void onUpdateDone(const QString &id, quint64 serial, quint64 sentGen, quint64 sentJournalGen, qint64 base,
                      const DocSnapshot &sent, const ApiOutcome &outcome);
    void onConflict(const QString &id);
    void rememberSent(Outbox *o, const QByteArray &key);
    // Merges id's edits with theirs (stored at revision): true when the edits
    // now rest on theirs; false when a copy must be made.
    bool mergeWith(const QString &id, const DocSnapshot &theirs, qint64 revision);
    void createCopy(const QString &id, const DocSnapshot &doc, quint64 gen);
    void sendCreate(const QString &id, const QString &title, const Qmdoc::Content &content,
                    std::function<void(const QString &newId, const ApiOutcome &r)> done);
    Outbox *takeCreated(const QString &id, quint64 serial, const QString &newId, const ApiOutcome &r);
    void onCopyCreated(const QString &id, quint64 serial, const DocSnapshot &doc, quint64 gen,
                       const QString &copyTitle, const QString &newId, const ApiOutcome &outcome);
    void createRecovered(const QString &id);
    void onRecoveredCreated(const QString &id, quint64 serial, const QString &title, const QString &newId,
                            const ApiOutcome &outcome);
    quint64 journalSnapshot(const QString &id, const DocSnapshot &doc, qint64 base);
    void whenJournaled(const QString &id, quint64 generation, std::function<void()> send);
    void onJournalRecorded(const QString &id, quint64 generation);
    void releaseJournalWaits();
    void recoveryAnswered(const QString &id, bool held);
    static QString earlierKey(const QString &id);
    void copyEarlierEntry(const EditJournal::Entry &e, int failures);
    void onFailure(const QString &id, const ApiOutcome &outcome);
    void onOpened(const QString &id, quint64 seq, const QJsonObject &doc, const ApiOutcome &outcome);
    void stashLeavingDocument();
    void scheduleRetry(const QString &id, int retryAfterSecs);
    void dropOutbox(const QString &id);
    void releaseWaitersOfDropped(const QString &id);
    void finishFlushes(const QString &id, bool ok);
    DocSnapshot snapshot() const;

    QPointer<ApiClient> api;
    SnapshotSource source;
    Installer installer;
    QTimer *timer;
    // Runs from a save's start while any save waits for its answer; reports Slow.
    QTimer *slowTimer;
    bool slowShown = false;
    bool anyInFlight() const;
    void stopSlowWhenIdle();
    QString current;
    bool dirty = false;
    bool quiet = false;
    QHash<QString, Outbox *> out; // owned
    QHash<QString, qint64> revs;
    // Per document: the title and tree the service holds at revs' revision,
    // the base of a three-way merge.
    QHash<QString, DocSnapshot> bases;
    QSet<QString> mergedIds; // merged with another device's change, not yet stored
    bool noPatch = false;    // the service answered a patch with 405
    quint64 editGen = 0;
    quint64 openSeq = 0;
    int retryBaseMs = 2000;
    int retryCapMs = 60000;
    // Waiters for everything (empty key) or for one document.
    QList<QPair<QString, std::function<void(bool)>>> waiters;

    QPointer<EditJournal> jrnl;         // not owned
    QHash<QString, quint64> journaled;  // newest generation per document the journal reported on disk
    quint64 outboxSerial = 0;
    std::vector<std::unique_ptr<Recovery>> recoveries;
};
