#pragma once

#include <QJsonObject>

class QTextDocument;

// Conversions between the service's JSON document tree and the editor's document.
namespace Qmdoc {

// The tree of an editor document. Never fails; does not modify the document.
QJsonObject fromTextDocument(QTextDocument *doc);

// Replaces everything in doc with the tree. Leaves the undo history empty.
void toTextDocument(const QJsonObject &tree, QTextDocument *doc);

} // namespace Qmdoc
