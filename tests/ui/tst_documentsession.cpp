// The document workflow without a window: start-up, the list, creating,
// deleting, recovery of what an earlier run left, and the leave decision,
// with the user's answers scripted through DocumentSession::Prompts.

#include "DocumentSession.h"
#include "EditJournal.h"
#include "FakeDocService.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

// This lets QTest data columns and QVariant hold Unsaved values, which leaving_data needs for its
// QList<Unsaved> column.
Q_DECLARE_METATYPE(DocumentSession::Prompts::Unsaved)

namespace {

using Unsaved = DocumentSession::Prompts::Unsaved;

// The user, as far as the session asks anything.
struct ScriptedUser : DocumentSession::Prompts
{
    QList<Unsaved> answers; // consumed in order; KeepEditing once they run out
    // One entry is added per question, holding the canSaveLater argument, so its size counts the
    // questions asked.
    QList<bool> offeredSaveLater;
    int signIns = 0;
    int toldNotKept = 0;

    // Sign-in is always refused, and each attempt is counted.
    bool signIn() override
    {
        ++signIns;
        return false;
    }
    Unsaved askAboutUnsavedEdits(bool canSaveLater) override
    {
        offeredSaveLater.append(canSaveLater);
        return answers.isEmpty() ? Unsaved::KeepEditing : answers.takeFirst();
    }
    // Only counted; leaving checks that it stays at 0.
    void tellEditsNotKept() override { ++toldNotKept; }
};

// What a window would show: the installed document, taken back for saving.
struct Screen
{
    // The snapshot source set in makeSession reads this struct, and the installer writes it, so
    // tests edit the "window" by assigning the tree.
    QString title;
    QJsonObject tree;
};

// The account the fake service reports in init. startRecoversTheJournal writes its earlier journal
// under the same account, so the session finds that journal.
const QString kEmail = QStringLiteral("ada@example.com");

} // namespace

class TestDocumentSession : public QObject
{
    Q_OBJECT

private:
    // Recreated in init, so documents, faults, revisions and the request log start fresh in each
    // test.
    std::unique_ptr<FakeDocService> svc;
    // A new directory per test, so no journal entry survives into the next test unless the test
    // writes it.
    std::unique_ptr<QTemporaryDir> journalDir;
    ScriptedUser user;
    Screen screen;

    std::unique_ptr<DocumentSession> makeSession()
    {
        // Set before the session is constructed, so the session is pointed at this test's fake
        // service.
        qputenv("QUILLMARK_API", svc->baseUrl().toUtf8());
        auto s = std::make_unique<DocumentSession>(&user);
        s->setJournalRoot(journalDir->path());
        s->setRetryDelays(40, 200);
        s->setSettleTimeout(500);
        s->sync()->setSnapshotSource([this] { return DocSnapshot{screen.title, screen.tree}; });
        // The final bool argument is ignored; only the title and the tree are taken.
        s->sync()->setInstaller([this](const QString &, const DocSnapshot &doc, bool) {
            screen.title = doc.title;
            screen.tree = doc.tree.toObject();
        });
        return s;
    }

private Q_SLOTS:
    void init()
    {
        svc = std::make_unique<FakeDocService>();
        svc->add(QStringLiteral("d1"), QStringLiteral("Doc one"), QStringLiteral("first"));
        svc->add(QStringLiteral("d2"), QStringLiteral("Doc two"), QStringLiteral("second"));
        svc->add(QStringLiteral("d3"), QStringLiteral("Doc three"), QStringLiteral("third"));
        // The service lists d1, d2 and d3 in that order. Most tests rely on d1 opening first and
        // on d2 following it.
        svc->me.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), kEmail}});
        journalDir = std::make_unique<QTemporaryDir>();
        // The test object outlives each test, so the scripted answers, counters and screen must be
        // reset by hand.
        user = ScriptedUser();
        screen = Screen();
    }
    void cleanup() { svc.reset(); }

    void startOpensTheFirstDocument()
    {
        auto s = makeSession();
        QSignalSpy lists(s.get(), &DocumentSession::listArrived);
        QSignalSpy writable(s.get(), &DocumentSession::writableChanged);
        s->start();
        // QTRY_COMPARE keeps the event loop running until the asynchronous start has opened a
        // document.
        QTRY_COMPARE(s->currentId(), QStringLiteral("d1"));
        QCOMPARE(screen.title, QStringLiteral("Doc one"));
        QCOMPARE(screen.tree, svc->docs.value(QStringLiteral("d1")).content);
        QCOMPARE(lists.count(), 1);
        QCOMPARE(lists.constFirst().at(1).toInt(), 0);
        QCOMPARE(s->listedIds(), (QStringList{QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")}));
        QVERIFY(s->journal());
        QVERIFY(s->isWritable());
        // writableChanged first reports false while nothing is open, then true once d1 is
        // installed.
        QCOMPARE(writable.constFirst().constFirst().toBool(), false); // nothing open yet
        QCOMPARE(writable.constLast().constFirst().toBool(), true);
        QCOMPARE(svc->creates, 0);
    }

    void emptyListCreatesADocument()
    {
        svc->docs.clear();
        svc->order.clear();
        auto s = makeSession();
        QSignalSpy created(s.get(), &DocumentSession::createdOpened);
        // creatingChanged is expected twice, presumably on and then off; the last value is checked
        // as false.
        QSignalSpy creating(s.get(), &DocumentSession::creatingChanged);
        s->start();
        QTRY_COMPARE(created.count(), 1);
        // With nothing to list, start creates exactly one document and installs it with the
        // untitled title.
        QCOMPARE(svc->creates, 1);
        QVERIFY(!s->currentId().isEmpty());
        QCOMPARE(screen.title, DocumentSync::untitled());
        QCOMPARE(creating.count(), 2);
        QCOMPARE(creating.constLast().constFirst().toBool(), false);
    }

    void deleteMovesOn_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("after");
        // Deleting the open document opens the next one, or the one before it when the deleted
        // document is last. Deleting any other document leaves the open one in place.
        QTest::newRow("open one, next opens") << "d1" << "d1" << "d2";
        QTest::newRow("open last, the one before opens") << "d3" << "d3" << "d2";
        QTest::newRow("another one, the open stays") << "d1" << "d2" << "d1";
    }
    void deleteMovesOn()
    {
        QFETCH(QString, open);
        QFETCH(QString, deleted);
        QFETCH(QString, after);
        auto s = makeSession();
        s->start();
        QTRY_COMPARE(s->currentId(), QStringLiteral("d1"));
        // start always opens d1 first, so each row then moves to its own document.
        s->openDoc(open);
        QTRY_COMPARE(s->currentId(), open);

        s->deleteDocument(deleted);
        QTRY_VERIFY(!s->listedIds().contains(deleted));
        QTRY_COMPARE(s->currentId(), after);
        QVERIFY(!svc->docs.contains(deleted));
        QCOMPARE(screen.title, svc->docs.value(after).title);
    }

    // Closing with an edit the service keeps refusing: the user's answer
    // decides, and the journal holds the edit exactly when it should.
    void leaving_data()
    {
        QTest::addColumn<QList<Unsaved>>("answers");
        QTest::addColumn<bool>("leaves");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("questions");
        QTest::newRow("save later") << QList<Unsaved>{Unsaved::SaveLater} << true << 1 << 1;
        QTest::newRow("discard") << QList<Unsaved>{Unsaved::Discard} << true << 0 << 1;
        QTest::newRow("keep editing") << QList<Unsaved>{Unsaved::KeepEditing} << false << 1 << 1;
        QTest::newRow("try again, then keep editing")
            << QList<Unsaved>{Unsaved::TryAgain, Unsaved::KeepEditing} << false << 1 << 2;
    }
    void leaving()
    {
        QFETCH(QList<Unsaved>, answers);
        QFETCH(bool, leaves);
        QFETCH(int, entries);
        QFETCH(int, questions);
        // Every PUT fails with 500, so the edit never reaches the service. Returning nullopt
        // passes all other requests through unchanged.
        svc->fault = [](const FakeDocService::Request &r) -> std::optional<FakeDocService::Response> {
            if (r.method == "PUT")
                return FakeDocService::Response::json(500, "{}");
            return std::nullopt;
        };
        auto s = makeSession();
        s->start();
        QTRY_COMPARE(s->currentId(), QStringLiteral("d1"));
        QVERIFY(s->journal());
        user.answers = answers;

        screen.tree = FakeDocService::paragraphs({QStringLiteral("first, edited")});
        // markDirty tells the session that the snapshot now differs from what was last saved.
        s->markDirty();
        QVERIFY(s->isDirty());
        QCOMPARE(s->settleUnsavedEdits(), leaves);

        QCOMPARE(user.offeredSaveLater.size(), questions);
        // The first question always offers saving later, because a journal exists.
        QVERIFY(user.offeredSaveLater.constFirst());
        QCOMPARE(user.toldNotKept, 0);
        // Journal writes are awaited before pending() is read, so that an entry recorded just
        // before this call is counted.
        s->journal()->waitForWrites(5000);
        const QList<EditJournal::Entry> kept = s->journal()->pending();
        QCOMPARE(kept.size(), entries);
        if (entries == 1)
            QCOMPARE(kept.constFirst().tree, screen.tree);
        // The service still holds the original text in every row, because no save ever succeeded.
        QCOMPARE(svc->docs.value(QStringLiteral("d1")).content,
                 FakeDocService::paragraphs({QStringLiteral("first")}));
    }

    // A delete names the revision this client knows: a document changed on
    // another device since is left alone, and the user is told so.
    void deleteSendsTheKnownRevision_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("changedElsewhere");
        QTest::newRow("open, unchanged") << "d1" << false;
        QTest::newRow("listed, unchanged") << "d2" << false;
        QTest::newRow("open, changed elsewhere") << "d1" << true;
        QTest::newRow("listed, changed elsewhere") << "d2" << true;
    }
    void deleteSendsTheKnownRevision()
    {
        QFETCH(QString, id);
        QFETCH(bool, changedElsewhere);
        const QString title = svc->docs.value(id).title;
        // With revisions on, the service tracks revision numbers, and d4's revision 4 is what this
        // client learns when it lists.
        svc->revisions = true;
        svc->docs[id].revision = 4;
        auto s = makeSession();
        QSignalSpy texts(s.get(), &DocumentSession::statusText);
        QSignalSpy deleted(s.get(), &DocumentSession::deleted);
        s->start();
        QTRY_COMPARE(s->currentId(), QStringLiteral("d1"));
        QCOMPARE(s->knownRevision(id), 4);
        if (changedElsewhere)
            svc->storeElsewhere(id, QStringLiteral("Changed"), FakeDocService::paragraphs({QStringLiteral("theirs")}));

        const QString path = QStringLiteral("/api/documents/") + id;
        s->deleteDocument(id);
        // Exactly one DELETE is expected, so a refused delete is not retried.
        QTRY_COMPARE(svc->http.count("DELETE", path), 1);
        // Revision 4 goes out as the quoted tag "r4".
        QCOMPARE(svc->http.requests("DELETE", path).constFirst().header("If-Match"), QByteArray("\"r4\""));
        if (!changedElsewhere) {
            QTRY_COMPARE(deleted.count(), 1);
            QCOMPARE(deleted.constFirst().at(1).toString(), title);
            QVERIFY(!svc->docs.contains(id));
            return;
        }
        const QString told =
            QStringLiteral("\u201C%1\u201D was changed on another device \u2014 nothing was deleted").arg(title);
        // The status text must match to the character, including the curly quotes and the dash.
        QTRY_VERIFY(std::any_of(texts.cbegin(), texts.cend(), [&](const QList<QVariant> &t) { return t.constFirst().toString() == told; }));
        QVERIFY(svc->docs.contains(id));
        QCOMPARE(deleted.count(), 0);
        QCOMPARE(s->currentId(), QStringLiteral("d1"));
        QTRY_VERIFY(s->listedIds().contains(id));
    }

    // Edits of the open document still unsaved reach the service before the
    // delete, which then names the revision they made: the trash keeps them.
    void deleteSendsPendingEditsFirst()
    {
        svc->revisions = true;
        auto s = makeSession();
        QSignalSpy deleted(s.get(), &DocumentSession::deleted);
        s->start();
        QTRY_COMPARE(s->currentId(), QStringLiteral("d1"));
        FakeDocService::Doc atDelete;
        // The hook records the service's copy of d1 at the moment the DELETE arrives and then lets
        // the request through, which shows whether the pending edit was stored before it.
        svc->fault = [&](const FakeDocService::Request &r) -> std::optional<FakeDocService::Response> {
            if (r.method == "DELETE")
                atDelete = svc->docs.value(QStringLiteral("d1"));
            return std::nullopt;
        };
        screen.tree = FakeDocService::paragraphs({QStringLiteral("first, edited just before")});
        s->markDirty();
        s->deleteDocument(QStringLiteral("d1"));
        QVERIFY(deleted.wait());
        QCOMPARE(atDelete.content, screen.tree);
        // The tag is that of the revision the save produced, not the one known before the edit.
        QCOMPARE(svc->http.requests("DELETE", QStringLiteral("/api/documents/d1")).constFirst().header("If-Match"),
                 FakeDocService::tag(atDelete.revision));
        QVERIFY(!svc->docs.contains(QStringLiteral("d1")));
        QTRY_COMPARE(s->currentId(), QStringLiteral("d2"));
    }

    // The rows hold their places while the open document is saved (the
    // service moves it up), and take the service's order once another
    // document is opened.
    void listKeepsItsOrderWhileEditing()
    {
        // As the service does: a stored document moves to the top.
        svc->fault = [this](const FakeDocService::Request &r) -> std::optional<FakeDocService::Response> {
            if (r.method == "PUT") {
                const QString id = FakeDocService::docId(r.path);
                svc->order.removeAll(id);
                svc->order.prepend(id);
            }
            return std::nullopt;
        };
        auto s = makeSession();
        s->start();
        QTRY_COMPARE(s->currentId(), QStringLiteral("d1"));
        s->openDoc(QStringLiteral("d3"));
        QTRY_COMPARE(s->currentId(), QStringLiteral("d3"));
        const QStringList shown{QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")};
        // Opening d3 saved nothing, so the service's order and the shown order still agree.
        QCOMPARE(s->listedIds(), shown);

        QSignalSpy lists(s.get(), &DocumentSession::listArrived);
        for (const QString &text : {QStringLiteral("third, edited"), QStringLiteral("third, edited twice")}) {
            const int before = int(lists.count());
            screen.tree = FakeDocService::paragraphs({text});
            s->markDirty();
            s->save();
            // The save's own refresh of the list.
            QVERIFY(lists.wait());
            // Exactly one list refresh happens per save.
            QCOMPARE(lists.count(), before + 1);
            QCOMPARE(svc->order.constFirst(), QStringLiteral("d3"));
            // The service now puts d3 first, but the rows keep their places while d3 stays open.
            QCOMPARE(s->listedIds(), shown);
        }
        QCOMPARE(svc->docs.value(QStringLiteral("d3")).content, screen.tree);

        s->openDoc(QStringLiteral("d2"));
        QVERIFY(lists.wait());
        // Once d2 opens, the service's order is taken: d3 was saved last, so it leads, followed by
        // d1 and d2.
        QCOMPARE(s->listedIds(), (QStringList{QStringLiteral("d3"), QStringLiteral("d1"), QStringLiteral("d2")}));
        QTRY_COMPARE(s->currentId(), QStringLiteral("d2"));
    }

    void importedTitle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("title");
        // The extension is removed whatever its case. The suffix is added only when the whole
        // title equals another title exactly, with the same case, so "plan" and a title that is
        // only a prefix both stay as they are.
        QTest::newRow("new name") << "Budget" << QStringList{QStringLiteral("Plan")} << "Budget";
        QTest::newRow("extension taken off") << "Budget.docx" << QStringList{} << "Budget";
        QTest::newRow("extension in capitals") << "Budget.DOCX" << QStringList{} << "Budget";
        QTest::newRow("taken") << "Plan" << QStringList{QStringLiteral("Plan")} << "Plan (from Vaultline)";
        QTest::newRow("taken, with extension") << "Plan.docx" << QStringList{QStringLiteral("Plan")}
                                               << "Plan (from Vaultline)";
        QTest::newRow("other case is another title") << "plan" << QStringList{QStringLiteral("Plan")} << "plan";
        QTest::newRow("only a prefix") << "Plan" << QStringList{QStringLiteral("Plan B")} << "Plan";
    }
    void importedTitle()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, others);
        QFETCH(QString, title);
        QCOMPARE(DocumentSession::importedTitle(name, others), title);
    }

    // A Vaultline file saved from a document comes back beside it under a name of its own.
    void importedDocumentIsRetitled()
    {
        // v1 takes d2's title and is moved to the top of the service's order, so start opens it
        // first.
        svc->add(QStringLiteral("v1"), QStringLiteral("Doc two"), QStringLiteral("from the file"));
        svc->order.removeAll(QStringLiteral("v1"));
        svc->order.prepend(QStringLiteral("v1"));
        auto s = makeSession();
        s->start();
        QTRY_COMPARE(s->currentId(), QStringLiteral("v1"));
        s->openDoc(QStringLiteral("d1"));
        QTRY_COMPARE(s->currentId(), QStringLiteral("d1"));

        // Adopting v1 opens it again and stores it under the suffixed title, because d2 already
        // holds "Doc two". The content stays as it came.
        s->adoptImported(QStringLiteral("v1"));
        QTRY_COMPARE(s->currentId(), QStringLiteral("v1"));
        QTRY_COMPARE(screen.title, QStringLiteral("Doc two (from Vaultline)"));
        QCOMPARE(svc->docs.value(QStringLiteral("v1")).title, QStringLiteral("Doc two (from Vaultline)"));
        QCOMPARE(svc->docs.value(QStringLiteral("v1")).content,
                 FakeDocService::paragraphs({QStringLiteral("from the file")}));
    }

    void conflictedCopyTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("copy");
        const QString at = QStringLiteral(" (conflicted copy 14 Dec 2026, 02:12)");
        // The suffix always carries the given time. Any trailing suffixes from earlier copies are
        // replaced first, however many are stacked. Parentheses that are not such a suffix, or a
        // suffix followed by more text, stay part of the title.
        QTest::newRow("plain") << "Report" << QStringLiteral("Report") + at;
        QTest::newRow("copy of a copy") << "Report (conflicted copy 13 Dec 2026, 23:05)" << QStringLiteral("Report") + at;
        QTest::newRow("stacked suffixes of old copies")
            << "Report (conflicted copy 1 Dec 2026, 10:00) (conflicted copy 2 Dec 2026, 11:00)" << QStringLiteral("Report") + at;
        QTest::newRow("parentheses of the title stay") << "Report (draft)" << QStringLiteral("Report (draft)") + at;
        QTest::newRow("suffix inside the title stays")
            << "Report (conflicted copy 1 Dec 2026, 10:00) v2" << QStringLiteral("Report (conflicted copy 1 Dec 2026, 10:00) v2") + at;
    }
    void conflictedCopyTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, copy);
        const QDateTime when(QDate(2026, 12, 14), QTime(2, 12));
        QCOMPARE(DocumentSync::conflictedCopyTitle(title, when), copy);
        // A copy of the copy names one time.
        QCOMPARE(DocumentSync::conflictedCopyTitle(copy, when), copy);
    }

    // What an earlier run left in the journal is sent before the list loads.
    void startRecoversTheJournal()
    {
        const QJsonObject left = FakeDocService::paragraphs({QStringLiteral("second, edited offline")});
        {
            // The earlier journal uses the same service address, account and directory as the
            // session, and it is closed at the end of this scope before the session starts.
            EditJournal earlier(svc->baseUrl(), kEmail, journalDir->path());
            earlier.record(QStringLiteral("d2"), 1, QStringLiteral("Doc two"), left);
            // The entry must be on disk before the session looks for it.
            QVERIFY(earlier.waitForWrites(5000));
        }
        auto s = makeSession();
        QSignalSpy texts(s.get(), &DocumentSession::statusText);
        s->start();
        QTRY_COMPARE(s->currentId(), QStringLiteral("d1"));
        QCOMPARE(svc->docs.value(QStringLiteral("d2")).content, left);
        // A sent entry leaves the journal, so a later start does not send it again.
        QTRY_VERIFY(s->journal()->pending().isEmpty());
        bool told = false;
        for (const QList<QVariant> &t : texts)
            told = told || t.constFirst().toString() == DocumentSync::recoveredMessage({QStringLiteral("Doc two")});
        QVERIFY(told);
    }
};

QTEST_MAIN(TestDocumentSession)
#include "tst_documentsession.moc"
