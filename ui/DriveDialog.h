#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class QNetworkReply;
class QWidget;

// The Vaultline dialog: open a stored file as a new document, or store the open one.
class DriveDialog
{
public:
    DriveDialog() = delete;
    static void show(QWidget *parent, const QString &app, const QString &docId, const QString &title,
                     std::function<void(QString)> onImported);
    static QJsonObject syncJson(QNetworkReply *reply);
};
