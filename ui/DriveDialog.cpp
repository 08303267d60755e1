#include "DriveDialog.h"

#include "Session.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kTransferTimeoutMs = 30000;

struct Answer
{
    bool ok = false; // no transport error and an HTTP status below 400
    QJsonObject body;
};

// Shows the busy cursor for its lifetime.
struct BusyCursor
{
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// Waits for reply, which may also vanish with its manager's parent; then
// schedules it for deletion.
Answer await(QNetworkReply *reply)
{
    QPointer<QNetworkReply> guard(reply);
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Answer a;
    if (!guard)
        return a;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.ok = reply->error() == QNetworkReply::NoError && status < 400;
    a.body = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return a;
}

QNetworkRequest request(const QString &path)
{
    QNetworkRequest req = Session::authReq(Session::endpoint(path));
    req.setTransferTimeout(kTransferTimeoutMs);
    return req;
}

Answer post(QNetworkAccessManager *nam, const QString &path, const QJsonObject &body)
{
    QNetworkRequest req = request(path);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    BusyCursor busy;
    return await(nam->post(req, QJsonDocument(body).toJson(QJsonDocument::Compact)));
}

} // namespace

QJsonObject DriveDialog::syncJson(QNetworkReply *reply)
{
    return await(reply).body;
}

QString DriveDialog::statusText(Result result)
{
    switch (result) {
    case Result::ImportFailed:
        return QStringLiteral("Couldn't import the file");
    case Result::Saved:
        return QStringLiteral("Saved to Vaultline");
    case Result::SaveFailed:
        return QStringLiteral("Couldn't save to Vaultline");
    case Result::Closed:
    case Result::Imported:
        break;
    }
    return QString();
}

void DriveDialog::show(QWidget *parent, const QString &app, const QString &docId, const QString &title,
                       std::function<void(QString)> onImported)
{
    run(parent, app, docId, title, std::move(onImported));
}

DriveDialog::Result DriveDialog::run(QWidget *parent, const QString &app, const QString &docId,
                                     const QString &title, std::function<void(QString)> onImported)
{
    // The parent may be destroyed while a local event loop runs; the manager
    // and the dialog go with it, and so does this run.
    QPointer<QWidget> owner(parent);
    QPointer<QNetworkAccessManager> nam = new QNetworkAccessManager(parent);
    struct Release
    {
        QPointer<QNetworkAccessManager> &nam;
        ~Release()
        {
            if (nam)
                nam->deleteLater();
        }
    } release{nam};

    QJsonObject listing;
    {
        BusyCursor busy;
        listing = await(nam->get(request(QStringLiteral("/api/drive/files?app=") + app))).body;
    }
    if (!owner)
        return Result::Closed;

    QPointer<QDialog> dlg = new QDialog(parent);
    dlg->setWindowTitle(QStringLiteral("Vaultline"));
    dlg->resize(430, 460);
    auto *layout = new QVBoxLayout(dlg);

    auto *list = new QListWidget(dlg);
    list->setObjectName(QStringLiteral("driveFiles"));
    const QJsonArray files = listing.value(QStringLiteral("files")).toArray();
    for (const QJsonValue &v : files) {
        const QJsonObject file = v.toObject();
        const QJsonValue t = file.value(QStringLiteral("title"));
        auto *item = new QListWidgetItem(t.isString() ? t.toString() : QStringLiteral("Untitled"), list);
        item->setData(Qt::UserRole, file.value(QStringLiteral("id")).toString());
    }
    if (files.isEmpty()) {
        list->hide();
        layout->addWidget(new QLabel(QStringLiteral("No files in your Vaultline yet."), dlg));
    } else {
        layout->addWidget(list, 1);
    }

    auto *buttons = new QDialogButtonBox(dlg);
    QPushButton *openButton = buttons->addButton(QStringLiteral("Open"), QDialogButtonBox::AcceptRole);
    QPushButton *saveButton =
        buttons->addButton(QStringLiteral("Save current to Drive"), QDialogButtonBox::ApplyRole);
    buttons->addButton(QDialogButtonBox::Close);
    saveButton->setEnabled(!docId.isEmpty());
    layout->addWidget(buttons);

    QString action;
    QDialog *d = dlg;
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
    if (!dlg || !owner)
        return Result::Closed;
    const bool hasRow = list->currentItem() != nullptr;
    const QString fileId = hasRow ? list->currentItem()->data(Qt::UserRole).toString() : QString();
    delete dlg;
    if (code != QDialog::Accepted)
        return Result::Closed;

    if (action == QLatin1String("open") && hasRow) {
        const Answer a = post(nam, QStringLiteral("/api/drive/import"), {{QStringLiteral("file_id"), fileId}});
        if (!owner)
            return Result::Closed;
        const QString newId = a.body.value(QStringLiteral("id")).toString();
        if (!a.ok || newId.isEmpty())
            return Result::ImportFailed;
        if (onImported)
            onImported(newId);
        return Result::Imported;
    }
    if (action == QLatin1String("save") && !docId.isEmpty()) {
        const QString name = title.isEmpty() ? QStringLiteral("Untitled") : title;
        const Answer a = post(nam, QStringLiteral("/api/drive/save"),
                              {{QStringLiteral("doc_id"), docId}, {QStringLiteral("title"), name}});
        if (!owner)
            return Result::Closed;
        return a.ok ? Result::Saved : Result::SaveFailed;
    }
    return Result::Closed;
}
