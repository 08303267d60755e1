#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Renders a document tree with its header and footer. Pure functions: safe on
// any thread, no Qt application state beyond fonts. Each returns an empty
// array, with a sentence for the user in *error, when the file cannot be written.
namespace DocExport {

// The bytes of the account's stored pictures a document shows, by picture id
// (the last part of a "/api/images/<id>" src). A picture not in it prints as
// its alt text in a box: the exporters never fetch anything.
using PictureBytes = QHash<QString, QByteArray>;

// The ids of the stored pictures a tree shows, each once, in order.
QStringList pictureIds(const QJsonObject &tree);

// A4 pages; header and footer on every page, "Page i of n" in the footer. The
// text extracts as typed (no ligature glyphs); title is the PDF's Title.
QByteArray pdf(const QJsonObject &tree, const QString &header, const QString &footer,
               const QString &title = QString(), QString *error = nullptr, const PictureBytes &pictures = {});
// A WordprocessingML package with the header and footer parts.
QByteArray docx(const QJsonObject &tree, const QString &header, const QString &footer, QString *error = nullptr,
                const PictureBytes &pictures = {});
// A zip archive of (name, data) members, in that order.
QByteArray zipPackage(const QList<QPair<QString, QByteArray>> &parts);

} // namespace DocExport
