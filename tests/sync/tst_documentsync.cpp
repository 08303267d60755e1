// The save queue on its own, against the shared fake service: no window, no
// widget (the program runs on a QCoreApplication, where creating one aborts).

#include "ApiClient.h"
#include "DocumentSync.h"
#include "FakeDocService.h"
#include "Session.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using Request = FakeHttpServer::Request;
using Response = FakeHttpServer::Response;
using Status = DocumentSync::Status;
// Registers Response as a metatype so it can serve as a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(FakeHttpServer::Response)

namespace {

using Fault = std::function<std::optional<Response>(const Request &)>;

// Answers the first `times` requests matching method and path with r.
Fault failFirst(const QByteArray &method, const QString &path, const Response &r, int times = 1)
{
    // The counter is shared, so every copy of the returned function draws from one count; with
    // times 0 it never fires, which flush_data uses for status 200.
    auto left = std::make_shared<int>(times);
    // Matches the path exactly, query included; other requests, and all requests once the count is
    // used up, get std::nullopt.
    return [=](const Request &req) -> std::optional<Response> {
        if (req.method == method && req.path == path && *left > 0) {
            --*left;
            return r;
        }
        return std::nullopt;
    };
}

Response withHeader(Response r, const QByteArray &name, const QByteArray &value)
{
    // Appends rather than replaces, and works on a copy, so the caller's Response is left as it
    // was.
    r.headers.append({name, value});
    return r;
}

// Flattens a document tree to text: each block's runs joined, blocks separated by one newline. For
// blocks with runs "first"+"x" and "second" this gives "firstx\nsecond".
QString textOf(const QJsonObject &tree)
{
    QString text;
    for (const QJsonValue &block : tree.value(QStringLiteral("content")).toArray()) {
        // The newline goes only between blocks, so a single block yields no line break.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        for (const QJsonValue &run : block.toObject().value(QStringLiteral("content")).toArray())
            text += run.toObject().value(QStringLiteral("text")).toString();
    }
    return text;
}

QString textOf(const Qmdoc::Content &tree)
{
    return textOf(tree.toObject());
}

// The tree as the window's cache hands it out: the compact JSON of its
// nodes, in chunks of one or more nodes, some empty.
Qmdoc::Content asCached(const QJsonObject &tree)
{
    // For two paragraphs p1 and p2 the list becomes an empty chunk followed by "p1,p2"; with no
    // paragraphs it is just the empty chunk.
    QList<QByteArray> chunks{QByteArray()};
    for (const QJsonValue node : tree.value(QStringLiteral("content")).toArray()) {
        const QByteArray json = QJsonDocument(node.toObject()).toJson(QJsonDocument::Compact);
        if (chunks.size() % 2 == 0)
            chunks.last() += ',' + json;
        else
            chunks.append(json);
        if (chunks.size() % 3 == 0)
            chunks.append(QByteArray());
    }
    return Qmdoc::Content::fromNodes(chunks);
}

// Stands in for the window: an "editor" holding a title and lines of text,
// the status the queue reports, and the queue itself on its own client.
struct Host
{
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<DocumentSync> sync;
    // The editor's state: a title and one string per paragraph, rebuilt by the installer whenever
    // the queue installs a document.
    QString title;
    QStringList lines;
    // Every reported status in order, repeats included, so tests can count for instance Retrying.
    QList<Status> statuses;
    // Only a Refused status sets this, so after SignedOut it keeps its earlier value.
    QString refusal;
    // One pair per conflictCopied signal, with copyTitles holding the matching copy titles at the
    // same index.
    QList<QPair<QString, QString>> copies; // (from, to)
    QStringList copyTitles;
    bool cached = false; // snapshots carry the tree as the window's cache does

    explicit Host(const FakeDocService &svc)
    {
        // The service address is placed in QUILLMARK_API before the client is created, as
        // showWindow does for the window.
        qputenv("QUILLMARK_API", svc.baseUrl().toUtf8());
        api = std::make_unique<ApiClient>();
        sync = std::make_unique<DocumentSync>(api.get());
        // Short back-off keeps retries quick; refusal() relies on the 40 ms base.
        sync->setRetryDelays(40, 200);
        // Each time the queue asks, the snapshot is built from the current lines; with cached set,
        // the same tree goes through asCached, so both shapes can be compared.
        sync->setSnapshotSource([this] {
            const QJsonObject tree = FakeDocService::paragraphs(lines);
            return DocSnapshot{title, cached ? asCached(tree) : Qmdoc::Content(tree)};
        });
        // Installing a document replaces the editor's title and lines; the text is split on
        // newlines as textOf joined it.
        sync->setInstaller([this](const QString &, const DocSnapshot &doc, bool) {
            title = doc.title;
            lines = textOf(doc.tree).split(QLatin1Char('\n'));
        });
        // As the window does: the title takes the copy's name unless retitled meanwhile.
        QObject::connect(sync.get(), &DocumentSync::conflictCopied, sync.get(),
                         [this](const QString &from, const QString &to, const QString &copyTitle) {
                             copies.append({from, to});
                             copyTitles.append(copyTitle);
                             // Takes the copy's title only when the copy is the open document and
                             // its title is the shown title plus the conflicted-copy suffix. "Doc
                             // one" becomes the copy's name, but a title changed meanwhile stays.
                             if (sync->openId() == to && copyTitle.startsWith(shown().title + QStringLiteral(" (conflicted copy ")))
                                 title = copyTitle;
                         });
        QObject::connect(sync.get(), &DocumentSync::statusChanged, sync.get(),
                         [this](Status s, const QString &detail) {
                             statuses.append(s);
                             if (s == Status::Refused)
                                 refusal = detail;
                         });
    }
    ~Host()
    {
        // The queue was given the client's raw pointer, so it is reset before the client.
        sync.reset();
        api.reset();
    }

    bool openAndWait(const QString &id)
    {
        sync->open(id);
        // If id is already open the wait succeeds at once; rereading the open document has to be
        // waited for through the opened signal instead.
        return QTest::qWaitFor([&] { return sync->openId() == id; }, 5000);
    }
    void type(const QString &text)
    {
        // An empty editor gets one empty paragraph so typed text has somewhere to go.
        if (lines.isEmpty())
            lines.append(QString());
        lines.last() += text;
        sync->edited();
    }
    void retitle(const QString &t)
    {
        title = t;
        sync->edited();
    }
    // What the editor shows, with an empty title replaced by DocumentSync::untitled(), the name
    // the queue stores for it.
    DocSnapshot shown() const { return {title.isEmpty() ? DocumentSync::untitled() : title, FakeDocService::paragraphs(lines)}; }
    // Reads as Saved before any status arrives, so a freshly opened Host starts out saved.
    Status last() const { return statuses.isEmpty() ? Status::Saved : statuses.constLast(); }
};

// A journal in a folder of the test's own; declare it before the Host that
// uses it, so the queue goes first.
struct Journal
{
    // Declared first, so the folder exists when journal is opened and is removed only after
    // journal is gone.
    QTemporaryDir dir;
    std::unique_ptr<EditJournal> journal = open();

    // The same account's journal as a later run sees it.
    std::unique_ptr<EditJournal> open() const
    {
        // Fixed service and account, so each call opens the same journal folder, as a later run
        // would.
        return std::make_unique<EditJournal>(QStringLiteral("http://service.test"), QStringLiteral("ann@example.test"),
                                             dir.path());
    }
    QStringList entryFiles() const
    {
        // Each pending entry is one .json file; an empty list means nothing is left to recover.
        return QDir(journal->folder()).entryList({QStringLiteral("*.json")}, QDir::Files);
    }
};

struct EntryOnDisk
{
    // False when the entry file cannot be opened; the other fields then stay empty, with base 0.
    bool exists = false;
    QString title;
    QJsonObject tree;
    qint64 base = 0;
};

EntryOnDisk readEntry(const EditJournal &journal, const QString &id)
{
    EntryOnDisk e;
    QFile f(journal.entryPath(id));
    if (!f.open(QIODevice::ReadOnly))
        return e;
    // An unparseable file still counts as existing, with empty title and tree.
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    e.exists = true;
    e.title = o.value(QStringLiteral("title")).toString();
    e.tree = o.value(QStringLiteral("tree")).toObject();
    // A missing baseRevision reads as 0, meaning the entry names no revision.
    e.base = o.value(QStringLiteral("baseRevision")).toInteger();
    return e;
}

// As each update reaches the service, the journal must already hold exactly
// what it carries, with the revision it names as its base.
struct PutWatch
{
    int seen = 0;
    QStringList mismatches;

    PutWatch(FakeDocService &svc, const EditJournal *journal, QObject *context)
    {
        // Reads the entry at the moment each PUT is reported, and compares it with what that PUT
        // carries.
        QObject::connect(&svc.http, &FakeHttpServer::requestReceived, context, [this, journal](const Request &r) {
            if (r.method != "PUT")
                return;
            ++seen;
            const QString id = FakeDocService::docId(r.path);
            const EntryOnDisk e = readEntry(*journal, id);
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            // An entry with base 0 expects no If-Match at all; header() gives an empty value both
            // when the header is absent and when it is empty.
            const QByteArray base = e.base > 0 ? FakeDocService::tag(e.base) : QByteArray();
            // Any difference in presence, title, tree or If-Match is kept as a readable line for
            // the failure message.
            if (!e.exists || e.title != body.value(QStringLiteral("title")).toString()
                || e.tree != body.value(QStringLiteral("content")).toObject() || r.header("If-Match") != base)
                mismatches.append(QStringLiteral("%1: entry %2 \"%3\" %4 base %5, update \"%6\" %7 If-Match %8")
                                      .arg(id, e.exists ? QStringLiteral("present") : QStringLiteral("missing"),
                                           e.title, textOf(e.tree), QString::number(e.base),
                                           body.value(QStringLiteral("title")).toString(),
                                           textOf(body.value(QStringLiteral("content")).toObject()),
                                           QString::fromLatin1(r.header("If-Match"))));
        });
    }
};

std::unique_ptr<FakeDocService> threeDocuments()
{
    // Three documents, each with a one-paragraph text, so edits like "x" read as "firstx".
    auto svc = std::make_unique<FakeDocService>();
    svc->add(QStringLiteral("d1"), QStringLiteral("Doc one"), QStringLiteral("first"));
    svc->add(QStringLiteral("d2"), QStringLiteral("Doc two"), QStringLiteral("second"));
    svc->add(QStringLiteral("d3"), QStringLiteral("Doc three"), QStringLiteral("third"));
    return svc;
}

} // namespace

class TestDocumentSync : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeDocService> svc;

private Q_SLOTS:
    void initTestCase()
    {
        // The queue must work without a GUI application; no widget may be created here.
        QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
    }
    void init()
    {
        Session::token = QStringLiteral("tok");
        // A fresh service per test keeps counters such as puts and creates at zero, and the
        // recover tests rely on this when they look for the new document n1.
        svc = threeDocuments();
    }
    void cleanup() { svc.reset(); }

    // One update, 900 ms after the last of a burst of edits, with the whole title and tree.
    void timeline_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("storedTitle");
        QTest::addColumn<QString>("storedText");
        // Typing "a", "b", "c" after "first" gives "firstabc"; " v" then "2" turns "Doc one" into
        // "Doc one v2"; an empty title is stored as "Untitled document".
        QTest::newRow("typing burst") << "text" << "Doc one" << "firstabc";
        QTest::newRow("title only") << "title" << "Doc one v2" << "first";
        QTest::newRow("cleared title") << "clear" << "Untitled document" << "first";
    }
    void timeline()
    {
        QFETCH(QString, edit);
        QFETCH(QString, storedTitle);
        QFETCH(QString, storedText);
        Host h(*svc);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        QCOMPARE(h.last(), Status::Saved);
        QCOMPARE(h.title, QStringLiteral("Doc one"));

        // atEdit holds the status right after each edit; atPut holds the status at the moment the
        // update reaches the service.
        QList<Status> atEdit;
        Status atPut = Status::Saved;
        QElapsedTimer sinceLastEdit;
        QObject::connect(&svc->http, &FakeHttpServer::requestReceived, h.sync.get(), [&](const Request &r) {
            if (r.method == "PUT")
                atPut = h.last();
        });
        auto step = [&](const QString &s) {
            if (edit == QLatin1String("text"))
                h.type(s);
            else if (edit == QLatin1String("title"))
                h.retitle(h.title + s);
            else
                h.retitle(QString());
            atEdit.append(h.last());
            sinceLastEdit.start();
        };
        // The parts are spaced 300 ms apart, so the text burst spans 600 ms and the single update
        // must come 900 ms after the last part.
        const QStringList parts = edit == QLatin1String("text")    ? QStringList{"a", "b", "c"}
                                  : edit == QLatin1String("title") ? QStringList{" v", "2"}
                                                                   : QStringList{QString()};
        for (int i = 0; i < parts.size(); ++i)
            QTimer::singleShot(300 * i, h.sync.get(), [&, s = parts[i]] { step(s); });

        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 5000);
        // The 880 ms bound leaves 20 ms of timer slack below the 900 ms pause.
        QVERIFY2(sinceLastEdit.elapsed() >= 880, qPrintable(QString::number(sinceLastEdit.elapsed())));
        QTRY_COMPARE(h.last(), Status::Saved);
        QVERIFY(!h.sync->isDirty());
        // Each edit reports Editing at once, one status per part.
        QCOMPARE(atEdit, QList<Status>(parts.size(), Status::Editing));
        QCOMPARE(atPut, Status::Saving);
        QCOMPARE(svc->puts.constFirst().id, QStringLiteral("d1"));
        QCOMPARE(svc->puts.constFirst().title, storedTitle);
        QCOMPARE(textOf(svc->puts.constFirst().content), storedText);
        // Counted again after everything settled, so a late second update would also fail the
        // test.
        QCOMPARE(svc->puts.size(), 1);
    }

    // Edits made while an update is in flight are sent after it, never beside it.
    void editsDuringSave_data()
    {
        QTest::addColumn<int>("putDelay");
        QTest::newRow("edit, then the update completes first") << 400;
        QTest::newRow("autosave fires while the update is in flight") << 1500;
    }
    void editsDuringSave()
    {
        QFETCH(int, putDelay);
        // Holding each update's answer this long keeps the first update in flight while more is
        // typed.
        svc->putDelayMs = putDelay;
        Host h(*svc);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        bool dirtyAtSecondPut = false;
        QObject::connect(&svc->http, &FakeHttpServer::requestReceived, h.sync.get(), [&](const Request &r) {
            if (r.method != "PUT")
                return;
            // The first update to arrive finds puts empty, so "b" is typed while it is in flight;
            // at the second update the test records whether edits still counted as unsaved.
            if (svc->puts.isEmpty())
                h.type(QStringLiteral("b"));
            else
                dirtyAtSecondPut = h.sync->isDirty();
        });
        h.type(QStringLiteral("a"));

        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 2, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(h.last(), Status::Saved, 5000);
        QVERIFY(dirtyAtSecondPut);
        // With a 400 ms delay the second update must arrive at least 380 ms after the first, that
        // is, only once the first was answered.
        QVERIFY2(svc->puts[1].atMs - svc->puts[0].atMs >= putDelay - 20, "two updates were in flight at once");
        // Both keystrokes reach the service: "first" + "a" + "b".
        QCOMPARE(textOf(svc->docs[QStringLiteral("d1")].content), QStringLiteral("firstab"));
        QVERIFY(!h.sync->hasPending());
        // No autosave is left waiting once both updates are stored.
        QVERIFY(!h.sync->autosaveTimer()->isActive());
        QCOMPARE(svc->puts.size(), 2);
    }

    // Transient failures keep the edits and retry until the service takes them.
    void failureThenRecovery_data()
    {
        QTest::addColumn<Response>("fault");
        QTest::addColumn<int>("minGapMs");
        QTest::newRow("server error") << Response::json(500, "{}") << 0;
        // Retry-After is 1 s, so the first retry must come at least 950 ms later although the
        // back-off starts at 250 ms; other rows only need the retry.
        QTest::newRow("busy with Retry-After") << withHeader(Response::json(503, "{}"), "Retry-After", "1") << 950;
        QTest::newRow("too many requests") << Response::json(429, "{}") << 0;
        QTest::newRow("connection dropped") << Response::of(Response::DropBeforeReply) << 0;
        QTest::newRow("reply cut short") << Response::of(Response::DropMidReply) << 0;
        QTest::newRow("no answer") << Response::of(Response::NeverAnswer) << 0;
    }
    void failureThenRecovery()
    {
        QFETCH(Response, fault);
        QFETCH(int, minGapMs);
        // The first two updates fail and the third goes through, so three updates arrive in all.
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), fault, 2);
        Host h(*svc);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        // A 300 ms transfer limit turns a hung answer into a failure quickly.
        h.api->setTransferTimeout(300);
        h.sync->setRetryDelays(250, 400);

        QList<qint64> putArrivals;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&svc->http, &FakeHttpServer::requestReceived, h.sync.get(), [&](const Request &r) {
            if (r.method == "PUT")
                putArrivals.append(clock.elapsed());
        });
        h.type(QStringLiteral("x"));
        h.sync->save();

        QTRY_COMPARE_WITH_TIMEOUT(h.last(), Status::Retrying, 5000);
        QVERIFY(h.sync->isDirty());
        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 10000);
        QTRY_COMPARE(h.last(), Status::Saved);
        QVERIFY(!h.sync->isDirty());
        QCOMPARE(putArrivals.size(), 3);
        QVERIFY2(putArrivals[1] - putArrivals[0] >= minGapMs,
                 qPrintable(QString::number(putArrivals[1] - putArrivals[0])));
        QCOMPARE(textOf(svc->docs[QStringLiteral("d1")].content), QStringLiteral("firstx"));
    }

    // A refusal is reported with the service's words and not retried.
    void refusal_data()
    {
        QTest::addColumn<Response>("fault");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("detail") << Response::json(413, R"({"detail":"Document too large"})") << Status::Refused
                                << "Document too large";
        // With no body to quote, the reported detail is the status code as text, "422".
        QTest::newRow("no detail") << Response::json(422, "") << Status::Refused << "422";
        // A 401 reports SignedOut, which never sets refusal, so the detail stays empty.
        QTest::newRow("signed out") << Response::json(401, "{}") << Status::SignedOut << "";
    }
    void refusal()
    {
        QFETCH(Response, fault);
        QFETCH(Status, status);
        QFETCH(QString, detail);
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), fault);
        Host h(*svc);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        h.type(QStringLiteral("x"));
        h.sync->save();
        QTRY_COMPARE_WITH_TIMEOUT(h.last(), status, 5000);
        QCOMPARE(h.refusal, detail);
        // Refused edits stay pending; they are only sent again on request.
        QVERIFY(h.sync->hasPending(QStringLiteral("d1")));
        QSignalSpy requests(&svc->http, &FakeHttpServer::requestReceived);
        QVERIFY(!requests.wait(600)); // back-off is 40 ms here: a retry would have come
        // The fault is used up, so this explicit resend is stored.
        h.sync->sendAllPending();
        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 5000);
        QTRY_VERIFY(!h.sync->hasPending());
        QCOMPARE(h.last(), Status::Saved);
    }

    // Waiting for one document's edits: other documents' saves neither hold
    // it up nor fail it; waiting for everything fails with any of them.
    void flush_data()
    {
        QTest::addColumn<int>("d1Status"); // the stashed document's save
        QTest::addColumn<int>("d2Status"); // the open document's save
        QTest::addColumn<bool>("ownOk");
        QTest::addColumn<bool>("allOk");
        QTest::newRow("both stored") << 200 << 200 << true << true;
        QTest::newRow("the other document refused") << 413 << 200 << true << false;
        QTest::newRow("this document refused") << 200 << 413 << false << false;
        QTest::newRow("this document fails for now") << 200 << 500 << false << false;
    }
    void flush()
    {
        QFETCH(int, d1Status);
        QFETCH(int, d2Status);
        QFETCH(bool, ownOk);
        QFETCH(bool, allOk);
        svc->putDelayMs = 300;
        // A 200 row passes times 0, so no fault is made for that document.
        Fault f1 = failFirst("PUT", QStringLiteral("/api/documents/d1"), Response::json(d1Status, "{}"),
                             d1Status == 200 ? 0 : 1);
        Fault f2 = failFirst("PUT", QStringLiteral("/api/documents/d2"), Response::json(d2Status, "{}"),
                             d2Status == 200 ? 0 : 1);
        // d1's fault is asked first; d2's answers only when d1's gives nothing.
        svc->fault = [f1, f2](const Request &r) -> std::optional<Response> {
            if (auto a = f1(r))
                return a;
            return f2(r);
        };
        Host h(*svc);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        h.type(QStringLiteral("x"));
        QVERIFY(h.openAndWait(QStringLiteral("d2"))); // d1's edits leave with it
        h.type(QStringLiteral("y"));

        auto own = std::make_shared<QList<bool>>();
        auto all = std::make_shared<QList<bool>>();
        // One waiter for d2 only and one for everything; both are registered before any answer can
        // arrive.
        h.sync->flush(QStringLiteral("d2"), [own](bool ok) { own->append(ok); });
        h.sync->flush([all](bool ok) { all->append(ok); });
        // Neither waiter is answered synchronously while something is pending.
        QCOMPARE(own->size(), 0);
        QVERIFY(!h.sync->autosaveTimer()->isActive()); // sent at once, not after the pause
        QTRY_COMPARE_WITH_TIMEOUT(own->size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(all->size(), 1, 5000);
        QCOMPARE(own->constFirst(), ownOk);
        QCOMPARE(all->constFirst(), allOk);
        // d2 stays pending exactly when its own update failed, whether refused or failed for now.
        QCOMPARE(h.sync->hasPending(QStringLiteral("d2")), !ownOk);

        auto clean = std::make_shared<QList<bool>>();
        h.sync->flush(QStringLiteral("d3"), [clean](bool ok) { clean->append(ok); });
        QCOMPARE(*clean, QList<bool>{true}); // nothing pending: answered at once
    }

    // Coming back to a document whose edits are not stored yet shows those edits.
    void reopenShowsUnstoredEdits()
    {
        // Only the first update hangs; the 400 ms transfer limit ends it, and a retry is then
        // stored.
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), Response::of(Response::NeverAnswer));
        Host h(*svc);
        h.api->setTransferTimeout(400);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        h.type(QStringLiteral("x"));
        QVERIFY(h.openAndWait(QStringLiteral("d2")));
        // Back on d1 while its update is unresolved, the editor must show "firstx", not the
        // service's "first".
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        QCOMPARE(h.lines, QStringList{QStringLiteral("firstx")});
        QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 10000);
        QCOMPARE(textOf(svc->docs[QStringLiteral("d1")].content), QStringLiteral("firstx"));
    }

    // Typing while the open document is read again: the read never replaces those edits.
    void rereadKeepsEditsTypedMeanwhile()
    {
        Host h(*svc);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        // The reread answers with "theirs" after 300 ms, while the test types.
        Response slow = Response::json(200, R"({"id":"d1","title":"Doc one","content":{"type":"doc","content":[)"
                                            R"({"type":"paragraph","content":[{"type":"text","text":"theirs"}]}]}})");
        slow.delayMs = 300;
        svc->fault = failFirst("GET", QStringLiteral("/api/documents/d1"), slow);
        QSignalSpy opened(h.sync.get(), &DocumentSync::opened);
        // Opened directly: openAndWait would return at once for the document already open.
        h.sync->open(QStringLiteral("d1"));
        h.type(QStringLiteral("x"));
        QVERIFY(opened.wait(5000));
        // The edit typed during the read survives the read's answer.
        QCOMPARE(h.lines, QStringList{QStringLiteral("firstx")});
        QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 10000);
        QCOMPARE(textOf(svc->docs[QStringLiteral("d1")].content), QStringLiteral("firstx"));
    }

    // Every update names the revision its edits rest on, when the service tells one.
    void revisionsSent_data()
    {
        QTest::addColumn<bool>("revisions");
        QTest::addColumn<bool>("inBody");
        QTest::addColumn<QByteArrayList>("ifMatch");
        // Without revisions no If-Match is sent at all. With a revision member in the body, or
        // only an ETag, the two updates name "r1" and then "r2".
        QTest::newRow("no revisions: no condition") << false << false << QByteArrayList{"", ""};
        QTest::newRow("revision member") << true << true << QByteArrayList{"\"r1\"", "\"r2\""};
        QTest::newRow("ETag only") << true << false << QByteArrayList{"\"r1\"", "\"r2\""};
    }
    void revisionsSent()
    {
        QFETCH(bool, revisions);
        QFETCH(bool, inBody);
        QFETCH(QByteArrayList, ifMatch);
        svc->revisions = revisions;
        svc->revisionInBody = inBody;
        Host h(*svc);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        for (int i = 0; i < ifMatch.size(); ++i) {
            h.type(QStringLiteral("x"));
            h.sync->save();
            QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), i + 1, 5000);
            QTRY_VERIFY(!h.sync->hasPending());
        }
        const QList<Request> puts = svc->http.requests("PUT", QStringLiteral("/api/documents/d1"));
        QCOMPARE(puts.size(), ifMatch.size());
        for (int i = 0; i < puts.size(); ++i) {
            QCOMPARE(puts[i].hasHeader("If-Match"), revisions);
            QCOMPARE(puts[i].header("If-Match"), ifMatch[i]);
        }
        // Open gives revision 1 and each stored update one more, so 3 after two updates; 0 when
        // the service has no revisions.
        QCOMPARE(h.sync->revision(QStringLiteral("d1")), revisions ? 3 : 0);
        QCOMPARE(svc->conflicts, 0);
    }

    // Changed elsewhere since it was loaded: the user's version becomes a new
    // document and the original keeps the other device's; nothing is lost.
    void conflictKeepsBothVersions_data()
    {
        QTest::addColumn<bool>("leaveFirst");   // the document left the editor before its save
        QTest::addColumn<int>("createFailures"); // creating the copy fails this often first
        QTest::addColumn<bool>("typeDuringCreate"); // the user types while the copy is being made
        QTest::newRow("open document") << false << 0 << false;
        QTest::newRow("document left the editor") << true << 0 << false;
        QTest::newRow("copy fails twice, then is made") << false << 2 << false;
        QTest::newRow("typing while the copy is made") << false << 0 << true;
    }
    void conflictKeepsBothVersions()
    {
        QFETCH(bool, leaveFirst);
        QFETCH(int, createFailures);
        QFETCH(bool, typeDuringCreate);
        svc->revisions = true;
        Host *typist = nullptr;
        // The first createFailures attempts to create the copy are answered 503 and must be
        // retried.
        const auto failCreates = failFirst("POST", QStringLiteral("/api/documents"), Response::json(503, "{}"),
                                           createFailures);
        // On the first create request, types " during" and saves, once only, to show that edits
        // made while the copy is being made follow into the copy.
        svc->fault = [&typist, failCreates](const Request &r) -> std::optional<Response> {
            if (typist && r.method == "POST" && r.path == QLatin1String("/api/documents")) {
                typist->type(QStringLiteral(" during"));
                typist->sync->save();
                typist = nullptr;
            }
            return failCreates(r);
        };
        Host h(*svc);
        if (typeDuringCreate) {
            typist = &h;
            // The only updates stored are the copy's: answered late, so the
            // conflict is still the latest state when the copy is first seen,
            // however loaded the machine.
            svc->putDelayMs = 1000;
        }
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        const QJsonObject theirs = FakeDocService::paragraphs({QStringLiteral("theirs")});
        // The service moves d1 to a newer revision, so the next update based on the loaded
        // revision conflicts.
        svc->storeElsewhere(QStringLiteral("d1"), QStringLiteral("Doc one"), theirs);

        h.type(QStringLiteral(" mine"));
        // The user's view when the update leaves, kept to compare with the copy's stored content.
        DocSnapshot mine = h.shown();
        if (leaveFirst)
            QVERIFY(h.openAndWait(QStringLiteral("d2")));
        else
            h.sync->save();
        QTRY_COMPARE_WITH_TIMEOUT(h.copies.size(), 1, 10000);
        const QString copyId = h.copies.constFirst().second;
        QCOMPARE(h.copies.constFirst().first, QStringLiteral("d1"));
        QCOMPARE(h.last(), Status::Conflict);
        // Saved is never reported while the conflict stands.
        QVERIFY(!h.statuses.mid(h.statuses.lastIndexOf(Status::Editing)).contains(Status::Saved));
        // Each failed create is reported as Retrying once.
        QCOMPARE(h.statuses.count(Status::Retrying), createFailures);
        if (typeDuringCreate) {
            // What was typed meanwhile follows into the copy, under the copy's title.
            h.sync->save();
            QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 5000);
            mine = h.shown();
            // No update ever stores the copy under the original's title.
            for (const auto &put : std::as_const(svc->puts))
                if (put.id == h.copies.constFirst().second)
                    QCOMPARE(put.title, h.copyTitles.constFirst());
            QVERIFY(textOf(mine.tree).contains(QStringLiteral(" during")));
        }

        // One copy despite retries and late edits: no create is repeated once one succeeded.
        QCOMPARE(svc->creates, 1);
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, theirs);
        QCOMPARE(svc->docs[copyId].content, mine.tree.toObject());
        const QString copyTitle = svc->docs[copyId].title;
        QCOMPARE(h.copyTitles, QStringList{copyTitle});
        // The copy's title is the original title, then "(conflicted copy", the day, a three-letter
        // month, a four-digit year and hh:mm.
        QVERIFY2(QRegularExpression(QStringLiteral("^Doc one \\(conflicted copy \\d{1,2} [A-Z][a-z]{2} \\d{4}, \\d\\d:\\d\\d\\)$"))
                     .match(copyTitle)
                     .hasMatch(),
                 qPrintable(copyTitle));
        // The editor follows to the copy, unless the user had already left d1 for d2.
        QCOMPARE(h.sync->openId(), leaveFirst ? QStringLiteral("d2") : copyId);
        QVERIFY(!h.sync->hasPending());

        if (!leaveFirst) {
            // The editor stays on the user's text, now the copy's: later edits go there.
            QCOMPARE(h.title, copyTitle);
            h.type(QStringLiteral(" more"));
            h.sync->save();
            QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 5000);
            QCOMPARE(svc->docs[copyId].content, h.shown().tree.toObject());
            QCOMPARE(svc->docs[copyId].title, copyTitle);
            QCOMPARE(h.last(), Status::Saved);
        }
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, theirs);
        QCOMPARE(svc->creates, 1);
    }

    // A retry after a lost answer finds its own update stored: no conflict.
    void lostAnswerIsNoConflict()
    {
        svc->revisions = true;
        auto dropped = std::make_shared<bool>(false);
        // The first update is stored by the fake before its answer is cut short. The client sees a
        // failure although the service holds it; the later requests pass.
        svc->fault = [this, dropped](const Request &r) -> std::optional<Response> {
            if (r.method != "PUT" || *dropped)
                return std::nullopt;
            *dropped = true;
            svc->storeBody(FakeDocService::docId(r.path), r.body);
            return Response::of(Response::DropMidReply);
        };
        Host h(*svc);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        h.type(QStringLiteral("x"));
        h.sync->save();
        // The retry must be recognized as already stored: no copy is made.
        QTRY_VERIFY_WITH_TIMEOUT(*dropped && !h.sync->hasPending(), 5000);
        QCOMPARE(svc->creates, 0);
        QVERIFY(h.copies.isEmpty());
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, h.shown().tree.toObject());
        // A further edit goes to d1 as usual, again without a conflict.
        h.type(QStringLiteral("y"));
        h.sync->save();
        QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 5000);
        QCOMPARE(svc->docs[QStringLiteral("d1")].content, h.shown().tree.toObject());
        QCOMPARE(svc->creates, 0);
    }

    // Asking whether the open document changed elsewhere, and reloading it if so.
    void checkForChanges_data()
    {
        QTest::addColumn<bool>("revisions");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("unsaved");
        QTest::addColumn<int>("asks");
        QTest::addColumn<bool>("reloaded");
        // The check asks with If-None-Match and reloads only when the service has a newer
        // revision. Unsaved edits, or a service without revisions, mean no request at all.
        QTest::newRow("changed: reloaded") << true << true << false << 1 << true;
        QTest::newRow("unchanged: 304") << true << false << false << 1 << false;
        QTest::newRow("unsaved edits: not asked") << true << true << true << 0 << false;
        QTest::newRow("no revisions: not asked") << false << true << false << 0 << false;
    }
    void checkForChanges()
    {
        QFETCH(bool, revisions);
        QFETCH(bool, changed);
        QFETCH(bool, unsaved);
        QFETCH(int, asks);
        QFETCH(bool, reloaded);
        svc->revisions = revisions;
        Host h(*svc);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        if (changed)
            svc->storeElsewhere(QStringLiteral("d1"), QStringLiteral("Doc one"), FakeDocService::paragraphs({"theirs"}));
        if (unsaved)
            h.type(QStringLiteral("x"));
        const QList<Status> before = h.statuses;
        // Clearing the record makes the counts below cover only the check's own requests.
        svc->http.clearRequests();

        h.sync->checkForChanges();
        if (asks)
            QTRY_COMPARE_WITH_TIMEOUT(svc->http.count("GET", QStringLiteral("/api/documents/d1")), asks, 5000);
        QSignalSpy requests(&svc->http, &FakeHttpServer::requestReceived);
        // For rows that reload nothing, the spy below then waits 300 ms to show that no further
        // request follows.
        QTRY_COMPARE_WITH_TIMEOUT(h.lines == QStringList{QStringLiteral("theirs")}, reloaded, 5000);
        if (!reloaded)
            QVERIFY(!requests.wait(300));
        QCOMPARE(svc->http.count("GET", QStringLiteral("/api/documents/d1")), asks);
        if (asks)
            QCOMPARE(svc->http.requests("GET", QStringLiteral("/api/documents/d1")).constFirst().header("If-None-Match"),
                     QByteArray("\"r1\""));
        // Only a reload reports Updated; otherwise the last status stays what it was before the
        // check.
        QCOMPARE(h.last(), reloaded ? Status::Updated : before.constLast());
        QCOMPARE(h.sync->isDirty(), unsaved);
        if (reloaded)
            QCOMPARE(h.sync->revision(QStringLiteral("d1")), 2);
    }

    // Every update leaves only once its title, tree and base are on disk; the
    // entry goes when the service stores it and stays through any failure.
    void journalFollowsSaves_data()
    {
        QTest::addColumn<Response>("fault"); // for the first update; status 0: none
        QTest::addColumn<bool>("leave");     // the document leaves the editor instead of a save
        // Status 0 with a normal mode marks a row without a fault, so fails is false.
        QTest::newRow("stored") << Response::json(0, "") << false;
        QTest::newRow("stored after leaving the editor") << Response::json(0, "") << true;
        QTest::newRow("server error") << Response::json(500, "{}") << false;
        QTest::newRow("connection dropped") << Response::of(Response::DropMidReply) << false;
        QTest::newRow("connection dropped after leaving") << Response::of(Response::DropMidReply) << true;
        QTest::newRow("no answer") << Response::of(Response::NeverAnswer) << false;
        QTest::newRow("refused") << Response::json(413, R"({"detail":"Document too large"})") << false;
    }
    void journalFollowsSaves()
    {
        QFETCH(Response, fault);
        QFETCH(bool, leave);
        const bool fails = fault.status != 0 || fault.mode != Response::Normal;
        svc->revisions = true;
        if (fails)
            svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), fault);
        Journal jr;
        Host h(*svc);
        h.sync->setJournal(jr.journal.get());
        QCOMPARE(h.sync->journal(), jr.journal.get());
        // Retries are a minute away, so the entry is read in the state the first answer left it.
        h.sync->setRetryDelays(60000, 60000); // the entry is looked at before any retry
        h.api->setTransferTimeout(300);
        PutWatch watch(*svc, jr.journal.get(), h.sync.get());
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        // Opening a document leaves no entry; only edits are journaled.
        QVERIFY(!readEntry(*jr.journal, QStringLiteral("d1")).exists); // opening records nothing

        h.type(QStringLiteral("x"));
        if (leave)
            QVERIFY(h.openAndWait(QStringLiteral("d2")));
        else
            h.sync->save();
        QTRY_VERIFY_WITH_TIMEOUT(watch.seen >= 1, 5000);
        // Waits for the first answer's outcome: a retry scheduled, a refusal, or nothing pending.
        QTRY_VERIFY_WITH_TIMEOUT(h.statuses.contains(Status::Retrying) || h.statuses.contains(Status::Refused)
                                     || !h.sync->hasPending(),
                                 5000);
        // Journal writes are waited for before its files are read.
        QVERIFY(jr.journal->waitForWrites(5000));
        const EntryOnDisk after = readEntry(*jr.journal, QStringLiteral("d1"));
        QCOMPARE(after.exists, fails);
        QCOMPARE(h.sync->hasPending(QStringLiteral("d1")), fails);
        if (fails) {
            QCOMPARE(textOf(after.tree), QStringLiteral("firstx"));
            // The entry names revision 1, the one loaded at open.
            QCOMPARE(after.base, 1);
            h.sync->sendAllPending();
            QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 5000);
            QVERIFY(jr.journal->waitForWrites(5000));
            QVERIFY(!readEntry(*jr.journal, QStringLiteral("d1")).exists);
        }
        QCOMPARE(textOf(svc->docs[QStringLiteral("d1")].content), QStringLiteral("firstx"));
        QVERIFY2(watch.mismatches.isEmpty(), qPrintable(watch.mismatches.join(QLatin1Char('\n'))));
        QCOMPARE(jr.entryFiles(), QStringList());
    }

    // The editor's cached content goes out byte for byte as a tree of the
    // same text would: the update, its journal entry, and the conflicted copy.
    void cachedContentSendsTheSameBytes()
    {
        svc->revisions = true;
        Journal jr;
        // Each update or create as it arrived, with the entry on disk then.
        auto sent = std::make_shared<QList<QPair<Request, QByteArray>>>();
        Host h(*svc);
        // Snapshots now carry the chunked form; the bytes sent must still match those of the plain
        // tree.
        h.cached = true;
        h.sync->setJournal(jr.journal.get());
        // Records each update or create as it arrives, together with d1's entry file as it was at
        // that moment.
        QObject::connect(&svc->http, &FakeHttpServer::requestReceived, h.sync.get(),
                         [sent, path = jr.journal->entryPath(QStringLiteral("d1"))](const Request &r) {
                             if (r.method != "PUT" && r.method != "POST")
                                 return;
                             QFile entry(path);
                             sent->append({r, entry.open(QIODevice::ReadOnly) ? entry.readAll() : QByteArray()});
                         });
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        // Curly and straight quotes, a backslash and an accented letter make the JSON escaping
        // part of the comparison.
        h.type(QStringLiteral(" \u201cmine\u201d \"x\"\\"));
        h.lines.append(QStringLiteral("second"));
        h.lines.append(QStringLiteral("third \u00e9"));
        const QJsonObject first = h.shown().tree.toObject();
        h.sync->save();
        QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 5000);

        // A change made elsewhere makes the next update conflict and produce a copy.
        svc->storeElsewhere(QStringLiteral("d1"), QStringLiteral("Doc one"),
                            FakeDocService::paragraphs({QStringLiteral("theirs")}));
        h.type(QStringLiteral(" more"));
        const DocSnapshot mine = h.shown();
        const QJsonObject second = mine.tree.toObject();
        h.sync->save();
        QTRY_COMPARE_WITH_TIMEOUT(h.copies.size(), 1, 10000);

        QCOMPARE(sent->size(), 3); // the update, the one refused for the conflict, the copy
        const QJsonObject trees[] = {first, second};
        for (int i = 0; i < 2; ++i) {
            // The expected body is built from the uncached tree; equal bytes mean the cached form
            // adds nothing and drops nothing. The title never changed, so mine.title serves both
            // updates.
            const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("title"), mine.title},
                                                              {QStringLiteral("content"), trees[i]}})
                                        .toJson(QJsonDocument::Compact);
            QCOMPARE(sent->at(i).first.body, body);
            // The entry as the journal has always written it.
            const QByteArray onDisk = sent->at(i).second;
            const QJsonObject entry = QJsonDocument::fromJson(onDisk).object();
            // time and generation are taken from the entry itself, since they cannot be predicted;
            // baseRevision is 1, then 2.
            const QJsonObject expected{{QStringLiteral("docId"), QStringLiteral("d1")},
                                       {QStringLiteral("title"), mine.title},
                                       {QStringLiteral("tree"), trees[i]},
                                       {QStringLiteral("time"), entry.value(QStringLiteral("time"))},
                                       {QStringLiteral("generation"), entry.value(QStringLiteral("generation"))},
                                       {QStringLiteral("baseRevision"), i + 1}};
            QCOMPARE(onDisk, QJsonDocument(expected).toJson(QJsonDocument::Compact));
        }
        QCOMPARE(sent->at(2).first.path, QStringLiteral("/api/documents"));
        // The create's body is compared with QJsonDocument's default indented output, not the
        // compact form the updates use.
        QCOMPARE(sent->at(2).first.body,
                 QJsonDocument(QJsonObject{{QStringLiteral("app"), QStringLiteral("documents")},
                                           {QStringLiteral("title"), h.copyTitles.constFirst()},
                                           {QStringLiteral("content"), second}})
                     .toJson());
        QCOMPARE(svc->docs[h.copies.constFirst().second].content, second);
    }

    // While the journal has not written an edit, the edit counts as pending,
    // flush waits for it, and nothing is sent.
    void updateWaitsForTheJournal()
    {
        Journal jr;
        Host h(*svc);
        h.sync->setJournal(jr.journal.get());
        PutWatch watch(*svc, jr.journal.get(), h.sync.get());
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        // Held writes keep the entry off the disk, and the update may not leave before it.
        jr.journal->holdWrites(true);
        h.type(QStringLiteral("x"));
        auto flushed = std::make_shared<QList<bool>>();
        h.sync->flush([flushed](bool ok) { flushed->append(ok); });
        // flush sends without waiting for the pause, even while the journal holds the write.
        QVERIFY(!h.sync->autosaveTimer()->isActive());

        QSignalSpy requests(&svc->http, &FakeHttpServer::requestReceived);
        // Nothing may reach the service while the entry is unwritten.
        QVERIFY(!requests.wait(500));
        QVERIFY(h.sync->hasPending());
        QVERIFY(h.sync->hasPending(QStringLiteral("d1")));
        QVERIFY(flushed->isEmpty());

        jr.journal->holdWrites(false);
        // Once writes resume, the entry is written, the update is stored and the waiter is told
        // true.
        QTRY_COMPARE_WITH_TIMEOUT(*flushed, QList<bool>{true}, 5000);
        QCOMPARE(svc->puts.size(), 1);
        QVERIFY(watch.mismatches.isEmpty());
        QVERIFY(jr.journal->waitForWrites(5000));
        QCOMPARE(jr.entryFiles(), QStringList());
    }

    // A journal that cannot write warns but never stops saving.
    void unwritableJournalStillSaves()
    {
        QTemporaryDir dir;
        // A regular file stands where the journal's folder would have to be created, so the
        // journal cannot write.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        EditJournal journal(QStringLiteral("http://service.test"), QStringLiteral("ann@example.test"),
                            blocker.fileName() + QStringLiteral("/journal"));
        // The warning must start with "Edit journal: "; any other message still fails the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Edit journal: ")));
        Host h(*svc);
        h.sync->setJournal(&journal);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        h.type(QStringLiteral("x"));
        h.sync->save();
        QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 5000);
        QCOMPARE(textOf(svc->docs[QStringLiteral("d1")].content), QStringLiteral("firstx"));
    }

    // The answer to an older edit does not remove the entry of a newer one
    // taken while it was in flight, and that newer entry names the revision
    // its update will carry.
    void olderAnswerKeepsNewerEntry()
    {
        svc->revisions = true;
        svc->putDelayMs = 500;
        Journal jr;
        Host h(*svc);
        h.sync->setJournal(jr.journal.get());
        PutWatch watch(*svc, jr.journal.get(), h.sync.get());
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        // When the update carrying "firstx" arrives, the user types "y" and switches to d2, so the
        // queue takes the newer snapshot while the older one is in flight.
        QObject::connect(&svc->http, &FakeHttpServer::requestReceived, h.sync.get(), [&h](const Request &r) {
            if (r.method == "PUT" && h.lines.constLast() == QLatin1String("firstx")) {
                h.type(QStringLiteral("y"));
                h.sync->open(QStringLiteral("d2")); // takes the newer snapshot
            }
        });
        QList<EntryOnDisk> atStored;
        // Reads d1's entry at each stored signal, after pending writes finish.
        QObject::connect(h.sync.get(), &DocumentSync::stored, h.sync.get(), [&](const QString &id) {
            if (id == QLatin1String("d1") && jr.journal->waitForWrites(5000))
                atStored.append(readEntry(*jr.journal, id));
        });
        h.type(QStringLiteral("x"));
        h.sync->save();

        QTRY_COMPARE_WITH_TIMEOUT(atStored.size(), 2, 10000);
        QVERIFY(atStored[0].exists);
        // After the first answer the entry still holds the newer "firstxy".
        QCOMPARE(textOf(atStored[0].tree), QStringLiteral("firstxy"));
        // After the second answer nothing is left.
        QVERIFY(!atStored[1].exists);
        QCOMPARE(svc->puts.size(), 2);
        // The second update rests on r2, the revision the first answer gave.
        QCOMPARE(svc->puts[1].ifMatch, QByteArray("\"r2\""));
        QVERIFY2(watch.mismatches.isEmpty(), qPrintable(watch.mismatches.join(QLatin1Char('\n'))));
        QCOMPARE(svc->conflicts, 0);
    }

    // An update that hangs does not keep later edits out of the journal:
    // each pause, and a flush, records what the editor shows.
    void editsBehindAHungUpdateAreJournaled()
    {
        // The first update hangs with no transfer limit set, so it stays unresolved until
        // dropAll().
        svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), Response::of(Response::NeverAnswer));
        Journal jr;
        Host h(*svc);
        h.sync->setJournal(jr.journal.get());
        PutWatch watch(*svc, jr.journal.get(), h.sync.get());
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        h.type(QStringLiteral("x"));
        h.sync->save();
        QTRY_COMPARE_WITH_TIMEOUT(watch.seen, 1, 5000);

        h.type(QStringLiteral("y")); // saved by the pause
        QTRY_COMPARE_WITH_TIMEOUT(textOf(readEntry(*jr.journal, QStringLiteral("d1")).tree), QStringLiteral("firstxy"),
                                  5000);
        h.type(QStringLiteral("z"));
        auto flushed = std::make_shared<QList<bool>>();
        h.sync->flush([flushed](bool ok) { flushed->append(ok); });
        QVERIFY(jr.journal->waitForWrites(5000));
        QCOMPARE(textOf(readEntry(*jr.journal, QStringLiteral("d1")).tree), QStringLiteral("firstxyz"));
        // Still one update: later edits are written to the journal but not sent behind the hung
        // one.
        QCOMPARE(watch.seen, 1);
        QVERIFY2(watch.mismatches.isEmpty(), qPrintable(watch.mismatches.join(QLatin1Char('\n'))));
        QVERIFY(flushed->isEmpty());

        // The hung update ends (the network layer may send it once more, now
        // behind a newer entry); the newest edits follow it.
        svc->http.dropAll();
        QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 10000);
        // The flush waiter is answered once the newest edits are stored.
        QCOMPARE(flushed->size(), 1);
        QCOMPARE(textOf(svc->docs[QStringLiteral("d1")].content), QStringLiteral("firstxyz"));
        QVERIFY(jr.journal->waitForWrites(5000));
        QCOMPARE(jr.entryFiles(), QStringList());
    }

    // A journal deleted without being cleared first does not hold saves back.
    void deletedJournalReleasesWaitingUpdates()
    {
        Host h(*svc);
        // Held by pointer so it can be destroyed in the middle of the test.
        auto journal = std::make_unique<Journal>();
        h.sync->setJournal(journal->journal.get());
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        journal->journal->holdWrites(true);
        h.type(QStringLiteral("x"));
        h.sync->save();
        QVERIFY(h.sync->hasPending());
        journal.reset(); // writes what it holds, then goes
        // The queue forgets a destroyed journal and sends what waited for it.
        QCOMPARE(h.sync->journal(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 5000);
        QCOMPARE(textOf(svc->docs[QStringLiteral("d1")].content), QStringLiteral("firstx"));
    }

    // Two queues (two windows) on one journal: each one's edits reach the disk
    // before they leave, whatever the other recorded before.
    void queuesSharingAJournal()
    {
        Journal jr;
        Host a(*svc);
        Host b(*svc);
        a.sync->setJournal(jr.journal.get());
        b.sync->setJournal(jr.journal.get());
        // The watch lives as long as b's queue and checks all four updates, from both queues.
        PutWatch watch(*svc, jr.journal.get(), b.sync.get());
        QVERIFY(a.openAndWait(QStringLiteral("d1")));
        QVERIFY(b.openAndWait(QStringLiteral("d1")));
        // Queue a stores three versions in turn; b still rests on "first".
        for (const QString &s : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            a.type(s);
            a.sync->save();
            QTRY_VERIFY_WITH_TIMEOUT(!a.sync->hasPending(), 5000);
        }
        b.type(QStringLiteral("x"));
        b.sync->save();
        QTRY_VERIFY_WITH_TIMEOUT(!b.sync->hasPending(), 5000);
        // Without revisions b's later update simply replaces a's, so d1 holds "firstx".
        QCOMPARE(textOf(svc->docs[QStringLiteral("d1")].content), QStringLiteral("firstx"));
        QCOMPARE(watch.seen, 4);
        QVERIFY2(watch.mismatches.isEmpty(), qPrintable(watch.mismatches.join(QLatin1Char('\n'))));
        QVERIFY(jr.journal->waitForWrites(5000));
        QCOMPARE(jr.entryFiles(), QStringList());
    }

    // The journal opens late (the account was not known at start) and holds
    // an entry an earlier run left for the document being edited now: that
    // entry goes to a conflicted copy first, and only then may this run's
    // record replace it; nothing of either run is lost.
    void lateJournalSendsEarlierEntryFirst()
    {
        svc->revisions = true;
        const QJsonObject mine = FakeDocService::paragraphs({QStringLiteral("mine")});
        Journal jr;
        {
            std::unique_ptr<EditJournal> earlier = jr.open();
            // An earlier run's entry for d1 titled "Mine", based on revision 1.
            earlier->record(QStringLiteral("d1"), 7, QStringLiteral("Mine"), mine, 1);
        }
        Host h(*svc);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        // This run edits d1 before any journal is attached.
        h.type(QStringLiteral("x"));

        // What the entry on disk holds when the copy reaches the service.
        std::optional<EntryOnDisk> atCopy;
        // Reads the entry when the first create reaches the service, to see what the journal held
        // then.
        svc->fault = [&](const FakeHttpServer::Request &r) -> std::optional<Response> {
            if (r.method == "POST" && !atCopy)
                atCopy = readEntry(*jr.journal, QStringLiteral("d1"));
            return std::nullopt;
        };
        const QList<EditJournal::Entry> entries = jr.journal->pending();
        QCOMPARE(entries.size(), 1);
        // The journal is attached only now, after this run's edit.
        h.sync->setJournal(jr.journal.get());
        auto reports = std::make_shared<QList<QStringList>>();
        h.sync->recover(entries, [reports](const QStringList &titles) { reports->append(titles); });

        QTRY_COMPARE_WITH_TIMEOUT(reports->size(), 1, 10000);
        QCOMPARE(reports->constFirst(), QStringList{QStringLiteral("Mine")});
        QVERIFY(atCopy && atCopy->exists);
        // When the copy is made the entry still holds the earlier run's tree, not this run's edit.
        QCOMPARE(atCopy->tree, mine);
        QCOMPARE(svc->creates, 1);
        // The copy is the first document the fresh service creates, n1, titled after the entry.
        QVERIFY2(svc->docs[QStringLiteral("n1")].title.startsWith(QStringLiteral("Mine (conflicted copy ")),
                 qPrintable(svc->docs[QStringLiteral("n1")].title));
        QCOMPARE(svc->docs[QStringLiteral("n1")].content, mine);

        // This run's edits reach their document, and the entry goes with them.
        QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 10000);
        QCOMPARE(textOf(svc->docs[QStringLiteral("d1")].content), QStringLiteral("firstx"));
        QCOMPARE(h.sync->openId(), QStringLiteral("d1"));
        QVERIFY(jr.journal->waitForWrites(5000));
        QCOMPARE(jr.entryFiles(), QStringList());
    }

    // The edits an earlier run left reach the service; the entry goes once
    // the service holds them, and stays while it cannot take them.
    void recover_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("base");
        QTest::addColumn<QString>("meanwhile"); // what happened on the service since
        QTest::addColumn<QByteArray>("ifMatch");
        QTest::addColumn<QString>("created");   // title of a new document, "" for none
        QTest::addColumn<bool>("held");          // reported as recovered
        QTest::addColumn<bool>("kept");          // the entry stays after the first answer

        const QString copy = QStringLiteral("Mine (conflicted copy ");
        // Unchanged: the entry's base is still current, so it is stored with If-Match "r1" and no
        // copy.
        QTest::newRow("unchanged") << "d1" << qint64(1) << "" << QByteArray("\"r1\"") << "" << true << false;
        // Base 0: no revision known, so no If-Match is sent.
        QTest::newRow("no revision known") << "d1" << qint64(0) << "" << QByteArray() << "" << true << false;
        // Changed elsewhere: the conflict gives a copy titled "Mine (conflicted copy …)", and d1
        // keeps "theirs".
        QTest::newRow("changed elsewhere") << "d1" << qint64(1) << "changed" << QByteArray("\"r1\"") << copy << true
                                           << false;
        // The service already holds the entry's title and tree at a newer revision, so no copy is
        // made.
        QTest::newRow("stored before the crash, answer lost")
            << "d1" << qint64(1) << "ours" << QByteArray("\"r1\"") << "" << true << false;
        // An unknown document: the update with "r3" fails, and a new document "Mine (recovered)"
        // takes the edits.
        QTest::newRow("deleted") << "gone" << qint64(3) << "" << QByteArray("\"r3\"") << "Mine (recovered)" << true
                                 << false;
        // Two 503 answers: the single report lists nothing and the entry stays until a retry
        // succeeds.
        QTest::newRow("service down") << "d1" << qint64(1) << "down" << QByteArray("\"r1\"") << "" << false << true;
        // A 422: reported Refused, not retried, and the entry stays.
        QTest::newRow("refused") << "d1" << qint64(1) << "refuses" << QByteArray("\"r1\"") << "" << false << true;
    }
    void recover()
    {
        QFETCH(QString, id);
        QFETCH(qint64, base);
        QFETCH(QString, meanwhile);
        QFETCH(QByteArray, ifMatch);
        QFETCH(QString, created);
        QFETCH(bool, held);
        QFETCH(bool, kept);
        svc->revisions = true;
        const QJsonObject mine = FakeDocService::paragraphs({QStringLiteral("mine")});
        const QJsonObject theirs = FakeDocService::paragraphs({QStringLiteral("theirs")});
        if (meanwhile == QLatin1String("changed"))
            svc->storeElsewhere(id, QStringLiteral("Doc one"), theirs);
        else if (meanwhile == QLatin1String("ours"))
            svc->storeElsewhere(id, QStringLiteral("Mine"), mine);
        else if (meanwhile == QLatin1String("down"))
            svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), Response::json(503, "{}"), 2);
        else if (meanwhile == QLatin1String("refuses"))
            svc->fault = failFirst("PUT", QStringLiteral("/api/documents/d1"), Response::json(422, "{}"));

        Journal jr;
        {
            std::unique_ptr<EditJournal> earlier = jr.open();
            earlier->record(id, 7, QStringLiteral("Mine"), mine, base);
        }
        const QList<EditJournal::Entry> entries = jr.journal->pending();
        QCOMPARE(entries.size(), 1);

        Host h(*svc);
        h.sync->setJournal(jr.journal.get());
        PutWatch watch(*svc, jr.journal.get(), h.sync.get());
        QSignalSpy stored(h.sync.get(), &DocumentSync::stored);
        QSignalSpy recovered(h.sync.get(), &DocumentSync::recoveredDocument);
        auto reports = std::make_shared<QList<QStringList>>();
        h.sync->recover(entries, [reports](const QStringList &titles) { reports->append(titles); });
        // The entries count as pending as soon as recovery starts.
        QVERIFY(h.sync->hasPending(id));

        QTRY_COMPARE_WITH_TIMEOUT(reports->size(), 1, 10000);
        QCOMPARE(reports->constFirst(), held ? QStringList{QStringLiteral("Mine")} : QStringList());
        QVERIFY(jr.journal->waitForWrites(5000));
        QCOMPARE(readEntry(*jr.journal, id).exists, kept);
        QCOMPARE(h.sync->hasPending(id), kept);
        const QList<Request> puts = svc->http.requests("PUT", QStringLiteral("/api/documents/") + id);
        QVERIFY(!puts.isEmpty());
        // The first update names the entry's base revision.
        QCOMPARE(puts.constFirst().header("If-Match"), ifMatch);
        QVERIFY2(watch.mismatches.isEmpty(), qPrintable(watch.mismatches.join(QLatin1Char('\n'))));

        if (meanwhile == QLatin1String("down")) {
            QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 10000); // retried with the usual back-off
            QVERIFY(jr.journal->waitForWrites(5000));
            QVERIFY(!readEntry(*jr.journal, id).exists);
            QCOMPARE(reports->size(), 1);
        } else if (meanwhile == QLatin1String("refuses")) {
            QCOMPARE(h.last(), Status::Refused);
            QSignalSpy requests(&svc->http, &FakeHttpServer::requestReceived);
            QVERIFY(!requests.wait(500));
            QVERIFY(readEntry(*jr.journal, id).exists);
            return;
        }

        // Where the edits are now.
        QString holder = id;
        if (!created.isEmpty()) {
            QCOMPARE(svc->creates, 1);
            holder = QStringLiteral("n1");
            QVERIFY2(svc->docs[holder].title.startsWith(created), qPrintable(svc->docs[holder].title));
            QVERIFY(svc->docs.contains(QStringLiteral("n1")));
        } else {
            QCOMPARE(svc->creates, 0);
        }
        QCOMPARE(svc->docs[holder].content, mine);
        if (meanwhile == QLatin1String("changed"))
            QCOMPARE(svc->docs[id].content, theirs);
        // recoveredDocument is emitted only for the deleted document, with its old id, the new id
        // and the new title.
        QCOMPARE(recovered.size(), id == QLatin1String("gone") ? 1 : 0);
        if (!recovered.isEmpty())
            QCOMPARE(recovered.constFirst(), (QVariantList{id, holder, created}));
        // stored is emitted for whichever document now holds the edits.
        QVERIFY(stored.contains(QVariantList{holder}));
        QCOMPARE(jr.entryFiles(), QStringList());
        QVERIFY(!h.sync->hasPending());
    }

    // Several entries: one report, once each has its answer, in their order.
    void recoverSeveral()
    {
        svc->revisions = true;
        // d2 changed elsewhere gives a copy, "gone" gives a recovered document, and d1 is stored
        // directly; hence two creates.
        svc->storeElsewhere(QStringLiteral("d2"), QStringLiteral("Doc two"), FakeDocService::paragraphs({"theirs"}));
        Journal jr;
        {
            std::unique_ptr<EditJournal> earlier = jr.open();
            earlier->record(QStringLiteral("d1"), 1, QStringLiteral("One"), FakeDocService::paragraphs({"a"}), 1);
            earlier->record(QStringLiteral("d2"), 2, QStringLiteral("Two"), FakeDocService::paragraphs({"b"}), 1);
            earlier->record(QStringLiteral("gone"), 3, QStringLiteral("Three"), FakeDocService::paragraphs({"c"}), 1);
        }
        const QList<EditJournal::Entry> entries = jr.journal->pending();
        // The report must list the titles in the order the journal returned the entries.
        QStringList order;
        for (const EditJournal::Entry &e : entries)
            order.append(e.title);
        QCOMPARE(order.size(), 3);

        Host h(*svc);
        h.sync->setJournal(jr.journal.get());
        auto reports = std::make_shared<QList<QStringList>>();
        h.sync->recover(entries, [reports](const QStringList &titles) { reports->append(titles); });
        QTRY_COMPARE_WITH_TIMEOUT(reports->size(), 1, 10000);
        QCOMPARE(reports->constFirst(), order);
        QCOMPARE(DocumentSync::recoveredMessage(reports->constFirst()),
                 QStringLiteral("Recovered unsaved changes to 3 documents"));
        QVERIFY(!h.sync->hasPending());
        QCOMPARE(svc->creates, 2); // a conflicted copy and a recovered document
        QVERIFY(jr.journal->waitForWrites(5000));
        QCOMPARE(jr.entryFiles(), QStringList());

        auto none = std::make_shared<QList<QStringList>>();
        h.sync->recover({}, [none](const QStringList &titles) { none->append(titles); });
        // Recovering nothing answers at once with an empty list.
        QCOMPARE(*none, QList<QStringList>{QStringList()});
    }

    void recoveredMessage_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("message");
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("one") << QStringList{"Plans"} << QString::fromUtf8("Recovered unsaved changes to \u201cPlans\u201d");
        // "%1" in a title must appear as it stands, not be treated as a placeholder.
        QTest::newRow("one with a placeholder in its title")
            << QStringList{"50%1 off"} << QString::fromUtf8("Recovered unsaved changes to \u201c50%1 off\u201d");
        // Repeated titles still count: three titles make "3 documents".
        QTest::newRow("three") << QStringList{"A", "B", "A"} << "Recovered unsaved changes to 3 documents";
    }
    void recoveredMessage()
    {
        QFETCH(QStringList, titles);
        QFETCH(QString, message);
        QCOMPARE(DocumentSync::recoveredMessage(titles), message);
    }

    // "Discard changes": nothing pending, no entry left, waiters fail, and
    // answers still due change nothing, also once there are new edits.
    void discardAll()
    {
        // Answers take 600 ms, so both updates are still in flight when the changes are discarded.
        svc->putDelayMs = 600;
        Journal jr;
        Host h(*svc);
        h.sync->setJournal(jr.journal.get());
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        h.type(QStringLiteral("x"));
        QVERIFY(h.openAndWait(QStringLiteral("d2")));
        h.type(QStringLiteral("y"));
        auto flushed = std::make_shared<QList<bool>>();
        h.sync->flush([flushed](bool ok) { flushed->append(ok); });
        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 2, 5000);
        QVERIFY(jr.journal->waitForWrites(5000));
        // One entry each for d1 and d2 before discarding.
        QCOMPARE(jr.entryFiles().size(), 2);

        QSignalSpy stored(h.sync.get(), &DocumentSync::stored);
        h.sync->discardAll();
        // The waiter is told false at once.
        QCOMPARE(*flushed, QList<bool>{false});
        QVERIFY(!h.sync->hasPending());
        QVERIFY(!h.sync->isDirty());
        QVERIFY(!h.sync->autosaveTimer()->isActive());
        // The open document stays open; only pending work is dropped.
        QCOMPARE(h.sync->openId(), QStringLiteral("d2"));
        QVERIFY(jr.journal->waitForWrites(5000));
        QCOMPARE(jr.entryFiles(), QStringList());

        // The new edit's update is answered well after the old ones.
        svc->putDelayMs = 1500;
        h.type(QStringLiteral("z"));
        h.sync->save();
        QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending(), 10000);
        // Only the new update's answer reports stored; the two older answers change nothing.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(svc->puts.size(), 3);
        // The discarded "y" is still in the editor's lines, so the new snapshot carries
        // "secondyz".
        QCOMPARE(textOf(svc->docs[QStringLiteral("d2")].content), QStringLiteral("secondyz"));
        QVERIFY(jr.journal->waitForWrites(5000));
        QCOMPARE(jr.entryFiles(), QStringList());
    }

    // Random edits, title changes and switches against a service that fails,
    // hangs and drops at random. Once the faults stop and the queue has
    // settled, every document holds exactly what the user last saw in it.
    // QM_SOAK_STEPS and QM_SOAK_SEED run it longer or differently.
    void soak_data()
    {
        QTest::addColumn<bool>("secondWriter");
        QTest::addColumn<bool>("journaled");
        QTest::newRow("one writer") << false << false;
        QTest::newRow("a second writer on the service") << true << false;
        QTest::newRow("a second writer, with a journal") << true << true;
    }
    void soak()
    {
        QFETCH(bool, secondWriter);
        QFETCH(bool, journaled);
        // 400 steps unless QM_SOAK_STEPS says otherwise.
        const int steps = qEnvironmentVariableIsSet("QM_SOAK_STEPS") ? qEnvironmentVariableIntValue("QM_SOAK_STEPS") : 400;
        const quint32 seed = qEnvironmentVariableIsSet("QM_SOAK_SEED") ? quint32(qEnvironmentVariableIntValue("QM_SOAK_SEED"))
                                                                        : 20261213u;
        QRandomGenerator rng(seed);
        // Faults draw from their own generator, so the user's actions depend only on the seed,
        // however many requests are made.
        QRandomGenerator faultRng(seed ^ 0x5eedu);
        // Revisions, and so conflicts, are needed only when a second writer changes documents.
        svc->revisions = secondWriter;

        int faults = 0;
        bool faulting = false;
        // Faults start only after the first open succeeds, and each one is counted.
        svc->fault = [&](const Request &r) -> std::optional<Response> {
            if (!faulting)
                return std::nullopt;
            std::optional<Response> failure = svc->flakyAnswer(r, faultRng);
            faults += failure.has_value();
            return failure;
        };

        Journal jr;
        Host h(*svc);
        if (journaled)
            h.sync->setJournal(jr.journal.get());
        h.api->setTransferTimeout(300);
        h.sync->setRetryDelays(20, 150);
        QVERIFY(h.openAndWait(QStringLiteral("d1")));
        faulting = true;

        // The user's last view of each document, with the revision it rests on.
        QHash<QString, DocSnapshot> expected;
        QHash<QString, qint64> expectedBase;
        // The second writer's last change of each document and its revision.
        QHash<QString, FakeDocService::Doc> written;
        int writes = 0;
        // When a copy is made, the expectation moves from the original to the copy, with its title
        // following the same rule as Host's.
        QObject::connect(h.sync.get(), &DocumentSync::conflictCopied, h.sync.get(),
                         [&](const QString &from, const QString &to, const QString &copyTitle) {
                             DocSnapshot e = expected.take(from);
                             expectedBase.remove(from);
                             if (copyTitle.startsWith(e.title + QStringLiteral(" (conflicted copy ")))
                                 e.title = copyTitle;
                             expected.insert(to, e);
                         });
        const QStringList words = {QStringLiteral("lorem"), QStringLiteral("ipsum"), QStringLiteral("dolor"),
                                   QStringLiteral("sit"), QStringLiteral("amet"), QStringLiteral("Quill")};
        const QStringList ids = {QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")};
        int done = 0;
        int edits = 0;
        QTimer stepper;
        stepper.setSingleShot(true);
        QObject::connect(&stepper, &QTimer::timeout, h.sync.get(), [&] {
            // 0–44 types a word, 45–54 deletes a character, 55–61 starts a paragraph and 62–71
            // retitles. 72–81 switches documents and 82–86 is the second writer's change when
            // enabled; the rest do nothing.
            const int action = int(rng.bounded(100));
            // An edit counts only while a document is open.
            bool edited = !h.sync->openId().isEmpty();
            if (action < 45) {
                h.type(words[int(rng.bounded(words.size()))] + QLatin1Char(' '));
            } else if (action < 55) {
                if (!h.lines.isEmpty() && !h.lines.last().isEmpty())
                    h.lines.last().chop(1);
                h.sync->edited();
            } else if (action < 62) {
                h.lines.append(QString());
                h.sync->edited();
            } else if (action < 72) {
                // One retitle in three drops the last character; the others append a word.
                h.retitle(rng.bounded(3) == 0 ? h.title.left(qMax(0, int(h.title.size()) - 1))
                                              : h.title + words[int(rng.bounded(words.size()))]);
            } else if (action < 82) {
                // As the list does: choosing the open document again opens nothing.
                const QString id = ids[int(rng.bounded(ids.size()))];
                if (id != h.sync->openId())
                    h.sync->open(id);
                edited = false;
            } else if (action < 87 && secondWriter) {
                const QString id = ids[int(rng.bounded(ids.size()))];
                svc->storeElsewhere(id, svc->docs[id].title,
                                    FakeDocService::paragraphs({QStringLiteral("other %1").arg(++writes)}));
                written.insert(id, svc->docs[id]);
                edited = false;
            } else {
                edited = false;
            }
            if (edited) {
                ++edits;
                // After each edit, the view and the revision it rests on become that document's
                // expectation.
                expected[h.sync->openId()] = h.shown();
                expectedBase[h.sync->openId()] = h.sync->revision(h.sync->openId());
            }
            if (++done < steps)
                stepper.start(rng.bounded(100) < 3 ? 950 : int(rng.bounded(100)));
        });
        stepper.start(0);
        // Allows one second per step.
        QTRY_COMPARE_WITH_TIMEOUT(done, steps, steps * 1000);

        faulting = false;
        // Faults stop and hung connections are closed, so everything still owed can settle.
        svc->http.dropAll();
        QTRY_VERIFY_WITH_TIMEOUT(!h.sync->hasPending() && !h.sync->autosaveTimer()->isActive(), 30000);

        // A document holds the user's last view unless the second writer
        // changed it after the revision that view rests on: then it holds
        // the writer's change, and the user's view is in a copy.
        int lost = 0;
        QStringList touched = expected.keys() + written.keys();
        touched.removeDuplicates();
        for (const QString &id : std::as_const(touched)) {
            const FakeDocService::Doc stored = svc->docs.value(id);
            // The writer wins when it changed the document and the user either never edited it or
            // last edited on an older revision than the writer's.
            const bool writerWins = written.contains(id)
                                    && (!expected.contains(id) || expectedBase.value(id) < written[id].revision);
            const DocSnapshot want = writerWins ? DocSnapshot{written[id].title, written[id].content} : expected[id];
            if (stored.title != want.title || stored.content != want.tree) {
                ++lost;
                qWarning() << "document" << id << (writerWins ? "lost the writer's change" : "lost edits")
                           << ": stored" << stored.title << textOf(stored.content) << "expected" << want.title
                           << textOf(want.tree);
            }
        }
        qInfo("soak: seed %u, %d steps, %d edits over %lld documents, %d faults survived, %lld updates stored, "
              "%d changes by a second writer, %lld conflicted copies, %d documents with lost edits",
              seed, steps, edits, qlonglong(expected.size()), faults, qlonglong(svc->puts.size()), writes,
              qlonglong(h.copies.size()), lost);
        QCOMPARE(lost, 0);
        QVERIFY(!h.sync->isDirty());
        // Everything is stored: nothing is left to recover.
        QVERIFY(jr.journal->waitForWrites(10000));
        QCOMPARE(jr.entryFiles(), QStringList());
    }
};

int main(int argc, char **argv)
{
    // HOME is made private before the application exists.
    QmTest::IsolatedHome home;
    QCoreApplication app(argc, argv);
    TestDocumentSync t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_documentsync.moc"
