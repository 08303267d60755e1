// The document workflow without a window: start-up, the list, creating,
// deleting, recovery of what an earlier run left, and the leave decision,
// with the user's answers scripted through DocumentSession::Prompts.

#include "DocumentSession.h"
#include "EditJournal.h"
#include "FakeDocService.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(DocumentSession::Prompts::Unsaved)

namespace {

using Unsaved = DocumentSession::Prompts::Unsaved;

// The user, as far as the session asks anything.
struct ScriptedUser : DocumentSession::Prompts
{
    QList<Unsaved> answers; // consumed in order; KeepEditing once they run out
    QList<bool> offeredSaveLater;
    int signIns = 0;
    int toldNotKept = 0;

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
    void tellEditsNotKept() override { ++toldNotKept; }
};

// What a window would show: the installed document, taken back for saving.
struct Screen
{
    QString title;
    QJsonObject tree;
};

const QString kEmail = QStringLiteral("ada@example.com");

} // namespace

class TestDocumentSession : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeDocService> svc;
    std::unique_ptr<QTemporaryDir> journalDir;
    ScriptedUser user;
    Screen screen;

    std::unique_ptr<DocumentSession> makeSession()
    {
        qputenv("QUILLMARK_API", svc->baseUrl().toUtf8());
        auto s = std::make_unique<DocumentSession>(&user);
        s->setJournalRoot(journalDir->path());
        s->setRetryDelays(40, 200);
        s->setSettleTimeout(500);
        s->sync()->setSnapshotSource([this] { return DocSnapshot{screen.title, screen.tree}; });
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
        svc->me.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), kEmail}});
        journalDir = std::make_unique<QTemporaryDir>();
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
        QTRY_COMPARE(s->currentId(), QStringLiteral("d1"));
        QCOMPARE(screen.title, QStringLiteral("Doc one"));
        QCOMPARE(screen.tree, svc->docs.value(QStringLiteral("d1")).content);
        QCOMPARE(lists.count(), 1);
        QCOMPARE(lists.constFirst().at(1).toInt(), 0);
        QCOMPARE(s->listedIds(), (QStringList{QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")}));
        QVERIFY(s->journal());
        QVERIFY(s->isWritable());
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
        QSignalSpy creating(s.get(), &DocumentSession::creatingChanged);
        s->start();
        QTRY_COMPARE(created.count(), 1);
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
        s->markDirty();
        QVERIFY(s->isDirty());
        QCOMPARE(s->settleUnsavedEdits(), leaves);

        QCOMPARE(user.offeredSaveLater.size(), questions);
        QVERIFY(user.offeredSaveLater.constFirst());
        QCOMPARE(user.toldNotKept, 0);
        s->journal()->waitForWrites(5000);
        const QList<EditJournal::Entry> kept = s->journal()->pending();
        QCOMPARE(kept.size(), entries);
        if (entries == 1)
            QCOMPARE(kept.constFirst().tree, screen.tree);
        QCOMPARE(svc->docs.value(QStringLiteral("d1")).content,
                 FakeDocService::paragraphs({QStringLiteral("first")}));
    }

    // What an earlier run left in the journal is sent before the list loads.
    void startRecoversTheJournal()
    {
        const QJsonObject left = FakeDocService::paragraphs({QStringLiteral("second, edited offline")});
        {
            EditJournal earlier(svc->baseUrl(), kEmail, journalDir->path());
            earlier.record(QStringLiteral("d2"), 1, QStringLiteral("Doc two"), left);
            QVERIFY(earlier.waitForWrites(5000));
        }
        auto s = makeSession();
        QSignalSpy texts(s.get(), &DocumentSession::statusText);
        s->start();
        QTRY_COMPARE(s->currentId(), QStringLiteral("d1"));
        QCOMPARE(svc->docs.value(QStringLiteral("d2")).content, left);
        QTRY_VERIFY(s->journal()->pending().isEmpty());
        bool told = false;
        for (const QList<QVariant> &t : texts)
            told = told || t.constFirst().toString() == DocumentSync::recoveredMessage({QStringLiteral("Doc two")});
        QVERIFY(told);
    }
};

QTEST_MAIN(TestDocumentSession)
#include "tst_documentsession.moc"
