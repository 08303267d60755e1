/*
 * Checks that unsaved edits kept by EditJournal survive from one run of the client to the next.
 * Most tests seed a journal by building an "earlier" EditJournal under a temporary root and
 * destroying it. They then start a MainWindow on the same root and check what the service stores,
 * what the status label and notice bar say, what the document list shows and whether the journal
 * folder empties. killedWhileTyping instead drives the QM_CRASH_CHILD program over its standard
 * input and output, kills it, and starts a window in this process on the journal folder the child
 * reported. The FakeDocService outlives both runs, so documents and recorded updates carry over.
 */
#include "DocumentSync.h"
#include "EditJournal.h"
#include "Session.h"
#include "NoticeBar.h"
#include "WorkflowTestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

using namespace WorkflowTestKit;

// Unsaved edits across runs of the client: the journal an earlier run left is
// sent when the window starts, and a client killed while typing loses nothing
// that the journal had taken (everything up to its last 900 ms pause).
class TestCrashRecovery : public QObject
{
    Q_OBJECT

private:
    // A function-local static, so every call returns the same string. It is both the service's
    // signed-in account and the owner of the journals that belong to it; recoveryAtStart compares
    // the row's owner against it.
    static const QString &email()
    {
        static const QString e = QStringLiteral("ada@example.com");
        return e;
    }
    static QJsonObject account(const QString &who)
    {
        // The account object the service reports: plan "Free" and the given email under "user".
        return QJsonObject{{QStringLiteral("plan"), QStringLiteral("Free")},
                           {QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), who}}}};
    }
    // The service the runs share: d1 and d2, with revisions.
    static std::unique_ptr<FakeDocService> service()
    {
        auto svc = std::make_unique<FakeDocService>();
        // The journal entries in these tests are recorded on revision 1, so revisions are switched
        // on for every service built here.
        svc->revisions = true;
        svc->me = account(email());
        svc->add(QStringLiteral("d1"), QStringLiteral("Doc one"), QStringLiteral("first"));
        svc->add(QStringLiteral("d2"), QStringLiteral("Doc two"), QStringLiteral("second"));
        return svc;
    }
    static QStringList entryFiles(const QString &folder, const QString &pattern = QStringLiteral("*.json"))
    {
        // Only file names matching pattern are returned. The default "*.json" matches journal
        // entries, and "*.bad" matches entries set aside. A folder that does not exist gives an
        // empty list, which the tests read as "no entries left".
        return QDir(folder).entryList({pattern}, QDir::Files);
    }
    static QStringList listTitles(const MainWindow &w)
    {
        // Row texts in list order, used to check that a recovered document or conflicted copy
        // appears in the window's list.
        QStringList titles;
        for (int i = 0; i < w.docList->count(); ++i)
            titles.append(w.docList->item(i)->text());
        return titles;
    }
    // The id of the service's document whose title starts with prefix.
    static QString docTitled(const FakeDocService &svc, const QString &prefix)
    {
        // Walks the service's documents in key order and returns the first whose title matches, or
        // an empty id if none does. Conflicted copies carry a suffix after "(conflicted copy "
        // that the tests don't predict, so they are matched on this prefix.
        for (auto it = svc.docs.cbegin(); it != svc.docs.cend(); ++it) {
            if (it.value().title.startsWith(prefix))
                return it.key();
        }
        return QString();
    }
    // A window on svc with its journal under root, once its first document is in.
    static std::unique_ptr<MainWindow> startWindow(FakeDocService &svc, const QString &root)
    {
        // Waits up to 20 s for a current id. It returns nullptr on timeout, so every caller can
        // QVERIFY the result.
        auto w = makeWindow(svc, root);
        if (!QTest::qWaitFor([&] { return !w->currentId().isEmpty(); }, 20000))
            return nullptr;
        return w;
    }

    // Reads the child's lines until one starts with prefix; empty if the child
    // ends or says nothing of the kind in time. The service runs meanwhile.
    static QString waitForLine(QProcess &child, const QByteArray &prefix, int ms = 30000)
    {
        // qWaitFor keeps the event loop turning, so the in-process service answers the child while
        // this waits. Lines without the prefix are read and thrown away. The predicate also ends
        // the wait once the child has stopped, so a dead child doesn't cost the full timeout. The
        // wait's own result is ignored because an empty found already tells the caller.
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                while (child.canReadLine()) {
                    const QByteArray line = child.readLine().trimmed();
                    if (line.startsWith(prefix)) {
                        found = QString::fromUtf8(line);
                        return true;
                    }
                }
                return child.state() == QProcess::NotRunning;
            },
            ms);
        return found;
    }

private Q_SLOTS:
    // Session::token is shared static state, so it is reset before each test function.
    void init() { Session::token = QStringLiteral("tok"); }

    void recoveryAtStart_data()
    {
        // Example: "d1|Doc one" is split on '|' into the id d1 and the title Doc one; the entry's
        // tree is recovered("d1").
        QTest::addColumn<QStringList>("entries"); // "id|title", each recorded on revision 1
        QTest::addColumn<QString>("owner");       // the account the entries belong to
        QTest::addColumn<bool>("changedElsewhere");
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<QString>("status");      // after the first document is in
        QTest::addColumn<QString>("holder");      // title (start) of the document that now holds the first entry
        // The text expected after a single recovery of d1, shared by the first two rows.
        const QString one = QStringLiteral("Recovered unsaved changes to \u201CDoc one\u201D");
        QTest::newRow("unchanged document: stored")
            << QStringList{QStringLiteral("d1|Doc one")} << email() << false << false << one << "Doc one";
        QTest::newRow("changed elsewhere: conflicted copy")
            << QStringList{QStringLiteral("d1|Doc one")} << email() << true << false << one
            << "Doc one (conflicted copy ";
        // The id "gone" is not on the service, so its entry has to be stored as a new document
        // titled "Old notes (recovered)".
        QTest::newRow("deleted: recovered document")
            << QStringList{QStringLiteral("gone|Old notes")} << email() << false << false
            << QStringLiteral("Recovered unsaved changes to \u201COld notes\u201D") << "Old notes (recovered)";
        QTest::newRow("two documents")
            << QStringList{QStringLiteral("d1|Doc one"), QStringLiteral("d2|Doc two")} << email() << false << false
            << QStringLiteral("Recovered unsaved changes to 2 documents") << "Doc one";
        // The entry belongs to another account, so nothing is sent and the status is the ordinary
        // saved text.
        QTest::newRow("another account: untouched")
            << QStringList{QStringLiteral("d1|Doc one")} << QStringLiteral("bob@example.com") << false << false
            << QStringLiteral("All changes saved") << QString();
        // No entries are recorded; a truncated JSON file is written instead, under the name d1's
        // entry would have.
        QTest::newRow("corrupt entry: kept aside")
            << QStringList() << email() << false << true << QStringLiteral("All changes saved") << QString();
    }
    void recoveryAtStart()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, owner);
        QFETCH(bool, changedElsewhere);
        QFETCH(bool, corrupt);
        QFETCH(QString, status);
        QFETCH(QString, holder);
        auto svc = service();
        QTemporaryDir root;
        // Each entry's tree holds one paragraph naming its id, so a stored document shows which
        // entry it came from.
        const auto recovered = [](const QString &id) {
            return FakeDocService::paragraphs({QStringLiteral("recovered ") + id});
        };
        QString folder;
        {
            // The earlier journal is scoped so it is destroyed before the window opens its own
            // journal on the same root. gen counts 1, 2, … per entry, and the last argument is
            // revision 1. waitForWrites makes sure the entries are on disk first.
            EditJournal earlier(svc->baseUrl(), owner, root.path());
            quint64 gen = 0;
            for (const QString &e : std::as_const(entries))
                earlier.record(e.section(QLatin1Char('|'), 0, 0), ++gen, e.section(QLatin1Char('|'), 1),
                               recovered(e.section(QLatin1Char('|'), 0, 0)), 1);
            QVERIFY(earlier.waitForWrites(10000));
            folder = earlier.folder();
        }
        if (corrupt) {
            // With no entries recorded, the folder may not exist yet, so it is created before the
            // bad file is written. bad is closed when it leaves the block, before the window
            // starts.
            QVERIFY(QDir().mkpath(folder));
            QFile bad(folder + QLatin1Char('/') + EditJournal::fileNameFor(QStringLiteral("d1")));
            QVERIFY(bad.open(QIODevice::WriteOnly));
            bad.write("{\"title\": \"Doc one\", \"tree\": ");
        }
        const QJsonObject elsewhere = FakeDocService::paragraphs({QStringLiteral("changed elsewhere")});
        // The service's d1 now differs from what the entry was recorded on. Recovery must then
        // keep d1 as stored elsewhere and put the entry into a conflicted copy.
        if (changedElsewhere)
            svc->storeElsewhere(QStringLiteral("d1"), QStringLiteral("Doc one"), elsewhere);
        const QList<FakeDocService::Doc> before = svc->docs.values();

        auto w = startWindow(*svc, root.path());
        QVERIFY(w);
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), status, 10000);
        // What was recovered also stays above the text for a while.
        QCOMPARE(w->noticeBar->isVisible(), status.startsWith(QLatin1String("Recovered")));
        if (w->noticeBar->isVisible())
            QCOMPARE(w->noticeBar->text(), status);
        // holder names the document that must now hold the first entry's tree: d1 itself, its
        // conflicted copy, or the new "(recovered)" document.
        if (!holder.isEmpty()) {
            const QString id = docTitled(*svc, holder);
            QVERIFY2(!id.isEmpty(), qPrintable(holder));
            QCOMPARE(svc->docs[id].content, recovered(entries.constFirst().section(QLatin1Char('|'), 0, 0)));
            QTRY_VERIFY_WITH_TIMEOUT(listTitles(*w).contains(svc->docs[id].title), 10000);
            if (changedElsewhere)
                QCOMPARE(svc->docs[QStringLiteral("d1")].content, elsewhere);
            // Every entry whose id is still on the service holds its own recovered tree. "gone" is
            // skipped, and so is d1 in the conflict row, whose content was checked above.
            for (const QString &e : std::as_const(entries)) {
                const QString id = e.section(QLatin1Char('|'), 0, 0);
                if (svc->docs.contains(id) && !changedElsewhere)
                    QCOMPARE(svc->docs[id].content, recovered(id));
            }
            // Once every entry has been sent, the window's journal folder holds no .json files.
            QTRY_COMPARE_WITH_TIMEOUT(entryFiles(w->journal()->folder()), QStringList(), 10000);
        } else {
            // When nothing is to be recovered, the service sees no update and no create.
            QCOMPARE(svc->puts.size(), 0);
            QCOMPARE(svc->creates, 0);
        }
        if (owner != email()) // the other account's entry waits for its own sign-in
            QCOMPARE(entryFiles(folder).size(), 1);
        if (corrupt) {
            // The unreadable entry no longer counts as an entry; it sits beside the others as one
            // .bad file.
            QCOMPARE(entryFiles(folder), QStringList());
            QCOMPARE(entryFiles(folder, QStringLiteral("*.bad")).size(), 1);
        }
    }

    // Started while the service could not name the account: the list comes
    // first, and the journal opens when the account answers. Its entry of the
    // document already open is still sent, and the editor then shows it.
    void journalOpenedLate()
    {
        // The earlier run leaves entries for d1 and for "gone", which the service does not have.
        auto svc = service();
        QTemporaryDir root;
        {
            EditJournal earlier(svc->baseUrl(), email(), root.path());
            earlier.record(QStringLiteral("d1"), 1, QStringLiteral("Doc one"),
                           FakeDocService::paragraphs({QStringLiteral("recovered d1")}), 1);
            earlier.record(QStringLiteral("gone"), 2, QStringLiteral("Old notes"),
                           FakeDocService::paragraphs({QStringLiteral("recovered gone")}), 1);
        }
        bool accountDown = true;
        // While accountDown is true, /api/me answers 503; every other request reaches the service
        // as usual.
        svc->fault = [&accountDown](const Request &r) -> std::optional<Response> {
            if (accountDown && r.method == "GET" && r.path == QLatin1String("/api/me"))
                return Response::json(503, "{}");
            return std::nullopt;
        };
        auto w = startWindow(*svc, root.path());
        QVERIFY(w);
        // The list still loads and d1 opens with the service's text while there is no journal.
        QCOMPARE(w->currentId(), QStringLiteral("d1"));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("first"));
        QVERIFY(!w->journal());
        // At least two requests to /api/me show that the window asks again after the 503.
        QTRY_VERIFY_WITH_TIMEOUT(svc->http.count("GET", QStringLiteral("/api/me")) >= 2, 10000); // asked again

        accountDown = false;
        QTRY_VERIFY_WITH_TIMEOUT(w->journal(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), QStringLiteral("Recovered unsaved changes to 2 documents"),
                                  10000);
        // d1 gets the entry's tree. The open editor then shows it without a switch of document and
        // stays editable.
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, FakeDocService::paragraphs({QStringLiteral("recovered d1")}));
        QTRY_COMPARE_WITH_TIMEOUT(w->editor->toPlainText(), QStringLiteral("recovered d1"), 10000);
        QCOMPARE(w->currentId(), QStringLiteral("d1"));
        QVERIFY(!w->editor->isReadOnly());
        QCOMPARE(w->statusLabel->text(), QStringLiteral("Recovered unsaved changes to 2 documents"));
        // The entry for "gone" becomes a new document in the list.
        QTRY_VERIFY_WITH_TIMEOUT(listTitles(*w).contains(QStringLiteral("Old notes (recovered)")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(entryFiles(w->journal()->folder()), QStringList(), 10000);
    }

    // The same, but the user types into d1 before the account answers: the
    // earlier run's entry of d1 is stored as a conflicted copy first, while
    // the entry on disk still holds it; then this run's edits go to d1.
    void journalOpenedLateWhileTyping()
    {
        auto svc = service();
        QTemporaryDir root;
        // The tree the earlier run left for d1, compared both with the conflicted copy and with
        // the entry file as it was when the copy was created.
        const QJsonObject earlierTree = FakeDocService::paragraphs({QStringLiteral("recovered d1")});
        QString folder;
        {
            EditJournal earlier(svc->baseUrl(), email(), root.path());
            earlier.record(QStringLiteral("d1"), 1, QStringLiteral("Doc one"), earlierTree, 1);
            folder = earlier.folder();
        }
        const QString entryPath = folder + QLatin1Char('/') + EditJournal::fileNameFor(QStringLiteral("d1"));
        bool accountDown = true;
        QByteArray entryAtCopy;
        // Besides failing /api/me, the first POST to /api/documents reads the d1 entry file as it
        // is at that moment. This shows the entry was still on disk when the copy was made.
        svc->fault = [&](const Request &r) -> std::optional<Response> {
            if (accountDown && r.method == "GET" && r.path == QLatin1String("/api/me"))
                return Response::json(503, "{}");
            if (r.method == "POST" && r.path == QLatin1String("/api/documents") && entryAtCopy.isEmpty()) {
                QFile f(entryPath);
                if (f.open(QIODevice::ReadOnly))
                    entryAtCopy = f.readAll();
            }
            return std::nullopt;
        };
        auto w = startWindow(*svc, root.path());
        QVERIFY(w);
        QCOMPARE(w->currentId(), QStringLiteral("d1"));
        QVERIFY(!w->journal());
        w->editor->moveCursor(QTextCursor::End);
        // These keystrokes are made while the journal is still closed and the earlier entry of d1
        // is pending.
        QTest::keyClicks(w->editor, QStringLiteral(" typed"));
        QTRY_VERIFY_WITH_TIMEOUT(svc->http.count("GET", QStringLiteral("/api/me")) >= 2, 10000);

        accountDown = false;
        QTRY_VERIFY_WITH_TIMEOUT(w->journal(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!docTitled(*svc, QStringLiteral("Doc one (conflicted copy ")).isEmpty(), 10000);
        const QString copy = docTitled(*svc, QStringLiteral("Doc one (conflicted copy "));
        // The copy holds the earlier run's text, and the entry on disk held the same tree when the
        // copy was created.
        QCOMPARE(svc->docs[copy].content, earlierTree);
        const QJsonObject atCopy = QJsonDocument::fromJson(entryAtCopy).object();
        QCOMPARE(atCopy.value(QStringLiteral("tree")).toObject(), earlierTree);

        // After the copy, this run's typing is saved to d1 itself, so d1 holds "first typed" and
        // the folder empties.
        QTRY_VERIFY_WITH_TIMEOUT(!w->hasPendingSaves(), 10000);
        QCOMPARE(w->currentId(), QStringLiteral("d1"));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("first typed"));
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, FakeDocService::paragraphs({QStringLiteral("first typed")}));
        QTRY_VERIFY_WITH_TIMEOUT(listTitles(*w).contains(svc->docs[copy].title), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(entryFiles(folder), QStringList(), 10000);
    }

    // The client is killed with SIGKILL while typing into d1, with every update
    // left unanswered; a new run then sends what the journal had taken.
    void killedWhileTyping_data()
    {
        // moment chooses how far the child gets before it is killed, and how the service answers
        // it meanwhile.
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("d1After");   // d1's text after the next run
        QTest::addColumn<QString>("copyText");  // text of the conflicted copy, when one is due
        QTest::addColumn<QString>("status");    // after the next run's first document is in
        const QString recovered = QStringLiteral("Recovered unsaved changes to \u201CDoc one\u201D");
        // "def" is typed and the child is frozen before the journal takes it, so nothing is
        // recorded and d1 keeps "first".
        QTest::newRow("before the first pause") << "before pause" << "first" << QString() << kAllSaved;
        // "abc" is journaled and its update to d1 never answered; the frozen "def" is lost.
        QTest::newRow("after one pause") << "after pause" << "firstabc" << QString() << recovered;
        // The service stored "firstabc" but never answered. The next run must not make a copy of
        // what the service already holds.
        QTest::newRow("during an in-flight update the service stored")
            << "in flight" << "firstabc" << QString() << recovered;
        // d1 changes on the service first. The POST for the conflicted copy is never answered, so
        // the next run must create the copy with "firstabc".
        QTest::newRow("during a conflict") << "conflict" << "changed elsewhere" << "firstabc" << recovered;
    }
    void killedWhileTyping()
    {
        QFETCH(QString, moment);
        QFETCH(QString, d1After);
        QFETCH(QString, copyText);
        QFETCH(QString, status);
        // QM_CRASH_CHILD is the path of the child program built alongside this test.
        QVERIFY(QFile::exists(QStringLiteral(QM_CRASH_CHILD)));
        auto svc = service();
        const QString d1Path = QStringLiteral("/api/documents/d1");
        const QString createPath = QStringLiteral("/api/documents");
        if (moment == QLatin1String("in flight")) {
            // With this delay the service stores the update at once, but its answer never comes
            // while the child lives.
            svc->putDelayMs = 600000; // stored at once, answered never
        } else if (moment == QLatin1String("conflict")) {
            svc->fault = [createPath](const Request &r) -> std::optional<Response> {
                if (r.method == "POST" && r.path == createPath)
                    return Response::of(Response::NeverAnswer);
                return std::nullopt;
            };
        } else {
            svc->fault = [d1Path](const Request &r) -> std::optional<Response> {
                if (r.method == "PUT" && r.path == d1Path)
                    return Response::of(Response::NeverAnswer);
                return std::nullopt;
            };
        }

        // HOME and the XDG folders point into a temporary directory, so the child's journal lands
        // there and nowhere else. QUILLMARK_API points it at this process's service, and the
        // offscreen platform needs no display.
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QUILLMARK_API"), svc->baseUrl());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess child;
        child.setProcessEnvironment(env);
        // The child's stderr goes to this test's stderr, while its stdout stays readable for
        // waitForLine.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(QM_CRASH_CHILD), {QStringLiteral("tok")});
        QVERIFY(child.waitForStarted(30000));
        // The child reads one command per line, so each command ends with a newline.
        auto command = [&child](const QByteArray &line) { child.write(line + '\n'); };

        const QString journalLine = waitForLine(child, "journal ");
        QVERIFY2(!journalLine.isEmpty(), "the child opened no journal");
        const QString folder = journalLine.section(QLatin1Char(' '), 1);
        // The journal folder lies directly under data/Quillmark Documents/journal in the temporary
        // home, matching the application name the child sets.
        QCOMPARE(QFileInfo(folder).absolutePath(), home.filePath(QStringLiteral("data/Quillmark Documents/journal")));
        QCOMPARE(waitForLine(child, "opened "), QStringLiteral("opened d1"));

        const QJsonObject elsewhere = FakeDocService::paragraphs({QStringLiteral("changed elsewhere")});
        if (moment == QLatin1String("conflict"))
            svc->storeElsewhere(QStringLiteral("d1"), QStringLiteral("Doc one"), elsewhere);
        // After "type abc", the "recorded" command returns only once the journal has written d1.
        // The test then waits for the request the row expects: the copy's POST, the stored update,
        // or the unanswered PUT to d1.
        if (moment != QLatin1String("before pause")) {
            command("type abc");
            QVERIFY(!waitForLine(child, "typed").isEmpty());
            command("recorded");
            QVERIFY(!waitForLine(child, "recorded").isEmpty());
            if (moment == QLatin1String("conflict"))
                QTRY_VERIFY_WITH_TIMEOUT(svc->http.count("POST", createPath) == 1, 20000);
            else if (moment == QLatin1String("in flight"))
                QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 20000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(svc->http.count("PUT", d1Path) == 1, 20000);
        }
        // "def" is typed and the child then never returns to its event loop, so the journal cannot
        // take it before the kill.
        command("freeze def");
        QVERIFY(!waitForLine(child, "frozen").isEmpty());
        // QProcess::kill sends SIGKILL, so the process ends as a crash.
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Only the rows that typed and recorded "abc" leave an entry behind.
        QCOMPARE(entryFiles(folder).size(), moment == QLatin1String("before pause") ? 0 : 1);

        // The next run, against a service that answers.
        svc->fault = nullptr;
        svc->putDelayMs = 0;
        svc->http.dropAll();
        // putsBefore lets the "before pause" row show that the second run sends no update at all.
        const int putsBefore = svc->puts.size();
        // Passing the folder's parent as root makes the window open the very folder the child
        // used, as the next line checks.
        auto w = startWindow(*svc, QFileInfo(folder).absolutePath());
        QVERIFY(w);
        QCOMPARE(w->journal()->folder(), folder);
        QTRY_VERIFY_WITH_TIMEOUT(!w->hasPendingSaves(), 20000);
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, FakeDocService::paragraphs({d1After}));
        if (!copyText.isEmpty()) {
            const QString copy = docTitled(*svc, QStringLiteral("Doc one (conflicted copy "));
            QVERIFY(!copy.isEmpty());
            QCOMPARE(svc->docs[copy].content, FakeDocService::paragraphs({copyText}));
            QTRY_VERIFY_WITH_TIMEOUT(listTitles(*w).contains(svc->docs[copy].title), 10000);
        }
        // No copy of an edit the service already holds.
        QCOMPARE(svc->docs.size(), copyText.isEmpty() ? 2 : 3);
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), status, 10000);
        if (moment == QLatin1String("before pause"))
            QCOMPARE(svc->puts.size(), putsBefore);
        QTRY_COMPARE_WITH_TIMEOUT(entryFiles(folder), QStringList(), 10000);
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestCrashRecovery)
#include "tst_crash_recovery.moc"
