/*
 * Checks that two client windows editing one document on a locally started reference service never
 * overwrite each other's text. init starts the service and points the client at it through an
 * environment variable. It signs the client in once through the process-wide Session::token and
 * gives ServiceProbe its own sign-in, then creates the test document over HTTP. The probe reads
 * stored state with raw JSON requests that do not use the client's request code. Each row opens
 * two windows, types, waits until no save is pending or scheduled, and compares window state with
 * what the probe reads back.
 */
#include "ReferenceService.h"
#include "Session.h"
#include "WorkflowTestKit.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace WorkflowTestKit;

namespace {

const QString kBase = QStringLiteral("Plans for the spring.");
const QString kTitle = QStringLiteral("Plans");

// The service as a third party sees it: plain HTTP with its own sign-in,
// independent of the client's request code.
class ServiceProbe
{
public:
    ServiceProbe(const QString &base, const QString &token) : base(base), token(token.toUtf8()) {}

    // The reply body as JSON; status receives the HTTP status (0 without one).
    QJsonObject call(const QByteArray &verb, const QString &path, const QJsonObject &body, int *status)
    {
        QNetworkRequest req(QUrl(base + path));
        req.setRawHeader("Authorization", "Bearer " + token);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // An empty body object sends no payload rather than "{}", so GET requests go out without a
        // body.
        const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        QNetworkReply *reply = nam.sendCustomRequest(req, verb, payload);
        // A reply that finished before the spy was connected would never signal, so the wait runs
        // only while it is still unfinished.
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            done.wait(20000);
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A body that is not a JSON object parses to an empty object.
        const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return out;
    }

    QJsonObject get(const QString &path)
    {
        int status = 0;
        QJsonObject o = call("GET", path, {}, &status);
        // Any status but 200 yields an empty object, so later field lookups give undefined values
        // and comparisons fail instead of crashing.
        return status == 200 ? o : QJsonObject();
    }

private:
    QNetworkAccessManager nam;
    QString base;
    QByteArray token;
};

// Returns null unless, within 20 s, the window has loaded id and made its editor writable; callers
// QVERIFY the result before typing.
std::unique_ptr<MainWindow> openOn(const QString &id)
{
    auto w = std::make_unique<MainWindow>();
    w->setRetryDelays(40, 200);
    w->show();
    if (!QTest::qWaitFor([&] { return w->currentId() == id && !w->editor->isReadOnly(); }, 20000))
        return nullptr;
    return w;
}

void typeAtEnd(MainWindow &w, const QString &text)
{
    // Ctrl+End puts the caret at the end of the document, so the text is appended after the
    // existing paragraph.
    QTest::keyClick(w.editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w.editor, text);
}

// Both checks are needed: between a keystroke and the timer firing, no save is in flight yet but
// one is still due.
bool settled(MainWindow &w)
{
    return !w.hasPendingSaves() && !w.saveTimer->isActive();
}

} // namespace

// One user, one document, two windows on the real reference service: the
// second writer never overwrites the first, and what either typed survives.
class TestWorkflowConflict : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ReferenceService> svc;
    std::unique_ptr<ServiceProbe> probe;
    QString docId;

private Q_SLOTS:
    void init()
    {
        svc = std::make_unique<ReferenceService>();
        QVERIFY2(svc->start(), svc->log().constData());
        // Set before any window exists, so every window created later talks to this service.
        qputenv("QUILLMARK_API", svc->baseUrl().toUtf8());
        // The client keeps one sign-in per process: both windows use it, and
        // each keeps its own idea of the document's revision like two devices.
        Session::token = svc->signIn();
        QVERIFY(!Session::token.isEmpty());
        const QString probeToken = svc->signIn();
        QVERIFY(!probeToken.isEmpty());
        probe = std::make_unique<ServiceProbe>(svc->baseUrl(), probeToken);

        int status = 0;
        const QJsonObject made = probe->call(
            "POST", QStringLiteral("/api/documents"),
            QJsonObject{{QStringLiteral("title"), kTitle}, {QStringLiteral("content"), FakeDocService::paragraphs({kBase})}},
            &status);
        // Only 201 is accepted; docId then holds the id the service assigned.
        QCOMPARE(status, 201);
        docId = made.value(QStringLiteral("id")).toString();
        QVERIFY(!docId.isEmpty());
    }

    void cleanup()
    {
        // The probe's network manager goes before the service it talks to, and the shared token is
        // cleared so no sign-in carries into another test.
        probe.reset();
        svc.reset();
        Session::token.clear();
    }

    void twoWindowsOneDocument_data()
    {
        QTest::addColumn<bool>("secondEdits");
        QTest::newRow("both edit: the later one goes to a conflicted copy") << true;
        QTest::newRow("second has no edits: reloads on activation") << false;
    }
    void twoWindowsOneDocument()
    {
        QFETCH(bool, secondEdits);
        auto laptop = openOn(docId);
        QVERIFY(laptop);
        auto desktop = openOn(docId);
        QVERIFY(desktop);
        QCOMPARE(desktop->editor->toPlainText(), kBase);
        // Activation order matters: in the no-edits row, activating the desktop is what makes it
        // fetch the laptop's save.
        QApplication::setActiveWindow(laptop.get());

        typeAtEnd(*laptop, QStringLiteral(" Laptop: buy seeds."));
        if (!secondEdits) {
            // The laptop saves first; the desktop has no local changes, so it takes the stored
            // tree instead of making a copy, and the service still lists one document.
            QTRY_VERIFY_WITH_TIMEOUT(settled(*laptop), 20000);
            QCOMPARE(laptop->statusLabel->text(), kAllSaved);
            const QJsonObject saved = editorTree(*laptop);

            QApplication::setActiveWindow(desktop.get());
            QTRY_COMPARE_WITH_TIMEOUT(editorTree(*desktop), saved, 20000);
            QCOMPARE(desktop->statusLabel->text(), QStringLiteral("Updated from another device"));
            QVERIFY(!desktop->dirty());
            QCOMPARE(desktop->currentId(), docId);
            QCOMPARE(probe->get(QStringLiteral("/api/documents/") + docId)[QLatin1String("content")].toObject(), saved);
            QCOMPARE(probe->get(QStringLiteral("/api/documents"))[QLatin1String("documents")].toArray().size(), 1);
            return;
        }

        // Both type before either has saved; whichever reaches the service first wins.
        typeAtEnd(*desktop, QStringLiteral(" Desktop: fix the fence."));
        // Exactly one of the two saves is accepted as the original; the other ends up in a new
        // document.
        QTRY_VERIFY_WITH_TIMEOUT(settled(*laptop) && settled(*desktop), 20000);

        // Comparing the two booleans with != holds only when one window still has docId and the
        // other does not.
        QVERIFY((laptop->currentId() == docId) != (desktop->currentId() == docId));
        MainWindow &winner = laptop->currentId() == docId ? *laptop : *desktop;
        MainWindow &loser = laptop->currentId() == docId ? *desktop : *laptop;
        const QString copyId = loser.currentId();
        QVERIFY(!copyId.isEmpty());
        QCOMPARE(winner.statusLabel->text(), kAllSaved);

        const QJsonObject copy = probe->get(QStringLiteral("/api/documents/") + copyId);
        const QString copyTitle = copy[QLatin1String("title")].toString();
        // For example the copy title must begin "Plans (conflicted copy "; the rest of the title
        // is not checked.
        QVERIFY2(copyTitle.startsWith(kTitle + QStringLiteral(" (conflicted copy ")), qPrintable(copyTitle));
        QCOMPARE(loser.statusLabel->text(),
                 QStringLiteral("Changed on another device \u2014 your version is kept as \u201C%1\u201D").arg(copyTitle));
        QCOMPARE(loser.titleEdit->text(), copyTitle);

        // Nothing typed is lost: each window's text is stored, in its own document.
        const QJsonObject original = probe->get(QStringLiteral("/api/documents/") + docId);
        QCOMPARE(original[QLatin1String("title")].toString(), kTitle);
        QCOMPARE(original[QLatin1String("content")].toObject(), editorTree(winner));
        QCOMPARE(copy[QLatin1String("content")].toObject(), editorTree(loser));
        QVERIFY(winner.editor->toPlainText() != loser.editor->toPlainText());
        QCOMPARE(probe->get(QStringLiteral("/api/documents"))[QLatin1String("documents")].toArray().size(), 2);
        // The loser's list is refilled to show both the original and the copy.
        QTRY_COMPARE_WITH_TIMEOUT(loser.docList->count(), 2, 20000);

        // The loser keeps writing to its copy; the original stays the winner's.
        typeAtEnd(loser, QStringLiteral(" And then some."));
        QTRY_VERIFY_WITH_TIMEOUT(settled(loser), 20000);
        QCOMPARE(loser.statusLabel->text(), kAllSaved);
        // The id is unchanged after more typing, so later saves go to the copy and the original
        // keeps the winner's tree.
        QCOMPARE(loser.currentId(), copyId);
        QCOMPARE(probe->get(QStringLiteral("/api/documents/") + copyId)[QLatin1String("content")].toObject(),
                 editorTree(loser));
        QCOMPARE(probe->get(QStringLiteral("/api/documents/") + docId)[QLatin1String("content")].toObject(),
                 editorTree(winner));
        QCOMPARE(probe->get(QStringLiteral("/api/documents"))[QLatin1String("documents")].toArray().size(), 2);
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflowConflict)
#include "tst_workflow_conflict.moc"
