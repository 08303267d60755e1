#include "Qmdoc.h"

#include <QTextDocument>

namespace Qmdoc {
QJsonObject fromTextDocument(QTextDocument *) { return {}; }
void toTextDocument(const QJsonObject &, QTextDocument *) {}
} // namespace Qmdoc
