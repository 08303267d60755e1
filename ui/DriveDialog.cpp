#include "DriveDialog.h"

void DriveDialog::show(QWidget *, const QString &, const QString &, const QString &, std::function<void(QString)>) {}
QJsonObject DriveDialog::syncJson(QNetworkReply *) { return {}; }
