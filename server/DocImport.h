#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Turns a stored file into a document tree. Pure functions: safe on any thread.
namespace DocImport {

// By the file name's suffix: .docx, .md, .markdown, .html, .htm, .txt.
bool canImport(const QString &fileName);
// One member of a zip archive, empty if missing or unreasonably large.
QByteArray zipEntry(const QByteArray &zipData, const QString &name);
std::optional<QJsonObject> fromFile(const QString &fileName, const QByteArray &data, QString *error);

} // namespace DocImport
