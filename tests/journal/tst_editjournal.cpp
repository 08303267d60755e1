/*
 * Tests EditJournal, which keeps a per-account folder of entries for document edits that are not
 * yet confirmed. Each test builds a journal over its own QTemporaryDir, drives it with record,
 * confirm, discard and discardAll, waits on waitForWrites, and then checks the files on disk, the
 * pending() entries and the recorded signal. The helpers below give each generation its own title,
 * tree and base revision, so an entry read back can be matched to the generation that wrote it.
 * The only state the tests share is the constant account and document id.
 */
#include "EditJournal.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The account every test uses unless it compares accounts; entries land in a subfolder named by
// accountKey of these two values.
const QString kService = QStringLiteral("https://docs.example.test");
const QString kEmail = QStringLiteral("ann@example.test");
const QString kDoc = QStringLiteral("doc-1");

// Builds doc, then paragraph, then text, with the generation in the text, so generation 3 gives
// "Edit 3" and trees from different generations compare unequal.
QJsonObject treeFor(quint64 generation)
{
    const QJsonObject text{{QStringLiteral("type"), QStringLiteral("text")},
                           {QStringLiteral("text"), QStringLiteral("Edit %1").arg(generation)}};
    const QJsonObject para{{QStringLiteral("type"), QStringLiteral("paragraph")},
                           {QStringLiteral("content"), QJsonArray{text}}};
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), QJsonArray{para}}};
}

QString titleFor(quint64 generation)
{
    return QStringLiteral("Title %1").arg(generation);
}

// Runs ops such as "r1 r2 c1 d D" on the document kDoc: rN records
// generation N (base revision N + 100), cN confirms N, d discards the
// document, D discards all. Returns the highest generation recorded.
quint64 run(EditJournal &journal, const QString &ops)
{
    // Kept as a maximum rather than the last op, so "r2 r1" still reports 2, the generation whose
    // recorded signal lifecycle waits for.
    quint64 highest = 0;
    for (const QString &op : ops.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // For "d" and "D" the rest of the op is empty, which parses as 0 and is not used.
        const quint64 g = op.mid(1).toULongLong();
        switch (op.at(0).toLatin1()) {
        case 'r':
            // The base revision is derived from the generation, so r3 records base 103, which
            // lifecycle checks as kept + 100.
            journal.record(kDoc, g, titleFor(g), treeFor(g), qint64(g) + 100);
            highest = std::max(highest, g);
            break;
        case 'c':
            journal.confirm(kDoc, g);
            break;
        case 'd':
            journal.discard(kDoc);
            break;
        case 'D':
            journal.discardAll();
            break;
        default:
            // A mistyped op in a data row stops the run instead of being skipped without notice.
            qFatal("unknown journal operation %s", qPrintable(op));
        }
    }
    return highest;
}

// Every file below root, as paths relative to it.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    // Hidden and System are included so that dot-files count too; hostileIdStaysInside depends on
    // seeing any file the journal leaves, whatever its name.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // Sorted so the comparison with an expected list does not depend on the order the directory is
    // walked in.
    files.sort();
    return files;
}

QFile::Permissions modeOf(const QString &path)
{
    // Only the nine owner, group and other bits are kept; QFileInfo also sets the user flags for
    // the current user, which would make a comparison with an owner-only mode fail.
    const QFile::Permissions ugo = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return QFileInfo(path).permissions() & ugo;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first, so a test can plant a file in the account folder before the
    // journal has created it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as failure, as does a failed open.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each slot with a _data partner runs once per row that partner adds, and the row name is its data
// tag.
class TestEditJournal : public QObject
{
    Q_OBJECT

private slots:
    void lifecycle_data();
    void lifecycle();
    void entryOutlivesTheRun_data();
    void entryOutlivesTheRun();
    void entryTextIsUnchanged_data();
    void entryTextIsUnchanged();
    void accountsStayApart_data();
    void accountsStayApart();
    void corruptEntryIsMovedAside_data();
    void corruptEntryIsMovedAside();
    void privatePermissions_data();
    void privatePermissions();
    void hostileIdStaysInside_data();
    void hostileIdStaysInside();
    void similarIdsStayApart();
    void failedWriteIsReported();
};

void TestEditJournal::lifecycle_data()
{
    QTest::addColumn<QString>("ops");
    QTest::addColumn<quint64>("kept"); // generation left on disk; 0 for none

    // Each scenario is added twice below, once with writes running freely and once with them held.
    const struct
    {
        const char *name;
        const char *ops;
        quint64 kept;
    } rows[] = {
        {"recorded, unconfirmed (the save failed)", "r1", 1},
        {"recorded, confirmed", "r1 c1", 0},
        {"newer generation confirmed", "r1 c2", 0},
        {"later records replace earlier ones", "r1 r2 r3 r4 r5", 5},
        {"an older snapshot recorded late", "r2 r1", 2},
        {"the same generation again", "r1 r1 c1", 0},
        {"older confirmation after a newer record", "r1 r2 c1", 2},
        {"older, then newest confirmation", "r1 r2 c1 c2", 0},
        {"confirmations out of order", "r1 r2 r3 c3 c1 c2", 0},
        {"late older confirmation keeps the newest", "r1 r2 r3 c2 c1", 3},
        {"edit after a confirmation", "r1 c1 r2", 2},
        {"stale confirmation after the next edit", "r1 c1 r2 c1", 2},
        {"discard", "r1 r2 d", 0},
        {"edit after discard", "r1 d r2", 2},
        {"discard all", "r1 D", 0},
        {"edit after discard all", "r1 D r2", 2},
    };
    // Held: the whole sequence is queued before the first write starts, so the
    // confirmations meet writes that are still waiting or in flight.
    for (const auto &row : rows) {
        QTest::addRow("%s", row.name) << QString::fromLatin1(row.ops) << row.kept;
        QTest::addRow("%s, writes held", row.name) << QString::fromLatin1(row.ops) << row.kept;
    }
}

void TestEditJournal::lifecycle()
{
    QFETCH(QString, ops);
    QFETCH(quint64, kept);
    // Whether writes are held is read from the tag, so only the held copies of rows may end in
    // "held".
    const bool held = QByteArray(QTest::currentDataTag()).endsWith("held");

    QTemporaryDir root;
    EditJournal journal(kService, kEmail, root.path());
    QSignalSpy recorded(&journal, &EditJournal::recorded);
    journal.holdWrites(held);
    const quint64 highest = run(journal, ops);
    if (held) {
        // While held, the whole op sequence sits in the queue: a zero wait reports unfinished
        // writes and no entry file exists yet.
        QVERIFY(journal.hasPendingWrites());
        QVERIFY(!journal.waitForWrites(0));
        QVERIFY(!QFileInfo::exists(journal.entryPath(kDoc)));
        journal.holdWrites(false);
    }
    // Generous timeout; the test only needs the queue to drain, not to be fast.
    QVERIFY(journal.waitForWrites(20000));
    QVERIFY(!journal.hasPendingWrites());

    // The newest write reports itself, on this thread, as written.
    QTRY_VERIFY_WITH_TIMEOUT(!recorded.isEmpty() && recorded.last().at(1).toULongLong() == highest, 20000);
    QCOMPARE(recorded.last().at(0).toString(), kDoc);
    QCOMPARE(recorded.last().at(2).toBool(), true);

    // The file's existence is checked against kept as well, so an entry is expected exactly when a
    // file backs it.
    const QList<EditJournal::Entry> entries = journal.pending();
    QCOMPARE(QFileInfo::exists(journal.entryPath(kDoc)), kept != 0);
    if (kept == 0) {
        QVERIFY(entries.isEmpty());
        return;
    }
    // The kept entry must carry that generation's own title, tree and base, so for "r2 r1" it is
    // "Title 2" with base 102.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].docId, kDoc);
    QCOMPARE(entries[0].generation, kept);
    QCOMPARE(entries[0].title, titleFor(kept));
    QCOMPARE(entries[0].tree, treeFor(kept));
    QCOMPARE(entries[0].baseRevision, qint64(kept) + 100);
}

void TestEditJournal::entryOutlivesTheRun_data()
{
    QTest::addColumn<qint64>("baseRevision");
    QTest::newRow("with a base revision") << qint64(7);
    // A base revision of 0 stands for a service without revisions, and the written entry then
    // leaves the key out.
    QTest::newRow("service without revisions") << qint64(0);
}

// Quitting keeps the entry for the next run, whose confirmation of any
// generation removes it (generations restart with each run).
void TestEditJournal::entryOutlivesTheRun()
{
    QFETCH(qint64, baseRevision);
    QTemporaryDir root;
    // before and after bracket the record call, and the entry's time must fall between them, with
    // one millisecond of slack below before.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    {
        EditJournal journal(kService, kEmail, root.path());
        journal.record(kDoc, 40, QStringLiteral("Plan \u201cQ3\u201d"), treeFor(40), baseRevision);
    } // destroying the journal puts every queued write on disk
    const QDateTime after = QDateTime::currentDateTimeUtc();

    // A throwaway journal supplies the entry path, so the raw JSON can be checked for the
    // baseRevision key.
    const QJsonObject onDisk = QJsonDocument::fromJson(readFile(
        EditJournal(kService, kEmail, root.path()).entryPath(kDoc))).object();
    QCOMPARE(onDisk.contains(QStringLiteral("baseRevision")), baseRevision > 0);

    EditJournal next(kService, kEmail, root.path());
    const QList<EditJournal::Entry> entries = next.pending();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].docId, kDoc);
    QCOMPARE(entries[0].title, QStringLiteral("Plan \u201cQ3\u201d"));
    QCOMPARE(entries[0].tree, treeFor(40));
    QCOMPARE(entries[0].baseRevision, baseRevision);
    QVERIFY(entries[0].time.isValid());
    QVERIFY(entries[0].time >= before.addMSecs(-1) && entries[0].time <= after);

    next.confirm(kDoc, 1);
    // Removal is waited for like any write before pending() is read again.
    QVERIFY(next.waitForWrites(20000));
    QVERIFY(next.pending().isEmpty());
}

void TestEditJournal::entryTextIsUnchanged_data()
{
    QTest::addColumn<bool>("cached");
    QTest::addColumn<qint64>("baseRevision");
    QTest::newRow("tree") << false << qint64(7);
    QTest::newRow("cached nodes") << true << qint64(7);
    QTest::newRow("cached nodes, no revision") << true << qint64(0);
}

// An entry holds the bytes earlier releases wrote for the same tree,
// whichever form the tree comes in, and an entry they wrote is read.
void TestEditJournal::entryTextIsUnchanged()
{
    QFETCH(bool, cached);
    QFETCH(qint64, baseRevision);
    const QString title = QStringLiteral("Plan \u201cQ3\u201d \"draft\" \\ \u00e9");
    QJsonArray nodes;
    // The chunks end up as an empty chunk, node 1, and node 2 joined to node 3 by a comma, so
    // Content::fromNodes is given an empty chunk and a chunk of two nodes.
    QList<QByteArray> chunks{QByteArray()};
    for (quint64 g = 1; g <= 3; ++g) {
        const QJsonObject node = treeFor(g).value(QStringLiteral("content")).toArray().at(0).toObject();
        nodes.append(node);
        const QByteArray json = QJsonDocument(node).toJson(QJsonDocument::Compact);
        if (g == 3)
            chunks.last() += ',' + json; // a chunk of two nodes
        else
            chunks.append(json);
    }
    const QJsonObject tree{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), nodes}};
    const Qmdoc::Content content = cached ? Qmdoc::Content::fromNodes(chunks) : Qmdoc::Content(tree);
    // Both forms must serialise to the same compact JSON as the plain tree before the journal sees
    // them.
    QCOMPARE(content.toJson(), QJsonDocument(tree).toJson(QJsonDocument::Compact));

    QTemporaryDir root;
    {
        EditJournal journal(kService, kEmail, root.path());
        journal.record(kDoc, 40, title, content, baseRevision);
    }
    EditJournal next(kService, kEmail, root.path());
    const QByteArray written = readFile(next.entryPath(kDoc));
    const QJsonObject parsed = QJsonDocument::fromJson(written).object();
    // The expected entry copies its time from the written file, since that value changes each run;
    // compact QJsonDocument output is in sorted key order, so the order of insertion here does not
    // matter.
    QJsonObject old{{QStringLiteral("docId"), kDoc},
                    {QStringLiteral("title"), title},
                    {QStringLiteral("tree"), tree},
                    {QStringLiteral("time"), parsed.value(QStringLiteral("time"))},
                    {QStringLiteral("generation"), 40}};
    if (baseRevision > 0)
        old.insert(QStringLiteral("baseRevision"), baseRevision);
    // Compared byte for byte, so any change of key, number format or escaping of the title shows
    // up.
    QCOMPARE(written, QJsonDocument(old).toJson(QJsonDocument::Compact));

    // A hand-written entry in the same layout, under a second id, must be read by pending()
    // alongside the journal's own entry.
    const QString otherDoc = QStringLiteral("doc-2");
    old.insert(QStringLiteral("docId"), otherDoc);
    QVERIFY(writeFile(next.entryPath(otherDoc), QJsonDocument(old).toJson(QJsonDocument::Compact)));
    const QList<EditJournal::Entry> entries = next.pending();
    QCOMPARE(entries.size(), 2);
    for (const EditJournal::Entry &e : entries) {
        QCOMPARE(e.title, title);
        QCOMPARE(e.tree, tree);
        QCOMPARE(e.baseRevision, baseRevision);
        QCOMPARE(e.generation, quint64(40));
    }
}

void TestEditJournal::accountsStayApart_data()
{
    QTest::addColumn<QString>("otherService");
    QTest::addColumn<QString>("otherEmail");
    QTest::addColumn<bool>("same");

    QTest::newRow("same account") << kService << kEmail << true;
    QTest::newRow("same account, spelled differently")
        << kService + QLatin1Char('/') << QStringLiteral(" Ann@Example.TEST ") << true;
    QTest::newRow("other account, same service") << kService << QStringLiteral("bob@example.test") << false;
    QTest::newRow("same email, other service") << QStringLiteral("https://staging.example.test") << kEmail << false;
    // The two parts must not run into each other.
    QTest::newRow("parts shifted") << kService + QStringLiteral("ann") << QStringLiteral("@example.test") << false;
}

void TestEditJournal::accountsStayApart()
{
    QFETCH(QString, otherService);
    QFETCH(QString, otherEmail);
    QFETCH(bool, same);

    QTemporaryDir root;
    EditJournal mine(kService, kEmail, root.path());
    EditJournal other(otherService, otherEmail, root.path());
    mine.record(kDoc, 1, titleFor(1), treeFor(1));
    QVERIFY(mine.waitForWrites(20000));

    // discardAll on the other journal removes this journal's entry only when both resolve to the
    // same folder.
    QCOMPARE(other.folder() == mine.folder(), same);
    QCOMPARE(other.pending().size(), same ? 1 : 0);
    other.discardAll();
    QVERIFY(other.waitForWrites(20000));
    QCOMPARE(mine.pending().size(), same ? 0 : 1);
}

void TestEditJournal::corruptEntryIsMovedAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("earlierBad"); // a .bad file of that name is already kept

    // A well-formed entry for d1, reused for the cut-short row and, with its id changed, for the
    // mismatched-id row.
    const QByteArray valid = QJsonDocument(QJsonObject{{QStringLiteral("docId"), QStringLiteral("d1")},
                                                       {QStringLiteral("title"), QStringLiteral("T")},
                                                       {QStringLiteral("tree"), treeFor(1)}})
                                 .toJson(QJsonDocument::Compact);
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 10) << false;
    QTest::newRow("cut short") << valid.left(valid.size() / 2) << false;
    QTest::newRow("an array") << QByteArray("[1,2,3]") << false;
    QTest::newRow("no tree") << QByteArray(R"({"docId":"d1","title":"T"})") << false;
    QTest::newRow("tree not an object") << QByteArray(R"({"docId":"d1","title":"T","tree":[]})") << false;
    // The file sits at d1's path but names d2 inside, so it is rejected even though it parses.
    QTest::newRow("id of another document") << QByteArray(valid).replace("\"d1\"", "\"d2\"") << false;
    QTest::newRow("second bad entry of one name") << QByteArray("{") << true;
}

void TestEditJournal::corruptEntryIsMovedAside()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, earlierBad);

    QTemporaryDir root;
    EditJournal journal(kService, kEmail, root.path());
    // A good entry next to the bad one shows that only the bad file is set aside.
    journal.record(QStringLiteral("good"), 1, titleFor(1), treeFor(1));
    QVERIFY(journal.waitForWrites(20000));
    const QString bad = journal.entryPath(QStringLiteral("d1"));
    QVERIFY(writeFile(bad, content));
    if (earlierBad)
        QVERIFY(writeFile(bad + QStringLiteral(".bad"), "earlier"));
    // The set-aside name gets a counter when ".bad" is taken, e.g. "x.bad" existing leads to
    // "x.2.bad", and the earlier file stays untouched.
    const QString keptAs = bad + (earlierBad ? QStringLiteral(".2.bad") : QStringLiteral(".bad"));

    // The warning must name both the unusable file and the name it was kept as; the names are
    // escaped because they contain dots.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Edit journal: .*%1 is unusable .*kept as %2$")
                                                              .arg(QRegularExpression::escape(QFileInfo(bad).fileName()),
                                                                   QRegularExpression::escape(QFileInfo(keptAs).fileName()))));
    const QList<EditJournal::Entry> entries = journal.pending();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].docId, QStringLiteral("good"));
    QVERIFY(!QFileInfo::exists(bad));
    QCOMPARE(readFile(keptAs), content);
    if (earlierBad)
        QCOMPARE(readFile(bad + QStringLiteral(".bad")), QByteArray("earlier"));

    // Once aside, it is neither read nor reported again.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QCOMPARE(journal.pending().size(), 1);
}

void TestEditJournal::privatePermissions_data()
{
    QTest::addColumn<bool>("wideBefore");
    QTest::newRow("first entry") << false;
    QTest::newRow("folder and entry readable by all before") << true;
}

void TestEditJournal::privatePermissions()
{
    QFETCH(bool, wideBefore);
    // Owner-only access: read, write and search for folders, read and write for entries.
    const QFile::Permissions dirMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions fileMode = QFile::ReadOwner | QFile::WriteOwner;

    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/data/journal");
    EditJournal journal(kService, kEmail, root);
    if (wideBefore) {
        QVERIFY(writeFile(journal.entryPath(kDoc), "{}"));
        // Readable by group and others, with search rights on the folder, so the check below shows
        // the journal narrows modes it did not set.
        const QFile::Permissions wide = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(journal.entryPath(kDoc), wide));
        QVERIFY(QFile::setPermissions(journal.folder(), wide | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    }
    journal.record(kDoc, 1, titleFor(1), treeFor(1));
    // The file there stands for an earlier run's entry: the record replaces it once it is sent.
    if (wideBefore)
        journal.earlierEntrySent(kDoc);
    // Checked only after the queue drains, since the entry file is written by the journal's
    // writes.
    QVERIFY(journal.waitForWrites(20000));

    QCOMPARE(modeOf(journal.entryPath(kDoc)), fileMode);
    QCOMPARE(modeOf(journal.folder()), dirMode);
    QCOMPARE(modeOf(root), dirMode);
}

void TestEditJournal::hostileIdStaysInside_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("parent path") << QStringLiteral("../x");
    QTest::newRow("two levels up") << QStringLiteral("../../x");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("slash") << QStringLiteral("a/b");
    QTest::newRow("absolute") << QStringLiteral("/tmp/x");
    QTest::newRow("backslash and drive") << QStringLiteral("C:\\x\\..\\y");
    QTest::newRow("hidden file") << QStringLiteral(".json");
    // Contains a newline, a tab and an embedded NUL character.
    QTest::newRow("control characters") << QStringLiteral("a\nb\tc") + QChar(0) + QStringLiteral("d");
    QTest::newRow("non-ASCII") << QStringLiteral("\u00dcber/\u6587\u4ef6");
    QTest::newRow("very long") << QString(5000, QLatin1Char('a'));
    // Four hundred "../" steps, far longer than most path limits allow.
    QTest::newRow("very long path") << QStringLiteral("../").repeated(400) + QStringLiteral("x");
}

void TestEditJournal::hostileIdStaysInside()
{
    QFETCH(QString, id);
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/journal");
    EditJournal journal(kService, kEmail, root);
    journal.record(id, 1, titleFor(1), treeFor(1));
    QVERIFY(journal.waitForWrites(20000));

    // Whatever the id, its file name stays within 200 characters and never starts with a dot.
    const QString name = EditJournal::fileNameFor(id);
    QVERIFY(name.size() <= 200);
    QVERIFY(!name.startsWith(QLatin1Char('.')));
    // The only file under the temporary folder is the entry inside the account folder, so no id
    // reached a path outside it.
    QCOMPARE(filesBelow(tmp.path()),
             QStringList{QStringLiteral("journal/") + EditJournal::accountKey(kService, kEmail) + QLatin1Char('/') + name});

    const QList<EditJournal::Entry> entries = journal.pending();
    QCOMPARE(entries.size(), 1);
    // The id comes back exactly as given, even where the file name had to differ from it.
    QCOMPARE(entries[0].docId, id);
    journal.confirm(id, 1);
    QVERIFY(journal.waitForWrites(20000));
    // Confirming the only generation leaves no file behind; filesBelow lists files only, so empty
    // folders may remain.
    QCOMPARE(filesBelow(tmp.path()), QStringList());
}

// Ids that differ only in case, or that look like another id's escaped or
// hashed name, keep entries of their own.
void TestEditJournal::similarIdsStayApart()
{
    const QString longId(300, QLatin1Char('b'));
    // The last id takes longId's file name without its first two and last five characters and
    // prefixes "_h", giving an id shaped like a generated name.
    const QStringList ids{QStringLiteral("a"),   QStringLiteral("A"),       QStringLiteral("_41"),
                          QStringLiteral("_"),   QStringLiteral("a.b"),     QStringLiteral("a_2Eb"),
                          QStringLiteral("a-b"), longId,                    longId + QLatin1Char('c'),
                          QStringLiteral("_h") + EditJournal::fileNameFor(longId).mid(2).chopped(5)};
    QTemporaryDir root;
    EditJournal journal(kService, kEmail, root.path());
    for (int i = 0; i < ids.size(); ++i)
        journal.record(ids[i], 1, titleFor(i), treeFor(i));

    QStringList found;
    for (const EditJournal::Entry &e : journal.pending()) {
        // A title from another index shows that two ids shared or swapped a file.
        QCOMPARE(e.title, titleFor(ids.indexOf(e.docId)));
        found << e.docId;
    }
    QStringList expected = ids;
    expected.sort();
    found.sort();
    // Sorted comparison of all ten ids catches both lost and merged entries.
    QCOMPARE(found, expected);
}

// A journal that cannot write says so, and the caller keeps its edits in memory.
void TestEditJournal::failedWriteIsReported()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/journal");
    // A plain file stands where the journal root should be, so creating the folder fails.
    QVERIFY(writeFile(root, "a file where the folder belongs"));
    EditJournal journal(kService, kEmail, root);
    QSignalSpy recorded(&journal, &EditJournal::recorded);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Edit journal: cannot create")));
    journal.record(kDoc, 3, titleFor(3), treeFor(3));
    // The signal still fires for a failed write, carrying generation 3 and a false success flag.
    QVERIFY(recorded.wait(20000));
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded[0].at(1).toULongLong(), quint64(3));
    QCOMPARE(recorded[0].at(2).toBool(), false);
    // Nothing was written, so no entry is left for a later run.
    QVERIFY(journal.pending().isEmpty());
}

// Runs the tests with a QCoreApplication and no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestEditJournal)
#include "tst_editjournal.moc"
