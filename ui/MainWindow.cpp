#include "MainWindow.h"

#include "ApiClient.h"
#include "DocumentSync.h"
#include "EditJournal.h"
#include "EditorLayout.h"
#include "QmdocDocument.h"
#include "FindDialog.h"
#include "LoginDialog.h"
#include "ProfileMenu.h"
#include "Qmdoc.h"
#include "QmdocCache.h"
#include "Session.h"
#include "Shortcuts.h"
#include "ListKeys.h"
#include "TableKeys.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLockFile>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QSplitter>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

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
const QString kDeleteFailed = QStringLiteral("Couldn't delete the document");
const QString kUnsavedQuestion = QStringLiteral("Your latest changes aren't saved.");
const QString kSaveLater = QStringLiteral("Quit \u2014 save later");
const QString kDiscard = QStringLiteral("Discard changes");

// How long "Quit \u2014 save later" waits for the journal to reach the disk.
constexpr int kJournalWaitMs = 5000;

QJsonObject newDocumentTree()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")},
                       {QStringLiteral("content"),
                        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}}}}};
}

} // namespace

// The window's own workflow state; the save queue keeps the documents' state.
// Shows its text on one line cut with an ellipsis, the whole text in its
// tooltip, so a long message never widens the header or squeezes the title.
class StatusLabel : public QLabel
{
public:
    explicit StatusLabel(const QString &text) : QLabel(text)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("Couldn't save \u2014 retrying\u2026")) + 12);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QString full = text();
        const QString shown = fontMetrics().elidedText(full, Qt::ElideRight, contentsRect().width());
        const QString tip = shown == full ? QString() : full;
        if (toolTip() != tip)
            setToolTip(tip);
        QPainter p(this);
        style()->drawItemText(&p, contentsRect(), int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

struct MainWindow::Workflow
{
    quint64 focusTitleOnOpen = 0; // the open of a just-created document
    quint64 statusAfterOpen = 0;  // the open after which afterOpenText is shown
    QString afterOpenText;
    bool restoring = false;       // a confirmed restore runs until its document is loaded
    quint64 restoreOpen = 0;      // the reload that ends it
    bool creating = false;
    bool signedOut = false;
    bool signInOpen = false;
    bool settling = false;
    bool listSelectFirst = false;
    bool listErrorShown = false;
    int listFailures = 0;
    int settleTimeoutMs = 15000;
    QTimer *listRetry = nullptr;
    QPushButton *newButton = nullptr;

    // The account and the journal of unsaved edits.
    bool firstListAsked = false;
    int meFailures = 0;
    QTimer *meRetry = nullptr;
    QString journalRoot;            // empty: EditJournal::defaultRoot()
    EditJournal *journal = nullptr; // a child of the window, created after the save queue
    // Held while this window keeps the account's journal, so that a second
    // running client neither sends nor overwrites this one's entries.
    std::unique_ptr<QLockFile> journalLock;
    QString afterNextOpenText;      // shown again once the next document is in
    // Documents whose latest unconfirmed edit is in the journal on disk: the
    // entries an earlier run left, and every write reported since.
    QSet<QString> onDisk;
};

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      wf(new Workflow),
      api(new ApiClient(this)),
      sync(new DocumentSync(api, this)),
      currentId(sync->openIdRef()),
      dirty(sync->dirtyRef()),
      urlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setWindowTitle(QStringLiteral("Quillmark Documents"));
    resize(1180, 760);

    titleEdit = new QLineEdit;
    titleEdit->setPlaceholderText(kUntitled);
    QFont titleFont = titleEdit->font();
    titleFont.setPointSize(13);
    titleFont.setWeight(QFont::Bold);
    titleEdit->setFont(titleFont);

    // Texts from the service go into these labels, so they never parse markup.
    statusLabel = new StatusLabel(QStringLiteral("\u2014"));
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

    headingBox = new QComboBox;
    headingBox->addItems({QStringLiteral("Normal text"), QStringLiteral("Heading 1"), QStringLiteral("Heading 2"),
                          QStringLiteral("Heading 3")});
    // Every choice applies, also of the entry the box already shows (a second
    // block made "Heading 1" right after the first).
    connect(headingBox, &QComboBox::activated, this, &MainWindow::applyHeading);

    QWidget *ribbon = buildRibbon();

    docList = new QListWidget;
    docList->setMaximumWidth(250);
    connect(docList, &QListWidget::currentRowChanged, this, &MainWindow::onListRow);
    docList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(docList, &QListWidget::customContextMenuRequested, this, &MainWindow::showListMenu);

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
    editor->setDocument(new Qmdoc::EditorDocument(editor));
    editor->setAcceptRichText(true);
    editor->setFont(QFont(QStringLiteral("Segoe UI"), 12));
    editor->document()->setDocumentMargin(24); // text a comfortable way off the list pane
    connect(editor, &QTextEdit::textChanged, this, &MainWindow::markDirty);
    Qmdoc::TreeCache::of(editor->document()); // reads each opened document ahead of its first save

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

    saveTimer = sync->autosaveTimer();
    sync->setSnapshotSource([this] {
        return DocSnapshot{titleEdit->text(), Qmdoc::TreeCache::of(editor->document())->content()};
    });
    sync->setInstaller([this](const QString &, const DocSnapshot &doc, bool reload) {
        const int cursorAt = editor->textCursor().position();
        loading = true;
        titleEdit->setText(doc.title);
        Qmdoc::toTextDocument(doc.tree.toObject(), editor->document());
        loading = false;
        if (reload) {
            QTextCursor c(editor->document());
            c.setPosition(std::min(cursorAt, editor->document()->characterCount() - 1));
            editor->setTextCursor(c);
        }
    });
    connect(sync, &DocumentSync::statusChanged, this, [this](DocumentSync::Status st, const QString &detail) {
        switch (st) {
        case DocumentSync::Status::Editing:
            statusLabel->setText(kEditing);
            break;
        case DocumentSync::Status::Saving:
            statusLabel->setText(kSaving);
            break;
        case DocumentSync::Status::Saved:
            statusLabel->setText(kAllSaved);
            break;
        case DocumentSync::Status::Retrying:
            statusLabel->setText(kSaveRetrying);
            break;
        case DocumentSync::Status::SignedOut:
            wf->signedOut = true;
            statusLabel->setText(kSignedOut);
            askToSignIn();
            break;
        case DocumentSync::Status::Refused:
            statusLabel->setText(QStringLiteral("Couldn't save: ") + detail);
            break;
        case DocumentSync::Status::Conflict:
            statusLabel->setText(QStringLiteral("Changed on another device \u2014 your version is kept as \u201C%1\u201D")
                                     .arg(detail));
            break;
        case DocumentSync::Status::Updated:
            statusLabel->setText(QStringLiteral("Updated from another device"));
            break;
        }
    });
    connect(sync, &DocumentSync::conflictCopied, this,
            [this](const QString &, const QString &to, const QString &copyTitle) {
                // The field takes the copy's name unless the user retitled it meanwhile.
                const QString shown = titleEdit->text().isEmpty() ? DocumentSync::untitled() : titleEdit->text();
                if (currentId == to && copyTitle.startsWith(shown + QStringLiteral(" (conflicted copy ")))
                    titleEdit->setText(copyTitle);
            });
    connect(sync, &DocumentSync::stored, this, [this] { refreshList(false); });
    connect(sync, &DocumentSync::opened, this, [this](const QString &, quint64 seq) {
        if (seq == wf->focusTitleOnOpen) {
            titleEdit->setFocus(Qt::OtherFocusReason);
            titleEdit->selectAll();
        }
        if (seq == wf->statusAfterOpen)
            statusLabel->setText(wf->afterOpenText);
        if (!wf->afterNextOpenText.isEmpty())
            statusLabel->setText(std::exchange(wf->afterNextOpenText, QString()));
        // Any later open ends a restore: the restored reload, or one that superseded it.
        if (wf->restoring && wf->restoreOpen != 0 && seq >= wf->restoreOpen)
            wf->restoring = false;
        updateWritable();
    });
    connect(sync, &DocumentSync::openFailed, this, [this](const QString &, quint64 seq) {
        if (wf->restoring && wf->restoreOpen != 0 && seq >= wf->restoreOpen) {
            wf->restoring = false;
            updateWritable();
        }
        statusLabel->setText(kOpenFailed);
        reselectCurrentRow();
    });

    // Once a document is in (opened, or read again from the service): long
    // documents get the incremental layout, short ones Qt's.
    connect(sync, &DocumentSync::opened, editor, [this] { EditorLayout::choose(editor->document()); });
    connect(sync, &DocumentSync::statusChanged, editor, [this](DocumentSync::Status st) {
        if (st == DocumentSync::Status::Updated)
            EditorLayout::choose(editor->document());
    });

    wf->listRetry = new QTimer(this);
    wf->listRetry->setSingleShot(true);
    connect(wf->listRetry, &QTimer::timeout, this, [this] { refreshList(false); });
    wf->meRetry = new QTimer(this);
    wf->meRetry->setSingleShot(true);
    connect(wf->meRetry, &QTimer::timeout, this, [this] { loadMe(); });

    auto *findShortcut = new QShortcut(QKeySequence::Find, this);
    connect(findShortcut, &QShortcut::activated, this, [this] { FindDialog::show(this, editor); });
    Shortcuts::install(this);
    TableKeys::install(editor);
    ListKeys::install(editor);

    updateWritable();
    // The list follows the account: edits an earlier run left are sent first,
    // so that the documents they make show in it.
    loadMe();
}

// Typing needs a document to go to, and none while a restore replaces it.
void MainWindow::updateWritable()
{
    const bool locked = currentId.isEmpty() || wf->restoring;
    editor->setReadOnly(locked);
    titleEdit->setReadOnly(locked);
}

void MainWindow::setRestoring(bool on, quint64 reload)
{
    wf->restoring = on;
    wf->restoreOpen = reload;
    updateWritable();
}

MainWindow::~MainWindow()
{
    // The client goes first so that no reply callback can reach the workflow state.
    delete api;
    api = nullptr;
    // The queue lets go of the journal, whose destructor puts its last writes
    // on disk before the lock says that no client keeps it.
    sync->setJournal(nullptr);
    delete wf->journal;
    wf->journal = nullptr;
    delete wf;
}

void MainWindow::setRetryDelays(int baseMs, int capMs)
{
    sync->setRetryDelays(baseMs, capMs);
}

void MainWindow::setSettleTimeout(int ms)
{
    wf->settleTimeoutMs = std::max(0, ms);
}

bool MainWindow::hasPendingSaves() const
{
    return sync->hasPending();
}

void MainWindow::setJournalRoot(const QString &root)
{
    wf->journalRoot = root;
}

EditJournal *MainWindow::journal() const
{
    return wf->journal;
}

// ---- list and account ----

void MainWindow::loadMe()
{
    wf->meRetry->stop();
    api->me([this](const QJsonObject &me, const ApiOutcome &r) {
        const QString label = me.value(QStringLiteral("caps")).toObject().value(QStringLiteral("label")).toString();
        planLabel->setText(!label.isEmpty() ? label : me.value(QStringLiteral("plan")).toString());

        const QString email =
            me.value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString().trimmed();
        if (!email.isEmpty()) {
            wf->meFailures = 0;
            startJournal(email);
            return;
        }
        // Offline at start: the list comes from wherever it can, and the
        // account is asked for again until the journal can be opened.
        const bool transient = !r.ok && (r.httpStatus == 0 || r.httpStatus == 408 || r.httpStatus == 429
                                         || r.httpStatus >= 500);
        if (transient && !wf->journal)
            wf->meRetry->start(sync->backoffMs(++wf->meFailures, r.retryAfterSecs));
        showFirstList();
    });
}

void MainWindow::startJournal(const QString &email)
{
    if (wf->journal) {
        showFirstList();
        return;
    }
    auto *journal = new EditJournal(api->address(QString()), email, wf->journalRoot, this);
    // The lock lives in the account's private folder (as the journal makes it).
    const QString root = QFileInfo(journal->folder()).absolutePath();
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QDir().mkpath(journal->folder());
    QFile::setPermissions(root, owner);
    QFile::setPermissions(journal->folder(), owner);
    auto lock = std::make_unique<QLockFile>(journal->folder() + QStringLiteral("/client.lock"));
    lock->setStaleLockTime(0); // only a client that is no longer running leaves a stale lock
    if (!lock->tryLock(0)) {
        // Another running client keeps this account's journal: this one keeps
        // its unsaved edits in memory only.
        delete journal;
        showFirstList();
        return;
    }
    wf->journalLock = std::move(lock);
    wf->journal = journal;
    connect(journal, &EditJournal::recorded, this, [this](const QString &id, quint64, bool ok) {
        if (ok)
            wf->onDisk.insert(id);
        else
            wf->onDisk.remove(id);
    });
    sync->setJournal(journal);

    const QList<EditJournal::Entry> left = journal->pending();
    for (const EditJournal::Entry &e : left)
        wf->onDisk.insert(e.docId);
    if (left.isEmpty()) {
        showFirstList();
        return;
    }
    // Opened late (the account could not be asked at start), the journal may
    // hold an entry of the document already open. Recovery leaves an open
    // document alone, so one without edits of this run is closed meanwhile and
    // opened again afterwards, showing what recovery stored.
    auto reopen = std::make_shared<QString>();
    auto renamed = std::make_shared<QMetaObject::Connection>();
    if (wf->firstListAsked && !currentId.isEmpty() && !dirty && !sync->hasPending(currentId)) {
        for (const EditJournal::Entry &e : left) {
            if (e.docId == currentId)
                *reopen = currentId;
        }
        if (!reopen->isEmpty()) {
            sync->forget(*reopen);
            updateWritable();
            // Deleted meanwhile: the document recovery made takes its place.
            *renamed = connect(sync, &DocumentSync::recoveredDocument, this,
                    [reopen](const QString &oldId, const QString &newId, const QString &) {
                        if (oldId == *reopen)
                            *reopen = newId;
                    });
        }
    }
    QPointer<MainWindow> self(this);
    sync->recover(left, [self, reopen, renamed](const QStringList &titles) {
        QObject::disconnect(*renamed);
        if (!self)
            return;
        if (!titles.isEmpty()) {
            const QString text = DocumentSync::recoveredMessage(titles);
            self->statusLabel->setText(text);
            if (!self->wf->firstListAsked || !reopen->isEmpty())
                self->wf->afterNextOpenText = text;
        }
        if (!self->wf->firstListAsked) {
            self->showFirstList();
            return;
        }
        self->refreshList(false);
        if (!reopen->isEmpty() && self->currentId.isEmpty())
            self->sync->open(*reopen);
    });
}

void MainWindow::showFirstList()
{
    if (wf->firstListAsked)
        return;
    wf->firstListAsked = true;
    refreshList(true);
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
            wf->listRetry->start(sync->backoffMs(wf->listFailures, r.retryAfterSecs));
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
                sync->reportSettled();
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

// ---- deleting ----

void MainWindow::showListMenu(const QPoint &pos)
{
    QListWidgetItem *item = docList->itemAt(pos);
    if (!item)
        return;
    const QString id = item->data(Qt::UserRole).toString();
    const QString title = item->text();
    QMenu menu(this);
    QAction *del = menu.addAction(QStringLiteral("Delete\u2026"));
    if (menu.exec(docList->viewport()->mapToGlobal(pos)) == del)
        deleteDocument(id, title);
}

void MainWindow::deleteDocument(const QString &id, const QString &title)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Quillmark Documents"));
    box.setTextFormat(Qt::PlainText); // the title is the user's text
    box.setText(QStringLiteral("Delete \u201C%1\u201D? This can't be undone.")
                        .arg(title.isEmpty() ? DocumentSync::untitled() : title));
    QPushButton *confirm = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() != confirm)
        return;

    api->remove(id, [this, id](const ApiOutcome &r) {
        if (!r.ok) {
            statusLabel->setText(kDeleteFailed);
            return;
        }
        const bool wasOpen = currentId == id;
        // The document after it in the list opens, or the one before when it was last.
        QString next;
        for (int i = 0; i < docList->count(); ++i) {
            if (docList->item(i)->data(Qt::UserRole).toString() != id)
                continue;
            QListWidgetItem *after = docList->item(i + 1 < docList->count() ? i + 1 : i - 1);
            if (after)
                next = after->data(Qt::UserRole).toString();
            break;
        }
        sync->forget(id);
        if (!wasOpen) {
            refreshList(false);
            return;
        }
        updateWritable();
        if (next.isEmpty()) {
            refreshList(true); // the first document, or a new one when none is left
            return;
        }
        refreshList(false);
        openDoc(next);
    });
}

// ---- open and create ----

void MainWindow::openDoc(const QString &id)
{
    sync->open(id);
}

quint64 MainWindow::reloadWithStatus(const QString &id, const QString &text)
{
    quint64 seq = 0;
    // Unsaved edits are never replaced by the reload: they are saved as usual,
    // and a save on a document changed elsewhere ends as a conflicted copy.
    if (currentId == id && !sync->hasPending(id)) {
        seq = wf->statusAfterOpen = sync->open(id);
        wf->afterOpenText = text;
    }
    statusLabel->setText(text);
    return seq;
}

void MainWindow::newDoc()
{
    if (wf->creating)
        return;
    if (dirty)
        save();
    wf->creating = true;
    wf->newButton->setEnabled(false);
    api->create(DocumentSync::untitled(), newDocumentTree(), [this](const QString &newId, const ApiOutcome &r) {
        wf->creating = false;
        wf->newButton->setEnabled(true);
        if (!r.ok || newId.isEmpty()) {
            statusLabel->setText(kCreateFailed);
            return;
        }
        refreshList(false);
        // Focused once the new document is in: a title typed before that
        // would otherwise rename the document that is still open.
        wf->focusTitleOnOpen = sync->open(newId);
    });
}

// ---- edits and saving ----

void MainWindow::markDirty()
{
    // With no document open there is nowhere to save to (the editor is read-only then).
    if (loading || currentId.isEmpty())
        return;
    sync->edited();
}

void MainWindow::save()
{
    sync->save();
}

void MainWindow::flushSave(std::function<void(bool ok)> done)
{
    sync->flush(std::move(done));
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
        if (!wf->journal)
            loadMe();
        sync->sendAllPending();
        if (wf->listFailures > 0)
            refreshList(false);
    });
}

bool MainWindow::runSignIn()
{
    wf->signInOpen = true;
    LoginDialog dlg(this);
    const bool accepted = dlg.exec() == QDialog::Accepted;
    wf->signInOpen = false;
    if (accepted)
        wf->signedOut = false;
    return accepted;
}

// ---- leaving ----

bool MainWindow::settleUnsavedEdits()
{
    for (;;) {
        if (!hasPendingSaves())
            return true;

        wf->settling = true;
        sync->setQuiet(true);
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
        sync->setQuiet(false);
        if (*result == 1)
            return true;

        const LeaveChoice choice = askAboutUnsavedEdits();
        if (choice == LeaveChoice::Leave)
            return true;
        if (choice == LeaveChoice::Stay) {
            sync->reportSettled();
            return false;
        }
        if (wf->signedOut && !runSignIn()) {
            statusLabel->setText(kSignedOut);
            return false;
        }
    }
}

MainWindow::LeaveChoice MainWindow::askAboutUnsavedEdits()
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Quillmark Documents"));
    box.setText(kUnsavedQuestion);
    QPushButton *tryAgain = box.addButton(QStringLiteral("Try again"), QMessageBox::AcceptRole);
    QPushButton *keep = box.addButton(QStringLiteral("Keep editing"), QMessageBox::RejectRole);
    // Saving later needs the journal; without one the edits live in this
    // process only, and the question says so instead of offering it.
    QPushButton *later = wf->journal ? box.addButton(kSaveLater, QMessageBox::ActionRole) : nullptr;
    QPushButton *discard = box.addButton(kDiscard, QMessageBox::DestructiveRole);
    if (!later)
        box.setInformativeText(QStringLiteral("They can't be kept on this computer, so leaving now loses them."));
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == tryAgain)
        return LeaveChoice::TryAgain;
    if (later && clicked == later) {
        if (journalHoldsPendingEdits())
            return LeaveChoice::Leave;
        QMessageBox failed(this);
        failed.setIcon(QMessageBox::Warning);
        failed.setWindowTitle(QStringLiteral("Quillmark Documents"));
        failed.setText(QStringLiteral("Your changes couldn't be kept on this computer."));
        failed.addButton(QMessageBox::Ok);
        failed.exec();
        return LeaveChoice::Stay;
    }
    if (clicked != discard)
        return LeaveChoice::Stay;

    QMessageBox confirm(this);
    confirm.setIcon(QMessageBox::Warning);
    confirm.setWindowTitle(QStringLiteral("Quillmark Documents"));
    confirm.setText(QStringLiteral("Discard your unsaved changes? They cannot be recovered."));
    QPushButton *yes = confirm.addButton(kDiscard, QMessageBox::DestructiveRole);
    QPushButton *cancel = confirm.addButton(QMessageBox::Cancel);
    confirm.setDefaultButton(cancel);
    confirm.setEscapeButton(cancel);
    confirm.exec();
    if (confirm.clickedButton() != yes)
        return LeaveChoice::Stay;
    sync->discardAll();
    // The entries' removal is on disk before the process may end.
    if (wf->journal)
        wf->journal->waitForWrites(kJournalWaitMs);
    return LeaveChoice::Leave;
}

bool MainWindow::journalHoldsPendingEdits()
{
    if (!wf->journal)
        return false;
    // Typing went on while closing waited: edits still in their autosave pause
    // reach the journal only when they are taken, so they are taken now.
    sync->save();
    if (!wf->journal->waitForWrites(kJournalWaitMs))
        return false;
    // The reports of the writes just finished are already queued for the journal.
    QCoreApplication::sendPostedEvents(wf->journal, QEvent::MetaCall);
    // Edits made before the journal was opened reach it only when they are sent
    // again; one still unanswered from before has no entry.
    const QStringList pending = sync->pendingIds();
    return std::all_of(pending.begin(), pending.end(), [this](const QString &id) { return wf->onDisk.contains(id); });
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Back from another window (perhaps another device's session): pick up changes made there.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        sync->checkForChanges();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (settleUnsavedEdits())
        event->accept();
    else
        event->ignore();
}
