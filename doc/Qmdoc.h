#pragma once

#include <QJsonObject>

class QTextDocument;

// Conversions between the service's JSON document tree and the editor's document.
namespace Qmdoc {

// The tree of an editor document. Never fails; does not modify the document.
QJsonObject fromTextDocument(QTextDocument *doc);

// Replaces everything in doc with the tree. Leaves the undo history empty
// (recording is off during the load and back as it was afterwards), the
// modified flag as QTextDocument::clear() leaves it, and every other cursor
// on the document (an editor's own) at its start. Layout is deferred: an
// editor showing doc lays out what it shows and the rest lazily.
void toTextDocument(const QJsonObject &tree, QTextDocument *doc);

} // namespace Qmdoc
