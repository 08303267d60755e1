#pragma once

#include <QDialog>
#include <QJsonArray>

class DocumentSession;
class QLabel;
class QListWidget;
class QPushButton;

// The trash: the documents deleted in the last 30 days, to restore or to
// delete forever. It shows what the session loads and asks the session to act;
// the session decides.
class TrashDialog : public QDialog
{
    Q_OBJECT
public:
    // session must outlive the dialog.
    explicit TrashDialog(DocumentSession *session, QWidget *parent = nullptr);

    QListWidget *list = nullptr;
    QPushButton *restoreButton = nullptr;
    QPushButton *deleteButton = nullptr;
    QLabel *note = nullptr; // "Trash is empty", or why nothing is listed

private:
    void showTrash(const QJsonArray &docs, bool ok);
    void updateButtons();
    void restoreSelected();
    void deleteSelected();

    DocumentSession *session;
};
