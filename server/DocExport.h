#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Renders a document tree with its header and footer. Pure functions: safe on
// any thread, no Qt application state beyond fonts.
namespace DocExport {

// A4 pages; header and footer on every page, "Page i of n" in the footer.
QByteArray pdf(const QJsonObject &tree, const QString &header, const QString &footer);
// A WordprocessingML package with the header and footer parts.
QByteArray docx(const QJsonObject &tree, const QString &header, const QString &footer);

} // namespace DocExport
