#include "ApiClient.h"

#include <QNetworkAccessManager>

ApiClient::ApiClient(QObject *parent) : QObject(parent), nam(new QNetworkAccessManager(this)) {}
void ApiClient::me(ObjectCb) {}
void ApiClient::list(ArrayCb) {}
void ApiClient::get(const QString &, ObjectCb) {}
void ApiClient::create(const QString &, const QJsonObject &, StringCb) {}
void ApiClient::update(const QString &, const QString &, const QJsonObject &, DoneCb) {}
void ApiClient::update(const QString &, const QByteArray &, DoneCb) {}
void ApiClient::remove(const QString &, DoneCb) {}
void ApiClient::versions(const QString &, ArrayCb) {}
void ApiClient::restore(const QString &, long long, DoneCb) {}
void ApiClient::setMeta(const QString &, const QString &, const QString &, DoneCb) {}
void ApiClient::checkUpdate(ObjectCb) {}
QString ApiClient::exportUrl(const QString &, const QString &) const { return {}; }
void ApiClient::setTransferTimeout(int ms) { timeoutMs = ms; }
QString ApiClient::idSegment(const QString &id) { return id; }
