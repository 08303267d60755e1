#include "UpdateCheck.h"

#include "ApiClient.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace {

const QString kTitle = QStringLiteral("Quillmark");

// A client for one request, owned by parent so that it ends with the window;
// the request's handler releases it.
ApiClient *clientFor(QWidget *parent)
{
    return new ApiClient(parent);
}

void openDownload(QWidget *parent, const QString &appSlug)
{
    ApiClient *api = clientFor(parent);
    api->downloadUrl(appSlug, [api](const QString &url, const ApiOutcome &out) {
        api->deleteLater();
        // The check itself succeeded: a download address that fails opens
        // nothing and says nothing.
        if (!out.ok || !UpdateCheck::isServicePath(url))
            return;
        QDesktopServices::openUrl(QUrl(api->address(url), QUrl::TolerantMode));
    });
}

} // namespace

bool UpdateCheck::isServicePath(const QString &url)
{
    return url.startsWith(QLatin1Char('/')) && !url.startsWith(QStringLiteral("//"));
}

void UpdateCheck::start(QWidget *parent, const QString &appSlug, const QString &version)
{
    ApiClient *api = clientFor(parent);
    QPointer<QWidget> guard(parent);
    api->checkUpdate(appSlug, [api, guard, appSlug, version](const QJsonObject &obj, const ApiOutcome &out) {
        api->deleteLater();
        if (!guard)
            return;
        const QString latest = out.ok ? obj.value(QStringLiteral("version")).toString() : QString();
        if (latest.isEmpty()) {
            QMessageBox::warning(guard, kTitle, QCoreApplication::translate("UpdateCheck", "Couldn't check for updates right now."));
            return;
        }
        if (latest == version) {
            QMessageBox::information(guard, kTitle,
                                     QCoreApplication::translate("UpdateCheck", "You're on the latest version (v%1).").arg(version));
            return;
        }
        // The version comes from the service: shown as text, never as markup.
        QMessageBox question(QMessageBox::Question, kTitle,
                             QCoreApplication::translate("UpdateCheck", "Update available: v%1 (you have v%2).\n\nDownload now?").arg(latest, version),
                             QMessageBox::Yes | QMessageBox::No, guard);
        question.setTextFormat(Qt::PlainText);
        if (question.exec() != QMessageBox::Yes || !guard)
            return;
        openDownload(guard, appSlug);
    });
}
