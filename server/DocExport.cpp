#include "DocExport.h"

namespace DocExport {
QByteArray pdf(const QJsonObject &, const QString &, const QString &) { return QByteArray(); }
QByteArray docx(const QJsonObject &, const QString &, const QString &) { return QByteArray(); }
}
