#include "DriveDialog.h"
#include "DocumentSync.h"
#include "MainWindow.h"

#include <QLabel>
#include <QLineEdit>

void MainWindow::openDrive()
{
    const DriveDialog::Result result =
        DriveDialog::run(this, QStringLiteral("documents"), currentId(), titleEdit ? titleEdit->text() : QString(),
                         // Titled so that it is told apart from the document it came from.
                         [this](const QString &id) { docSession->adoptImported(id); },
                         // Vaultline stores the service's copy, so what is on screen goes there first.
                         [this, id = currentId()](std::function<void(bool)> done) { sync->flush(id, std::move(done)); });
    const QString text = DriveDialog::statusText(result);
    if (!text.isEmpty() && statusLabel)
        statusLabel->setText(text);
}
