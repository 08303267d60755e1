#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// Renders a document tree with its header and footer. Pure functions: safe on
// any thread, no Qt application state beyond fonts. Each returns an empty
// array, with a sentence for the user in *error, when the file cannot be written.
namespace DocExport {

// A4 pages; header and footer on every page, "Page i of n" in the footer. The
// text extracts as typed (no ligature glyphs); title is the PDF's Title.
QByteArray pdf(const QJsonObject &tree, const QString &header, const QString &footer,
               const QString &title = QString(), QString *error = nullptr);
// A WordprocessingML package with the header and footer parts.
QByteArray docx(const QJsonObject &tree, const QString &header, const QString &footer, QString *error = nullptr);
// A zip archive of (name, data) members, in that order.
QByteArray zipPackage(const QList<QPair<QString, QByteArray>> &parts);

} // namespace DocExport
