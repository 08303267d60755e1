#include "MainWindow.h"

#include "ApiClient.h"
#include "FindDialog.h"
#include "ProfileMenu.h"
#include "Qmdoc.h"
#include "Session.h"
#include "Shortcuts.h"
#include "TableKeys.h"

#if __has_include("LoginDialog.h")
#include "LoginDialog.h"
#define QM_HAVE_LOGIN_DIALOG 1
#endif

#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFuture>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QRandomGenerator>
#include <QShortcut>
#include <QSplitter>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

const QString kUntitled = QStringLiteral("Untitled document");
const QString kEditing = QStringLiteral("Editing\u2026");
const QString kSaving = QStringLiteral("Saving\u2026");
const QString kAllSaved = QStringLiteral("All changes saved");
const QString kSaveRetrying = QStringLiteral("Couldn't save \u2014 retrying\u2026");
const QString kSignedOut = QStringLiteral("Signed out \u2014 sign in again to save your changes");
const QString kSavingOnClose = QStringLiteral("Saving your changes\u2026");
const QString kOpenFailed = QStringLiteral("Couldn't open the document");
const QString kCreateFailed = QStringLiteral("Couldn't create a document");
const QString kListRetrying = QStringLiteral("Couldn't load your documents \u2014 retrying\u2026");

QJsonObject newDocumentTree()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")},
                       {QStringLiteral("content"),
                        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}}}}};
}

// Worth retrying: no complete answer (a failure below 400 is a transport
// error, perhaps after the status line), or a status that means "try later".
bool isTransient(const ApiOutcome &r)
{
    return r.httpStatus < 400 || r.httpStatus >= 500 || r.httpStatus == 408 || r.httpStatus == 429;
}

// The JSON text of an update body. Runs on a pool thread: it only reads its
// own copies, which are implicitly shared values safe to read from any thread.
QFuture<QByteArray> serialiseInBackground(const QString &title, const QJsonObject &tree)
{
    auto promise = std::make_shared<QPromise<QByteArray>>();
    QFuture<QByteArray> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, title, tree] {
        const QJsonObject body{{QStringLiteral("title"), title}, {QStringLiteral("content"), tree}};
        promise->addResult(QJsonDocument(body).toJson(QJsonDocument::Compact));
        promise->finish();
    });
    return future;
}

} // namespace

struct MainWindow::Workflow
{
    // Unconfirmed edits of one document. An entry lives from the first send
    // until the service confirms the newest content, or the user discards it.
    struct Outbox
    {
        bool inFlight = false;
        bool again = false;       // a newer save was asked for while one was in flight
        bool rejected = false;    // refused for good; waits for the next edit or a flush
        bool hasSnapshot = false; // the document left the editor with these edits
        QString title;
        QJsonObject tree;
        quint64 sentGen = 0;
        int failures = 0;
        QTimer *retry = nullptr; // owned by the window; deleted with the entry
    };

    QHash<QString, Outbox> out;
    quint64 editGen = 0;
    quint64 openSeq = 0;
    quint64 focusTitleOnOpen = 0; // the open of a just-created document
    bool creating = false;
    bool signedOut = false;
    bool signInOpen = false;
    bool settling = false;
    bool listSelectFirst = false;
    bool listErrorShown = false;
    int listFailures = 0;
    int retryBaseMs = 2000;
    int retryCapMs = 60000;
    int settleTimeoutMs = 15000;
    QTimer *listRetry = nullptr;
    QPushButton *newButton = nullptr;
    QList<std::function<void(bool)>> flushWaiters;
};

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), wf(new Workflow)
{
    setWindowTitle(QStringLiteral("Quillmark Documents"));
    resize(1180, 760);

    api = new ApiClient(this);

    titleEdit = new QLineEdit;
    titleEdit->setPlaceholderText(kUntitled);
    QFont titleFont = titleEdit->font();
    titleFont.setPointSize(13);
    titleFont.setWeight(QFont::Bold);
    titleEdit->setFont(titleFont);

    // Texts from the service go into these labels, so they never parse markup.
    statusLabel = new QLabel(QStringLiteral("\u2014"));
    statusLabel->setTextFormat(Qt::PlainText);
    planLabel = new QLabel(QStringLiteral("\u2026"));
    planLabel->setTextFormat(Qt::PlainText);

    auto *header = new QWidget;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->addWidget(new QLabel(QStringLiteral("<b>Quillmark</b> Documents")));
    headerLayout->addWidget(titleEdit, 1);
    headerLayout->addWidget(statusLabel);
    headerLayout->addWidget(planLabel);

    auto addHeaderButton = [&](const QString &text, const QString &tip, auto handler) {
        auto *b = new QPushButton(text);
        b->setToolTip(tip);
        connect(b, &QPushButton::clicked, this, handler);
        headerLayout->addWidget(b);
    };
    addHeaderButton(QStringLiteral("Find"), QStringLiteral("Find & replace (Ctrl+F)"),
                    [this] { FindDialog::show(this, editor); });
    addHeaderButton(QStringLiteral("Words"), QStringLiteral("Word count"), [this] { showWordCountStatus(); });
    addHeaderButton(QStringLiteral("TOC"), QStringLiteral("Insert a table of contents built from Heading 1-3"),
                    [this] { insertTableOfContents(); });
    addHeaderButton(QStringLiteral("Footnote"), QStringLiteral("Insert a numbered footnote"),
                    [this] { insertFootnote(); });
    addHeaderButton(QStringLiteral("History"), QStringLiteral("Browse and restore earlier versions"),
                    [this] { showHistory(); });
    addHeaderButton(QStringLiteral("Header/Footer"),
                    QStringLiteral("Header & footer text shown on every exported PDF/Word page"),
                    [this] { editHeaderFooter(); });
    headerLayout->addWidget(ProfileMenu::makeButton(this, QStringLiteral("Documents"), QStringLiteral("documents"),
                                                    QStringLiteral(QUILLMARK_VERSION)));

    // Filled before it is connected, so the initial move to row 0 is not a style change.
    headingBox = new QComboBox;
    headingBox->addItems({QStringLiteral("Normal text"), QStringLiteral("Heading 1"), QStringLiteral("Heading 2"),
                          QStringLiteral("Heading 3")});
    connect(headingBox, &QComboBox::currentIndexChanged, this, &MainWindow::applyHeading);

    QWidget *ribbon = buildRibbon();

    docList = new QListWidget;
    docList->setMaximumWidth(250);
    connect(docList, &QListWidget::currentRowChanged, this, &MainWindow::onListRow);

    wf->newButton = new QPushButton(QStringLiteral("+ New"));
    connect(wf->newButton, &QPushButton::clicked, this, &MainWindow::newDoc);
    auto *driveButton = new QPushButton(QStringLiteral("Drive"));
    driveButton->setToolTip(QStringLiteral("Open from / save to your Vaultline"));
    connect(driveButton, &QPushButton::clicked, this, [this] { openDrive(); });

    auto *listPane = new QWidget;
    auto *listLayout = new QVBoxLayout(listPane);
    listLayout->addWidget(wf->newButton);
    listLayout->addWidget(driveButton);
    listLayout->addWidget(new QLabel(QStringLiteral("DOCUMENTS")));
    listLayout->addWidget(docList, 1);

    editor = new QTextEdit;
    editor->setAcceptRichText(true);
    editor->setFont(QFont(QStringLiteral("Segoe UI"), 12));
    editor->document()->setDocumentMargin(24); // text a comfortable way off the list pane
    connect(editor, &QTextEdit::textChanged, this, &MainWindow::markDirty);

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(listPane);
    splitter->addWidget(editor);
    splitter->setStretchFactor(1, 1);

    auto *central = new QWidget;
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->addWidget(header);
    centralLayout->addWidget(ribbon);
    centralLayout->addWidget(splitter, 1);
    setCentralWidget(central);

    connect(titleEdit, &QLineEdit::textEdited, this, &MainWindow::markDirty);

    saveTimer = new QTimer(this);
    saveTimer->setSingleShot(true);
    saveTimer->setInterval(900);
    saveTimer->setTimerType(Qt::PreciseTimer);
    connect(saveTimer, &QTimer::timeout, this, &MainWindow::save);

    wf->listRetry = new QTimer(this);
    wf->listRetry->setSingleShot(true);
    connect(wf->listRetry, &QTimer::timeout, this, [this] { refreshList(false); });

    auto *findShortcut = new QShortcut(QKeySequence::Find, this);
    connect(findShortcut, &QShortcut::activated, this, [this] { FindDialog::show(this, editor); });
    Shortcuts::install(this);
    TableKeys::install(editor);

    loadMe();
    refreshList(true);
}

MainWindow::~MainWindow()
{
    // The client goes first so that no reply callback can reach the workflow state.
    delete api;
    api = nullptr;
    delete wf;
}

void MainWindow::setRetryDelays(int baseMs, int capMs)
{
    wf->retryBaseMs = std::max(1, baseMs);
    wf->retryCapMs = std::max(wf->retryBaseMs, capMs);
}

void MainWindow::setSettleTimeout(int ms)
{
    wf->settleTimeoutMs = std::max(0, ms);
}

bool MainWindow::hasPendingSaves() const
{
    return (dirty && !currentId.isEmpty()) || !wf->out.isEmpty();
}

// ---- list and account ----

void MainWindow::loadMe()
{
    api->me([this](const QJsonObject &me, const ApiOutcome &) {
        const QString label = me.value(QStringLiteral("caps")).toObject().value(QStringLiteral("label")).toString();
        planLabel->setText(!label.isEmpty() ? label : me.value(QStringLiteral("plan")).toString());
    });
}

void MainWindow::refreshList(bool selectFirst)
{
    if (selectFirst)
        wf->listSelectFirst = true;
    api->list([this](const QJsonArray &docs, const ApiOutcome &r) {
        if (!r.ok) {
            ++wf->listFailures;
            wf->listErrorShown = true;
            statusLabel->setText(kListRetrying);
            wf->listRetry->start(backoffMs(wf->listFailures, r.retryAfterSecs));
            if (r.httpStatus == 401) {
                wf->signedOut = true;
                askToSignIn();
            }
            return;
        }
        wf->listFailures = 0;
        wf->listRetry->stop();
        if (wf->listErrorShown) {
            wf->listErrorShown = false;
            if (currentId.isEmpty())
                statusLabel->setText(QStringLiteral("\u2014"));
            else
                showSettledStatus();
        }

        loading = true;
        docList->clear();
        for (const QJsonValue &v : docs) {
            const QJsonObject o = v.toObject();
            auto *item = new QListWidgetItem(o.value(QStringLiteral("title")).toString());
            item->setData(Qt::UserRole, o.value(QStringLiteral("id")).toString());
            docList->addItem(item);
        }
        loading = false;

        if (wf->listSelectFirst) {
            wf->listSelectFirst = false;
            if (docList->count() == 0)
                newDoc();
            else
                docList->setCurrentRow(0);
        }
    });
}

void MainWindow::onListRow(int row)
{
    if (loading || row < 0)
        return;
    QListWidgetItem *item = docList->item(row);
    if (!item)
        return;
    const QString id = item->data(Qt::UserRole).toString();
    if (id != currentId)
        openDoc(id);
}

// Puts the list's highlight back on the open document after an open failed,
// so that clicking the failed row again retries it.
void MainWindow::reselectCurrentRow()
{
    int row = -1;
    for (int i = 0; i < docList->count(); ++i) {
        if (docList->item(i)->data(Qt::UserRole).toString() == currentId) {
            row = i;
            break;
        }
    }
    const bool wasLoading = loading;
    loading = true;
    docList->setCurrentRow(row);
    loading = wasLoading;
}

// ---- open and create ----

void MainWindow::openDoc(const QString &id)
{
    if (dirty)
        save();
    const quint64 seq = ++wf->openSeq;
    api->get(id, [this, id, seq](const QJsonObject &doc, const ApiOutcome &r) { onOpened(id, seq, doc, r); });
}

void MainWindow::onOpened(const QString &id, quint64 seq, const QJsonObject &doc, const ApiOutcome &r)
{
    if (seq != wf->openSeq)
        return; // a later open superseded this one
    if (!r.ok || !doc.value(QStringLiteral("content")).isObject()) {
        statusLabel->setText(kOpenFailed);
        reselectCurrentRow();
        return;
    }

    QString title = doc.value(QStringLiteral("title")).toString();
    QJsonObject tree = doc.value(QStringLiteral("content")).toObject();
    bool resume = false;
    if (id != currentId) {
        stashLeavingDocument();
        // Coming back to a document whose edits have not reached the service:
        // those edits are newer than what the service just sent.
        auto it = wf->out.find(id);
        if (it != wf->out.end() && it->hasSnapshot) {
            title = it->title;
            tree = it->tree;
            it->hasSnapshot = false;
            it->tree = QJsonObject();
            resume = true;
        }
    }

    loading = true;
    currentId = id;
    titleEdit->setText(title);
    Qmdoc::toTextDocument(tree, editor->document());
    dirty = false;
    loading = false;
    saveTimer->stop();

    if (resume) {
        dirty = true;
        ++wf->editGen;
        save();
    }
    showSettledStatus();
    if (seq == wf->focusTitleOnOpen) {
        titleEdit->setFocus(Qt::OtherFocusReason);
        titleEdit->selectAll();
    }
}

// The document in the editor is about to be replaced: its unconfirmed edits
// move into its outbox so that they still reach the service.
void MainWindow::stashLeavingDocument()
{
    if (currentId.isEmpty())
        return;
    auto it = wf->out.find(currentId);
    if (!dirty && it == wf->out.end())
        return;
    Workflow::Outbox &o = wf->out[currentId];
    o.hasSnapshot = true;
    o.title = titleEdit->text().isEmpty() ? kUntitled : titleEdit->text();
    o.tree = Qmdoc::fromTextDocument(editor->document());
    if (dirty) {
        if (o.inFlight)
            o.again = true;
        else
            sendUpdate(currentId);
    }
    dirty = false;
    saveTimer->stop();
}

void MainWindow::newDoc()
{
    if (wf->creating)
        return;
    if (dirty)
        save();
    wf->creating = true;
    wf->newButton->setEnabled(false);
    api->create(kUntitled, newDocumentTree(), [this](const QString &newId, const ApiOutcome &r) {
        wf->creating = false;
        wf->newButton->setEnabled(true);
        if (!r.ok || newId.isEmpty()) {
            statusLabel->setText(kCreateFailed);
            return;
        }
        refreshList(false);
        openDoc(newId);
        // Focused once the new document is in: a title typed before that
        // would otherwise rename the document that is still open.
        wf->focusTitleOnOpen = wf->openSeq;
    });
}

// ---- edits and saving ----

void MainWindow::markDirty()
{
    if (loading)
        return;
    dirty = true;
    ++wf->editGen;
    statusLabel->setText(kEditing);
    saveTimer->start();
}

void MainWindow::save()
{
    if (currentId.isEmpty() || !dirty)
        return;
    sendUpdate(currentId);
}

// Sends the newest content of id, or marks it to follow the update already in
// flight for that document: one update per document is in flight at a time.
void MainWindow::sendUpdate(const QString &id)
{
    Workflow::Outbox &o = wf->out[id];
    if (o.inFlight) {
        o.again = true;
        return;
    }
    if (o.retry)
        o.retry->stop();

    QString title;
    QJsonObject tree;
    quint64 gen = 0;
    if (id == currentId && !o.hasSnapshot) {
        if (!dirty) {
            delete o.retry;
            wf->out.remove(id);
            return;
        }
        title = titleEdit->text().isEmpty() ? kUntitled : titleEdit->text();
        tree = Qmdoc::fromTextDocument(editor->document());
        gen = wf->editGen;
        saveTimer->stop();
    } else if (o.hasSnapshot) {
        title = o.title;
        tree = o.tree;
    } else {
        delete o.retry;
        wf->out.remove(id);
        return;
    }

    o.inFlight = true;
    o.again = false;
    o.rejected = false;
    o.sentGen = gen;
    if (!wf->settling)
        statusLabel->setText(kSaving);

    serialiseInBackground(title, tree).then(this, [this, id, gen](const QByteArray &body) {
        api->update(id, body, [this, id, gen](const ApiOutcome &r) { onUpdateDone(id, gen, r); });
    });
}

void MainWindow::onUpdateDone(const QString &id, quint64 sentGen, const ApiOutcome &r)
{
    auto it = wf->out.find(id);
    if (it == wf->out.end())
        return;
    Workflow::Outbox &o = *it;
    o.inFlight = false;

    if (r.ok) {
        o.failures = 0;
        bool more;
        if (id == currentId && !o.hasSnapshot)
            more = dirty && (o.again || wf->editGen != sentGen || saveTimer->isActive());
        else
            more = o.again;
        if (more) {
            sendUpdate(id);
        } else {
            if (id == currentId && !o.hasSnapshot)
                dirty = false;
            delete o.retry;
            wf->out.erase(it);
        }
        refreshList(false);
        showSettledStatus();
        if (!hasPendingSaves())
            finishFlushes(true);
        return;
    }

    o.again = false;
    if (r.httpStatus == 401) {
        wf->signedOut = true;
        o.rejected = true;
        statusLabel->setText(kSignedOut);
        finishFlushes(false);
        askToSignIn();
        return;
    }
    if (!isTransient(r)) {
        o.rejected = true;
        statusLabel->setText(QStringLiteral("Couldn't save: ")
                             + (r.detail.isEmpty() ? QString::number(r.httpStatus) : r.detail));
        finishFlushes(false);
        return;
    }
    ++o.failures;
    statusLabel->setText(kSaveRetrying);
    scheduleRetry(id, r.retryAfterSecs);
    finishFlushes(false);
}

int MainWindow::backoffMs(int failures, int retryAfterSecs) const
{
    qint64 delay = wf->retryBaseMs;
    for (int i = 1; i < failures && delay < wf->retryCapMs; ++i)
        delay *= 2;
    delay = std::min<qint64>(delay, wf->retryCapMs);
    // Up to a quarter off, so that clients failing together do not retry together.
    delay -= qint64(QRandomGenerator::global()->bounded(0.25) * double(delay));
    if (retryAfterSecs >= 0)
        delay = std::max<qint64>(delay, qint64(std::min(retryAfterSecs, 3600)) * 1000);
    return int(std::max<qint64>(delay, 1));
}

void MainWindow::scheduleRetry(const QString &id, int retryAfterSecs)
{
    Workflow::Outbox &o = wf->out[id];
    if (!o.retry) {
        o.retry = new QTimer(this);
        o.retry->setSingleShot(true);
        connect(o.retry, &QTimer::timeout, this, [this, id] {
            if (wf->out.contains(id))
                sendUpdate(id);
        });
    }
    o.retry->start(backoffMs(o.failures, retryAfterSecs));
}

void MainWindow::showSettledStatus()
{
    bool inFlight = false;
    bool retrying = false;
    bool rejected = false;
    for (const Workflow::Outbox &o : std::as_const(wf->out)) {
        inFlight |= o.inFlight;
        retrying |= o.retry && o.retry->isActive();
        rejected |= o.rejected;
    }
    if (inFlight)
        statusLabel->setText(kSaving);
    else if (retrying)
        statusLabel->setText(kSaveRetrying);
    else if (dirty && !currentId.isEmpty())
        statusLabel->setText(kEditing);
    else if (!rejected)
        statusLabel->setText(kAllSaved);
}

void MainWindow::sendAllPending()
{
    if (dirty && !currentId.isEmpty())
        sendUpdate(currentId);
    const QStringList ids = wf->out.keys();
    for (const QString &id : ids) {
        auto it = wf->out.constFind(id);
        if (it != wf->out.constEnd() && !it->inFlight)
            sendUpdate(id);
    }
}

void MainWindow::finishFlushes(bool ok)
{
    const QList<std::function<void(bool)>> waiters = std::exchange(wf->flushWaiters, {});
    for (const auto &done : waiters)
        done(ok);
}

void MainWindow::flushSave(std::function<void(bool ok)> done)
{
    if (!hasPendingSaves()) {
        done(true);
        return;
    }
    wf->flushWaiters.append(std::move(done));
    sendAllPending();
}

// ---- signing in again ----

void MainWindow::askToSignIn()
{
    if (wf->signInOpen || wf->settling)
        return;
    // Not from inside the reply handler: the dialog runs its own event loop.
    QTimer::singleShot(0, this, [this] {
        if (!wf->signedOut || wf->signInOpen || wf->settling || !runSignIn())
            return;
        sendAllPending();
        if (wf->listFailures > 0)
            refreshList(false);
    });
}

bool MainWindow::runSignIn()
{
#ifdef QM_HAVE_LOGIN_DIALOG
    wf->signInOpen = true;
    LoginDialog dlg(this);
    const bool accepted = dlg.exec() == QDialog::Accepted;
    wf->signInOpen = false;
    if (accepted)
        wf->signedOut = false;
    return accepted;
#else
    return false;
#endif
}

// ---- leaving ----

bool MainWindow::settleUnsavedEdits()
{
    for (;;) {
        if (!hasPendingSaves())
            return true;

        wf->settling = true;
        statusLabel->setText(kSavingOnClose);
        QEventLoop loop;
        QPointer<QEventLoop> loopGuard(&loop);
        auto result = std::make_shared<int>(-1);
        flushSave([result, loopGuard](bool ok) {
            *result = ok ? 1 : 0;
            if (loopGuard)
                loopGuard->quit();
        });
        if (*result < 0) {
            QTimer::singleShot(wf->settleTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        wf->settling = false;
        if (*result == 1)
            return true;

        QMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("Quillmark Documents"));
        box.setText(QStringLiteral("Your latest changes aren't saved."));
        QPushButton *tryAgain = box.addButton(QStringLiteral("Try again"), QMessageBox::AcceptRole);
        QPushButton *keep = box.addButton(QStringLiteral("Keep editing"), QMessageBox::RejectRole);
        QPushButton *discard = box.addButton(QStringLiteral("Quit without saving"), QMessageBox::DestructiveRole);
        box.setDefaultButton(tryAgain);
        box.setEscapeButton(keep);
        box.exec();
        if (box.clickedButton() == discard)
            return true;
        if (box.clickedButton() != tryAgain) {
            showSettledStatus();
            return false;
        }
        if (wf->signedOut && !runSignIn()) {
            statusLabel->setText(kSignedOut);
            return false;
        }
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (settleUnsavedEdits())
        event->accept();
    else
        event->ignore();
}
