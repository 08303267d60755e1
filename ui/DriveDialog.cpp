/*
 * Runs the whole Vaultline dialog within one call. It lists the service's files while a local wait
 * keeps the event loop turning, then shows a modal list, then imports the chosen file or saves the
 * current document, and reports a Result. A file-wide flag refuses a second run while one is under
 * way, and the scope guard clears it on every later return. The parent owns the client and the
 * dialog, so each wait is followed by a check that the parent still exists; if it is gone, the run
 * ends as Closed. statusText turns a Result into status-line text.
 */
#include "DriveDialog.h"

#include "ApiClient.h"
#include "ApiWait.h"

#include <QCoreApplication>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <memory>

namespace {

// Shows the busy cursor for its lifetime.
struct BusyCursor
{
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    // Qt stacks override cursors, so each construction must pair with exactly one restore; copying
    // is deleted so a copy can never pop a cursor that other code pushed.
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// True while a run is under way. The main window stays responsive while the
// service is awaited, so its "Drive" button can be clicked again meanwhile.
bool running = false;

} // namespace

QString DriveDialog::statusText(Result result)
{
    // Closed and Imported give an empty string, which the caller takes as nothing to show.
    switch (result) {
    case Result::ImportFailed:
        return QCoreApplication::translate("DriveDialog", "Couldn't import the file");
    case Result::Saved:
        return QCoreApplication::translate("DriveDialog", "Saved to Vaultline");
    case Result::SaveFailed:
        return QCoreApplication::translate("DriveDialog", "Couldn't save to Vaultline");
    case Result::Closed:
    case Result::Imported:
        break;
    }
    return QString();
}

void DriveDialog::show(QWidget *parent, const QString &app, const QString &docId, const QString &title,
                       std::function<void(QString)> onImported)
{
    // The Result is dropped and no beforeSave is passed, so a save goes straight to the service.
    run(parent, app, docId, title, std::move(onImported));
}

DriveDialog::Result DriveDialog::run(QWidget *parent, const QString &app, const QString &docId,
                                     const QString &title, std::function<void(QString)> onImported,
                                     BeforeSave beforeSave)
{
    // An overlapping call returns before it owns a guard, so only the first run's guard clears the
    // flag.
    if (running)
        return Result::Closed;
    running = true;
    const auto endRun = qScopeGuard([] { running = false; });

    // The parent may be destroyed while a local event loop runs; the client
    // and the dialog go with it, and so does this run.
    QPointer<QWidget> owner(parent);
    // Parented so the client dies with the window; the QPointer turns null if that happens during
    // a wait.
    QPointer<ApiClient> api = new ApiClient(parent);
    // On every return this schedules the client's deletion, unless its parent has already deleted
    // it.
    struct Release
    {
        QPointer<ApiClient> &api;
        ~Release()
        {
            if (api)
                api->deleteLater();
        }
    } release{api};

    QJsonArray files;
    bool listed = false;
    {
        BusyCursor busy;
        // listed tells a failed listing from an empty one, which picks the label shown when there
        // are no files.
        ApiWait wait(api);
        api->driveFiles(app, wait.array());
        wait.exec();
        listed = wait.outcome().ok;
        if (listed)
            files = wait.value().toArray();
    }
    // A parent destroyed during the wait leaves nothing to show the dialog on.
    if (!owner)
        return Result::Closed;

    QPointer<QDialog> dlg = new QDialog(parent);
    dlg->setWindowTitle(QCoreApplication::translate("DriveDialog", "Vaultline"));
    dlg->resize(430, 460);
    auto *layout = new QVBoxLayout(dlg);

    auto *list = new QListWidget(dlg);
    list->setObjectName(QStringLiteral("driveFiles"));
    // A file whose title is not a string shows as Untitled, and a missing id is stored as an empty
    // string in UserRole.
    for (const QJsonValue &v : files) {
        const QJsonObject file = v.toObject();
        const QJsonValue t = file.value(QStringLiteral("title"));
        auto *item = new QListWidgetItem(t.isString() ? t.toString() : QCoreApplication::translate("DriveDialog", "Untitled"), list);
        item->setData(Qt::UserRole, file.value(QStringLiteral("id")).toString());
    }
    if (files.isEmpty()) {
        list->hide();
        layout->addWidget(new QLabel(listed ? QCoreApplication::translate("DriveDialog", "No files in your Vaultline yet.")
                                            : QCoreApplication::translate("DriveDialog", "Couldn't load your Vaultline files"),
                                     dlg));
    } else {
        layout->addWidget(list, 1);
    }

    auto *buttons = new QDialogButtonBox(dlg);
    QPushButton *openButton = buttons->addButton(QCoreApplication::translate("DriveDialog", "Open"), QDialogButtonBox::AcceptRole);
    QPushButton *saveButton =
        buttons->addButton(QCoreApplication::translate("DriveDialog", "Save current to Drive"), QDialogButtonBox::ApplyRole);
    buttons->addButton(QDialogButtonBox::Close);
    // A save needs an open document; the save branch checks docId again.
    saveButton->setEnabled(!docId.isEmpty());
    layout->addWidget(buttons);

    // The lambdas write action by reference, which stays valid because exec() returns before it
    // leaves scope.
    QString action;
    QDialog *d = dlg;
    // Open with no selected row does nothing and leaves the dialog open.
    QObject::connect(openButton, &QPushButton::clicked, d, [d, list, &action]() {
        if (list->currentRow() < 0)
            return;
        action = QStringLiteral("open");
        d->accept();
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, d, [d, &action]() {
        action = QStringLiteral("open");
        d->accept();
    });
    QObject::connect(saveButton, &QPushButton::clicked, d, [d, &action]() {
        action = QStringLiteral("save");
        d->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);

    const int code = dlg->exec();
    // If the parent went during exec(), the dialog and list went with it, so nothing may be read
    // from them.
    if (!dlg || !owner)
        return Result::Closed;
    // The row is read before the dialog is deleted, because the list is deleted as its child.
    const bool hasRow = list->currentItem() != nullptr;
    const QString fileId = hasRow ? list->currentItem()->data(Qt::UserRole).toString() : QString();
    delete dlg;
    if (code != QDialog::Accepted)
        return Result::Closed;

    if (action == QLatin1String("open") && hasRow) {
        ApiWait wait(api);
        {
            BusyCursor busy;
            api->driveImport(fileId, wait.string());
            wait.exec();
        }
        if (!owner)
            return Result::Closed;
        const QString newId = wait.value().toString();
        // An empty id counts as a failed import even when the request succeeded.
        if (!wait.outcome().ok || newId.isEmpty())
            return Result::ImportFailed;
        if (onImported)
            onImported(newId);
        return Result::Imported;
    }
    if (action == QLatin1String("save") && !docId.isEmpty()) {
        if (beforeSave) {
            BusyCursor busy;
            // Shared with the callback, which may run after this run ended.
            struct Ready
            {
                // ok is -1 until the callback runs, then 1 or 0. The shared pointer keeps it alive
                // for a late callback, and loop turns null once the local loop is gone, so that
                // callback quits nothing.
                int ok = -1;
                QPointer<QEventLoop> loop;
            };
            auto ready = std::make_shared<Ready>();
            QEventLoop loop;
            ready->loop = &loop;
            // The parent's destruction also ends the wait, so the run can return Closed.
            QObject::connect(parent, &QObject::destroyed, &loop, &QEventLoop::quit);
            beforeSave([ready](bool ok) {
                ready->ok = ok ? 1 : 0;
                if (ready->loop)
                    ready->loop->quit();
            });
            // beforeSave may call done at once; the loop is then skipped, since a quit before
            // exec() would not end it.
            if (ready->ok < 0 && owner)
                loop.exec();
            if (!owner)
                return Result::Closed;
            if (ready->ok != 1)
                return Result::SaveFailed;
        }
        ApiWait wait(api);
        {
            BusyCursor busy;
            // An empty title is stored as Untitled.
            api->driveSave(docId, title.isEmpty() ? QCoreApplication::translate("DriveDialog", "Untitled") : title, wait.done());
            wait.exec();
        }
        if (!owner)
            return Result::Closed;
        return wait.outcome().ok ? Result::Saved : Result::SaveFailed;
    }
    return Result::Closed;
}
