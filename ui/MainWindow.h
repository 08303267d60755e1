#pragma once

#include "QmdocVocabulary.h"

#include "DocumentSession.h"
#include "Editor.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QSet>
#include <QString>

#include <functional>

class ApiClient;
class PictureStore;
class DocumentSync;
class EditJournal;
class QComboBox;
class NoticeBar;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;
class QTimer;
class QToolButton;
class QUrl;

// The main window: the widgets and dialogs of the client. The document
// workflow runs in its DocumentSession, which it shows and whose questions it
// asks; the editing commands live in the window's command registry.
class MainWindow : public QMainWindow, private DocumentSession::Prompts
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    DocumentSession *session() const { return docSession; }

    // Sends any unsaved edits and waits for them (up to 15 s), asking the user
    // what to do when they cannot be saved. Returns true when it is fine to
    // leave: nothing pending, saved, or the user chose to keep the edits in
    // the journal for the next start or to discard them.
    bool settleUnsavedEdits();

    // Saves now if anything is unsaved and calls done(true) once nothing is
    // pending, or done(false) when that save failed. done runs on the GUI thread
    // and never runs if the window is destroyed first.
    void flushSave(std::function<void(bool ok)> done);

    // True while an edit of any document has not been confirmed by the service.
    bool hasPendingSaves() const;

    // Back-off of failed saves and list loads: base doubles per failure up to
    // cap (2 s and 60 s unless changed). Tests shorten them.
    void setRetryDelays(int baseMs, int capMs);
    // How long closing waits for the last save (15 s unless changed).
    void setSettleTimeout(int ms);

    // Where the journal of unsaved edits is kept (EditJournal::defaultRoot()
    // unless changed). Takes effect when the account arrives, so set it right
    // after construction.
    void setJournalRoot(const QString &root);
    // The journal of this account's unsaved edits, owned by the session. Null
    // until the account's email is known, and for good when another running
    // client already keeps this account's journal.
    EditJournal *journal() const;

    // The open document's id, empty when none is open.
    const QString &currentId() const;
    // True while the open document has edits not yet taken for saving.
    bool dirty() const;

public Q_SLOTS:
    void save();
    void markDirty();
    void newDoc();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void onListRow(int row);
    void applyHeading(int idx);
    // The service's vocabulary: the editor saves within it, and the controls
    // whose look it would not keep say so.
    void useVocabulary(Qmdoc::Vocabulary vocabulary);

private:
    // DocumentSession::Prompts
    bool signIn() override;
    Unsaved askAboutUnsavedEdits(bool canSaveLater) override;
    void tellEditsNotKept() override;

    QWidget *buildHeader();
    QWidget *buildRibbon();
    QWidget *buildListPane();
    void showList(const QJsonArray &docs, int selectRow);
    void exportAs(const QString &fmt);
    // Fetches an export the desktop could not open and saves it where the user says.
    void downloadExport(const QUrl &url, const QString &fmt, const QString &title);

    // The document list's context menu, and deleting a document from it.
    void showListMenu(const QPoint &pos);
    void deleteDocument(const QString &id, const QString &title);
    // "Deleted “X”. [Undo]" under the list for kUndoShownMs.
    void offerUndo(const QString &id, const QString &title);
    // Bolds the open document's row, and only it.
    void markOpenRow();

    // Header-bar features.
    void showHistory();
    void editHeaderFooter();
    void showWordCountStatus();
    void insertTableOfContents();
    void insertFootnote();
    void openDrive();
    // Prints the open document, or shows its print preview, with the header
    // and footer the service keeps for it.
    void printDocument(bool preview);

    void reselectCurrentRow();
    void enterText(const QString &id, int caret);

    DocumentSession *docSession = nullptr;
    QPushButton *newButton = nullptr;
    QToolButton *accountButton = nullptr;
    // The last open was asked for by moving through the list with its keys.
    bool browsingList = false;

    QString undoId; // the document the Undo button puts back

public:
    // The delete confirmation's text for a document last edited at updatedSecs
    // (seconds since the epoch; 0 when unknown), dates in local time.
    static QString deleteQuestion(const QString &title, qint64 updatedSecs);
    static constexpr int kUndoShownMs = 10000;
    // The list item role that is true on the open document's row.
    static constexpr int OpenRole = Qt::UserRole + 1;

    // Widgets and state, read by the tests and by the window's features.
    // api and sync belong to the session.
    ApiClient *api = nullptr;
    DocumentSync *sync = nullptr;
    Editor *editor = nullptr;
    PictureStore *pictures = nullptr; // the window's, for its editor
    QFrame *remotePicturesBar = nullptr;
    QSet<QString> remotePicturesAllowed; // documents whose pictures of other sites the user chose to see
    QLineEdit *titleEdit = nullptr;
    QListWidget *docList = nullptr;
    QLabel *statusLabel = nullptr;
    // Messages that matter, above the text until dismissed or their time is up.
    NoticeBar *noticeBar = nullptr;
    QLabel *planLabel = nullptr;
    QWidget *undoBar = nullptr;
    QLabel *undoLabel = nullptr;
    QPushButton *undoButton = nullptr;
    QTimer *undoTimer = nullptr;
    QComboBox *headingBox = nullptr;
    QTimer *saveTimer = nullptr;
    // Set while the window itself fills the list or the editor, so that
    // neither counts as the user's choice or edit.
    bool loading = false;
    // Hands an export address to the desktop; true when something took it.
    // QDesktopServices::openUrl unless a test replaces it.
    std::function<bool(const QUrl &)> urlOpener;
};
