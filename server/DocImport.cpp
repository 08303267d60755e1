#include "DocImport.h"

namespace DocImport {
bool canImport(const QString &) { return false; }
std::optional<QJsonObject> fromFile(const QString &, const QByteArray &, QString *) { return std::nullopt; }
}
