#pragma once

#include "QmdocVocabulary.h"

#include "DocumentSync.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Account;
class ApiClient;
class EditJournal;
class QLockFile;
class QTimer;

// The document workflow of one window, without widgets: the account, the list
// of documents, opening, creating, deleting and reloading them, recovering
// what an earlier run left in the journal, signing in again, and deciding
// whether the window may be left. It owns the service client, the save queue
// (DocumentSync), the journal of unsaved edits and the journal's lock.
//
// The window shows what the session reports through its signals and asks the
// user the session's questions through Prompts. A new workflow behaviour (an
// offline cache, a merge on conflict, another journal order) belongs here or
// in DocumentSync, never in the window.
class DocumentSession : public QObject
{
    Q_OBJECT
public:
    // The questions the session asks the user. The window implements them with
    // dialogs; tests answer them directly.
    class Prompts
    {
    public:
        enum class Unsaved { TryAgain, KeepEditing, SaveLater, Discard };
        virtual ~Prompts() = default;
        // Signs in again; true when the user did.
        virtual bool signIn() = 0;
        // Unsaved edits could not be sent. canSaveLater: the journal can keep
        // them for the next start. Discard is answered only once the user
        // confirmed it.
        virtual Unsaved askAboutUnsavedEdits(bool canSaveLater) = 0;
        // "Save later" was chosen but the journal could not take the edits.
        virtual void tellEditsNotKept() = 0;
    };

    // prompts must outlive the session (the window implements them itself).
    // The session works for the current account (Account::current()).
    explicit DocumentSession(Prompts *prompts, QObject *parent = nullptr);
    // The same for account, which must outlive the session. Signing in again
    // (Prompts::signIn) renews the current account's token, so a session of
    // another account keeps its own.
    DocumentSession(Prompts *prompts, Account *account, QObject *parent = nullptr);
    ~DocumentSession() override;

    ApiClient *api() const { return client; }
    DocumentSync *sync() const { return queue; }

    // Asks for the account, opens its journal, sends what an earlier run left
    // in it, then loads the list and opens its first document (or creates one).
    void start();

    const QString &currentId() const { return queue->openId(); }
    bool isDirty() const { return queue->isDirty(); }
    // The editor and the title are writable: a document is open and no restore replaces it.
    bool isWritable() const;
    // The ids of the last list loaded, in its order.
    const QStringList &listedIds() const { return listed; }

    void refreshList(bool selectFirst = false);
    // Shows the last list in the service's order again when it is shown in
    // another: the list holds its order while the open document is saved
    // (so that a row does not move under the user's pointer), and takes the
    // service's order when another document is opened or the window is
    // activated again. Emits listArrived only when the order changes.
    void resortList();
    // The document as the last list sent it ("id", "title", "updated" in
    // seconds, "revision"); empty when it was not listed.
    QJsonObject listedDocument(const QString &id) const;
    void openDoc(const QString &id);
    void newDoc();
    // Deletes id on the service (the caller asked the user) on the revision
    // this client knows of it, so that a document changed on another device
    // meanwhile is left alone. The service keeps it in its trash; the open
    // document moves on to its neighbour in the list when it was the one deleted.
    void deleteDocument(const QString &id);
    // The revision a change of id is based on: the save queue's, else the
    // list's; 0 when neither knows one.
    qint64 knownRevision(const QString &id) const;

    // ---- The trash ----
    // Asks for the trash; trashArrived answers.
    void loadTrash();
    // Puts id back from the trash, reloads the list and opens it (also the
    // Undo of a delete).
    void restoreFromTrash(const QString &id);
    // Deletes id in the trash for good (the caller asked the user).
    void deleteForever(const QString &id);

    // ---- Documents from Vaultline ----
    // The title of a document made from a Vaultline file whose name (without
    // its extension) is name, beside documents with otherTitles: the name, or
    // "<name> (from Vaultline)" when a document already has it.
    static QString importedTitle(const QString &name, const QStringList &otherTitles);
    // Gives the just imported document id its importedTitle, then shows it in
    // the list and opens it.
    void adoptImported(const QString &id);
    // An edit of the open document (none is taken while no document is open).
    void markDirty();
    void save();
    // Ctrl+S: sends the open document's edits now and says "All changes
    // saved" once the service has them; with nothing to save it says so at once.
    void saveNow();
    void flushSave(std::function<void(bool ok)> done);
    bool hasPendingSaves() const;

    // The caret of the open document moved to position (the window reports
    // each move it did not make itself). Remembered on this computer per
    // document, so that opening it again puts the caret back there.
    void noteCaret(int position);
    // Where the caret of id was last time on this computer; 0 when unknown.
    int rememberedCaret(const QString &id) const;

    // Reloads id if it is still open and has no unsaved edits, then shows text
    // (after the reload's own status). Returns the reload's open, 0 when none.
    quint64 reloadWithStatus(const QString &id, const QString &text);
    // Not writable while on; the open `reload` ends it when it loads.
    void setRestoring(bool on, quint64 reload = 0);

    // Sends any unsaved edits and waits for them (up to the settle time-out),
    // asking through Prompts when they cannot be saved. True when it is fine
    // to leave: nothing pending, saved, or the user chose to keep the edits in
    // the journal for the next start or to discard them.
    bool settleUnsavedEdits();

    void setRetryDelays(int baseMs, int capMs);
    void setSettleTimeout(int ms);
    // Where the journal is kept (EditJournal::defaultRoot() unless changed);
    // takes effect when the account arrives.
    void setJournalRoot(const QString &root);
    // Null until the account's email is known, and for good when another
    // running client already keeps this account's journal.
    EditJournal *journal() const { return journalObj; }

Q_SIGNALS:
    // A text for the window's status line.
    void statusText(const QString &text);
    // A status text the user should not miss (another device's change, a
    // merge, recovered edits, signed out): also shown where it stays a while.
    void notice(const QString &text);
    // The account's plan, as shown beside the status.
    void planChanged(const QString &plan);
    // The web editor's extensions the service reads, from its account reply
    // (none when the reply names none).
    void vocabularyChanged(Qmdoc::Vocabulary vocabulary);
    // A list arrived: docs as the service sent them ("id", "title").
    // selectRow is the row the window selects, -1 for none.
    void listArrived(const QJsonArray &docs, int selectRow);
    void writableChanged(bool writable);
    // A document the user just created is in: its title is for typing.
    void createdOpened();
    // Another document than the one shown before is in, not one just created:
    // the keyboard goes into its text, at caret (where it was last time on
    // this computer, else 0).
    void existingOpened(const QString &id, int caret);
    // The account arrived from the service (at start, and again after every
    // sign-in): the reply of /api/me, with a user's email in it.
    void accountArrived(const QJsonObject &me);
    // Opening failed: the window puts its selection back on the open document.
    void openFailed();
    void creatingChanged(bool creating);
    // id went to the trash; title as the list showed it.
    void deleted(const QString &id, const QString &title);
    // The trash's documents ("id", "title", "deleted" in seconds), newest
    // deletion first; ok is false when it could not be loaded.
    void trashArrived(const QJsonArray &docs, bool ok);
    // A restore or a deletion for good was answered: the trash is worth loading again.
    void trashChanged();

private:
    // keepOrder: the rows keep the order they are shown in (new ones first).
    void requestList(bool selectFirst, bool keepOrder);
    void sendDelete(const QString &id);
    void loadMe();
    void startJournal(const QString &email);
    void showFirstList();
    void askToSignIn();
    bool runSignIn();
    bool journalHoldsPendingEdits();
    void onStatus(DocumentSync::Status st, const QString &detail);
    void onOpened(quint64 seq);
    void updateWritable();
    QString caretKey(const QString &id) const;
    void writeCarets();

    Prompts *prompts;
    ApiClient *client;
    DocumentSync *queue;
    QStringList listed;              // the ids as the list shows them
    QJsonArray serviceList;          // the last list, in the service's order
    QString sortedFor;               // the open document when the list last took the service's order
    QHash<QString, QString> trashedTitles; // id -> title of documents known to be in the trash

    quint64 focusTitleOnOpen = 0; // the open of a just-created document
    QString lastOpened;           // the document the last completed open showed
    // Caret positions not yet written to the settings, by settings key; written
    // a moment after the caret stops, and when the session goes.
    QHash<QString, int> caretsToWrite;
    QTimer *caretWrite = nullptr;
    bool accountKnown = false;    // an /api/me reply with the user's email arrived
    quint64 statusAfterOpen = 0;  // the open after which afterOpenText is shown
    QString afterOpenText;
    bool restoring = false;       // a confirmed restore runs until its document is loaded
    quint64 restoreOpen = 0;      // the reload that ends it
    bool creating = false;
    bool signedOut = false;
    bool signInOpen = false;
    bool settling = false;
    bool listSelectFirst = false;
    bool listErrorShown = false;
    int listFailures = 0;
    int settleTimeoutMs = 15000;
    QTimer *listRetry = nullptr;

    bool firstListAsked = false;
    int meFailures = 0;
    QTimer *meRetry = nullptr;
    QString journalRoot;               // empty: EditJournal::defaultRoot()
    EditJournal *journalObj = nullptr; // a child of the session, created after the save queue
    // Held while this session keeps the account's journal, so that a second
    // running client neither sends nor overwrites this one's entries.
    std::unique_ptr<QLockFile> journalLock;
    QString afterNextOpenText;         // shown again once the next document is in
    // Documents whose latest unconfirmed edit is in the journal on disk: the
    // entries an earlier run left, and every write reported since.
    QSet<QString> onDisk;
};
