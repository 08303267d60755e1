#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Saves that send only what changed, and compressed request bodies.
//
// A patch is the body of PATCH /api/documents/{id} (with If-Match):
//   {"title": "...",                       // optional: the title is unchanged without it
//    "ops": [{"op": "replace", "index": i, "nodes": [...]},   // nodes.length nodes from i
//            {"op": "insert",  "index": i, "nodes": [...]},   // before the node at i (i = length appends)
//            {"op": "delete",  "index": i, "count": n}]}      // n nodes from i
// over the top-level nodes of the document tree's "content". The operations
// apply in order, each to the list the ones before it left. A patch applies
// whole or not at all.
namespace Patch {

// The content with ops applied; nullopt with the reason when an operation is
// malformed or out of range.
std::optional<QJsonObject> apply(const QJsonObject &content, const QJsonArray &ops, QString *error);

// The body of a request sent with "Content-Encoding: gzip", decompressed and
// at most limit bytes; nullopt when it is not gzip (tooLarge false) or
// decompresses to more than limit (tooLarge true). Stops reading at the limit.
std::optional<QByteArray> gunzip(const QByteArray &body, qint64 limit, bool *tooLarge);

} // namespace Patch
