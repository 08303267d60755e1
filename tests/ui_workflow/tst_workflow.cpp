/*
 * Tests the main window's layout and its document workflow against a FakeDocService with three
 * documents, rebuilt before each test and destroyed after it. Most tests open a window with
 * openFirst and steer the service through svc->fault, which returns a replacement answer for a
 * request or nullopt to let it through. They then check widgets, status texts and the requests
 * counted by svc->http. The areas are fixed-size layout, the plan label, failed and overlapping
 * opens, creating documents, retrying the first list, a window with no document, status texts with
 * the notice bar, and keyboard focus with the remembered caret.
 */
#include "ApiClient.h"
#include "NoticeBar.h"
#include "Session.h"
#include "WorkflowTestKit.h"

#include <QComboBox>
#include <QMenu>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>

using namespace WorkflowTestKit;
// Needed so that Response can be a column of QTest data in failedOpen_data.
Q_DECLARE_METATYPE(FakeHttpServer::Response)

// The window, its list, opening and creating documents.
class TestWorkflow : public QObject
{
    Q_OBJECT

private:
    // Owned per test. The create test's fault lambda reaches it through this.
    std::unique_ptr<FakeDocService> svc;

private Q_SLOTS:
    void init()
    {
        Session::token = QStringLiteral("tok");
        // The checks below rely on d1, d2 and d3 titled "Doc one", "Doc two" and "Doc three" with
        // the texts "first", "second" and "third".
        svc = threeDocuments();
    }
    // The service is destroyed after each test, so documents, faults and counted requests never
    // carry over.
    void cleanup() { svc.reset(); }

    void shell()
    {
        {
            // This window is built directly rather than through the test kit, so the environment
            // points it at the fake service.
            qputenv("QUILLMARK_API", svc->baseUrl().toUtf8());
            MainWindow unshown;
            // On a screen of 1024 x 768 or less the window, with its frame, fits.
            QCOMPARE(unshown.size(), QSize(1000, 700));
            // Before anything has loaded, the status shows an em dash and the plan an ellipsis.
            QCOMPARE(unshown.statusLabel->text(), QStringLiteral("\u2014"));
            QCOMPARE(unshown.planLabel->text(), QStringLiteral("\u2026"));
            QVERIFY(unshown.currentId().isEmpty());
        }
        auto w = openFirst(*svc);
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Quillmark Documents"));
        QCOMPARE(w->titleEdit->text(), QStringLiteral("Doc one"));
        QCOMPARE(w->titleEdit->placeholderText(), QStringLiteral("Untitled document"));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("first"));
        QCOMPARE(w->editor->font().family(), QStringLiteral("Segoe UI"));
        QCOMPARE(w->statusLabel->text(), kAllSaved);
        QVERIFY(!w->dirty());
        QCOMPARE(w->docList->count(), 3);
        QCOMPARE(w->docList->maximumWidth(), 250);
        QCOMPARE(w->docList->item(1)->data(Qt::UserRole).toString(), QStringLiteral("d2"));
        QCOMPARE(w->headingBox->count(), 4);
        QCOMPARE(w->headingBox->itemText(3), QStringLiteral("Heading 3"));
        // The list is filled without fetching d2; a document is fetched only when opened.
        QCOMPARE(svc->http.count("GET", QStringLiteral("/api/documents/d2")), 0);

        const QList<QPair<QString, QString>> buttons = {
            {QStringLiteral("Find"), QStringLiteral("Find & replace (Ctrl+F)")},
            {QStringLiteral("Words"), QStringLiteral("Word count")},
            {QStringLiteral("TOC"), QStringLiteral("Insert a table of contents built from Heading 1-3")},
            {QStringLiteral("Footnote"), QStringLiteral("Insert a numbered footnote")},
            {QStringLiteral("History"), QStringLiteral("Browse and restore earlier versions")},
            {QStringLiteral("Header/Footer"),
             QStringLiteral("Header & footer text shown on every exported PDF/Word page")},
            {QStringLiteral("Drive"), QStringLiteral("Open from / save to your Vaultline")},
            {QStringLiteral("+ New"), QString()},
        };
        // Each header button is found by its text and must carry exactly this tooltip; "+ New" has
        // none.
        for (const auto &[text, tip] : buttons) {
            QPushButton *b = buttonByText(w.get(), text);
            QVERIFY2(b, qPrintable(text));
            QCOMPARE(b->toolTip(), tip);
        }

        // The splitter gives extra width to the editor, never to the list.
        auto *splitter = w->findChild<QSplitter *>();
        QVERIFY(splitter);
        const int listWidth = splitter->widget(0)->width();
        // Example: at 1600 wide the editor must pass 1100 pixels, while the list stays at its
        // earlier width or 270, whichever is larger.
        w->resize(1600, 760);
        QTRY_VERIFY(w->editor->width() > 1100);
        QVERIFY(splitter->widget(0)->width() <= qMax(listWidth, 270));

        // Clicking the open document's row does not reload it.
        clickRow(*w, 0);
        // The GET count for d1 stays at the one from opening it.
        QCOMPARE(svc->http.count("GET", QStringLiteral("/api/documents/d1")), 1);

        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w->editor->setFocus();
        // Shortcuts reach the window only when it is active, so activation is awaited before
        // pressing Find.
        QTest::keySequence(w.get(), QKeySequence::Find);
        // The lambda is called anew on each retry, so it sees a dialog that appears late.
        QTRY_VERIFY([] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->windowTitle() == QLatin1String("Find & Replace"))
                    return true;
            return false;
        }());
    }

    void planLabel_data()
    {
        QTest::addColumn<QJsonObject>("me");
        QTest::addColumn<QString>("shown");
        // A non-empty caps label is shown instead of the plan.
        QTest::newRow("caps label wins")
            << QJsonObject{{"plan", "Free"}, {"caps", QJsonObject{{"label", "Business"}}}} << "Business";
        QTest::newRow("empty label falls back to plan")
            << QJsonObject{{"plan", "Free"}, {"caps", QJsonObject{{"label", ""}}}} << "Free";
        QTest::newRow("markup stays text") << QJsonObject{{"plan", "<b>Pro</b>"}} << "<b>Pro</b>";
    }
    void planLabel()
    {
        QFETCH(QJsonObject, me);
        QFETCH(QString, shown);
        svc->me = me;
        // A title with markup checks that the list shows it as raw text too.
        svc->docs[QStringLiteral("d2")].title = QStringLiteral("<i>Draft</i>");
        auto w = openFirst(*svc);
        QVERIFY(w);
        QTRY_COMPARE(w->planLabel->text(), shown);
        // Plain-text format keeps markup from the service from being rendered in either label.
        QCOMPARE(w->planLabel->textFormat(), Qt::PlainText);
        QCOMPARE(w->statusLabel->textFormat(), Qt::PlainText);
        QCOMPARE(w->docList->item(1)->text(), QStringLiteral("<i>Draft</i>"));
    }

    // A burst of edits gives one update 900 ms after the last of them, and the
    // status line walks through editing, saving and saved.
    void failedOpen_data()
    {
        QTest::addColumn<Response>("fault");
        // failFirst fails the first times requests. For the dropped connection, the resend must
        // fail too before the window sees a failure.
        QTest::addColumn<int>("times"); // the network stack resends a GET once on a dropped connection
        QTest::newRow("server error") << Response::json(500, "{}") << 1;
        QTest::newRow("connection dropped") << Response::of(Response::DropBeforeReply) << 2;
        QTest::newRow("answer without a document") << Response::json(200, "{}") << 1;
    }
    void failedOpen()
    {
        QFETCH(Response, fault);
        QFETCH(int, times);
        svc->fault = failFirst("GET", QStringLiteral("/api/documents/d2"), fault, times);
        auto w = openFirst(*svc);
        QVERIFY(w);
        // The editor's tree before the click, to prove the failed open leaves the document
        // untouched.
        const QJsonObject before = editorTree(*w);
        clickRow(*w, 1);
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), QStringLiteral("Couldn't open the document"), 5000);
        QCOMPARE(w->currentId(), QStringLiteral("d1"));
        QCOMPARE(w->titleEdit->text(), QStringLiteral("Doc one"));
        QCOMPARE(editorTree(*w), before);
        QVERIFY(!w->dirty());
        QCOMPARE(w->docList->currentRow(), 0);

        // The next edit still belongs to the open document, and the row can be retried.
        QTest::keyClicks(w->editor, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(svc->puts.size(), 1, 5000);
        QCOMPARE(svc->puts[0].id, QStringLiteral("d1"));
        clickRow(*w, 1);
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d2"), 5000);
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("second"));
    }

    void onlyTheLatestOpenInstalls()
    {
        // d2's answer comes 700 ms late, long after d3's.
        svc->fault = [](const Request &r) -> std::optional<Response> {
            if (r.method == "GET" && r.path == QLatin1String("/api/documents/d2")) {
                Response slow = FakeDocService::json(
                    200, QJsonObject{{"title", "Doc two"}, {"content", FakeDocService::paragraphs({"second"})}});
                slow.delayMs = 700;
                return slow;
            }
            return std::nullopt;
        };
        auto w = openFirst(*svc);
        QVERIFY(w);
        clickRow(*w, 1);
        // d3 is clicked while d2 is still loading.
        clickRow(*w, 2);
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d3"), 5000);
        QSignalSpy changes(w->editor, &QTextEdit::textChanged);
        // A textChanged in the next 1.2 s would mean the late d2 answer replaced d3's text.
        QVERIFY(!changes.wait(1200)); // the late answer for d2 arrives in this time and is dropped
        QCOMPARE(svc->http.count("GET", QStringLiteral("/api/documents/d2")), 1);
        QCOMPARE(w->currentId(), QStringLiteral("d3"));
        QCOMPARE(w->titleEdit->text(), QStringLiteral("Doc three"));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("third"));
    }

    // Leaving a document whose update is in flight, with edits typed after it:
    // those edits still reach that document, under its own id.
    void create_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("create fails") << true;
        QTest::newRow("double click makes one document") << false;
    }
    void create()
    {
        QFETCH(bool, fails);
        // Either answer comes 300 ms late, so the second click lands while the create is still in
        // flight.
        Response answer = fails ? Response::json(500, "{}") : FakeDocService::json(200, QJsonObject{{"id", "n9"}});
        answer.delayMs = 300;
        svc->fault = [this, answer](const Request &r) -> std::optional<Response> {
            if (r.method == "POST" && r.path == QLatin1String("/api/documents")) {
                // The fake stores n9 with the posted content before answering, even when the
                // answer is a 500. The failing row then checks that the window never fetches n9.
                svc->docs.insert(QStringLiteral("n9"), {QStringLiteral("Untitled document"),
                                                        QJsonDocument::fromJson(r.body)["content"].toObject()});
                return answer;
            }
            return std::nullopt;
        };
        auto w = openFirst(*svc);
        QVERIFY(w);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QPushButton *newButton = buttonByText(w.get(), QStringLiteral("+ New"));
        QTest::mouseClick(newButton, Qt::LeftButton);
        // The button is disabled during the create, so the second click makes no request.
        QVERIFY(!newButton->isEnabled());
        QTest::mouseClick(newButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(newButton->isEnabled(), 5000);
        QCOMPARE(svc->http.count("POST", QStringLiteral("/api/documents")), 1);
        const QJsonObject body = QJsonDocument::fromJson(svc->http.requests("POST", "/api/documents")[0].body).object();
        QCOMPARE(body["title"].toString(), QStringLiteral("Untitled document"));
        // The new document is posted with one empty paragraph.
        QCOMPARE(body["content"].toObject(), FakeDocService::paragraphs({QString()}));
        if (fails) {
            QCOMPARE(w->statusLabel->text(), QStringLiteral("Couldn't create a document"));
            QCOMPARE(w->currentId(), QStringLiteral("d1"));
            QCOMPARE(svc->http.count("GET", QStringLiteral("/api/documents/n9")), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("n9"), 5000);
            QCOMPARE(w->titleEdit->text(), QStringLiteral("Untitled document"));
            QTRY_VERIFY(w->titleEdit->hasFocus());
            // The whole title is selected with focus in the title, so typing replaces "Untitled
            // document".
            QCOMPARE(w->titleEdit->selectedText(), QStringLiteral("Untitled document"));
            QCOMPARE(w->statusLabel->text(), kAllSaved);
        }
    }

    // The first document is created only after a list that worked and was empty.
    void firstListFails_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::newRow("then lists documents") << false;
        QTest::newRow("then lists nothing") << true;
    }
    void firstListFails()
    {
        QFETCH(bool, empty);
        if (empty) {
            svc->docs.clear();
            // With no documents, the list succeeds empty and the window must create one, which the
            // service names n1.
            svc->order.clear();
        }
        const QString listPath = QStringLiteral("/api/documents?app=documents");
        // The first two list requests answer 502, so the third succeeds.
        svc->fault = failFirst("GET", listPath, Response::json(502, "{}"), 2);
        QString statusAtRetry;
        auto w = makeWindow(*svc);
        // This records the status at the moment the second list request reaches the service, which
        // is the text shown between the failure and the retry.
        connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [&](const Request &r) {
            if (r.path == listPath && svc->http.count("GET", listPath) == 2)
                statusAtRetry = w->statusLabel->text();
        });
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), empty ? QStringLiteral("n1") : QStringLiteral("d1"), 5000);
        QCOMPARE(svc->http.count("GET", listPath) >= 3, true);
        QCOMPARE(statusAtRetry, QStringLiteral("Couldn't load your documents \u2014 retrying\u2026"));
        // A document is created only in the empty row, and only after a list that worked.
        QCOMPARE(svc->creates, empty ? 1 : 0);
        QTRY_COMPARE(w->statusLabel->text(), kAllSaved);
    }

    // Nothing typed while no document is open can be lost: the editor and the
    // title take no input, and the list's failure stays on the status line.
    void noDocumentTakesNoTyping()
    {
        const QString listPath = QStringLiteral("/api/documents?app=documents");
        // Three failures keep the window without a document long enough to try typing into it.
        svc->fault = failFirst("GET", listPath, Response::json(502, "{}"), 3);
        auto w = makeWindow(*svc);
        // Short retry delays let the fourth list request succeed within the 10 s wait below.
        w->setRetryDelays(300, 300);
        const QString failed = QStringLiteral("Couldn't load your documents \u2014 retrying\u2026");
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel->text(), failed, 5000);
        QVERIFY(w->editor->isReadOnly());
        QVERIFY(w->titleEdit->isReadOnly());
        const QString before = w->editor->toPlainText();
        w->editor->setFocus();
        QTest::keyClicks(w->editor, QStringLiteral("lost?"));
        QTest::keyClicks(w->titleEdit, QStringLiteral("lost?"));
        QCOMPARE(w->editor->toPlainText(), before);
        QVERIFY(w->titleEdit->text().isEmpty());
        QCOMPARE(w->statusLabel->text(), failed);
        // The ignored keystrokes leave no save pending.
        QVERIFY(!w->hasPendingSaves());

        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d1"), 10000);
        QVERIFY(!w->editor->isReadOnly());
        QVERIFY(!w->titleEdit->isReadOnly());
        QTest::keyClicks(w->editor, QStringLiteral("x"));
        // Once d1 is open, a keystroke moves the status to editing at once.
        QCOMPARE(w->statusLabel->text(), kEditing);
    }

    // A long status is cut on screen with the whole text in the tooltip, and
    // takes no width from the title or the window.
    void longStatusElided()
    {
        auto w = openFirst(*svc);
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const int titleWidth = w->titleEdit->width();
        const QSize windowSize = w->size();
        const QString longText = QStringLiteral("Changed on another device \u2014 your version is kept as "
                                                "\u201CQuarterly planning for the whole team (conflicted copy 13 Dec "
                                                "2026, 19:55)\u201D");
        // The text is set straight on the label to test its elision alone.
        w->statusLabel->setText(longText);
        QTRY_COMPARE(w->statusLabel->toolTip(), longText);
        // Elision affects only what is painted: text() still returns the whole string.
        QCOMPARE(w->statusLabel->text(), longText);
        QCOMPARE(w->titleEdit->width(), titleWidth);
        QCOMPARE(w->size(), windowSize);
        w->statusLabel->setText(kAllSaved);
        // A text that fits clears the tooltip, and the title width is unchanged.
        QTRY_VERIFY(w->statusLabel->toolTip().isEmpty());
        QCOMPARE(w->titleEdit->width(), titleWidth);
    }

    // At 1000 x 700 every command of the header bar and of the ribbon can be
    // reached: shown inside the window, or in the "More" menu, or in a folded
    // ribbon group whose button shows; the title keeps its room.
    void everyCommandReachableAt1000x700()
    {
        auto w = openFirst(*svc);
        QVERIFY(w);
        // Without this, resizing to 1000 x 700 could leave the window larger and the check below
        // would fail.
        QVERIFY(w->minimumSizeHint().width() <= 1000);
        w->resize(1000, 700);
        QTRY_COMPARE(w->size(), QSize(1000, 700));
        const QRect inside = w->rect();
        // A widget counts as shown only if it is visible and its whole rectangle, mapped into
        // window coordinates, lies inside the window.
        auto shows = [&](QWidget *c) {
            return c->isVisible() && inside.contains(QRect(c->mapTo(w.get(), QPoint(0, 0)), c->size()));
        };
        QVERIFY(w->titleEdit->width() >= 220);
        QVERIFY(shows(w->titleEdit));
        QVERIFY(shows(w->statusLabel));
        QVERIFY(shows(w->editor));
        QVERIFY(shows(w->docList));
        auto *account = w->findChild<QToolButton *>(QStringLiteral("accountButton"));
        QVERIFY(account && shows(account));

        auto *more = w->findChild<QToolButton *>(QStringLiteral("headerMore"));
        QVERIFY(more);
        int folded = 0;
        // These object names match the header buttons that may fold into the "More" menu.
        for (const char *name : {"findReplace", "wordCountStatus", "insertTableOfContents", "insertFootnote",
                                 "showHistory", "editHeaderFooter"}) {
            auto *b = w->findChild<QPushButton *>(QLatin1String(name));
            QVERIFY2(b, name);
            if (shows(b))
                continue;
            ++folded;
            QVERIFY2(shows(more), name);
            // The menu is filled when it is about to show, so the signal is emitted before its
            // actions are read.
            emit more->menu()->aboutToShow(); // fills the menu as opening it does
            QStringList entries;
            for (QAction *a : more->menu()->actions())
                entries << a->objectName();
            QVERIFY2(entries.contains(QLatin1String(name)), qPrintable(entries.join(u',')));
        }
        // At least one of the buttons has to fold, or the menu path above went untested.
        QVERIFY(folded > 0); // the header bar does fold at this width

        auto *ribbon = w->findChild<QTabWidget *>(QStringLiteral("ribbon"));
        QVERIFY(ribbon);
        for (int tab = 0; tab < ribbon->count(); ++tab) {
            ribbon->setCurrentIndex(tab);
            QWidget *page = ribbon->widget(tab);
            QList<QWidget *> controls;
            // Fold buttons are excluded because they are what a hidden control is reached through.
            for (QToolButton *b : page->findChildren<QToolButton *>())
                if (b->objectName() != QLatin1String("ribbonGroupButton"))
                    controls << b;
            for (QComboBox *box : page->findChildren<QComboBox *>())
                controls << box;
            QVERIFY(!controls.isEmpty());
            for (QWidget *c : std::as_const(controls)) {
                // Layout of the newly current tab runs before its controls are measured.
                QApplication::processEvents();
                if (shows(c))
                    continue;
                QWidget *group = c->parentWidget();
                // A control that does not show must sit inside a widget named ribbonGroup whose
                // own fold button shows.
                while (group && group->objectName() != QLatin1String("ribbonGroup"))
                    group = group->parentWidget();
                QVERIFY2(group, qPrintable(c->objectName()));
                auto *fold = group->findChild<QToolButton *>(QStringLiteral("ribbonGroupButton"),
                                                             Qt::FindDirectChildrenOnly);
                QVERIFY2(fold && shows(fold), qPrintable(c->objectName()));
            }
        }
    }

    // Every status text can be read in full: on the line, or in its tooltip,
    // and always in its accessible description. Those that matter also stay
    // in the strip above the text until closed or their time is up.
    void statusTextsCanBeRead_data()
    {
        using St = DocumentSync::Status;
        QTest::addColumn<St>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("notice");
        QTest::newRow("editing") << St::Editing << QString() << kEditing << false;
        QTest::newRow("saving") << St::Saving << QString() << kSaving << false;
        QTest::newRow("saved") << St::Saved << QString() << kAllSaved << false;
        QTest::newRow("retrying") << St::Retrying << QString() << kSaveRetrying << false;
        QTest::newRow("slow") << St::Slow << QString()
                              << QStringLiteral("Still saving \u2014 the service is slow to answer\u2026") << false;
        // Refused adds the service's reason after "Couldn't save: ".
        QTest::newRow("refused") << St::Refused << QStringLiteral("Document too large for this plan")
                                 << QStringLiteral("Couldn't save: Document too large for this plan") << false;
        QTest::newRow("updated") << St::Updated << QString() << QStringLiteral("Updated from another device") << false;
        QTest::newRow("conflict") << St::Conflict
                                  << QStringLiteral("Quarterly Field Report (conflicted copy 14 Dec 2026, 02:12)")
                                  << QStringLiteral("Changed on another device \u2014 your version is kept as "
                                                    "\u201CQuarterly Field Report (conflicted copy 14 Dec 2026, 02:12)\u201D")
                                  << true;
        QTest::newRow("merged") << St::Merged << QString() << QStringLiteral("Merged changes from another device") << true;
        QTest::newRow("signed out") << St::SignedOut << QString()
                                    << QStringLiteral("Signed out \u2014 sign in again to save your changes") << true;
    }
    void statusTextsCanBeRead()
    {
        QFETCH(DocumentSync::Status, status);
        QFETCH(QString, detail);
        QFETCH(QString, text);
        QFETCH(bool, notice);
        auto w = openFirst(*svc);
        QVERIFY(w);
        ModalAnswerer answerer;
        // The answerer lives for the test and is told not to accept sign-in.
        answerer.acceptSignIn = false;
        QVERIFY(!w->noticeBar->isVisible());

        // The status is emitted straight from the sync object, with no network involved.
        emit w->sync->statusChanged(status, detail);
        QCOMPARE(w->statusLabel->text(), text);
        w->statusLabel->repaint();
        QCOMPARE(w->statusLabel->accessibleDescription(), text);
        // A text that fits the label's contents needs no tooltip; one that doesn't must have the
        // whole text there.
        const bool fits = w->statusLabel->fontMetrics().horizontalAdvance(text) <= w->statusLabel->contentsRect().width();
        QVERIFY2(fits || w->statusLabel->toolTip() == text, qPrintable(w->statusLabel->toolTip()));
        QCOMPARE(w->noticeBar->isVisible(), notice);
        if (!notice)
            return;
        QCOMPARE(w->noticeBar->text(), text);
        // Notices stay 10 s by default.
        QCOMPARE(w->noticeBar->timeout(), 10000);
        // Later status texts leave it; the close button takes it away.
        emit w->sync->statusChanged(DocumentSync::Status::Saved, QString());
        // A later Saved status changes the line but leaves the notice up.
        QVERIFY(w->noticeBar->isVisible());
        QTest::mouseClick(w->noticeBar->closeButton(), Qt::LeftButton);
        QVERIFY(!w->noticeBar->isVisible());
        // Unless closed, it goes when its time is up.
        w->noticeBar->setTimeout(100);
        emit w->sync->statusChanged(status, detail);
        QVERIFY(w->noticeBar->isVisible());
        QTRY_VERIFY(!w->noticeBar->isVisible());
    }

    // Opening a document puts the keyboard into its text, where the caret was
    // last time on this computer (also after a restart), else at the start;
    // going through the list with its keys keeps the keyboard in the list.
    void keyboardGoesToTheText()
    {
        {
            auto w = openFirst(*svc);
            QVERIFY(w);
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
            QTRY_COMPARE(QApplication::focusWidget(), w->editor);
            QCOMPARE(w->editor->textCursor().position(), 0);
            // The caret is left at position 3 of "first" in d1.
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(w->editor, Qt::Key_Right);

            clickRow(*w, 1);
            QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d2"), 5000);
            QTRY_COMPARE(QApplication::focusWidget(), w->editor);
            // d2 is opened for the first time, so its caret starts at 0. End then leaves it at 6.
            QCOMPARE(w->editor->textCursor().position(), 0);
            QTest::keyClick(w->editor, Qt::Key_End);

            clickRow(*w, 0);
            QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d1"), 5000);
            QTRY_COMPARE(QApplication::focusWidget(), w->editor);
            // Back in d1, the caret returns to 3.
            QCOMPARE(w->editor->textCursor().position(), 3);
        }

        // The next start opens the first document at its caret: typing edits
        // the text, never the title.
        auto w = openFirst(*svc);
        QVERIFY(w);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTRY_COMPARE(QApplication::focusWidget(), w->editor);
        QCOMPARE(w->editor->textCursor().position(), 3);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Z"));
        // "Z" lands at position 3 of "first", giving "firZst", so the keys went to the text and
        // not to the title.
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("firZst"));
        QCOMPARE(w->titleEdit->text(), QStringLiteral("Doc one"));

        w->docList->setFocus();
        QTest::keyClick(w->docList, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d2"), 5000);
        // d2 opens at 6, the end of "second", where End left it.
        QCOMPARE(w->editor->textCursor().position(), 6);
        QCOMPARE(QApplication::focusWidget(), w->docList);
        // Return on a row moves focus into the text; the Down key alone kept it in the list.
        QTest::keyClick(w->docList, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), w->editor);
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflow)
#include "tst_workflow.moc"
