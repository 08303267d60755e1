#include "DriveDialog.h"
#include "MainWindow.h"

#include <QLabel>
#include <QLineEdit>

void MainWindow::openDrive()
{
    const DriveDialog::Result result =
        DriveDialog::run(this, QStringLiteral("documents"), currentId, titleEdit ? titleEdit->text() : QString(),
                         [this](const QString &id) {
                             refreshList(false);
                             openDoc(id);
                         });
    const QString text = DriveDialog::statusText(result);
    if (!text.isEmpty() && statusLabel)
        statusLabel->setText(text);
}
