#include "MainWindow.h"

#include "CommandRegistry.h"
#include "DocumentSession.h"
#include "DocumentSync.h"
#include "EditJournal.h"
#include "FindDialog.h"
#include "LoginDialog.h"
#include "ProfileMenu.h"
#include "SpellChecker.h"
#include "SpellHighlighter.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

// Shows its text on one line cut with an ellipsis, the whole text in its
// tooltip, so a long message never widens the header or squeezes the title.
class StatusLabel : public QLabel
{
public:
    explicit StatusLabel(const QString &text) : QLabel(text)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        setFixedWidth(fontMetrics().horizontalAdvance(MainWindow::tr("Couldn't save \u2014 retrying\u2026")) + 12);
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

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      docSession(new DocumentSession(this, this)),
      api(docSession->api()),
      sync(docSession->sync()),
      urlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setWindowTitle(tr("Quillmark Documents"));
    resize(1180, 760);

    headingBox = new QComboBox;
    headingBox->addItems({tr("Normal text"), tr("Heading 1"), tr("Heading 2"), tr("Heading 3")});
    // Every choice applies, also of the entry the box already shows (a second
    // block made "Heading 1" right after the first).
    connect(headingBox, &QComboBox::activated, this, &MainWindow::applyHeading);

    QWidget *header = buildHeader();
    QWidget *ribbon = buildRibbon();
    QWidget *listPane = buildListPane();

    editor = new Editor;
    // Only real edits count: a highlighter or a layout switch never starts a save.
    connect(editor, &Editor::userEdited, this, &MainWindow::markDirty);
    // Spelling follows Review's toggle; each document keeps the language chosen for it.
    editor->spelling()->setEnabled(CommandRegistry::of(this)->action(QStringLiteral("toggleSpelling"))->isChecked());
    editor->spelling()->setLanguage(SpellChecker::defaultLanguage());
    connect(editor->spelling(), &SpellHighlighter::languageChanged, this, [this](const QString &language) {
        if (!loading && !currentId().isEmpty())
            SpellChecker::rememberLanguage(currentId(), language);
    });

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

    // What the session shows.
    connect(docSession, &DocumentSession::statusText, statusLabel, &QLabel::setText);
    connect(docSession, &DocumentSession::planChanged, planLabel, &QLabel::setText);
    connect(docSession, &DocumentSession::vocabularyChanged, this, &MainWindow::useVocabulary);
    connect(docSession, &DocumentSession::listArrived, this, &MainWindow::showList);
    connect(docSession, &DocumentSession::writableChanged, this, [this](bool writable) {
        editor->setReadOnly(!writable);
        titleEdit->setReadOnly(!writable);
    });
    connect(docSession, &DocumentSession::createdOpened, this, [this] {
        titleEdit->setFocus(Qt::OtherFocusReason);
        titleEdit->selectAll();
    });
    connect(docSession, &DocumentSession::openFailed, this, &MainWindow::reselectCurrentRow);
    connect(docSession, &DocumentSession::creatingChanged, newButton,
            [this](bool creating) { newButton->setEnabled(!creating); });

    // The editor and the title field are what the save queue saves and fills.
    saveTimer = sync->autosaveTimer();
    sync->setSnapshotSource([this] { return DocSnapshot{titleEdit->text(), editor->content()}; });
    sync->setInstaller([this](const QString &id, const DocSnapshot &doc, bool reload) {
        loading = true;
        titleEdit->setText(doc.title);
        if (!reload)
            editor->spelling()->setLanguage(SpellChecker::documentLanguage(id));
        editor->load(doc.tree.toObject(), reload);
        loading = false;
    });
    connect(sync, &DocumentSync::conflictCopied, this,
            [this](const QString &, const QString &to, const QString &copyTitle) {
                // The field takes the copy's name unless the user retitled it meanwhile.
                const QString shown = titleEdit->text().isEmpty() ? DocumentSync::untitled() : titleEdit->text();
                if (currentId() == to && copyTitle.startsWith(shown + QStringLiteral(" (conflicted copy ")))
                    titleEdit->setText(copyTitle);
            });
    // Once a document is in (opened, or read again from the service): long
    // documents get the incremental layout, short ones Qt's.
    connect(sync, &DocumentSync::opened, editor, &Editor::chooseLayout);
    connect(sync, &DocumentSync::statusChanged, editor, [this](DocumentSync::Status st) {
        if (st == DocumentSync::Status::Updated || st == DocumentSync::Status::Merged)
            editor->chooseLayout();
    });

    // Ctrl+N makes a document as "+ New" does; Ctrl+0 to Ctrl+3 choose "Normal
    // text" and "Heading 1" to "Heading 3" as a choice in the style box does.
    CommandRegistry *commands = CommandRegistry::of(this);
    commands->add(QStringLiteral("newDocument"), newButton->text(), tr("New document"), [this] { newDoc(); },
                  {QKeySequence(Qt::CTRL | Qt::Key_N)});
    for (int level = 0; level <= 3; ++level) {
        commands->add(level == 0 ? QStringLiteral("styleNormal") : QStringLiteral("styleHeading%1").arg(level),
                      headingBox->itemText(level), headingBox->itemText(level),
                      [this, level] {
                          headingBox->setCurrentIndex(level);
                          emit headingBox->activated(level);
                      },
                      {QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + level))});
    }
    commands->followCursor(editor);

    docSession->start();
}

MainWindow::~MainWindow()
{
    // The session (its replies, its journal) goes while the widgets its
    // callbacks read are still there.
    delete docSession;
    docSession = nullptr;
    api = nullptr;
    sync = nullptr;
}

QWidget *MainWindow::buildHeader()
{
    titleEdit = new QLineEdit;
    titleEdit->setPlaceholderText(DocumentSync::untitled());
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
    headerLayout->addWidget(new QLabel(tr("<b>Quillmark</b> Documents")));
    headerLayout->addWidget(titleEdit, 1);
    headerLayout->addWidget(statusLabel);
    headerLayout->addWidget(planLabel);

    // The header bar's commands, with the window's own keys, are actions of
    // the window's command registry; the buttons show them.
    CommandRegistry *commands = CommandRegistry::of(this);
    commands->setEditorLookup([this] { return editor; });
    const auto headerButton = [&](const QString &name, const QString &text, const QString &tip,
                                  CommandRegistry::Run run, const QList<QKeySequence> &keys = {}) {
        QAction *action = commands->add(name, text, tip, std::move(run), keys);
        auto *b = new QPushButton(action->text());
        b->setObjectName(name);
        b->setToolTip(action->toolTip());
        connect(b, &QPushButton::clicked, action, &QAction::trigger);
        headerLayout->addWidget(b);
    };
    headerButton(QStringLiteral("findReplace"), tr("Find"), tr("Find & replace (Ctrl+F)"),
                 [this] { FindDialog::show(this, editor); },
                 {QKeySequence::Find, QKeySequence(Qt::CTRL | Qt::Key_H)});
    headerButton(QStringLiteral("wordCountStatus"), tr("Words"), tr("Word count"), [this] { showWordCountStatus(); });
    headerButton(QStringLiteral("insertTableOfContents"), tr("TOC"),
                 tr("Insert a table of contents built from Heading 1-3"), [this] { insertTableOfContents(); });
    headerButton(QStringLiteral("insertFootnote"), tr("Footnote"), tr("Insert a numbered footnote"),
                 [this] { insertFootnote(); });
    headerButton(QStringLiteral("showHistory"), tr("History"), tr("Browse and restore earlier versions"),
                 [this] { showHistory(); });
    headerButton(QStringLiteral("editHeaderFooter"), tr("Header/Footer"),
                 tr("Header & footer text shown on every exported PDF/Word page"), [this] { editHeaderFooter(); });
    headerLayout->addWidget(ProfileMenu::makeButton(this, tr("Documents"), QStringLiteral("documents"),
                                                    QStringLiteral(QUILLMARK_VERSION)));
    return header;
}

QWidget *MainWindow::buildListPane()
{
    docList = new QListWidget;
    docList->setMaximumWidth(250);
    connect(docList, &QListWidget::currentRowChanged, this, &MainWindow::onListRow);
    docList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(docList, &QListWidget::customContextMenuRequested, this, &MainWindow::showListMenu);

    newButton = new QPushButton(tr("+ New"));
    connect(newButton, &QPushButton::clicked, this, &MainWindow::newDoc);
    auto *driveButton = new QPushButton(tr("Drive"));
    driveButton->setToolTip(tr("Open from / save to your Vaultline"));
    connect(driveButton, &QPushButton::clicked, this, [this] { openDrive(); });

    auto *listPane = new QWidget;
    auto *listLayout = new QVBoxLayout(listPane);
    listLayout->addWidget(newButton);
    listLayout->addWidget(driveButton);
    listLayout->addWidget(new QLabel(tr("DOCUMENTS")));
    listLayout->addWidget(docList, 1);
    return listPane;
}

// ---- forwarders to the session ----

const QString &MainWindow::currentId() const
{
    return docSession->currentId();
}

bool MainWindow::dirty() const
{
    return docSession->isDirty();
}

void MainWindow::setRetryDelays(int baseMs, int capMs)
{
    docSession->setRetryDelays(baseMs, capMs);
}

void MainWindow::setSettleTimeout(int ms)
{
    docSession->setSettleTimeout(ms);
}

bool MainWindow::hasPendingSaves() const
{
    return docSession->hasPendingSaves();
}

void MainWindow::setJournalRoot(const QString &root)
{
    docSession->setJournalRoot(root);
}

EditJournal *MainWindow::journal() const
{
    return docSession->journal();
}

void MainWindow::newDoc()
{
    docSession->newDoc();
}

void MainWindow::markDirty()
{
    // The window filling the editor or the title is no edit.
    if (loading)
        return;
    docSession->markDirty();
}

void MainWindow::save()
{
    docSession->save();
}

void MainWindow::flushSave(std::function<void(bool ok)> done)
{
    docSession->flushSave(std::move(done));
}

bool MainWindow::settleUnsavedEdits()
{
    return docSession->settleUnsavedEdits();
}

// ---- the list ----

void MainWindow::showList(const QJsonArray &docs, int selectRow)
{
    loading = true;
    docList->clear();
    for (const QJsonValue &v : docs) {
        const QJsonObject o = v.toObject();
        auto *item = new QListWidgetItem(o.value(QStringLiteral("title")).toString());
        item->setData(Qt::UserRole, o.value(QStringLiteral("id")).toString());
        docList->addItem(item);
    }
    // The session opens the row it selects.
    if (selectRow >= 0)
        docList->setCurrentRow(selectRow);
    loading = false;
}

void MainWindow::onListRow(int row)
{
    if (loading || row < 0)
        return;
    QListWidgetItem *item = docList->item(row);
    if (!item)
        return;
    const QString id = item->data(Qt::UserRole).toString();
    if (id != currentId())
        docSession->openDoc(id);
}

// Puts the list's highlight back on the open document after an open failed,
// so that clicking the failed row again retries it.
void MainWindow::reselectCurrentRow()
{
    int row = -1;
    for (int i = 0; i < docList->count(); ++i) {
        if (docList->item(i)->data(Qt::UserRole).toString() == currentId()) {
            row = i;
            break;
        }
    }
    const bool wasLoading = loading;
    loading = true;
    docList->setCurrentRow(row);
    loading = wasLoading;
}

void MainWindow::showListMenu(const QPoint &pos)
{
    QListWidgetItem *item = docList->itemAt(pos);
    if (!item)
        return;
    const QString id = item->data(Qt::UserRole).toString();
    const QString title = item->text();
    QMenu menu(this);
    QAction *del = menu.addAction(tr("Delete\u2026"));
    if (menu.exec(docList->viewport()->mapToGlobal(pos)) == del)
        deleteDocument(id, title);
}

void MainWindow::deleteDocument(const QString &id, const QString &title)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Quillmark Documents"));
    box.setTextFormat(Qt::PlainText); // the title is the user's text
    box.setText(tr("Delete \u201C%1\u201D? This can't be undone.")
                    .arg(title.isEmpty() ? DocumentSync::untitled() : title));
    QPushButton *confirm = box.addButton(tr("Delete"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == confirm)
        docSession->deleteDocument(id);
}

// ---- the session's questions ----

bool MainWindow::signIn()
{
    LoginDialog dlg(this);
    return dlg.exec() == QDialog::Accepted;
}

DocumentSession::Prompts::Unsaved MainWindow::askAboutUnsavedEdits(bool canSaveLater)
{
    const QString discardText = tr("Discard changes");
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Quillmark Documents"));
    box.setText(tr("Your latest changes aren't saved."));
    QPushButton *tryAgain = box.addButton(tr("Try again"), QMessageBox::AcceptRole);
    QPushButton *keep = box.addButton(tr("Keep editing"), QMessageBox::RejectRole);
    // Saving later needs the journal; without one the edits live in this
    // process only, and the question says so instead of offering it.
    QPushButton *later = canSaveLater ? box.addButton(tr("Quit \u2014 save later"), QMessageBox::ActionRole) : nullptr;
    QPushButton *discard = box.addButton(discardText, QMessageBox::DestructiveRole);
    if (!later)
        box.setInformativeText(tr("They can't be kept on this computer, so leaving now loses them."));
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == tryAgain)
        return Unsaved::TryAgain;
    if (later && clicked == later)
        return Unsaved::SaveLater;
    if (clicked != discard)
        return Unsaved::KeepEditing;

    QMessageBox confirm(this);
    confirm.setIcon(QMessageBox::Warning);
    confirm.setWindowTitle(tr("Quillmark Documents"));
    confirm.setText(tr("Discard your unsaved changes? They cannot be recovered."));
    QPushButton *yes = confirm.addButton(discardText, QMessageBox::DestructiveRole);
    QPushButton *cancel = confirm.addButton(QMessageBox::Cancel);
    confirm.setDefaultButton(cancel);
    confirm.setEscapeButton(cancel);
    confirm.exec();
    return confirm.clickedButton() == yes ? Unsaved::Discard : Unsaved::KeepEditing;
}

void MainWindow::tellEditsNotKept()
{
    QMessageBox failed(this);
    failed.setIcon(QMessageBox::Warning);
    failed.setWindowTitle(tr("Quillmark Documents"));
    failed.setText(tr("Your changes couldn't be kept on this computer."));
    failed.addButton(QMessageBox::Ok);
    failed.exec();
}

// ---- window events ----

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Back from another window (perhaps another device's session): pick up changes made there.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && sync)
        sync->checkForChanges();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (settleUnsavedEdits())
        event->accept();
    else
        event->ignore();
}
