#include "Session.h"

#include <QtGlobal>

QString Session::apiBase()
{
    QString base = qEnvironmentVariable("QUILLMARK_API", QStringLiteral(QUILLMARK_DEFAULT_API));
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QNetworkRequest Session::authReq(const QUrl &url)
{
    QNetworkRequest req(url);
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return req;
}

QUrl Session::endpoint(const QString &path)
{
    return QUrl(apiBase() + path, QUrl::TolerantMode);
}
