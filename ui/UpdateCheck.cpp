#include "UpdateCheck.h"

#include "Session.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace {

constexpr int kTransferTimeoutMs = 30000;
const QString kTitle = QStringLiteral("Quillmark");

// Sends one request through a manager of its own, parented to parent, and
// hands the reply's object to done (ok false on a transport error or an HTTP
// error status). The reply and its manager are released after done.
void send(QWidget *parent, const QByteArray &verb, const QString &path,
          std::function<void(bool ok, const QJsonObject &)> done)
{
    auto *nam = new QNetworkAccessManager(parent);
    QNetworkRequest req = Session::authReq(Session::endpoint(path));
    req.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = verb == "POST" ? nam->post(req, QByteArray()) : nam->get(req);
    QObject::connect(reply, &QNetworkReply::finished, parent, [reply, nam, done]() {
        reply->deleteLater();
        nam->deleteLater();
        bool ok = reply->error() == QNetworkReply::NoError;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 400)
            ok = false;
        const QJsonObject obj = ok ? QJsonDocument::fromJson(reply->readAll()).object() : QJsonObject();
        done(ok, obj);
    });
}

void warn(QWidget *parent)
{
    QMessageBox::warning(parent, kTitle, QStringLiteral("Couldn't check for updates right now."));
}

void openDownload(QWidget *parent, const QString &appSlug)
{
    QPointer<QWidget> guard(parent);
    send(parent, "POST", QStringLiteral("/api/download/qt/") + appSlug,
         [guard](bool ok, const QJsonObject &obj) {
             if (!guard)
                 return;
             const QString url = obj.value(QStringLiteral("url")).toString();
             if (!ok || !UpdateCheck::isServicePath(url)) {
                 warn(guard);
                 return;
             }
             QDesktopServices::openUrl(QUrl(Session::apiBase() + url, QUrl::TolerantMode));
         });
}

} // namespace

bool UpdateCheck::isServicePath(const QString &url)
{
    return url.startsWith(QLatin1Char('/')) && !url.startsWith(QStringLiteral("//"));
}

void UpdateCheck::start(QWidget *parent, const QString &appSlug, const QString &version)
{
    QPointer<QWidget> guard(parent);
    send(parent, "GET", QStringLiteral("/api/updates?client=qt&app=") + appSlug,
         [guard, appSlug, version](bool ok, const QJsonObject &obj) {
             if (!guard)
                 return;
             const QString latest = obj.value(QStringLiteral("version")).toString();
             if (!ok || latest.isEmpty()) {
                 warn(guard);
                 return;
             }
             if (latest == version) {
                 QMessageBox::information(guard, kTitle,
                                          QStringLiteral("You're on the latest version (v%1).").arg(version));
                 return;
             }
             const auto answer = QMessageBox::question(
                 guard, kTitle,
                 QStringLiteral("Update available: v%1 (you have v%2).\n\nDownload now?").arg(latest, version),
                 QMessageBox::Yes | QMessageBox::No);
             if (answer != QMessageBox::Yes || !guard)
                 return;
             openDownload(guard, appSlug);
         });
}
