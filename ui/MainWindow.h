#pragma once

#include "Editor.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QString>

#include <functional>

class ApiClient;
class DocumentSync;
class EditJournal;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;
class QTimer;
class QUrl;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Sends any unsaved edits and waits for them (up to 15 s), asking the user
    // what to do when they cannot be saved. Returns true when it is fine to
    // leave: nothing pending, saved, or the user chose to keep the edits in the
    // journal for the next start or to discard them.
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
    // The journal of this account's unsaved edits, owned by the window. Null
    // until the account's email is known, and for good when another running
    // client already keeps this account's journal.
    EditJournal *journal() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void refreshList(bool selectFirst = false);
    void openDoc(const QString &id);
    void newDoc();
    void save();
    void markDirty();
    void onListRow(int row);
    void applyHeading(int idx);

private:
    QWidget *buildRibbon();
    void loadMe();
    // Opens the account's journal, sends what an earlier run left in it, then
    // shows the list (at once when there is nothing to send).
    void startJournal(const QString &email);
    // The first list load, once the account and any recovery are done.
    void showFirstList();
    void exportAs(const QString &fmt);
    // Fetches an export the desktop could not open and saves it where the user says.
    void downloadExport(const QUrl &url, const QString &fmt, const QString &title);

    // The document list's context menu, and deleting a document from it.
    void showListMenu(const QPoint &pos);
    void deleteDocument(const QString &id, const QString &title);

    // Header-bar features.
    void showHistory();
    void editHeaderFooter();
    void showWordCountStatus();
    void insertTableOfContents();
    void insertFootnote();
    void openDrive();

    // Document workflow internals (defined with the workflow).
    struct Workflow;
    Workflow *wf = nullptr;

    void askToSignIn();
    // Reloads id if it is still open and has no unsaved edits, then shows text
    // (after the reload's own status). Returns the reload's open, 0 when none.
    quint64 reloadWithStatus(const QString &id, const QString &text);
    void updateWritable();
    // The editor is read-only while on; the open `reload` ends it when it loads.
    void setRestoring(bool on, quint64 reload = 0);
    bool runSignIn();
    void reselectCurrentRow();
    // The question when unsaved edits cannot be sent. Leave: the user chose to
    // go, with the edits kept in the journal or discarded.
    enum class LeaveChoice { Stay, Leave, TryAgain };
    LeaveChoice askAboutUnsavedEdits();
    // Waits briefly for the journal's writes: true when every unsaved edit is
    // on disk, to be sent at the next start.
    bool journalHoldsPendingEdits();

public:
    // Widgets and state, read by the tests and by the window's features.
    ApiClient *api = nullptr;
    // The save queue; a child of the window. currentId, dirty and saveTimer are its state.
    DocumentSync *sync = nullptr;
    Editor *editor = nullptr;
    QLineEdit *titleEdit = nullptr;
    QListWidget *docList = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *planLabel = nullptr;
    QComboBox *headingBox = nullptr;
    QTimer *saveTimer = nullptr;
    QString &currentId;
    bool &dirty;
    bool loading = false;
    // Hands an export address to the desktop; true when something took it.
    // QDesktopServices::openUrl unless a test replaces it.
    std::function<bool(const QUrl &)> urlOpener;
};
