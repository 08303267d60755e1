#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ApiClient;
struct ApiOutcome;
class QTimer;

// A document's title and tree as the editor shows them at one moment.
struct DocSnapshot
{
    QString title;
    QJsonObject tree;
};

// The save queue of the document workflow: which document is open, whether it
// has unsaved edits, and the unconfirmed edits of every document, sent one
// update per document at a time with back-off after failures. It owns no
// widget: the editor's owner hands it snapshots on request, installs the
// documents it opens, and shows the states it reports.
class DocumentSync : public QObject
{
    Q_OBJECT
public:
    // Conflict: the service had changed meanwhile, and the edits went into a
    // new document whose title is the detail. Updated: the open document was
    // reloaded with another device's changes.
    enum class Status { Editing, Saving, Saved, Retrying, SignedOut, Refused, Conflict, Updated };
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

    // While set, a sent save reports no "saving" (the owner shows its own text).
    void setQuiet(bool on) { quiet = on; }

    static QString untitled();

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

private:
    struct Outbox;

    void sendUpdate(const QString &id);
    void onUpdateDone(const QString &id, quint64 sentGen, qint64 base, const ApiOutcome &outcome);
    void onConflict(const QString &id);
    void createCopy(const QString &id, const DocSnapshot &doc, quint64 gen);
    void onCopyCreated(const QString &id, const DocSnapshot &doc, quint64 gen, const QString &copyTitle,
                       const QString &newId, const ApiOutcome &outcome);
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
    QString current;
    bool dirty = false;
    bool quiet = false;
    QHash<QString, Outbox *> out; // owned
    QHash<QString, qint64> revs;
    quint64 editGen = 0;
    quint64 openSeq = 0;
    int retryBaseMs = 2000;
    int retryCapMs = 60000;
    // Waiters for everything (empty key) or for one document.
    QList<QPair<QString, std::function<void(bool)>>> waiters;
};
