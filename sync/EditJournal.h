#pragma once

// EditJournal: a copy on disk of every edit the service has not confirmed yet,
// so that a crash, a power cut or quitting while offline loses nothing.
//
// Layout. One entry per document:
//   <root>/<account key>/<file name for the document id>.json
// root defaults to AppDataLocation + "/journal". The account key is a hash of
// the service address and the account's email, so two accounts or two services
// never see each other's entries. File names never contain the id as given:
// the service picks ids, so they are escaped (or hashed when long) and can never
// leave the account folder. Folders are 0700, entries 0600, each entry replaced
// atomically (QSaveFile, then the folder is synced) so a reader sees the old or
// the new entry, never a torn one.
//
// Ownership and threading. The journal is a QObject owned by whoever owns the
// save queue, living on that thread (the GUI thread); every public function is
// called there. It owns one worker thread that does all file work in the order
// the calls were made: record() only copies its arguments (implicitly shared,
// no deep copy) onto the queue, and the worker builds the JSON text and writes
// it. A record() that finds an earlier record() of the same document still
// waiting in the queue replaces it, so a slow disk never builds a backlog and an
// earlier generation can never land after a later one. Results come back as the
// recorded() signal, delivered on the journal's thread.
//
// Generations. The caller numbers its snapshots from 1 (any counter that grows
// within the run). confirm(id, g) removes the entry only when no generation
// newer than g was recorded for that document in this run, also while that
// newer write is still queued or being written. Generations are not compared
// across runs: an entry left by an earlier run is removed by confirm(id, 0), and
// by any confirm() of a document this run has not recorded.
//
// An earlier run's entry is never replaced unsent. When this run records a
// document whose entry an earlier run left (found by pending(), or on disk at
// the first record), the record waits in memory, reported as not written
// (recorded(..., false)), until that entry has been sent: confirm(id, 0) when it
// was stored, earlierEntrySent(id) when it went to another document. Then the
// newest waiting record is written (or, when a confirm() covered it meanwhile,
// the entry is removed). A confirm() of this run's generation meanwhile drops
// the waiting record and leaves the earlier entry.
//
// Lifetime. The destructor waits until every queued write and removal has
// reached the disk, then stops the worker: destroying the journal before exit is
// the flush. waitForWrites() gives the same promise with a time limit while the
// journal lives (for "quit now, save later" and before signing out).
//
// Use by a save queue: record() every title+tree snapshot it takes, with the
// generation and base revision the update will carry, before the update is
// sent; confirm() with that generation when the service stored it; leave the
// entry on any failure. At sign-in, pending() lists what an earlier run left.
//
// Corrupt entries. An entry that cannot be read or makes no sense is renamed to
// "<file>.bad" (kept, never deleted; a second bad entry of the same name gets
// "<file>.2.bad" and so on) with one warning line on stderr.

#include "QmdocContent.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class EditJournal : public QObject
{
    Q_OBJECT

public:
    // One unconfirmed edit of one document, as found on disk.
    struct Entry
    {
        QString docId;
        QString title;
        QJsonObject tree;
        qint64 baseRevision = 0; // 0: no revision was known when it was recorded
        QDateTime time;          // UTC, when it was recorded
        quint64 generation = 0;  // the number the recording run gave it
    };

    // Journal of the account email on the service at serviceAddress, under
    // root (empty: defaultRoot()).
    EditJournal(const QString &serviceAddress, const QString &email, const QString &root = QString(),
                QObject *parent = nullptr);
    ~EditJournal() override;

    static QString defaultRoot();
    // Hex hash naming the folder of one account on one service. A trailing '/'
    // of the address and the case of the email make no difference.
    static QString accountKey(const QString &serviceAddress, const QString &email);
    // The file name of a document's entry inside the account folder.
    static QString fileNameFor(const QString &docId);

    QString folder() const;
    QString entryPath(const QString &docId) const;

    // Queues the writing of the document's entry. An empty id records nothing,
    // and neither does a generation older than one already recorded for the
    // document in this run (the newer entry covers it).
    void record(const QString &docId, quint64 generation, const QString &title, const Qmdoc::Content &tree,
                qint64 baseRevision = 0);
    // The service has stored generation `generation` of the document.
    void confirm(const QString &docId, quint64 generation);
    // The entry an earlier run left for the document was sent elsewhere (as a
    // conflicted copy): it goes, and this run's newest record of the document,
    // waiting behind it, is written.
    void earlierEntrySent(const QString &docId);
    // The next record of the document holds the edits of the entry an earlier
    // run left (it is that entry, sent again): it replaces the entry at once.
    void takeOverEarlierEntry(const QString &docId);
    // Whether an entry an earlier run left for the document is still unsent.
    bool holdsEarlierEntry(const QString &docId) const { return m_earlier.contains(docId); }
    // Removes the document's entry whatever its generation ("Discard changes").
    void discard(const QString &docId);
    // Removes every entry of this account; ".bad" files stay.
    void discardAll();

    // The entries of this account, oldest first, after every queued write has
    // landed. Reads the disk on the calling thread: meant for start-up.
    QList<Entry> pending();

    // Blocks until every queued write and removal is on disk, or until ms have
    // passed (negative: no limit). True when nothing is left.
    bool waitForWrites(int ms);
    bool hasPendingWrites() const;

    // For tests and measurements: while held, queued work does not start.
    void holdWrites(bool hold);

signals:
    // The entry on disk now holds generation `generation` of the document, or
    // a newer one (ok), or the write of that generation failed (!ok; the
    // warning went to stderr). A generation replaced in the queue by a newer one
    // is covered by the newer one's report.
    void recorded(const QString &docId, quint64 generation, bool ok);

private:
    struct Worker;
    // A record of this run waiting behind an earlier run's unsent entry.
    struct Waiting
    {
        quint64 generation = 0;
        QString title;
        Qmdoc::Content tree;
        qint64 baseRevision = 0;
        QDateTime time;
    };
    void enqueueRemoval(const QString &docId);
    void enqueueWrite(const QString &docId, const Waiting &w);
    // Whether the entry on disk is an earlier run's: decided once per document,
    // the first time this run touches it.
    bool earlierEntryOnDisk(const QString &docId);

    QString m_folder;
    QHash<QString, quint64> m_newest; // newest generation recorded per document in this run
    QSet<QString> m_looked;           // documents whose entry this run has decided about
    QSet<QString> m_earlier;          // documents with an earlier run's entry still unsent
    QHash<QString, Waiting> m_waiting;
    bool m_clearedAll = false;        // discardAll() ran: nothing on disk is an earlier run's
    std::unique_ptr<Worker> m_worker;
};
