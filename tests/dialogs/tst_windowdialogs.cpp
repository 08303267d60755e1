/*
 * Drives a MainWindow against a FakeHttpServer to check its dialogs and account menu: find and
 * replace, the Drive dialog's import and save, deleting from the document list, and signing out
 * with unsaved edits. init() scripts the server's replies for the profile, the document list, two
 * documents and the Drive listing. It then opens a fresh window on its own journal folder and
 * waits until d1 is loaded. Each test sets up the answer to the modal it expects before the click
 * that raises it. It then checks the window's state and the requests the server recorded, by
 * method, path, count and body.
 */
#include "EditJournal.h"
#include "FakeHttpServer.h"
#include "MainWindow.h"
#include "ModalAnswerer.h"
#include "ProfileMenu.h"
#include "Session.h"
#include "TestEnv.h"
#include "WidgetTestKit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

using Response = FakeHttpServer::Response;

// The dialogs and the account button as the main window uses them.
namespace {

// Document d1 as the server returns it: one paragraph reading "cat and Cat". The find test uses
// the two spellings to show that matching ignores case.
const QByteArray kDoc = R"({"id":"d1","title":"Plan","content":{"type":"doc","content":[)"
                        R"({"type":"paragraph","content":[{"type":"text","text":"cat and Cat"}]}]}})";

// Searches every push button under root for one whose label matches exactly and that is visible,
// or returns nullptr. Checking visibility means a hidden button with the same label is passed
// over.
QPushButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

using QmTest::chooseFromListMenu;
using QmTest::whenModalUp;

} // namespace

// Each private slot is a Qt Test case, run in declaration order between init and cleanup; a slot
// ending in _data supplies the rows its namesake runs once each.
class TstWindowDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void ctrlFOpensFindOverTheEditor();
    void accountButtonShowsInitials();
    void driveImportOpensTheNewDocument();
    void driveReportsInTheStatusLine_data();
    void driveReportsInTheStatusLine();
    void secondDriveClickWhileLoadingDoesNothing();
    void driveSaveSendsPendingEditsFirst_data();
    void driveSaveSendsPendingEditsFirst();
    void deleteFromListMenu_data();
    void deleteFromListMenu();
    void signOutStaysWhenEditsCannotBeSaved();
    void signOutWithUnsavedEdits_data();
    void signOutWithUnsavedEdits();

private:
    // Receives the QSettings files for the whole run, so whatever the window stores lands in a
    // throwaway folder.
    QTemporaryDir settingsDir;
    std::unique_ptr<QTemporaryDir> journalDir; // each test's own journal of unsaved edits
    // Answers the window's API requests with the responses each test sets, and records every
    // request so tests can count them and read their bodies.
    FakeHttpServer server;
    // Recreated for each test in init and destroyed in cleanup, ahead of its journal folder.
    std::unique_ptr<MainWindow> window;
};

// Runs once, before init builds the first window, so the settings path and the API address are in
// place before any MainWindow exists.
void TstWindowDialogs::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QVERIFY(server.listen());
    // Points the API environment variable at the fake server's base URL.
    qputenv("QUILLMARK_API", server.baseUrl().toUtf8());
}

// Resets the token because a successful sign-out empties it, and clears recorded requests so every
// count starts at zero for each test.
void TstWindowDialogs::init()
{
    Session::token = QStringLiteral("tok-w");
    server.clearRequests();
    server.setResponse("GET", QStringLiteral("/api/me"),
                       Response::json(200, R"({"user":{"name":"Grace Hopper","email":"g@x"},"plan_label":"Pro"})"));
    // The list holds d1 then d2, and init waits below until d1 is the open document.
    server.setResponse("GET", QStringLiteral("/api/documents?app=documents"),
                       Response::json(200, R"({"documents":[{"id":"d1","title":"Plan"},{"id":"d2","title":"Minutes"}]})"));
    server.setResponse("GET", QStringLiteral("/api/documents/d1"), Response::json(200, kDoc));
    server.setResponse("GET", QStringLiteral("/api/documents/d2"),
                       Response::json(200, R"({"id":"d2","title":"Minutes","content":{"type":"doc","content":[]}})"));
    server.setResponse("PUT", QStringLiteral("/api/documents/d1"), Response::json(200, "{}"));
    server.setResponse("GET", QStringLiteral("/api/drive/files?app=documents"),
                       Response::json(200, R"({"files":[{"title":"Minutes.docx","id":"f1"}]})"));
    // A fresh journal folder per test, so an entry left by one test's unsaved edits cannot reach
    // the next.
    journalDir = std::make_unique<QTemporaryDir>();
    window = std::make_unique<MainWindow>();
    // The journal root is set before show(), ahead of the first document loading.
    window->setJournalRoot(journalDir->path());
    window->show();
    // Allows 10 s for the list and document requests to complete; the second wait confirms the
    // editor holds kDoc's text.
    QTRY_COMPARE_WITH_TIMEOUT(window->currentId(), QStringLiteral("d1"), 10000);
    QTRY_COMPARE(window->editor->toPlainText(), QStringLiteral("cat and Cat"));
}

// The window is destroyed before the folder its journal lives in.
void TstWindowDialogs::cleanup()
{
    window.reset();
    journalDir.reset();
}

void TstWindowDialogs::ctrlFOpensFindOverTheEditor()
{
    // Shortcuts reach only the active window's focused widget, so both are set before sending the
    // Find key sequence.
    QApplication::setActiveWindow(window.get());
    window->editor->setFocus();
    QTest::keySequence(window.get(), QKeySequence::Find);
    QDialog *dlg = nullptr;
    // The find dialog is a child of the window; QTRY_VERIFY polls until it appears.
    QTRY_VERIFY((dlg = window->findChild<QDialog *>()) != nullptr);
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Find & Replace"));

    auto *findBox = dlg->findChild<QLineEdit *>(QStringLiteral("findBox"));
    QTest::keyClicks(findBox, QStringLiteral("CAT"));
    QTest::keyClick(findBox, Qt::Key_Return);
    // Searching "CAT" selects the lower-case "cat", which shows the search ignores case.
    QCOMPARE(window->editor->textCursor().selectedText(), QStringLiteral("cat"));
    QTest::mouseClick(buttonWithText(dlg, QStringLiteral("Replace all")), Qt::LeftButton);
    // Replace all with the replacement left empty removes both "cat" and "Cat", leaving " and ".
    QCOMPARE(window->editor->toPlainText(), QStringLiteral(" and "));
    // Replacing is an edit like any other: the window has something to save.
    QVERIFY(window->dirty());
}

// The initials come from the user name in the /api/me reply set in init. That reply arrives
// asynchronously, hence QTRY_COMPARE on the button text.
void TstWindowDialogs::accountButtonShowsInitials()
{
    QToolButton *button = window->findChild<QToolButton *>(QStringLiteral("accountButton"));
    QVERIFY(button);
    QTRY_COMPARE(button->text(), QStringLiteral("GH"));
}

void TstWindowDialogs::driveImportOpensTheNewDocument()
{
    // Status 201 with the new id d2; the window is expected to open that document and to fetch the
    // list again.
    server.setResponse("POST", QStringLiteral("/api/drive/import"), Response::json(201, R"({"id":"d2"})"));
    server.setResponse("GET", QStringLiteral("/api/documents/d2"),
                       Response::json(200, R"({"id":"d2","title":"Minutes","content":{"type":"doc","content":[]}})"));
    server.setResponse("GET", QStringLiteral("/api/documents?app=documents"),
                       Response::json(200, R"({"documents":[{"id":"d1","title":"Plan"},{"id":"d2","title":"Minutes"}]})"));
    // Counted before the import so the test can show the list was requested again afterwards.
    const int listsBefore = server.count("GET", QStringLiteral("/api/documents?app=documents"));

    // Set up before Drive is clicked: row 0 is the only file in the Drive listing, f1, and Open
    // sends it for import.
    whenModalUp<QDialog>([](QDialog *dlg) {
        dlg->findChild<QListWidget *>()->setCurrentRow(0);
        QTest::mouseClick(buttonWithText(dlg, QStringLiteral("Open")), Qt::LeftButton);
    });
    QTest::mouseClick(buttonWithText(window.get(), QStringLiteral("Drive")), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(window->currentId(), QStringLiteral("d2"), 10000);
    QTRY_COMPARE(window->titleEdit->text(), QStringLiteral("Minutes"));
    QVERIFY(server.count("GET", QStringLiteral("/api/documents?app=documents")) > listsBefore);
    // The import request names the chosen file by its id from the Drive listing.
    QCOMPARE(server.requests("POST", QStringLiteral("/api/drive/import")).first().body,
             QByteArray(R"({"file_id":"f1"})"));
}

// Each row gives the Drive dialog button to press, the POST path it reaches, the server's reply,
// and the exact status line text expected; 415 and 500 replies map to the "Couldn't" messages.
void TstWindowDialogs::driveReportsInTheStatusLine_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Response>("reply");
    QTest::addColumn<QString>("status");

    QTest::newRow("import refused") << "Open" << "/api/drive/import" << Response::json(415, R"({"detail":"no"})")
                                    << "Couldn't import the file";
    QTest::newRow("saved") << "Save current to Drive" << "/api/drive/save" << Response::json(201, "{}")
                           << "Saved to Vaultline";
    QTest::newRow("save refused") << "Save current to Drive" << "/api/drive/save"
                                  << Response::json(500, "{}") << "Couldn't save to Vaultline";
}

void TstWindowDialogs::driveReportsInTheStatusLine()
{
    QFETCH(QString, button);
    QFETCH(QString, path);
    QFETCH(Response, reply);
    QFETCH(QString, status);
    server.setResponse("POST", path, reply);

    whenModalUp<QDialog>([button](QDialog *dlg) {
        dlg->findChild<QListWidget *>()->setCurrentRow(0);
        QTest::mouseClick(buttonWithText(dlg, button), Qt::LeftButton);
    });
    QTest::mouseClick(buttonWithText(window.get(), QStringLiteral("Drive")), Qt::LeftButton);

    // Compared without polling: by the time the click on Drive returns, the reply has been handled
    // and reported.
    QCOMPARE(window->statusLabel->text(), status);
    QCOMPARE(server.count("POST", path), 1);
    // Neither a refused import nor a Drive save changes which document is open.
    QCOMPARE(window->currentId(), QStringLiteral("d1"));
    // A save request carries the open document's id and title as JSON.
    if (path.endsWith(QLatin1String("save")))
        QCOMPARE(server.requests("POST", path).first().body, QByteArray(R"({"doc_id":"d1","title":"Plan"})"));
}

void TstWindowDialogs::secondDriveClickWhileLoadingDoesNothing()
{
    const QString files = QStringLiteral("/api/drive/files?app=documents");
    Response slow = Response::json(200, R"({"files":[{"title":"Minutes.docx","id":"f1"}]})");
    // The 300 ms delay keeps the first listing request open long enough for the second click to
    // arrive while the window waits.
    slow.delayMs = 300;
    server.setResponse("GET", files, slow);
    QPushButton *drive = buttonWithText(window.get(), QStringLiteral("Drive"));

    // Clicks "Drive" again as soon as the first listing request is in, while
    // the window waits for its answer.
    QObject scope;
    // Makes the handler act once, on the first listing request only.
    bool clickedAgain = false;
    connect(&server, &FakeHttpServer::requestReceived, &scope, [drive, files, &clickedAgain](const FakeHttpServer::Request &r) {
        if (r.path != files || clickedAgain)
            return;
        clickedAgain = true;
        // Posted through a zero timer so the second click is delivered from the event loop rather
        // than inside the server's signal.
        QTimer::singleShot(0, drive, [drive] { QTest::mouseClick(drive, Qt::LeftButton); });
    });
    // Closes every Vaultline dialog that comes up, and counts them.
    int dialogs = 0;
    // Polls every 5 ms for the active modal dialog and rejects it, which lets the first click's
    // call return.
    QTimer closer;
    connect(&closer, &QTimer::timeout, &scope, [&dialogs] {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (dlg && dlg->isVisible() && dlg->windowTitle() == QLatin1String("Vaultline")) {
            ++dialogs;
            dlg->reject();
        }
    });
    closer.start(5);

    QTest::mouseClick(drive, Qt::LeftButton);
    // The second click happened, yet only one dialog and one listing request resulted, so the
    // click during loading was ignored rather than queued.
    QVERIFY(clickedAgain);
    QCOMPARE(dialogs, 1);
    QCOMPARE(server.count("GET", files), 1);
}

// A PUT status below 400 lets the Drive save go ahead; 403 stops it before the POST.
void TstWindowDialogs::driveSaveSendsPendingEditsFirst_data()
{
    QTest::addColumn<int>("putStatus");
    QTest::addColumn<QString>("status");
    QTest::newRow("edits stored") << 200 << "Saved to Vaultline";
    QTest::newRow("edits refused") << 403 << "Couldn't save to Vaultline";
}

// Vaultline copies what the service has, so the edits on screen must be there first.
void TstWindowDialogs::driveSaveSendsPendingEditsFirst()
{
    QFETCH(int, putStatus);
    QFETCH(QString, status);
    const QString doc = QStringLiteral("/api/documents/d1");
    const QString driveSave = QStringLiteral("/api/drive/save");
    server.setResponse("PUT", doc, Response::json(putStatus, R"({"detail":"read-only"})"));
    server.setResponse("POST", driveSave, Response::json(201, "{}"));
    // Typing "!" at the end makes d1 dirty with the text "cat and Cat!", which the PUT body must
    // carry.
    window->editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(window->editor, QStringLiteral("!"));
    QVERIFY(window->dirty());

    whenModalUp<QDialog>([](QDialog *dlg) {
        QTest::mouseClick(buttonWithText(dlg, QStringLiteral("Save current to Drive")), Qt::LeftButton);
    });
    QTest::mouseClick(buttonWithText(window.get(), QStringLiteral("Drive")), Qt::LeftButton);

    QCOMPARE(window->statusLabel->text(), status);
    // Walks the server's full request log in arrival order, keeping only the document PUT and the
    // Drive POST.
    QList<QByteArray> order;
    for (const FakeHttpServer::Request &r : server.requests())
        if ((r.method == "PUT" && r.path == doc) || (r.method == "POST" && r.path == driveSave))
            order << r.method;
    // With 200 the expected order is PUT then POST; with 403 the POST never goes out.
    const QList<QByteArray> expected = putStatus < 400 ? QList<QByteArray>{"PUT", "POST"} : QList<QByteArray>{"PUT"};
    QCOMPARE(order, expected);
    QVERIFY(server.requests("PUT", doc).first().body.contains("cat and Cat!"));
}

void TstWindowDialogs::deleteFromListMenu_data()
{
    // row is the list position (0 is d1, the open document; 1 is d2), and openAfter is the
    // document expected open at the end.
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("deleteStatus");
    QTest::addColumn<QString>("openAfter");
    QTest::addColumn<QString>("status"); // empty: whatever the save queue says

    QTest::newRow("the open one: the next opens") << 0 << "Delete" << 204 << "d2" << "";
    QTest::newRow("another one") << 1 << "Delete" << 204 << "d1" << "";
    QTest::newRow("refused") << 0 << "Delete" << 500 << "d1" << "Couldn't delete the document";
    QTest::newRow("cancelled") << 0 << "Cancel" << 204 << "d1" << "";
}

void TstWindowDialogs::deleteFromListMenu()
{
    QFETCH(int, row);
    QFETCH(QString, answer);
    QFETCH(int, deleteStatus);
    QFETCH(QString, openAfter);
    QFETCH(QString, status);
    // Waits until the list shows both documents, so rows 0 and 1 exist.
    QTRY_COMPARE(window->docList->count(), 2);
    // The item's Qt::UserRole data holds the document id, from which the DELETE path is built.
    const QString id = window->docList->item(row)->data(Qt::UserRole).toString();
    const QString path = QStringLiteral("/api/documents/") + id;
    server.setResponse("DELETE", path, Response::json(deleteStatus, "{}"));
    // Edits of the open document that the service failed to take, waiting for a retry.
    window->setRetryDelays(60000, 60000);
    // A 503 makes the save of the typed "x" fail, leaving d1's edit queued.
    server.setResponse("PUT", QStringLiteral("/api/documents/d1"), Response::json(503, "{}"));
    QTest::keyClicks(window->editor, QStringLiteral("x"));
    // Waits until the save has been attempted at least once before deleting.
    QTRY_VERIFY_WITH_TIMEOUT(server.count("PUT", QStringLiteral("/api/documents/d1")) > 0, 10000);
    const int listsBefore = server.count("GET", QStringLiteral("/api/documents?app=documents"));

    QString asked;
    // Set up before the menu action; records the confirmation text and presses the button named by
    // answer.
    whenModalUp<QMessageBox>([&asked, answer](QMessageBox *box) {
        asked = box->text();
        QTest::mouseClick(buttonWithText(box, answer), Qt::LeftButton);
    });
    // Opens the row's context menu and picks the entry whose label ends in an ellipsis character.
    chooseFromListMenu(window->docList, row, QStringLiteral("Delete\u2026"));

    // This service lists no times, so the question names none.
    QCOMPARE(asked, QStringLiteral("Delete \u201C%1\u201D? You can restore it from Trash for 30 days.")
                        .arg(window->docList->item(row)->text()));
    // A document is gone only if the user confirmed and the server answered below 400; refused or
    // cancelled deletes keep it.
    const bool deleted = answer == QLatin1String("Delete") && deleteStatus < 400;
    if (answer == QLatin1String("Delete"))
        QTRY_COMPARE_WITH_TIMEOUT(server.count("DELETE", path), 1, 10000);
    else
        QCOMPARE(server.count("DELETE", path), 0);
    if (!status.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel->text(), status, 10000);
    if (deleted)
        QTRY_VERIFY_WITH_TIMEOUT(server.count("GET", QStringLiteral("/api/documents?app=documents")) > listsBefore,
                                 10000);
    // Deleting the open d1 moves the window to d2; in every other row d1 stays open.
    QTRY_COMPARE_WITH_TIMEOUT(window->currentId(), openAfter, 10000);
    if (openAfter == QLatin1String("d2")) {
        QTRY_COMPARE(window->titleEdit->text(), QStringLiteral("Minutes"));
        // The newly opened document is left editable.
        QVERIFY(!window->editor->isReadOnly());
    }
    // The deleted document's edits are dropped; any other's stay queued.
    QCOMPARE(window->hasPendingSaves(), !(deleted && id == QLatin1String("d1")));
    // Without a deletion the list is not fetched again.
    if (!deleted)
        QCOMPARE(server.count("GET", QStringLiteral("/api/documents?app=documents")), listsBefore);
}

void TstWindowDialogs::signOutStaysWhenEditsCannotBeSaved()
{
    // A 403 reply is one the service refuses, so the typed "x" cannot be stored.
    server.setResponse("PUT", QStringLiteral("/api/documents/d1"), Response::json(403, R"({"detail":"read-only"})"));
    // The 5 s settle timeout is set on the window before the edit is made.
    window->setSettleTimeout(5000);
    QTest::keyClicks(window->editor, QStringLiteral("x"));
    QVERIFY(window->dirty());

    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QString program = dir.filePath(QStringLiteral("restart.sh"));
    // signOut is given this script as the program to start. The marker file checked at the end is
    // how the test tells whether it ran.
    QVERIFY(QmTest::writeTouchScript(program, marker));

    QString asked;
    whenModalUp<QMessageBox>([&asked](QMessageBox *box) {
        asked = box->text();
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QLatin1String("Keep editing"))
                b->click();
    });
    // Choosing "Keep editing" makes signOut return false.
    QVERIFY(!ProfileMenu::signOut(window.get(), program));
    QVERIFY(!asked.isEmpty());
    // Token unchanged, no logout request sent, and the restart script never ran.
    QCOMPARE(Session::token, QStringLiteral("tok-w"));
    QCOMPARE(server.count("POST", QStringLiteral("/api/auth/logout")), 0); // the token stays valid
    QVERIFY(!QFile::exists(marker));
}

// Signing out with edits the service will not take offers what closing does:
// keep them for this account's next sign-in, or discard them (asked twice).
void TstWindowDialogs::signOutWithUnsavedEdits_data()
{
    // answers lists the button clicked in each successive message box; signsOut and entryKept are
    // the expected outcomes.
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("signsOut");
    QTest::addColumn<bool>("entryKept");
    const QString discard = QStringLiteral("Discard changes");
    // One box, one answer: the journal entry is kept and the user is signed out.
    QTest::newRow("save later") << QStringList{QStringLiteral("Quit \u2014 save later")} << true << true;
    // Discard is confirmed on the second box: sign-out proceeds and the entry is gone.
    QTest::newRow("discard") << QStringList{discard, discard} << true << false;
    // Cancel on the second box stops the sign-out and keeps the entry.
    QTest::newRow("discard, then cancel") << QStringList{discard, QStringLiteral("Cancel")} << false << true;
}

void TstWindowDialogs::signOutWithUnsavedEdits()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, signsOut);
    QFETCH(bool, entryKept);
    // A 503 leaves the typed "x" unsaved, so sign-out finds edits it cannot store.
    server.setResponse("PUT", QStringLiteral("/api/documents/d1"), Response::json(503, R"({"detail":"down"})"));
    window->setSettleTimeout(300);
    // Waits until the window has a journal before typing, so the edit can be recorded in it.
    QTRY_VERIFY_WITH_TIMEOUT(window->journal(), 10000);
    EditJournal *journal = window->journal();
    QTest::keyClicks(window->editor, QStringLiteral("x"));

    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QString program = dir.filePath(QStringLiteral("restart.sh"));
    QVERIFY(QmTest::writeTouchScript(program, marker));

    QStringList asked;
    QList<QmTest::ModalAnswerer::Answer> clicks;
    // Builds one answer per expected box, in order. Each answer records the box text and clicks
    // the button whose label matches.
    for (const QString &want : std::as_const(answers))
        clicks.append([&asked, want](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            QVERIFY(box);
            asked.append(box->text());
            for (QAbstractButton *b : box->buttons())
                if (b->text() == want)
                    b->click();
        });
    // The answerer hands these answers to the modals in turn while signOut runs.
    QmTest::ModalAnswerer answerer(clicks);
    QCOMPARE(ProfileMenu::signOut(window.get(), program), signsOut);
    QCOMPARE(asked.size(), answers.size());
    // The first box always opens with the same statement, whichever path follows.
    QCOMPARE(asked.constFirst(), QStringLiteral("Your latest changes aren't saved."));
    // A completed sign-out empties the token, sends one logout request and runs the restart
    // script; a cancelled one does none of these.
    QCOMPARE(Session::token.isEmpty(), signsOut);
    QCOMPARE(server.count("POST", QStringLiteral("/api/auth/logout")), signsOut ? 1 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(QFile::exists(marker), signsOut, 10000);
    // The entry for d1 survives unless discarding was confirmed.
    const QList<EditJournal::Entry> entries = journal->pending();
    QCOMPARE(entries.size(), entryKept ? 1 : 0);
    if (entryKept)
        QCOMPARE(entries.constFirst().docId, QStringLiteral("d1"));
    // The entry is the account's: the same service and email find it at the next sign-in.
    QCOMPARE(journal->folder(), journalDir->path() + QLatin1Char('/')
                                    + EditJournal::accountKey(server.baseUrl(), QStringLiteral("g@x")));
}

// QTEST_MAIN creates the QApplication the widgets need and runs every test slot.
QTEST_MAIN(TstWindowDialogs)
#include "tst_windowdialogs.moc"
