// Save queues against the real reference service: what one device's stalls and
// restarts, and two devices editing one document, leave on the service.

#include "ApiClient.h"
#include "DocumentSync.h"
#include "EditJournal.h"
#include "ReferenceService.h"
#include "Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Status = DocumentSync::Status;

namespace {

QJsonObject paragraphs(const QStringList &texts)
{
    QJsonArray blocks;
    for (const QString &t : texts) {
        QJsonObject p{{QStringLiteral("type"), QStringLiteral("paragraph")}};
        if (!t.isEmpty())
            p.insert(QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                      {QStringLiteral("text"), t}}});
        blocks.append(p);
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), blocks}};
}

QStringList linesOf(const QJsonObject &tree)
{
    QStringList lines;
    for (const QJsonValue block : tree.value(QStringLiteral("content")).toArray()) {
        QString text;
        for (const QJsonValue run : block.toObject().value(QStringLiteral("content")).toArray())
            text += run.toObject().value(QStringLiteral("text")).toString();
        lines.append(text);
    }
    return lines;
}

// One device: an "editor" of lines and the queue that saves it.
struct Device
{
    std::unique_ptr<ApiClient> api = std::make_unique<ApiClient>();
    std::unique_ptr<DocumentSync> sync = std::make_unique<DocumentSync>(api.get());
    QString title;
    QStringList lines;
    QList<Status> statuses;
    QStringList copies;

    Device()
    {
        sync->setRetryDelays(30, 200);
        sync->setSnapshotSource([this] { return DocSnapshot{title, paragraphs(lines)}; });
        sync->setInstaller([this](const QString &, const DocSnapshot &doc, bool) {
            title = doc.title;
            lines = linesOf(doc.tree.toObject());
        });
        QObject::connect(sync.get(), &DocumentSync::statusChanged, sync.get(),
                         [this](Status s, const QString &) { statuses.append(s); });
        QObject::connect(sync.get(), &DocumentSync::conflictCopied, sync.get(),
                         [this](const QString &, const QString &to, const QString &) { copies.append(to); });
    }
    ~Device()
    {
        sync.reset();
        api.reset();
    }
    bool open(const QString &id)
    {
        sync->open(id);
        return QTest::qWaitFor([&] { return sync->openId() == id; }, 10000);
    }
    void append(int line, const QString &word)
    {
        lines[line] += QLatin1Char(' ') + word;
        sync->edited();
    }
};

// Blocking calls of a client of its own, for setting up and checking.
struct Probe
{
    ApiClient api;

    QString create(const QString &title, const QJsonObject &tree)
    {
        QString id;
        bool done = false;
        api.create(title, tree, [&](const QString &newId, const ApiOutcome &) {
            id = newId;
            done = true;
        });
        QTest::qWaitFor([&] { return done; }, 10000);
        return id;
    }
    QPair<QJsonObject, qint64> get(const QString &id)
    {
        QPair<QJsonObject, qint64> got;
        bool done = false;
        api.get(id, [&](const QJsonObject &doc, const ApiOutcome &r) {
            got = {doc, r.revision};
            done = true;
        });
        QTest::qWaitFor([&] { return done; }, 10000);
        return got;
    }
    QJsonArray list()
    {
        QJsonArray docs;
        bool done = false;
        api.list([&](const QJsonArray &a, const ApiOutcome &) {
            docs = a;
            done = true;
        });
        QTest::qWaitFor([&] { return done; }, 10000);
        return docs;
    }
};

std::unique_ptr<EditJournal> openJournal(const QTemporaryDir &dir)
{
    return std::make_unique<EditJournal>(QStringLiteral("http://service.test"), QStringLiteral("ada@example.com"),
                                         dir.path());
}

} // namespace

class TestSyncService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ReferenceService> svc;

private Q_SLOTS:
    void init()
    {
        svc = std::make_unique<ReferenceService>();
        QVERIFY(svc->start());
        qputenv("QUILLMARK_API", svc->baseUrl().toUtf8());
        Session::token = svc->signIn();
        QVERIFY(!Session::token.isEmpty());
    }
    void cleanup() { svc.reset(); }

    // The service hangs while the user types: several saves time out and are
    // sent again, each with the newest text, and the user quits with "save
    // later". The service then comes back and stores the first of them; the
    // next start sends the rest on top of it: one document with every word,
    // and no conflicted copy of the user's own work.
    void stalledServiceThenRestart()
    {
        Probe probe;
        const QString id = probe.create(QStringLiteral("Notes"), paragraphs({QStringLiteral("start")}));
        QVERIFY(!id.isEmpty());
        QTemporaryDir journalDir;
        const QStringList words{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma"),
                                QStringLiteral("delta"), QStringLiteral("epsilon")};
        {
            auto journal = openJournal(journalDir);
            Device d;
            d.api->setTransferTimeout(300);
            d.sync->setJournal(journal.get());
            QVERIFY(d.open(id));
            QVERIFY(svc->pause());
            for (const QString &w : words) {
                const qsizetype retries = d.statuses.count(Status::Retrying);
                d.append(0, w);
                d.sync->save();
                // This word left in an update that timed out.
                QTRY_VERIFY_WITH_TIMEOUT(d.statuses.count(Status::Retrying) > retries, 10000);
            }
            // "Quit — save later".
            QVERIFY(journal->waitForWrites(5000));
            d.sync->setJournal(nullptr);
        }
        QVERIFY(svc->resume());
        // The service works off the updates it had accepted and stores the first.
        QTRY_VERIFY_WITH_TIMEOUT(probe.get(id).second > 1, 10000);
        const QStringList stored = linesOf(probe.get(id).first.value(QStringLiteral("content")).toObject());
        QVERIFY2(stored.constFirst() != QStringLiteral("start ") + words.join(QLatin1Char(' ')),
                 "the service already holds every word: nothing left to recover");

        auto journal = openJournal(journalDir);
        const QList<EditJournal::Entry> entries = journal->pending();
        QCOMPARE(entries.size(), 1);
        Device next;
        next.sync->setJournal(journal.get());
        QStringList recovered;
        bool done = false;
        next.sync->recover(entries, [&](const QStringList &titles) {
            recovered = titles;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done && !next.sync->hasPending(), 10000);
        QCOMPARE(recovered, QStringList{QStringLiteral("Notes")});
        QVERIFY(next.copies.isEmpty());
        QCOMPARE(probe.list().size(), 1);
        QCOMPARE(linesOf(probe.get(id).first.value(QStringLiteral("content")).toObject()),
                 QStringList{QStringLiteral("start ") + words.join(QLatin1Char(' '))});
        QVERIFY(journal->waitForWrites(5000));
        QCOMPARE(QDir(journal->folder()).entryList({QStringLiteral("*.json")}, QDir::Files), QStringList());
    }

    // Saves of random block edits go out as patches; after each, the service
    // holds exactly what the device shows.
    void patchesStoreWhatIsShown()
    {
        QStringList start;
        for (int i = 0; i < 400; ++i)
            start.append(i % 50 == 0 ? QString() : QStringLiteral("line %1").arg(i));
        Probe probe;
        const QString id = probe.create(QStringLiteral("Long"), paragraphs(start));
        Device d;
        QVERIFY(d.open(id));
        QRandomGenerator rng(31);
        for (int save = 0; save < 12; ++save) {
            for (int e = int(rng.bounded(1, 6)); e > 0; --e) {
                const int at = int(rng.bounded(quint32(d.lines.size())));
                switch (rng.bounded(3)) {
                case 0:
                    d.lines[at] += QStringLiteral(" s%1").arg(save);
                    break;
                case 1:
                    d.lines.insert(at, QStringLiteral("new %1").arg(save));
                    break;
                default:
                    if (d.lines.size() > 1)
                        d.lines.removeAt(at);
                }
            }
            if (save == 5)
                d.title = QStringLiteral("Long, renamed");
            d.sync->edited();
            d.sync->save();
            QTRY_VERIFY_WITH_TIMEOUT(!d.sync->hasPending(), 10000);
            const auto [stored, revision] = probe.get(id);
            QCOMPARE(linesOf(stored.value(QStringLiteral("content")).toObject()), d.lines);
            QCOMPARE(stored.value(QStringLiteral("title")).toString(), d.title);
            QCOMPARE(revision, qint64(save + 2));
        }
        const QByteArray log = svc->log();
        QCOMPARE(log.count("PATCH /api/documents/"), 12);
        QVERIFY(!log.contains("PUT /api/documents/"));
    }

    // Two devices edit one document on the real service, each its own
    // paragraphs, saving at random moments while the service stalls now and
    // then (answers time out, some updates are stored with their answer
    // lost). Every word typed ends in the one document, both devices end on
    // its text, and no conflicted copy is made: the edits never touch the
    // same block.
    void twoDevicesSoak()
    {
        const quint32 seed = qEnvironmentVariableIsSet("QM_SOAK_SEED") ? quint32(qEnvironmentVariableIntValue("QM_SOAK_SEED"))
                                                                       : QRandomGenerator::global()->generate();
        const int steps = qEnvironmentVariableIsSet("QM_SOAK_STEPS") ? qEnvironmentVariableIntValue("QM_SOAK_STEPS") : 80;
        qInfo("seed %u (QM_SOAK_SEED replays it), %d steps", seed, steps);
        QRandomGenerator rng(seed);

        QStringList start;
        for (int i = 0; i < 10; ++i)
            start.append(QStringLiteral("p%1").arg(i));
        Probe probe;
        const QString id = probe.create(QStringLiteral("Shared"), paragraphs(start));
        QVERIFY(!id.isEmpty());
        Device devices[2];
        QStringList typed[2];
        for (Device &d : devices) {
            d.api->setTransferTimeout(250);
            QVERIFY(d.open(id));
        }
        for (int step = 0; step < steps; ++step) {
            const int who = int(rng.bounded(2));
            Device &d = devices[who];
            const int roll = int(rng.bounded(100));
            if (roll < 60) {
                const int line = 2 * int(rng.bounded(5)) + who; // device 0 the even paragraphs, 1 the odd
                const QString word = QStringLiteral("w%1x%2").arg(who).arg(step);
                d.append(line, word);
                typed[who].append(word);
            } else if (roll < 85) {
                d.sync->save();
            } else if (roll < 93) {
                if (!d.sync->hasPending())
                    d.sync->checkForChanges();
            } else {
                // A stall: what is sent meanwhile times out, and may be stored later.
                QVERIFY(svc->pause());
                devices[0].sync->save();
                devices[1].sync->save();
                QTest::qWait(int(rng.bounded(100, 400)));
                QVERIFY(svc->resume());
            }
            QTest::qWait(int(rng.bounded(60)));
        }
        // The stalls are over: the last saves and reads get a time-out a busy
        // machine cannot run past, so a slow answer is not taken for a stall.
        for (Device &d : devices) {
            d.api->setTransferTimeout(15000);
            d.sync->save();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!devices[0].sync->hasPending() && !devices[1].sync->hasPending(), 30000);

        const QStringList stored = linesOf(probe.get(id).first.value(QStringLiteral("content")).toObject());
        // Both devices catch up with the other's last save.
        for (Device &d : devices) {
            d.sync->checkForChanges();
            QTRY_COMPARE_WITH_TIMEOUT(d.lines, stored, 10000);
        }
        const QString all = stored.join(QLatin1Char(' ')) + QLatin1Char(' ');
        for (const QStringList &words : typed)
            for (const QString &w : words)
                QVERIFY2(all.contains(QLatin1Char(' ') + w + QLatin1Char(' ')), qPrintable(w));
        QCOMPARE(devices[0].copies.size() + devices[1].copies.size(), 0);
        QCOMPARE(probe.list().size(), 1);
        qInfo("%lld merges, %lld retries",
              qlonglong(devices[0].statuses.count(Status::Merged) + devices[1].statuses.count(Status::Merged)),
              qlonglong(devices[0].statuses.count(Status::Retrying) + devices[1].statuses.count(Status::Retrying)));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestSyncService t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_sync_service.moc"
