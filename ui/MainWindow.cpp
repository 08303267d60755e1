#include "MainWindow.h"

#include "CommandRegistry.h"
#include "DocTools.h"
#include "DocumentSession.h"
#include "DocumentSync.h"
#include "EditJournal.h"
#include "FindDialog.h"
#include "HeaderCommands.h"
#include "PictureStore.h"
#include "LoginDialog.h"
#include "NoticeBar.h"
#include "ProfileMenu.h"
#include "TrashDialog.h"
#include "SpellChecker.h"
#include "SpellHighlighter.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

// Shows its text on one line cut with an ellipsis, the whole text in its
// tooltip and its accessible description, so a long message never widens the
// header or squeezes the title and can still be read in full.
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
        if (accessibleDescription() != full)
            setAccessibleDescription(full);
        QPainter p(this);
        style()->drawItemText(&p, contentsRect(), int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

// Return or Enter in the document list; belongs to the list.
class ListEnterKey : public QObject
{
public:
    ListEnterKey(QObject *list, std::function<void()> onEnter) : QObject(list), onEnter(std::move(onEnter)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, e);
        const auto *key = static_cast<QKeyEvent *>(e);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        onEnter();
        return true;
    }

private:
    std::function<void()> onEnter;
};

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      docSession(new DocumentSession(this, this)),
      api(docSession->api()),
      sync(docSession->sync()),
      urlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setWindowTitle(tr("Quillmark Documents"));
    // Roomy where the screen allows it; on a 1024 x 768 screen the window and
    // its frame still fit.
    const QScreen *where = screen();
    const QSize room = where ? where->availableSize() : QSize();
    resize(room.width() >= 1240 && room.height() >= 820 ? QSize(1180, 760) : QSize(1000, 700));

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
    // Where the user leaves the caret is where the document opens next time.
    connect(editor, &QTextEdit::cursorPositionChanged, this, [this] {
        if (!loading)
            docSession->noteCaret(editor->textCursor().position());
    });
    // Pictures go to the service's picture store, for the open document.
    pictures = new PictureStore(api, this);
    pictures->setDocumentLookup([this] { return currentId(); });
    editor->setPictureStore(pictures);
    connect(editor, &Editor::pictureProblem, this, [this](const QString &text) {
        QMessageBox box(QMessageBox::Warning, tr("Picture"), text, QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("pictureProblem"));
        box.exec();
    });

    // Above the text: the question whether to show pictures of other sites.
    remotePicturesBar = new QFrame;
    remotePicturesBar->setObjectName(QStringLiteral("remotePicturesBar"));
    remotePicturesBar->setFrameShape(QFrame::StyledPanel);
    auto *barLayout = new QHBoxLayout(remotePicturesBar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    barLayout->addWidget(new QLabel(tr("This document shows pictures from other sites.")), 1);
    auto *showPictures = new QPushButton(tr("Show pictures"));
    showPictures->setObjectName(QStringLiteral("showPictures"));
    barLayout->addWidget(showPictures);
    remotePicturesBar->hide();
    connect(editor, &Editor::remotePicturesFound, remotePicturesBar, &QWidget::show);
    connect(showPictures, &QPushButton::clicked, this, [this] {
        remotePicturesAllowed.insert(currentId());
        remotePicturesBar->hide();
        editor->setRemotePicturesAllowed(true);
    });
    auto *textPane = new QWidget;
    auto *textLayout = new QVBoxLayout(textPane);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(0);
    textLayout->addWidget(remotePicturesBar);
    textLayout->addWidget(editor, 1);
    // Spelling follows Review's toggle; each document keeps the language chosen for it.
    editor->spelling()->setEnabled(CommandRegistry::of(this)->action(QStringLiteral("toggleSpelling"))->isChecked());
    editor->spelling()->setLanguage(SpellChecker::defaultLanguage());
    connect(editor->spelling(), &SpellHighlighter::languageChanged, this, [this](const QString &language) {
        if (!loading && !currentId().isEmpty())
            SpellChecker::rememberLanguage(currentId(), language);
    });

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(listPane);
    splitter->addWidget(textPane);
    splitter->setStretchFactor(1, 1);

    auto *central = new QWidget;
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->addWidget(header);
    centralLayout->addWidget(ribbon);
    noticeBar = new NoticeBar;
    centralLayout->addWidget(noticeBar);
    centralLayout->addWidget(splitter, 1);
    setCentralWidget(central);

    connect(titleEdit, &QLineEdit::textEdited, this, &MainWindow::markDirty);

    // What the session shows.
    connect(docSession, &DocumentSession::statusText, statusLabel, &QLabel::setText);
    connect(docSession, &DocumentSession::notice, noticeBar, &NoticeBar::showNotice);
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
    connect(docSession, &DocumentSession::existingOpened, this, &MainWindow::enterText);
    connect(docSession, &DocumentSession::accountArrived, accountButton,
            [this](const QJsonObject &me) { ProfileMenu::showAccount(accountButton, me); });
    connect(docSession, &DocumentSession::openFailed, this, &MainWindow::reselectCurrentRow);
    connect(docSession, &DocumentSession::creatingChanged, newButton,
            [this](bool creating) { newButton->setEnabled(!creating); });
    connect(docSession, &DocumentSession::deleted, this, &MainWindow::offerUndo);

    // The editor and the title field are what the save queue saves and fills.
    saveTimer = sync->autosaveTimer();
    sync->setSnapshotSource([this] { return DocSnapshot{titleEdit->text(), editor->content()}; });
    sync->setInstaller([this](const QString &id, const DocSnapshot &doc, bool reload) {
        loading = true;
        titleEdit->setText(doc.title);
        if (!reload) {
            remotePicturesBar->hide();
            editor->spelling()->setLanguage(SpellChecker::documentLanguage(id));
        }
        editor->load(doc.tree.toObject(), reload);
        // Pictures of other sites: as the user chose for this document in this run.
        editor->setRemotePicturesAllowed(remotePicturesAllowed.contains(id));
        loading = false;
    });
    connect(sync, &DocumentSync::conflictCopied, this,
            [this](const QString &, const QString &to, const QString &copyTitle) {
                // The field takes the copy's name unless the user retitled it meanwhile.
                const QString shown = titleEdit->text().isEmpty() ? DocumentSync::untitled() : titleEdit->text();
                if (currentId() == to
                    && copyTitle.startsWith(DocumentSync::withoutCopySuffix(shown) + QStringLiteral(" (conflicted copy ")))
                    titleEdit->setText(copyTitle);
            });
    // Once a document is in (opened, or read again from the service): long
    // documents get the incremental layout, short ones Qt's.
    connect(sync, &DocumentSync::opened, editor, &Editor::chooseLayout);
    connect(sync, &DocumentSync::opened, docList, [this] { markOpenRow(); });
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
    connect(commands, &CommandRegistry::printRequested, this, &MainWindow::printDocument);
    // Ctrl+S saves at once; Ctrl+Q leaves as closing the window does, through
    // the session's decision about unsaved edits (closeEvent).
    commands->add(QStringLiteral("saveNow"), tr("Save"), tr("Save now"), [this] { docSession->saveNow(); },
                  {QKeySequence(Qt::CTRL | Qt::Key_S)});
    commands->add(QStringLiteral("quitApp"), tr("Quit"), tr("Quit"), [this] { close(); },
                  {QKeySequence(Qt::CTRL | Qt::Key_Q)});
    // Return in the title goes on to the text, at its start.
    connect(titleEdit, &QLineEdit::returnPressed, editor, [this] {
        editor->moveCursor(QTextCursor::Start);
        editor->setFocus(Qt::OtherFocusReason);
    });
    // Ctrl+click on a link, or "Open Link" in its menu.
    connect(editor, &Editor::openLinkRequested, this, [this](const QUrl &url) { urlOpener(url); });
    commands->followCursor(editor);
    QList<QAction *> tableActions;
    for (const QString &name : CommandRegistry::tableCommandNames())
        tableActions.append(commands->action(name));
    editor->setTableActions(tableActions);

    docSession->start();
}

MainWindow::~MainWindow()
{
    // The session (its replies, its journal) goes while the widgets its
    // callbacks read are still there; the picture store uses its client.
    delete pictures;
    pictures = nullptr;
    delete docSession;
    docSession = nullptr;
    api = nullptr;
    sync = nullptr;
}

QWidget *MainWindow::buildHeader()
{
    titleEdit = new QLineEdit;
    titleEdit->setPlaceholderText(DocumentSync::untitled());
    // Room for a title to be read whatever else the header bar shows.
    titleEdit->setMinimumWidth(220);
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
    // The buttons give way before the title does: they fold into "More".
    auto *buttons = new HeaderCommands;
    headerLayout->addWidget(buttons);

    // The header bar's commands, with the window's own keys, are actions of
    // the window's command registry; the buttons show them.
    CommandRegistry *commands = CommandRegistry::of(this);
    commands->setEditorLookup([this] { return editor; });
    const auto headerButton = [&](const QString &name, const QString &text, const QString &tip,
                                  CommandRegistry::Run run, const QList<QKeySequence> &keys = {}) {
        // Like the ribbon's, a header-bar command is a detour: the keyboard goes
        // back to the text after it.
        QAction *action = commands->add(name, text, tip, std::move(run), keys, CommandRegistry::BackToEditor);
        buttons->addCommand(action);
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
    accountButton = ProfileMenu::makeButton(this, tr("Documents"), QStringLiteral("documents"),
                                            QStringLiteral(QUILLMARK_VERSION));
    headerLayout->addWidget(accountButton);
    return header;
}

QWidget *MainWindow::buildListPane()
{
    docList = new QListWidget;
    docList->setMaximumWidth(250);
    connect(docList, &QListWidget::currentRowChanged, this, &MainWindow::onListRow);
    // Enter on a row goes on to its text.
    docList->installEventFilter(new ListEnterKey(docList, [this] {
        if (!currentId().isEmpty() && !editor->isReadOnly())
            editor->setFocus(Qt::OtherFocusReason);
    }));
    docList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(docList, &QListWidget::customContextMenuRequested, this, &MainWindow::showListMenu);

    newButton = new QPushButton(tr("+ New"));
    connect(newButton, &QPushButton::clicked, this, &MainWindow::newDoc);
    auto *driveButton = new QPushButton(tr("Drive"));
    driveButton->setToolTip(tr("Open from / save to your Vaultline"));
    connect(driveButton, &QPushButton::clicked, this, [this] { openDrive(); });

    // "Deleted “X”. [Undo]" under the list, for a while after a delete.
    auto *undoFrame = new QFrame;
    undoFrame->setObjectName(QStringLiteral("undoBar"));
    undoFrame->setFrameShape(QFrame::StyledPanel);
    undoBar = undoFrame;
    auto *undoLayout = new QHBoxLayout(undoBar);
    undoLayout->setContentsMargins(6, 2, 2, 2);
    undoLabel = new QLabel;
    undoLabel->setTextFormat(Qt::PlainText); // the title is the user's text
    undoLabel->setWordWrap(true);
    undoButton = new QPushButton(tr("Undo"));
    undoButton->setObjectName(QStringLiteral("undoDelete"));
    undoLayout->addWidget(undoLabel, 1);
    undoLayout->addWidget(undoButton);
    undoBar->hide();
    undoTimer = new QTimer(this);
    undoTimer->setSingleShot(true);
    undoTimer->setInterval(kUndoShownMs);
    connect(undoTimer, &QTimer::timeout, undoBar, &QWidget::hide);
    connect(undoButton, &QPushButton::clicked, this, [this] {
        undoTimer->stop();
        undoBar->hide();
        if (!undoId.isEmpty())
            docSession->restoreFromTrash(std::exchange(undoId, QString()));
    });

    auto *trashButton = new QPushButton(tr("Trash"));
    trashButton->setObjectName(QStringLiteral("trash"));
    trashButton->setToolTip(tr("Deleted documents: restore them or delete them forever"));
    trashButton->setFlat(true);
    connect(trashButton, &QPushButton::clicked, this, [this] {
        TrashDialog dialog(docSession, this);
        dialog.exec();
    });

    auto *listPane = new QWidget;
    auto *listLayout = new QVBoxLayout(listPane);
    listLayout->addWidget(newButton);
    listLayout->addWidget(driveButton);
    listLayout->addWidget(new QLabel(tr("DOCUMENTS")));
    listLayout->addWidget(docList, 1);
    listLayout->addWidget(undoBar);
    listLayout->addWidget(trashButton);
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
        const QString title = o.value(QStringLiteral("title")).toString();
        auto *item = new QListWidgetItem(title);
        item->setData(Qt::UserRole, o.value(QStringLiteral("id")).toString());
        // The whole title (a long one is cut in the row) and when it was last edited.
        QString tip = title.isEmpty() ? DocumentSync::untitled() : title;
        const double updated = o.value(QStringLiteral("updated")).toDouble();
        if (updated > 0)
            tip += QLatin1Char('\n') + tr("Edited %1").arg(DocTools::snapshotLabel(qint64(updated)));
        item->setToolTip(tip);
        docList->addItem(item);
    }
    markOpenRow();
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
    if (id == currentId())
        return;
    // Going through the list with the arrow keys keeps the keyboard there.
    browsingList = docList->hasFocus() && QGuiApplication::mouseButtons() == Qt::NoButton;
    docSession->openDoc(id);
}

// An existing document is in: the keyboard goes into its text where the caret
// was last time, unless the user is going through the list with its keys.
void MainWindow::enterText(const QString &, int caret)
{
    const bool wasLoading = std::exchange(loading, true);
    QTextCursor c(editor->document());
    c.setPosition(std::clamp(caret, 0, std::max(0, editor->document()->characterCount() - 1)));
    editor->setTextCursor(c);
    editor->ensureCursorVisible();
    loading = wasLoading;
    if (!(std::exchange(browsingList, false) && docList->hasFocus()))
        editor->setFocus(Qt::OtherFocusReason);
}

// The open document's row is bold whatever the selection (which a refill
// empties): the mark is the item's font, so it lasts until the next open.
void MainWindow::markOpenRow()
{
    for (int i = 0; i < docList->count(); ++i) {
        QListWidgetItem *item = docList->item(i);
        const bool open = !currentId().isEmpty() && item->data(Qt::UserRole).toString() == currentId();
        if (item->data(OpenRole).toBool() == open)
            continue;
        QFont font = docList->font();
        font.setBold(open);
        item->setFont(font);
        item->setData(OpenRole, open);
    }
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

QString MainWindow::deleteQuestion(const QString &title, qint64 updatedSecs)
{
    const QString name = title.isEmpty() ? DocumentSync::untitled() : title;
    if (updatedSecs <= 0)
        return tr("Delete \u201C%1\u201D? You can restore it from Trash for 30 days.").arg(name);
    return tr("Delete \u201C%1\u201D? Last edited %2. You can restore it from Trash for 30 days.")
            .arg(name, DocTools::snapshotLabel(updatedSecs));
}

void MainWindow::deleteDocument(const QString &id, const QString &title)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Quillmark Documents"));
    box.setTextFormat(Qt::PlainText); // the title is the user's text
    box.setText(deleteQuestion(title, qint64(docSession->listedDocument(id).value(QStringLiteral("updated")).toDouble())));
    QPushButton *confirm = box.addButton(tr("Delete"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == confirm)
        docSession->deleteDocument(id);
}

void MainWindow::offerUndo(const QString &id, const QString &title)
{
    undoId = id;
    undoLabel->setText(tr("Deleted \u201C%1\u201D.").arg(title));
    undoBar->show();
    undoTimer->start();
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
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && sync) {
        sync->checkForChanges();
        // The rows held their order while the user typed here.
        docSession->resortList();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (settleUnsavedEdits())
        event->accept();
    else
        event->ignore();
}
