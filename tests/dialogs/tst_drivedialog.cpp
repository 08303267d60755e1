/*
 * Tests DriveDialog::run against a scripted fake HTTP server and, in one case, a reference
 * service. Each test first schedules a callback with whenDialogUp that acts on the dialog once it
 * is modal, then calls run, which blocks until the dialog closes and returns a Result. Afterwards
 * the test compares that Result, statusText, the open callback's calls and the requests the server
 * recorded. initTestCase fixes the server address and a session token for every test, and init
 * clears the recorded requests and restores a two-row listing (Plan/f1, Notes/f2) before each one.
 * Several tests also sample the override cursor when a request arrives, to check that a wait
 * cursor shows during requests and is gone afterwards.
 */
#include "DriveDialog.h"
#include "FakeHttpServer.h"
#include "ReferenceService.h"
#include "Session.h"
#include "WidgetTestKit.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

using Response = FakeHttpServer::Response;
using Result = DriveDialog::Result;

namespace {

// The query carries the app name that every run call below passes as its second argument; a
// different app name would miss this scripted route.
const QString kFiles = QStringLiteral("/api/drive/files?app=documents");
const QString kImport = QStringLiteral("/api/drive/import");
const QString kSave = QStringLiteral("/api/drive/save");

using QmTest::buttonByText;

// The dialog shows only after its listing has arrived.
void whenDialogUp(std::function<void(QDialog *)> act)
{
    // Typed to QDialog so that act receives the dialog itself and can read or drive it.
    QmTest::whenModalUp<QDialog>(std::move(act));
}

// What the dialog showed, read while it was up.
struct Seen
{
    QString title;
    QStringList rows;
    QStringList ids;
    bool listVisible = false;
    // Text of the note shown in the list's place; it stays empty when no label is visible.
    QString emptyLabel;
    bool saveEnabled = false;
    // True if an override cursor was still set while the dialog was on screen.
    bool busyWhileOpen = false;
};

// Must be called from inside the whenDialogUp callback, while the dialog exists; each file id is
// read from its item's Qt::UserRole data.
Seen look(QDialog *dlg)
{
    Seen s;
    s.title = dlg->windowTitle();
    auto *list = dlg->findChild<QListWidget *>();
    if (list) {
        s.listVisible = list->isVisible();
        for (int i = 0; i < list->count(); ++i) {
            s.rows << list->item(i)->text();
            s.ids << list->item(i)->data(Qt::UserRole).toString();
        }
    }
    // If several labels were visible, the last in findChildren order would win; the comparisons
    // rely on only the note being visible.
    for (QLabel *l : dlg->findChildren<QLabel *>())
        if (l->isVisible())
            s.emptyLabel = l->text();
    // With no such button, saveEnabled keeps its false default.
    if (QPushButton *save = buttonByText(dlg, QStringLiteral("Save current to Drive")))
        s.saveEnabled = save->isEnabled();
    s.busyWhileOpen = QApplication::overrideCursor() != nullptr;
    return s;
}

// Records the override cursor's shape (-1: none) when a request for path
// arrives, or any request when path is empty. The handler answers nothing, so
// the scripted responses still apply; the test clears it before shape goes.
void recordCursorAtRequest(FakeHttpServer &server, int *shape, const QString &path = QString())
{
    server.setHandler([shape, path](const FakeHttpServer::Request &r) -> std::optional<Response> {
        // An empty path matches every request, so the shape recorded is that of the last request
        // seen.
        if (path.isEmpty() || r.path == path)
            *shape = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1;
        return std::nullopt;
    });
}

// Takes title,id pairs and drops an odd trailing element; {"Plan","f1"} gives
// {"files":[{"title":"Plan","id":"f1"}]}, in compact form.
QByteArray filesBody(const QStringList &titlesAndIds)
{
    QJsonArray files;
    for (int i = 0; i + 1 < titlesAndIds.size(); i += 2)
        files.append(QJsonObject{{QStringLiteral("title"), titlesAndIds[i]},
                                 {QStringLiteral("id"), titlesAndIds[i + 1]}});
    return QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Compact);
}

// A body that is not JSON, or not a JSON object, yields an empty object.
QJsonObject bodyOf(const FakeHttpServer::Request &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

} // namespace

class TstDriveDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void listing_data();
    void listing();
    void closingSendsNothing_data();
    void closingSendsNothing();
    void openNeedsACurrentRow_data();
    void openNeedsACurrentRow();
    void import_data();
    void import();
    void save_data();
    void save();
    void againstReferenceService();

private:
    // One server serves the whole run; only its scripted responses and recorded requests are reset
    // between tests.
    FakeHttpServer server;
    // Serves only as the parent passed to run and is never shown.
    QWidget window;
};

void TstDriveDialog::initTestCase()
{
    QVERIFY(server.listen());
    qputenv("QUILLMARK_API", server.baseUrl().toUtf8());
    // Every request is expected to carry this value as a Bearer token.
    Session::token = QStringLiteral("tok-1");
}

void TstDriveDialog::init()
{
    server.clearRequests();
    // Restores the default listing, because listing and openNeedsACurrentRow replace it.
    server.setResponse("GET", kFiles, Response::json(200, filesBody({"Plan", "f1", "Notes", "f2"})));
}

void TstDriveDialog::listing_data()
{
    QTest::addColumn<Response>("reply");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("ids");
    // Both error rows expect the failure note rather than any stale rows.
    QTest::addColumn<QString>("note"); // the label in the list's place; empty: the list shows

    const QString none = QStringLiteral("No files in your Vaultline yet.");
    const QString failed = QStringLiteral("Couldn't load your Vaultline files");
    // Rows keep the service's order and are not sorted.
    QTest::newRow("rows in the service's order")
        << Response::json(200, filesBody({"Zeta", "z", "Alpha", "a"})) << QStringList{"Zeta", "Alpha"}
        << QStringList{"z", "a"} << "";
    // A missing title and a numeric one both become Untitled, while an empty string title stays
    // empty.
    QTest::newRow("missing or non-string title reads Untitled, empty stays empty")
        << Response::json(200, R"({"files":[{"id":"a"},{"title":7,"id":"b"},{"title":"","id":"c"}]})")
        << QStringList{"Untitled", "Untitled", ""} << QStringList{"a", "b", "c"} << "";
    QTest::newRow("empty listing") << Response::json(200, R"({"files":[]})") << QStringList() << QStringList()
                                   << none;
    QTest::newRow("no files member") << Response::json(200, "{}") << QStringList() << QStringList() << none;
    QTest::newRow("service error") << Response::json(500, R"({"detail":"down"})") << QStringList()
                                   << QStringList() << failed;
    // An error status hides the files even when the body lists some.
    QTest::newRow("service error that carries files")
        << Response::json(503, filesBody({"Stale", "s"})) << QStringList() << QStringList() << failed;
    // A dropped connection is treated like a service error.
    QTest::newRow("connection dropped") << Response::of(Response::DropBeforeReply) << QStringList()
                                        << QStringList() << failed;
}

void TstDriveDialog::listing()
{
    QFETCH(Response, reply);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, ids);
    QFETCH(QString, note);
    server.setResponse("GET", kFiles, reply);
    int busyAtRequest = -1;
    recordCursorAtRequest(server, &busyAtRequest);

    Seen seen;
    // Rejecting closes the dialog without acting, so the Result must be Closed.
    whenDialogUp([&seen](QDialog *dlg) {
        seen = look(dlg);
        dlg->reject();
    });
    // A non-empty document id is why the save button is expected to be enabled, even when the
    // listing failed.
    const Result r = DriveDialog::run(&window, QStringLiteral("documents"), QStringLiteral("d1"),
                                      QStringLiteral("T"), nullptr);
    // The handler must be cleared before busyAtRequest goes out of scope.
    server.setHandler(nullptr);

    QCOMPARE(r, Result::Closed);
    QCOMPARE(seen.title, QStringLiteral("Vaultline"));
    QCOMPARE(seen.rows, rows);
    QCOMPARE(seen.ids, ids);
    // The list is hidden exactly when the note replaces it.
    QCOMPARE(seen.listVisible, !rows.isEmpty());
    QCOMPARE(seen.emptyLabel, note);
    QVERIFY(seen.saveEnabled);
    // The wait cursor is set while the listing loads and cleared once the dialog shows, whatever
    // the outcome.
    QCOMPARE(busyAtRequest, int(Qt::WaitCursor));
    QVERIFY(!seen.busyWhileOpen);
    QVERIFY(!QApplication::overrideCursor());

    // Qt sends a GET again once when the connection closes before any answer.
    const auto sent = server.requests("GET", kFiles);
    QVERIFY(!sent.isEmpty());
    // Checks only the first request, because a dropped connection may add a resent one.
    QCOMPARE(sent.first().header("Authorization"), QByteArray("Bearer tok-1"));
}

void TstDriveDialog::closingSendsNothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Close button") << false;
    QTest::newRow("Escape") << true;
}

void TstDriveDialog::closingSendsNothing()
{
    QFETCH(bool, escape);
    whenDialogUp([escape](QDialog *dlg) {
        // Selecting a row first shows that closing ignores the selection.
        dlg->findChild<QListWidget *>()->setCurrentRow(1);
        if (escape)
            QTest::keyClick(dlg, Qt::Key_Escape);
        else
            QTest::mouseClick(dlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close),
                              Qt::LeftButton);
    });
    bool called = false;
    const Result r = DriveDialog::run(&window, QStringLiteral("documents"), QStringLiteral("d1"),
                                      QStringLiteral("T"), [&called](const QString &) { called = true; });
    QCOMPARE(r, Result::Closed);
    QCOMPARE(DriveDialog::statusText(r), QString());
    QVERIFY(!called);
    // The listing GET is the only request, so closing never imports or saves.
    QCOMPARE(server.requests().size(), 1);
}

void TstDriveDialog::openNeedsACurrentRow_data()
{
    QTest::addColumn<QByteArray>("files");
    QTest::newRow("empty listing") << QByteArray(R"({"files":[]})");
    QTest::newRow("rows, none current") << filesBody({"Plan", "f1"});
}

void TstDriveDialog::openNeedsACurrentRow()
{
    QFETCH(QByteArray, files);
    server.setResponse("GET", kFiles, Response::json(200, files));
    bool stayedOpen = false;
    whenDialogUp([&stayedOpen](QDialog *dlg) {
        // Clears the current row even when rows exist, so that Open has nothing to act on.
        dlg->findChild<QListWidget *>()->setCurrentRow(-1);
        QTest::mouseClick(buttonByText(dlg, QStringLiteral("Open")), Qt::LeftButton);
        // Read right after the click: a still-visible dialog means Open did nothing.
        stayedOpen = dlg->isVisible();
        dlg->reject();
    });
    const Result r = DriveDialog::run(&window, QStringLiteral("documents"), QString(), QString(), nullptr);
    QVERIFY(stayedOpen);
    QCOMPARE(r, Result::Closed);
    QCOMPARE(server.count("POST", kImport), 0);
}

void TstDriveDialog::import_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<Response>("reply");
    QTest::addColumn<QString>("openedId");

    // A 2xx status with a string id counts as success, and that id goes to the callback.
    const Response ok = Response::json(201, R"({"id":"new-7","title":"Notes"})");
    QTest::newRow("Open on the current row") << false << ok << "new-7";
    QTest::newRow("double-click") << true << ok << "new-7";
    QTest::newRow("service error") << false << Response::json(415, R"({"detail":"no"})") << "";
    QTest::newRow("error status that still carries an id") << false << Response::json(500, R"({"id":"x"})")
                                                           << "";
    // A numeric id is rejected like a missing one.
    QTest::newRow("numeric id") << false << Response::json(200, R"({"id":7})") << "";
    QTest::newRow("not JSON") << false << Response::json(200, "<html>") << "";
    QTest::newRow("connection dropped") << false << Response::of(Response::DropBeforeReply) << "";
}

void TstDriveDialog::import()
{
    QFETCH(bool, doubleClick);
    QFETCH(Response, reply);
    QFETCH(QString, openedId);
    server.setResponse("POST", kImport, reply);
    int busyAtRequest = -1;
    recordCursorAtRequest(server, &busyAtRequest, kImport);

    // Both paths pick row 1, Notes with id f2 in the default listing, which is why the request
    // body must name f2.
    whenDialogUp([doubleClick](QDialog *dlg) {
        auto *list = dlg->findChild<QListWidget *>();
        if (doubleClick) {
            const QRect rect = list->visualItemRect(list->item(1));
            // A real double click: the press that precedes the double-click event.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        } else {
            list->setCurrentRow(1);
            QTest::mouseClick(buttonByText(dlg, QStringLiteral("Open")), Qt::LeftButton);
        }
    });
    QStringList opened;
    const Result r = DriveDialog::run(&window, QStringLiteral("documents"), QString(), QString(),
                                      [&opened](const QString &id) { opened << id; });
    server.setHandler(nullptr);

    // Imported only when the reply gave a usable id; every failure path maps to ImportFailed and
    // its status text.
    QCOMPARE(r, openedId.isEmpty() ? Result::ImportFailed : Result::Imported);
    QCOMPARE(opened, openedId.isEmpty() ? QStringList() : QStringList{openedId});
    QCOMPARE(DriveDialog::statusText(r),
             openedId.isEmpty() ? QStringLiteral("Couldn't import the file") : QString());
    // Qt sends a request again when the connection closes before any answer.
    const auto sent = server.requests("POST", kImport);
    QVERIFY(!sent.isEmpty());
    // A dropped connection may be resent, so the exact count is checked only for the other cases.
    if (reply.mode != Response::DropBeforeReply)
        QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().body, QByteArray(R"({"file_id":"f2"})"));
    QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(sent.first().header("Authorization"), QByteArray("Bearer tok-1"));
    // The wait cursor covers the import request too, and it is restored afterwards.
    QCOMPARE(busyAtRequest, int(Qt::WaitCursor));
    QVERIFY(!QApplication::overrideCursor());
    // Opening a file must never trigger a save.
    QCOMPARE(server.count("POST", kSave), 0);
}

void TstDriveDialog::save_data()
{
    QTest::addColumn<QString>("docId");
    QTest::addColumn<QString>("title");
    QTest::addColumn<Response>("reply");
    QTest::addColumn<QString>("sentTitle");
    QTest::addColumn<QString>("status");

    const QString saved = QStringLiteral("Saved to Vaultline");
    const QString failed = QStringLiteral("Couldn't save to Vaultline");
    QTest::newRow("title as typed") << "d1" << "Q3 plan" << Response::json(201, "{}") << "Q3 plan" << saved;
    // An empty title is sent as Untitled, and a 200 with an empty body still counts as saved.
    QTest::newRow("empty title sends Untitled") << "d1" << "" << Response::json(200, "") << "Untitled"
                                                << saved;
    // A blank title is not trimmed or replaced.
    QTest::newRow("blank title is kept") << "d1" << " " << Response::json(201, "{}") << " " << saved;
    QTest::newRow("service error") << "d1" << "T" << Response::json(404, R"({"detail":"gone"})") << "T"
                                   << failed;
    QTest::newRow("connection dropped") << "d1" << "T" << Response::of(Response::DropBeforeReply) << "T"
                                        << failed;
    // Without a document id the button is disabled, so the click sends nothing, run returns Closed
    // and the status text is empty.
    QTest::newRow("no open document: save is disabled") << "" << "T" << Response::json(200, "{}") << ""
                                                        << "";
}

void TstDriveDialog::save()
{
    QFETCH(QString, docId);
    QFETCH(QString, title);
    QFETCH(Response, reply);
    QFETCH(QString, sentTitle);
    QFETCH(QString, status);
    server.setResponse("POST", kSave, reply);

    whenDialogUp([](QDialog *dlg) {
        QPushButton *save = buttonByText(dlg, QStringLiteral("Save current to Drive"));
        QTest::mouseClick(save, Qt::LeftButton);
        // The dialog is rejected only if the save left it open.
        if (dlg->isVisible())
            dlg->reject();
    });
    const Result r = DriveDialog::run(&window, QStringLiteral("documents"), docId, title, nullptr);

    QCOMPARE(DriveDialog::statusText(r), status);
    const auto sent = server.requests("POST", kSave);
    if (docId.isEmpty()) {
        QCOMPARE(r, Result::Closed);
        QCOMPARE(sent.size(), 0);
        return;
    }
    QVERIFY(!sent.isEmpty());
    if (reply.mode != Response::DropBeforeReply)
        QCOMPARE(sent.size(), 1);
    // Compares the parsed JSON so that key order does not matter.
    QCOMPARE(bodyOf(sent.first()),
             (QJsonObject{{QStringLiteral("doc_id"), docId}, {QStringLiteral("title"), sentTitle}}));
    // The body must be compact, one-line JSON.
    QVERIFY(!sent.first().body.contains('\n'));
    QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(server.count("POST", kImport), 0);
}

void TstDriveDialog::againstReferenceService()
{
    ReferenceService ref;
    QVERIFY(ref.start());
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString notes = files.filePath(QStringLiteral("Minutes.md"));
    {
        QFile f(notes);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Gives the reference service a real file to list and import.
        f.write("# Minutes\n\nAgreed on the *plan*.\n");
    }
    QVERIFY(ref.addDriveFile(notes));

    // The fake server's address and token are saved here and restored by the guard, even when a
    // check returns early, so later tests still reach the fake server.
    const QByteArray previousApi = qgetenv("QUILLMARK_API");
    const QString previousToken = Session::token;
    qputenv("QUILLMARK_API", ref.baseUrl().toUtf8());
    Session::token = ref.signIn();
    QVERIFY(!Session::token.isEmpty());
    auto restore = qScopeGuard([&]() {
        qputenv("QUILLMARK_API", previousApi);
        Session::token = previousToken;
    });

    // Open the stored file: the service imports it as a new document.
    Seen first;
    whenDialogUp([&first](QDialog *dlg) {
        first = look(dlg);
        dlg->findChild<QListWidget *>()->setCurrentRow(0);
        QTest::mouseClick(buttonByText(dlg, QStringLiteral("Open")), Qt::LeftButton);
    });
    QString imported;
    QCOMPARE(DriveDialog::run(&window, QStringLiteral("documents"), QString(), QString(),
                              [&imported](const QString &id) { imported = id; }),
             Result::Imported);
    // The reference service lists the stored file under its file name, extension included.
    QCOMPARE(first.rows, QStringList{QStringLiteral("Minutes.md")});
    QVERIFY(!imported.isEmpty());

    // Store it back under an empty title: it lands as "Untitled".
    whenDialogUp([](QDialog *dlg) {
        QTest::mouseClick(buttonByText(dlg, QStringLiteral("Save current to Drive")), Qt::LeftButton);
    });
    // Saves the imported document with an empty title, so the service receives Untitled.
    QCOMPARE(DriveDialog::run(&window, QStringLiteral("documents"), imported, QString(), nullptr),
             Result::Saved);

    // A document the service does not know cannot be stored.
    whenDialogUp([](QDialog *dlg) {
        QTest::mouseClick(buttonByText(dlg, QStringLiteral("Save current to Drive")), Qt::LeftButton);
    });
    // An id the service does not know makes the save fail.
    QCOMPARE(DriveDialog::run(&window, QStringLiteral("documents"), QStringLiteral("no-such-doc"),
                              QStringLiteral("X"), nullptr),
             Result::SaveFailed);

    Seen last;
    whenDialogUp([&last](QDialog *dlg) {
        last = look(dlg);
        dlg->reject();
    });
    // This run only reads the listing; its Result is not checked.
    DriveDialog::run(&window, QStringLiteral("documents"), imported, QString(), nullptr);
    // The saved copy is expected as Untitled.docx; on failure the message prints every row.
    QVERIFY2(last.rows.contains(QStringLiteral("Untitled.docx")), qPrintable(last.rows.join(u',')));
}

QTEST_MAIN(TstDriveDialog)
#include "tst_drivedialog.moc"
