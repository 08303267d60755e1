// The header-bar features driven through a real main window against the fake server.

#include "DocTools.h"
#include "FakeDocService.h"
#include "MainWindow.h"
#include "Qmdoc.h"
#include "Session.h"
#include "UrlCatcher.h"
#include "WidgetTestKit.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using QmTest::buttonByText;

namespace {

// The status line once every edit is stored.
const QString kAllSaved = u"All changes saved"_s;
// The path of d1, the one document these tests open.
const QString kDocPath = u"/api/documents/d1"_s;

QJsonObject textNode(const QString &text)
{
    return QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, text}};
}

// "2|Scope" is a level 2 heading, anything else a paragraph.
QJsonObject tree(const QStringList &blocks)
{
    // Builds the JSON tree the service stores: a "level|text" string becomes a heading node with
    // its level in attrs, anything else a paragraph, each holding one text node.
    QJsonArray content;
    for (const QString &b : blocks) {
        const int bar = b.indexOf(QLatin1Char('|'));
        QJsonObject node{{u"type"_s, bar > 0 ? u"heading"_s : u"paragraph"_s},
                         {u"content"_s, QJsonArray{textNode(bar > 0 ? b.mid(bar + 1) : b)}}};
        if (bar > 0)
            node.insert(u"attrs"_s, QJsonObject{{u"level"_s, b.left(bar).toInt()}});
        content.append(node);
    }
    return QJsonObject{{u"type"_s, u"doc"_s}, {u"content"_s, content}};
}

QJsonObject bodyOf(const FakeHttpServer::Request &r)
{
    // An empty object when the body is not a JSON object.
    return QJsonDocument::fromJson(r.body).object();
}

// A JSON response with the compact body; delayMs holds the answer back so that the request stays
// outstanding for a while.
FakeHttpServer::Response reply(int status, const QJsonObject &body = {}, int delayMs = 0)
{
    FakeHttpServer::Response r = FakeHttpServer::Response::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
    r.delayMs = delayMs;
    return r;
}

// What every added version holds, so a restore that goes through shows "Restored" in the editor.
const QJsonObject kRestored = tree({u"Restored"_s});

// The history of d1 on svc as listed, each version holding kRestored.
void addVersions(FakeDocService &svc, const QJsonArray &versions)
{
    // Only ts is taken from each entry, and it may be any JSON value, a string included.
    for (const QJsonValue &v : versions)
        svc.addVersion(u"d1"_s, v.toObject().value(u"ts"_s), kRestored);
}

// d1 changed on another device: the service holds it at a later revision.
void changeElsewhere(FakeDocService &svc, const QJsonObject &content)
{
    svc.storeElsewhere(u"d1"_s, u"Doc"_s, content);
}

// Answers the modal dialogs as they appear, each with the next step; a dialog
// nobody expected is recorded and rejected.
class ModalSteps : public QObject
{
public:
    using Step = std::function<void(QDialog *)>;
    // Consumed front to back, one per new modal dialog.
    QList<Step> steps;
    // Window titles of dialogs that appeared with no step left; cleanup fails the test if there
    // are any.
    QStringList unexpected;

    ModalSteps()
    {
        // A modal dialog runs its own event loop, which still fires this timer, so polling every
        // 10 ms reaches dialogs opened with exec.
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }
    // True once every step has been taken, which does not mean the last dialog has closed yet.
    bool done() const { return steps.isEmpty(); }

private:
    void poll()
    {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // seen is a QPointer, so it clears when its dialog is deleted, and a later dialog at the
        // same address is still handled.
        if (!dlg || dlg == seen)
            return;
        seen = dlg;
        if (steps.isEmpty()) {
            unexpected << dlg->windowTitle();
            dlg->reject();
            return;
        }
        // The step is removed before it runs, so a dialog it opens finds the next step at the
        // front.
        steps.takeFirst()(dlg);
    }

    QTimer timer;
    QPointer<QDialog> seen;
};

// Chooses row in the history dialog and clicks "Restore selected" once this
// step has returned, so that the confirmation it asks is answered by the next.
ModalSteps::Step restoreRow(int row)
{
    return [row](QDialog *dlg) {
        dlg->findChild<QListWidget *>()->setCurrentRow(row);
        // Deferred with dlg as context, so the click runs after poll returns, inside the dialog's
        // loop, and is dropped if the dialog is gone first.
        QTimer::singleShot(0, dlg, [dlg] { QTest::mouseClick(buttonByText(dlg, u"Restore selected"_s), Qt::LeftButton); });
    };
}

// Answers the restore confirmation with button, noting its text.
ModalSteps::Step confirmRestore(QString *text, const QString &button = u"Restore"_s)
{
    return [text, button](QDialog *dlg) {
        auto *box = qobject_cast<QMessageBox *>(dlg);
        // Any other dialog is rejected so that it cannot block the test.
        if (!box)
            return dlg->reject();
        if (text)
            *text = box->text();
        QTest::mouseClick(buttonByText(box, button), Qt::LeftButton);
    };
}

struct Prompt
{
    QString title;
    QString label;
    QString initialText;
};

// A step that records the input prompt and enters text, or cancels it.
ModalSteps::Step answerPrompt(QList<Prompt> *log, const std::optional<QString> &text)
{
    return [log, text](QDialog *dlg) {
        auto *input = qobject_cast<QInputDialog *>(dlg);
        if (!input) {
            dlg->reject();
            return;
        }
        // Recorded before answering, so initialText is what the prompt showed on opening.
        log->append(Prompt{input->windowTitle(), input->labelText(), input->textValue()});
        // A value is typed and accepted; nullopt cancels.
        if (text) {
            input->setTextValue(*text);
            input->accept();
        } else {
            input->reject();
        }
    };
}

} // namespace

// init and cleanup surround every test slot, giving each test its own ModalSteps and UrlCatcher.
class TstFeaturesWindow : public QObject, public QmTest::WindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void noDocumentOpen_data();
    void noDocumentOpen();

    void historyRowsAndRestore_data();
    void historyRowsAndRestore();
    void historyEmpty();
    void historyRestoreNeedsCurrentRow();
    void historyRestoreSavesEditsFirst();
    void historyLoadFailure();
    void historyClickedTwiceOpensOneDialog();

    void headerFooter_data();
    void headerFooter();
    void headerFooterPromptsStartEmpty();

    void restoreConfirmedLocksEditor_data();
    void restoreConfirmedLocksEditor();
    void changedElsewhere_data();
    void changedElsewhere();
    void changedElsewhereKeepsUnsavedEdits();

    void exportClean();
    void exportWaitsForSave();
    void exportCancelledWhenSaveFails_data();
    void exportCancelledWhenSaveFails();
    void exportWithoutBrowser_data();
    void exportWithoutBrowser();

    void wordsButton();
    void oneWordCount_data();
    void oneWordCount();
    void tocButtonSavesStructure();
    void footnoteSurvivesSaveAndReload();
    void footnoteCancelledChangesNothing_data();
    void footnoteCancelledChangesNothing();

private:
    void click(const QString &headerButton);
    QString status() const { return w->statusLabel->text(); }

    std::unique_ptr<ModalSteps> modal;
    std::unique_ptr<QmTest::UrlCatcher> browser;
};

void TstFeaturesWindow::init()
{
    // Each test starts from a document whose text is "Hello".
    WindowFixture::init(u"Hello"_s);
    modal = std::make_unique<ModalSteps>();
    browser = std::make_unique<QmTest::UrlCatcher>();
}

void TstFeaturesWindow::cleanup()
{
    browser.reset();
    if (modal)
        QCOMPARE(modal->unexpected, QStringList());
    // The ModalSteps timer keeps running through the fixture's cleanup and is released only after
    // it.
    WindowFixture::cleanup();
    modal.reset();
}

void TstFeaturesWindow::click(const QString &headerButton)
{
    // Fails the test with the button's text when the header command cannot be clicked.
    QVERIFY2(QmTest::clickHeaderCommand(w.get(), headerButton), qPrintable(headerButton));
}

void TstFeaturesWindow::noDocumentOpen_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("status");
    QTest::newRow("History") << u"History"_s << u"Open a document first"_s;
    QTest::newRow("Header/Footer") << u"Header/Footer"_s << u"Open a document first"_s;
    // The PDF export leaves the status line showing an em dash.
    QTest::newRow("PDF export says nothing") << u"exportPdf"_s << u"\u2014"_s;
}

void TstFeaturesWindow::noDocumentOpen()
{
    QFETCH(QString, button);
    QFETCH(QString, status);
    // The document listing is never answered, so no document gets opened.
    svc->answerWith("GET", u"/api/documents?app=documents"_s,
                    FakeHttpServer::Response::of(FakeHttpServer::Response::NeverAnswer));
    // Called with false, so the test does not wait for a document to open.
    QVERIFY(openWindow(false));
    QTRY_COMPARE(svc->http.count("GET", u"/api/documents?app=documents"_s), 1);
    // Only requests caused by the click remain for the checks below.
    svc->http.clearRequests();

    // A tool button found by object name is clicked directly; otherwise the name is a header
    // command's text.
    if (auto *tool = w->findChild<QToolButton *>(button))
        tool->click();
    else
        click(button);

    QCOMPARE(this->status(), status);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(browser->opened.isEmpty());
    // A prompt or a request would have shown by now; the window is idle.
    for (const auto &r : svc->http.requests())
        QVERIFY2(!r.path.startsWith("/api/documents/"_L1), qPrintable(r.path));
}

void TstFeaturesWindow::historyRowsAndRestore_data()
{
    QTest::addColumn<int>("restoreStatus");
    QTest::addColumn<QString>("statusAtReload"); // what the line says when the reload leaves; empty: no reload
    QTest::addColumn<QString>("finalStatus");
    QTest::addColumn<QString>("finalText");

    // A successful restore reloads the document, with "Version restored" on the line while the
    // reload is out.
    QTest::newRow("restored") << 200 << u"Version restored"_s << kAllSaved << u"Restored"_s;
    // A refused restore keeps "Hello" and triggers no reload.
    QTest::newRow("refused") << 500 << QString() << u"Couldn't restore that version"_s << u"Hello"_s;
}

void TstFeaturesWindow::historyRowsAndRestore()
{
    QFETCH(int, restoreStatus);
    QFETCH(QString, statusAtReload);
    QFETCH(QString, finalStatus);
    QFETCH(QString, finalText);

    // Only failures need a custom answer; otherwise the fake service answers restores by itself.
    if (restoreStatus >= 400)
        svc->answerWith("POST", kDocPath + "/restore"_L1, reply(restoreStatus));
    // Timestamps of the four versions: a large integer, 61.9, 61 and a string, listed in this
    // order.
    addVersions(*svc, QJsonArray{QJsonObject{{u"ts"_s, 1765000000}}, QJsonObject{{u"ts"_s, 61.9}},
                               QJsonObject{{u"ts"_s, 61}}, QJsonObject{{u"ts"_s, u"soon"_s}}});
    QVERIFY(openWindow());

    QString reloadStatus;
    // Records the status line at the moment the reload request reaches the service.
    connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [this, &reloadStatus](const auto &r) {
        if (r.method == "GET" && r.path == kDocPath)
            reloadStatus = status();
    });

    QStringList rowTexts;
    QVariantList rowData;
    QSize size;
    QString title;
    // Records what the history dialog shows, then picks row 1, the 61.9 entry.
    modal->steps << [&](QDialog *dlg) {
        title = dlg->windowTitle();
        size = dlg->size();
        auto *list = dlg->findChild<QListWidget *>();
        if (!list)
            return dlg->reject();
        for (int i = 0; i < list->count(); ++i) {
            rowTexts << list->item(i)->text();
            rowData << list->item(i)->data(Qt::UserRole);
        }
        restoreRow(1)(dlg);
    };
    QString question;
    modal->steps << confirmRestore(&question);
    click(u"History"_s);

    QTRY_VERIFY(modal->done());
    QCOMPARE(title, u"Version history"_s);
    QCOMPARE(size, QSize(340, 400));
    // Rows use the snapshot labels: 61.9 and 61 both show one minute past the epoch, and the
    // string shows the epoch itself.
    QCOMPARE(rowTexts, (QStringList{u"6 Dec 2025, 05:46"_s, u"1 Jan 1970, 00:01"_s, u"1 Jan 1970, 00:01"_s,
                                    u"1 Jan 1970, 00:00"_s}));
    // Each row's data holds the truncated seconds as a double, 61.9 becoming 61.0 and the string
    // 0.0.
    QCOMPARE(rowData, (QVariantList{1765000000.0, 61.0, 61.0, 0.0}));
    QCOMPARE(rowData.at(1).typeId(), QMetaType::Double);
    QCOMPARE(question, u"Restore the version of 1 Jan 1970, 00:01? The current text stays in the history."_s);

    QTRY_COMPARE(status(), finalStatus);
    QTRY_COMPARE(w->editor->toPlainText(), finalText);
    const auto restores = svc->http.requests("POST", kDocPath + "/restore"_L1);
    QCOMPARE(restores.size(), 1);
    // The restore body carries the truncated 61, which JSON writes without a decimal point, never
    // 61.9.
    QVERIFY(!restores.first().body.contains("61."));
    QCOMPARE(bodyOf(restores.first()).value(u"ts"_s).toDouble(), 61.0);
    QCOMPARE(reloadStatus, statusAtReload);
    // One GET for the first load, and a second only when the restore triggers a reload.
    QCOMPARE(svc->http.count("GET", kDocPath), statusAtReload.isEmpty() ? 1 : 2);
    QVERIFY(!w->dirty());
}

void TstFeaturesWindow::historyEmpty()
{
    QVERIFY(openWindow());
    QStringList labels;
    bool hadList = true;
    // With no versions the dialog has no list, only the explanatory label.
    modal->steps << [&](QDialog *dlg) {
        hadList = dlg->findChild<QListWidget *>() != nullptr;
        for (QLabel *l : dlg->findChildren<QLabel *>())
            labels << l->text();
        // Clicking the restore button with no versions leaves the dialog open and sends nothing.
        QTest::mouseClick(buttonByText(dlg, u"Restore selected"_s), Qt::LeftButton);
        // Still open: the restore button has nothing to restore here.
        if (dlg->isVisible())
            dlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    };
    click(u"History"_s);
    QTRY_VERIFY(modal->done());
    QTRY_VERIFY(!QApplication::activeModalWidget());

    QVERIFY(!hadList);
    QCOMPARE(labels, QStringList{u"No snapshots yet - versions are captured automatically as you edit "
                                 "(about every 5 minutes)."_s});
    QCOMPARE(svc->http.count("POST", kDocPath + "/restore"_L1), 0);
    QCOMPARE(status(), kAllSaved);
}

void TstFeaturesWindow::historyRestoreNeedsCurrentRow()
{
    addVersions(*svc, QJsonArray{QJsonObject{{u"ts"_s, 61}}, QJsonObject{{u"ts"_s, 120}}});
    QVERIFY(openWindow());
    bool stayedOpen = false;
    modal->steps << [&](QDialog *dlg) {
        auto *list = dlg->findChild<QListWidget *>();
        // With no current row, the restore click must neither close nor accept the dialog.
        list->setCurrentItem(nullptr);
        QTest::mouseClick(buttonByText(dlg, u"Restore selected"_s), Qt::LeftButton);
        // result stays Rejected while the dialog is open and unaccepted.
        stayedOpen = dlg->isVisible() && dlg->result() == QDialog::Rejected;
        // Escape closes it without a restore.
        QTest::keyClick(dlg, Qt::Key_Escape);
    };
    click(u"History"_s);
    QTRY_VERIFY(modal->done());
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(stayedOpen);
    QCOMPARE(svc->http.count("POST", kDocPath + "/restore"_L1), 0);
}

// Edits still waiting for the autosave must not be saved over the restored version.
void TstFeaturesWindow::historyRestoreSavesEditsFirst()
{
    addVersions(*svc, QJsonArray{QJsonObject{{u"ts"_s, 61}}});
    // Each save is held back 200 ms, so the edit's save is still outstanding when the restore is
    // chosen.
    svc->putDelayMs = 200;
    QVERIFY(openWindow());
    w->editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w->editor, u" there"_s);
    QVERIFY(w->dirty());

    modal->steps << restoreRow(0) << confirmRestore(nullptr);
    click(u"History"_s);
    QTRY_COMPARE(w->editor->toPlainText(), u"Restored"_s);
    QTRY_COMPARE(status(), kAllSaved);

    QStringList order;
    // Keeps only d1's requests, shortened to method and sub-path, so their order can be compared.
    for (const auto &r : svc->http.requests()) {
        if (r.path.startsWith(kDocPath))
            order << QString::fromLatin1(r.method) + u' ' + r.path.mid(kDocPath.size());
    }
    // Load, version list, the pending edit saved, the restore, then the reload; stored() ending as
    // kRestored shows that no save came after the restore.
    QCOMPARE(order, (QStringList{u"GET "_s, u"GET /versions"_s, u"PUT "_s, u"POST /restore"_s, u"GET "_s}));
    QCOMPARE(stored(), kRestored);
}

void TstFeaturesWindow::historyLoadFailure()
{
    // A 503 for the version list makes History fail before any dialog opens.
    svc->answerWith("GET", kDocPath + "/versions"_L1, reply(503));
    QVERIFY(openWindow());
    click(u"History"_s);
    QTRY_COMPARE(status(), u"Couldn't load the version history"_s);
    QVERIFY(!QApplication::activeModalWidget());
}

void TstFeaturesWindow::historyClickedTwiceOpensOneDialog()
{
    // The version list is held back 200 ms, so the second click comes while the first request is
    // still out.
    svc->delay("GET", kDocPath + "/versions"_L1, 200);
    QVERIFY(openWindow());
    modal->steps << [](QDialog *dlg) { dlg->reject(); };
    click(u"History"_s);
    click(u"History"_s);
    QTRY_VERIFY(modal->done());
    QTRY_VERIFY(!QApplication::activeModalWidget());
    // The second click is ignored: one request, one dialog.
    QCOMPARE(svc->http.count("GET", kDocPath + "/versions"_L1), 1);

    // Once answered, the button works again.
    modal->steps << [](QDialog *dlg) { dlg->reject(); };
    click(u"History"_s);
    QTRY_VERIFY(modal->done());
    QTRY_COMPARE(svc->http.count("GET", kDocPath + "/versions"_L1), 2);
}

void TstFeaturesWindow::headerFooter_data()
{
    QTest::addColumn<QVariantList>("answers"); // a string is typed, a null cancels
    QTest::addColumn<int>("metaStatus");
    QTest::addColumn<QJsonObject>("sent");     // empty: nothing is sent
    QTest::addColumn<QString>("finalStatus");

    const QString saved = u"Header & footer saved \u2014 applied on PDF/Word export"_s;
    // Cancelling the header prompt ends the command, so the footer prompt never shows.
    QTest::newRow("header cancelled") << QVariantList{QVariant()} << 200 << QJsonObject() << kAllSaved;
    // Cancelling the footer throws the header answer away too, and nothing is sent.
    QTest::newRow("footer cancelled drops the header")
        << QVariantList{u"Top"_s, QVariant()} << 200 << QJsonObject() << kAllSaved;
    // Both texts are trimmed of spaces and tabs before sending.
    QTest::newRow("trimmed") << QVariantList{u"  Quarterly report \t"_s, u" Page footer "_s} << 200
                             << QJsonObject{{u"header"_s, u"Quarterly report"_s}, {u"footer"_s, u"Page footer"_s}}
                             << saved;
    // Blank answers become empty strings, which clear the header and footer.
    QTest::newRow("spaces mean none") << QVariantList{u"   "_s, u""_s} << 200
                                      << QJsonObject{{u"header"_s, u""_s}, {u"footer"_s, u""_s}} << saved;
    // A refused meta save shows its own failure line instead of the saved one.
    QTest::newRow("refused") << QVariantList{u"Top"_s, u"Bottom"_s} << 500
                             << QJsonObject{{u"header"_s, u"Top"_s}, {u"footer"_s, u"Bottom"_s}}
                             << u"Couldn't save header & footer"_s;
}

void TstFeaturesWindow::headerFooter()
{
    QFETCH(QVariantList, answers);
    QFETCH(int, metaStatus);
    QFETCH(QJsonObject, sent);
    QFETCH(QString, finalStatus);
    if (metaStatus >= 400)
        svc->answerWith("PUT", kDocPath + "/meta"_L1, reply(metaStatus));
    QVERIFY(openWindow());

    QList<Prompt> prompts;
    // A null QVariant becomes nullopt, which cancels that prompt.
    for (const QVariant &a : answers)
        modal->steps << answerPrompt(&prompts, a.isNull() ? std::nullopt : std::optional<QString>(a.toString()));
    click(u"Header/Footer"_s);
    QTRY_VERIFY(modal->done());
    QTRY_VERIFY(!QApplication::activeModalWidget());

    // As many prompts as answers confirms that a cancel at the header prompt stopped before the
    // footer.
    QCOMPARE(prompts.size(), answers.size());
    if (sent.isEmpty()) {
        QCOMPARE(svc->http.count("PUT", kDocPath + "/meta"_L1), 0);
    } else {
        QTRY_COMPARE(svc->http.count("PUT", kDocPath + "/meta"_L1), 1);
        QCOMPARE(bodyOf(svc->http.requests("PUT", kDocPath + "/meta"_L1).first()), sent);
    }
    QTRY_COMPARE(status(), finalStatus);
}

void TstFeaturesWindow::headerFooterPromptsStartEmpty()
{
    QVERIFY(openWindow());
    QList<Prompt> prompts;
    modal->steps << answerPrompt(&prompts, u"Top"_s) << answerPrompt(&prompts, u"Bottom"_s);
    click(u"Header/Footer"_s);
    QTRY_COMPARE(svc->http.count("PUT", kDocPath + "/meta"_L1), 1);
    QTRY_COMPARE(status(), u"Header & footer saved \u2014 applied on PDF/Word export"_s);

    // Second round: the header prompt is answered and the footer cancelled.
    modal->steps << answerPrompt(&prompts, u"Top"_s) << answerPrompt(&prompts, std::nullopt);
    click(u"Header/Footer"_s);
    QTRY_VERIFY(modal->done());
    QTRY_VERIFY(!QApplication::activeModalWidget());

    const QString header = u"Header text (shown on every exported page \u2014 blank for none):"_s;
    const QString footer = u"Footer text:"_s;
    QCOMPARE(prompts.size(), 4);
    for (int i = 0; i < prompts.size(); ++i) {
        QCOMPARE(prompts[i].title, u"Header & footer"_s);
        // Odd prompts are footers and even ones headers, across both rounds.
        QCOMPARE(prompts[i].label, i % 2 ? footer : header);
        // Neither prompt is filled with what was saved in the first round.
        QCOMPARE(prompts[i].initialText, QString());
    }
}

// Restoring asks first; once confirmed, nothing typed until the restored
// text is in can reach the service.
void TstFeaturesWindow::restoreConfirmedLocksEditor_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("restoreStatus");
    QTest::addColumn<QString>("finalText");
    QTest::newRow("restored") << u"Restore"_s << 200 << u"Restored"_s;
    QTest::newRow("refused") << u"Restore"_s << 500 << u"Hello"_s;
    QTest::newRow("cancelled") << u"Cancel"_s << 200 << u"Hello"_s;
}

void TstFeaturesWindow::restoreConfirmedLocksEditor()
{
    QFETCH(QString, answer);
    QFETCH(int, restoreStatus);
    QFETCH(QString, finalText);
    addVersions(*svc, QJsonArray{QJsonObject{{u"ts"_s, 61}}});
    // The restore answer is delayed 400 ms in every row, so the editor can be probed while the
    // request is out.
    if (restoreStatus >= 400)
        svc->answerWith("POST", kDocPath + "/restore"_L1, reply(restoreStatus, {}, 400));
    else
        svc->delay("POST", kDocPath + "/restore"_L1, 400);
    QVERIFY(openWindow());

    const bool confirmed = answer == u"Restore"_s;
    bool stillOpen = false;
    modal->steps << restoreRow(0) << confirmRestore(nullptr, answer);
    if (!confirmed) {
        // Cancelling the confirmation returns to the history dialog, which this third step closes.
        modal->steps << [&](QDialog *history) {
            stillOpen = history->windowTitle() == u"Version history"_s;
            history->reject();
        };
    }
    bool lockedWhileRestoring = false;
    // On the restore request, checks that the editor and title are read-only and tries to type
    // into the editor.
    connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [&](const FakeHttpServer::Request &r) {
        if (r.path.endsWith(u"/restore"_s)) {
            lockedWhileRestoring = w->editor->isReadOnly() && w->titleEdit->isReadOnly();
            w->editor->setFocus();
            QTest::keyClicks(w->editor, u"typed"_s);
        }
    });
    click(u"History"_s);
    QTRY_VERIFY(modal->done());
    QTRY_VERIFY(!QApplication::activeModalWidget());

    QCOMPARE(stillOpen, !confirmed);
    QVERIFY(modal->unexpected.isEmpty());
    // Only a confirmed restore sends a request.
    QTRY_COMPARE(svc->http.count("POST", kDocPath + "/restore"_L1), confirmed ? 1 : 0);
    QCOMPARE(lockedWhileRestoring, confirmed);
    QTRY_VERIFY(!w->editor->isReadOnly());
    QTRY_COMPARE(w->editor->toPlainText(), finalText);
    QVERIFY(!w->dirty());
    // No save of the document at all, so the attempted typing never reached the service.
    QCOMPARE(svc->http.count("PUT", kDocPath), 0);
}

// A restore or a header/footer change on a document changed elsewhere since
// it was loaded is refused; the document is reloaded and the user told.
void TstFeaturesWindow::changedElsewhere_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("restore") << u"History"_s << QByteArray("POST") << kDocPath + "/restore"_L1;
    QTest::newRow("header/footer") << u"Header/Footer"_s << QByteArray("PUT") << kDocPath + "/meta"_L1;
}

void TstFeaturesWindow::changedElsewhere()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    // Revisions are on, with d1 at revision 7 when the window loads it.
    svc->revisions = true;
    svc->docs[u"d1"_s].revision = 7;
    addVersions(*svc, QJsonArray{QJsonObject{{u"ts"_s, 61}}});
    QVERIFY(openWindow());
    // Changed after the window opened, so the window's copy is stale.
    changeElsewhere(*svc, tree({u"Theirs"_s}));

    QList<Prompt> prompts;
    if (button == u"History"_s) {
        modal->steps << restoreRow(0) << confirmRestore(nullptr);
    } else {
        modal->steps << answerPrompt(&prompts, u"Top"_s) << answerPrompt(&prompts, u"Bottom"_s);
    }
    click(button);
    QTRY_COMPARE(w->editor->toPlainText(), u"Theirs"_s);
    QTRY_COMPARE(status(), u"This document was changed elsewhere \u2014 try again"_s);
    QVERIFY(!w->editor->isReadOnly());
    const auto sent = svc->http.requests(method, path);
    QCOMPARE(sent.size(), 1);
    // The request carried the revision the window loaded, as "r7" in If-Match, and the service
    // refused it.
    QCOMPARE(sent.first().header("If-Match"), QByteArray("\"r7\""));
    QVERIFY(!w->dirty());
}

// Edits typed while a header/footer change is out are not replaced by the
// reload its refusal brings: they are saved as any edit is.
void TstFeaturesWindow::changedElsewhereKeepsUnsavedEdits()
{
    // Refused as changed elsewhere, but the reload's text is all that changed:
    // what is typed meanwhile is saved over it, with no merge involved.
    svc->answerWith("PUT", kDocPath + "/meta"_L1,
                    reply(412, {{u"detail"_s, u"This document was changed elsewhere."_s}}));
    QVERIFY(openWindow());
    // Stored after the window loaded "Hello", so the reload after the refusal brings "Theirs".
    stored() = tree({u"Theirs"_s});
    // While the meta request is out, " typed" is added to the editor.
    connect(&svc->http, &FakeHttpServer::requestReceived, w.get(), [this](const FakeHttpServer::Request &r) {
        if (r.path.endsWith(u"/meta"_s)) {
            w->editor->moveCursor(QTextCursor::End);
            QTest::keyClicks(w->editor, u" typed"_s);
        }
    });
    QList<Prompt> prompts;
    modal->steps << answerPrompt(&prompts, u"Top"_s) << answerPrompt(&prompts, u"Bottom"_s);
    click(u"Header/Footer"_s);
    // The edit typed during the refused request is saved once, over the reloaded text.
    QTRY_COMPARE_WITH_TIMEOUT(svc->http.count("PUT", kDocPath), 1, 10000);
    QTRY_VERIFY(!w->hasPendingSaves());
    // The unsaved edit survives the reload instead of being replaced by "Theirs".
    QCOMPARE(w->editor->toPlainText(), u"Hello typed"_s);
    QCOMPARE(stored(), tree({u"Hello typed"_s}));
}

void TstFeaturesWindow::exportClean()
{
    QVERIFY(openWindow());
    w->findChild<QToolButton *>(u"exportPdf"_s)->click();
    // At once: no save to wait for.
    QCOMPARE(browser->opened, QList<QUrl>{QUrl(svc->http.baseUrl() + "/api/documents/d1/export?fmt=pdf"_L1)});
    // With nothing to save, no PUT precedes the opening.
    QCOMPARE(svc->http.count("PUT", kDocPath), 0);
}

void TstFeaturesWindow::exportWaitsForSave()
{
    // Saves take 150 ms, so the typed text is still being saved when export is clicked.
    svc->putDelayMs = 150;
    QVERIFY(openWindow());
    w->editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w->editor, u" world"_s);

    QJsonObject storedWhenOpened;
    // Captures what the service stores at the moment the URL is opened.
    browser->onOpen = [this, &storedWhenOpened] { storedWhenOpened = stored(); };
    w->findChild<QToolButton *>(u"exportWord"_s)->click();
    // Clicked twice while the save is out; the export still opens only once.
    w->findChild<QToolButton *>(u"exportWord"_s)->click();
    // Nothing opens until the save completes.
    QVERIFY(browser->opened.isEmpty());

    QTRY_COMPARE(browser->opened.size(), 1);
    QCOMPARE(browser->opened.first(), QUrl(svc->http.baseUrl() + "/api/documents/d1/export?fmt=docx"_L1));
    QCOMPARE(svc->http.count("PUT", kDocPath), 1);
    // The export opened only once the typed text was stored.
    QCOMPARE(storedWhenOpened, tree({u"Hello world"_s}));
    QVERIFY(!w->dirty());

    // The next export, of a clean document, opens at once.
    w->findChild<QToolButton *>(u"exportPdf"_s)->click();
    QCOMPARE(browser->opened.size(), 2);
}

void TstFeaturesWindow::exportCancelledWhenSaveFails_data()
{
    QTest::addColumn<int>("putStatus");
    QTest::newRow("refused") << 422;
    QTest::newRow("unavailable") << 503;
}

void TstFeaturesWindow::exportCancelledWhenSaveFails()
{
    QFETCH(int, putStatus);
    // Both a refusal and an unavailable service fail the save with a detail.
    svc->answerWith("PUT", kDocPath, reply(putStatus, {{u"detail"_s, u"Refused"_s}}));
    QVERIFY(openWindow());
    // The edit makes the document dirty, so export has to save first.
    QTest::keyClicks(w->editor, u"x"_s);
    w->findChild<QToolButton *>(u"exportPdf"_s)->click();
    QTRY_COMPARE(status(), u"Couldn't save \u2014 export cancelled"_s);
    QCOMPARE(svc->http.count("PUT", kDocPath), 1);
    // The export is never opened after a failed save.
    QVERIFY(browser->opened.isEmpty());
}

void TstFeaturesWindow::exportWithoutBrowser_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<int>("exportStatus");
    QTest::addColumn<bool>("chooseFile"); // false: the save dialog is cancelled
    QTest::addColumn<QString>("statusText");

    QTest::newRow("pdf") << u"exportPdf"_s << u"pdf"_s << 200 << true << u"Exported to out.pdf"_s;
    QTest::newRow("docx") << u"exportWord"_s << u"docx"_s << 200 << true << u"Exported to out.docx"_s;
    QTest::newRow("save dialog cancelled") << u"exportPdf"_s << u"pdf"_s << 200 << false << kAllSaved;
    // A refused export fetch fails before any save dialog, so no step is queued for it.
    QTest::newRow("export refused") << u"exportPdf"_s << u"pdf"_s << 500 << false
                                    << u"Couldn't export the document"_s;
}

// The desktop takes no address: the window fetches the export itself and saves it.
void TstFeaturesWindow::exportWithoutBrowser()
{
    QFETCH(QString, button);
    QFETCH(QString, fmt);
    QFETCH(int, exportStatus);
    QFETCH(bool, chooseFile);
    QFETCH(QString, statusText);
    if (exportStatus >= 400)
        svc->answerWith("GET", kDocPath + "/export?fmt="_L1 + fmt, reply(exportStatus));
    // The token the window must send when it fetches the export itself.
    Session::token = u"tok-export"_s;
    QVERIFY(openWindow());
    QList<QUrl> offered;
    // Returning false tells the window the desktop did not take the URL.
    w->urlOpener = [&offered](const QUrl &url) {
        offered << url;
        return false;
    };

    QTemporaryDir dir;
    const QString target = dir.filePath(u"out."_s + fmt);
    QString proposed;
    if (exportStatus < 400) {
        modal->steps << [&proposed, target, chooseFile](QDialog *dlg) {
            auto *files = qobject_cast<QFileDialog *>(dlg);
            if (!files)
                return dlg->reject();
            // The file name first proposed by the dialog, checked below.
            proposed = files->selectedFiles().value(0);
            if (!chooseFile)
                return files->reject();
            files->selectFile(target);
            dlg->accept();
        };
    }
    w->findChild<QToolButton *>(button)->click();

    const QString exportPath = kDocPath + "/export?fmt="_L1 + fmt;
    QTRY_COMPARE_WITH_TIMEOUT(status(), statusText, 10000);
    QTRY_VERIFY(modal->done());
    QCOMPARE(offered, QList<QUrl>{QUrl(svc->http.baseUrl() + exportPath)});
    const auto fetched = svc->http.requests("GET", exportPath);
    QCOMPARE(fetched.size(), 1);
    // The window fetches the export with the session's bearer token.
    QCOMPARE(fetched.first().header("Authorization"), QByteArray("Bearer tok-export"));
    // The proposed name is the document title "Doc" with the format's extension.
    if (exportStatus < 400)
        QCOMPARE(QFileInfo(proposed).fileName(), u"Doc."_s + fmt);
    QFile saved(target);
    QCOMPARE(saved.exists(), chooseFile);
    if (chooseFile) {
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The fake service answers an export with "exported as" followed by the format.
        QCOMPARE(saved.readAll(), "exported as " + fmt.toUtf8());
    }
}

void TstFeaturesWindow::wordsButton()
{
    // "Title" counts 5 characters, "Hello," 6, the em space 1 and "world" 5, giving 17, and 16
    // without the space; the em space joins "Hello," and "world", so with the heading's word there
    // are 2 words.
    stored() = tree({u"1|Title"_s, u"Hello,\u2003world"_s});
    QVERIFY(openWindow());
    click(u"Words"_s);
    QCOMPARE(status(), u"2 words \u00B7 17 characters \u00B7 16 without spaces"_s);
}

void TstFeaturesWindow::oneWordCount_data()
{
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QList<int>>("counts"); // words, characters, characters without spaces
    QTest::newRow("empty") << QStringList{QString()} << QList<int>{0, 0, 0};
    // "Quarterly report" has 2 words and 16 characters, "Sales rose by 4 %." 5 words and 18; with
    // 1 and 4 spaces this gives 7, 34 and 29.
    QTest::newRow("heading and paragraph") << QStringList{u"1|Quarterly report"_s, u"Sales rose by 4 %."_s}
                                           << QList<int>{7, 34, 29};
    QTest::newRow("double and trailing spaces") << QStringList{u"one  two "_s} << QList<int>{2, 9, 6};
    // The tab splits words while the em space joins them: "a" and "b"+"c" make 2 words from 5
    // characters, 3 without spaces.
    QTest::newRow("tab and em space") << QStringList{u"a\tb\u2003c"_s} << QList<int>{2, 5, 3};
    // The emoji counts as two characters: 2 + space + 2 = 5, and 4 without the space.
    QTest::newRow("outside the BMP") << QStringList{u"\U0001F600 ok"_s} << QList<int>{2, 5, 4};
    // 10 + 7 + 5 = 22 characters with one space among them; the breaks between paragraphs count
    // for nothing.
    QTest::newRow("three paragraphs") << QStringList{u"First one."_s, u"Second."_s, u"Third"_s}
                                      << QList<int>{4, 22, 21};
}

// The header bar's "Words" and Review's "Word Count" show the same numbers.
void TstFeaturesWindow::oneWordCount()
{
    QFETCH(QStringList, blocks);
    QFETCH(QList<int>, counts);
    stored() = tree(blocks);
    QVERIFY(openWindow());

    click(u"Words"_s);
    // Extracts the three numbers from the status line so they can be compared with the dialog's.
    static const QRegularExpression inStatus(u"^(\\d+) words \u00B7 (\\d+) characters \u00B7 (\\d+) without spaces$"_s);
    const QRegularExpressionMatch line = inStatus.match(status());
    QVERIFY2(line.hasMatch(), qPrintable(status()));

    QString details;
    // The Word Count dialog is a message box whose text holds the numbers; accepting it closes it.
    modal->steps << [&details](QDialog *dlg) {
        auto *box = qobject_cast<QMessageBox *>(dlg);
        if (box)
            details = box->text();
        dlg->accept();
    };
    auto *wordCount = w->findChild<QToolButton *>(u"showWordCount"_s);
    QVERIFY(wordCount);
    wordCount->click(); // shown or in its folded group, the same command
    QTRY_VERIFY(modal->done());
    static const QRegularExpression inDialog(
        u"^Words: (\\d+)\nCharacters: (\\d+)\nCharacters without spaces: (\\d+)$"_s);
    const QRegularExpressionMatch dialog = inDialog.match(details);
    QVERIFY2(dialog.hasMatch(), qPrintable(details));

    for (int i = 0; i < 3; ++i) {
        QCOMPARE(line.captured(i + 1).toInt(), counts.at(i));
        QCOMPARE(dialog.captured(i + 1).toInt(), counts.at(i));
    }
}

void TstFeaturesWindow::tocButtonSavesStructure()
{
    // Headings of level 1, 2 and 4, with a paragraph between the first two.
    stored() = tree({u"1|Intro"_s, u"Body"_s, u"2|Scope"_s, u"4|Deep"_s});
    QVERIFY(openWindow());
    QTextCursor c = w->editor->textCursor();
    c.movePosition(QTextCursor::End);
    w->editor->setTextCursor(c);
    click(u"TOC"_s);
    QCOMPARE(status(), u"Table of contents inserted"_s);
    // Inserting the table marks the document dirty like any edit.
    QVERIFY(w->dirty());

    // Saved by the autosave like any edit.
    QTRY_COMPARE(svc->http.count("PUT", kDocPath), 1);
    const QJsonArray blocks = stored().value(u"content"_s).toArray();
    // Four original blocks plus the title, the entries and a trailing empty paragraph.
    QCOMPARE(blocks.size(), 7);
    // The title is a bold paragraph, the entries links to their headings.
    const auto marked = [](const QString &text, const QJsonObject &mark) {
        QJsonObject node = textNode(text);
        node.insert(u"marks"_s, QJsonArray{mark});
        return node;
    };
    // A text node with a link mark pointing at href.
    const auto link = [&](const QString &text, const QString &href) {
        return marked(text, QJsonObject{{u"type"_s, u"link"_s}, {u"attrs"_s, QJsonObject{{u"href"_s, href}}}});
    };
    QCOMPARE(blocks.at(4).toObject(),
             (QJsonObject{{u"type"_s, u"paragraph"_s},
                          {u"content"_s, QJsonArray{marked(u"Table of Contents"_s, QJsonObject{{u"type"_s, u"bold"_s}})}}}));
    const QJsonObject entries = blocks.at(5).toObject();
    QCOMPARE(entries.value(u"type"_s).toString(), u"paragraph"_s);
    // The line separators between entries are saved as the web editor's hard breaks.
    const QJsonObject hardBreak{{u"type"_s, u"hardBreak"_s}};
    // Each indent is a separate unlinked text node: one em space for level 2, three for level 4.
    QCOMPARE(entries.value(u"content"_s).toArray(),
             (QJsonArray{link(u"Intro"_s, u"#intro"_s), hardBreak, textNode(u"\u2003"_s), link(u"Scope"_s, u"#scope"_s),
                         hardBreak, textNode(u"\u2003\u2003\u2003"_s), link(u"Deep"_s, u"#deep"_s)}));

    // The whole table goes with a single undo in the editor.
    w->editor->undo();
    QCOMPARE(w->editor->toPlainText(), u"Intro\nBody\nScope\nDeep"_s);
}

void TstFeaturesWindow::footnoteSurvivesSaveAndReload()
{
    stored() = tree({u"Claim"_s, u"1. earlier"_s, u"3. later"_s});
    QVERIFY(openWindow());
    QTextCursor c(w->editor->document()->begin());
    c.movePosition(QTextCursor::EndOfBlock);
    w->editor->setTextCursor(c);

    QList<Prompt> prompts;
    // Answered with surrounding spaces, which are trimmed before the note is written.
    modal->steps << answerPrompt(&prompts, u"  The source.  "_s);
    click(u"Footnote"_s);
    QTRY_COMPARE(status(), u"Footnote 4 added"_s);
    QCOMPARE(prompts.size(), 1);
    QCOMPARE(prompts.first().title, u"Insert footnote"_s);
    QCOMPARE(prompts.first().label, u"Footnote text:"_s);

    QTRY_COMPARE(svc->http.count("PUT", kDocPath), 1);
    QTextDocument reloaded;
    Qmdoc::toTextDocument(stored(), &reloaded);
    // The marker follows "Claim", and the section with the trimmed note goes at the end.
    QCOMPARE(reloaded.toPlainText(), u"Claim4\n1. earlier\n3. later\nFootnotes\n4. The source."_s);
    const QTextBlock section = reloaded.findBlockByNumber(3);
    QCOMPARE(section.blockFormat().headingLevel(), 3);
    const QTextBlock line = reloaded.lastBlock();
    QTextCursor probe(line);
    probe.setPosition(line.position() + 2);
    // Position 2 is inside the bold "4. " prefix; position 5 is in the note text, which is not
    // bold.
    QVERIFY(probe.charFormat().fontWeight() >= 700);
    probe.setPosition(line.position() + 5);
    QVERIFY(probe.charFormat().fontWeight() < 700);
    // Read back, the new footnote is the largest number, so the next is 5.
    QCOMPARE(DocTools::nextFootnoteNumber(&reloaded), 5);
}

void TstFeaturesWindow::footnoteCancelledChangesNothing_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::newRow("cancelled") << QVariant();
    // A blank answer is treated like a cancel.
    QTest::newRow("blank") << QVariant(u" \t "_s);
}

void TstFeaturesWindow::footnoteCancelledChangesNothing()
{
    QFETCH(QVariant, answer);
    QVERIFY(openWindow());
    QList<Prompt> prompts;
    modal->steps << answerPrompt(&prompts, answer.isNull() ? std::nullopt : std::optional<QString>(answer.toString()));
    click(u"Footnote"_s);
    QTRY_VERIFY(modal->done());
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(w->editor->toPlainText(), u"Hello"_s);
    // The status line does not change.
    QCOMPARE(status(), kAllSaved);
    QVERIFY(!w->dirty());
}

QM_TEST_MAIN_PRIVATE_HOME(TstFeaturesWindow)

#include "tst_features_window.moc"
