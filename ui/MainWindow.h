#pragma once

#include <QJsonObject>
#include <QMainWindow>
#include <QString>

#include <functional>

class ApiClient;
class DocumentSync;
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
    // leave: nothing pending, saved, or the user chose to quit without saving.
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
    // Reloads id if it is still open, then shows text (after the reload's own
    // status). Returns the reload's open, 0 when id is no longer open.
    quint64 reloadWithStatus(const QString &id, const QString &text);
    void updateWritable();
    // The editor is read-only while on; the open `reload` ends it when it loads.
    void setRestoring(bool on, quint64 reload = 0);
    bool runSignIn();
    void reselectCurrentRow();

public:
    // Widgets and state, read by the tests and by the window's features.
    ApiClient *api = nullptr;
    // The save queue; a child of the window. currentId, dirty and saveTimer are its state.
    DocumentSync *sync = nullptr;
    QTextEdit *editor = nullptr;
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
