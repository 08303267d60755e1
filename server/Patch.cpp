/*
 * Applies ordered edit operations to the top-level node list of a document tree, inflates gzip
 * request bodies, and connects both to the service. decodeBody replaces a gzip body with its plain
 * bytes in place. patchDocument checks If-Match against the stored revision and runs Patch::apply
 * on the stored tree. It then hands the result to updateDocument as a PUT, so the full-update path
 * does the checking and saving. apply edits a copy of the node list and writes it back only after
 * every operation succeeds.
 */
#include "Patch.h"

#include "Service.h"

#include <QJsonDocument>

#include <zlib.h>

namespace Patch {

std::optional<QJsonObject> apply(const QJsonObject &content, const QJsonArray &ops, QString *error)
{
    // A missing "content" reads as an empty list; there, only an insert at index 0 can succeed.
    QJsonArray nodes = content.value(QStringLiteral("content")).toArray();
    // The 1-based number of the current operation, used in every error message.
    int n = 0;
    for (const QJsonValue v : ops) {
        ++n;
        const QJsonObject op = v.toObject();
        const QString kind = op.value(QStringLiteral("op")).toString();
        const QJsonValue indexValue = op.value(QStringLiteral("index"));
        const double rawIndex = indexValue.toDouble(-1);
        const auto fail = [&](const QString &why) {
            *error = QStringLiteral("Operation %1: %2").arg(n).arg(why);
            return std::nullopt;
        };
        // index may equal the list's length: insert appends there, while replace and delete fail
        // on their own range checks. The qint64 round trip refuses fractions such as 1.5.
        if (!indexValue.isDouble() || rawIndex < 0 || rawIndex != double(qint64(rawIndex)) || rawIndex > nodes.size())
            return fail(QStringLiteral("\"index\" must be a position in the document."));
        const qsizetype index = qsizetype(rawIndex);
        if (kind == QLatin1String("delete")) {
            const double count = op.value(QStringLiteral("count")).toDouble(-1);
            // A missing count reads as -1 and fails. With 5 nodes, index 3 and count 2 removes
            // nodes 3 and 4, while count 3 runs past the end and fails.
            if (count < 1 || count != double(qint64(count)) || index + qsizetype(count) > nodes.size())
                return fail(QStringLiteral("\"count\" must be a number of nodes in the document."));
            // Removing at the same index each time works because every removal shifts the later
            // nodes down.
            for (qsizetype i = 0; i < qsizetype(count); ++i)
                nodes.removeAt(index);
            continue;
        }
        const QJsonValue given = op.value(QStringLiteral("nodes"));
        if (!given.isArray() || given.toArray().isEmpty())
            return fail(QStringLiteral("\"nodes\" must be a non-empty list of nodes."));
        const QJsonArray added = given.toArray();
        for (const QJsonValue node : added) {
            if (!node.isObject())
                return fail(QStringLiteral("every node must be an object."));
        }
        if (kind == QLatin1String("replace")) {
            // Replace overwrites in place and never changes the length: 3 new nodes at index 4
            // need at least 7 existing nodes.
            if (index + added.size() > nodes.size())
                return fail(QStringLiteral("the nodes to replace run past the end."));
            for (qsizetype i = 0; i < added.size(); ++i)
                nodes[index + i] = added[i];
        } else if (kind == QLatin1String("insert")) {
            // Inserting at index + i keeps the added nodes in their given order, all before the
            // old node at index.
            for (qsizetype i = 0; i < added.size(); ++i)
                nodes.insert(index + i, added[i]);
        } else {
            // The nodes are checked before the op name, so a patch with both a bad node and a bad
            // op reports the node.
            return fail(QStringLiteral("\"op\" must be \"replace\", \"insert\" or \"delete\"."));
        }
    }
    // Every other key of the tree is carried over unchanged.
    QJsonObject patched = content;
    patched.insert(QStringLiteral("content"), nodes);
    return patched;
}

std::optional<QByteArray> gunzip(const QByteArray &body, qint64 limit, bool *tooLarge)
{
    *tooLarge = false;
    z_stream zs{};
    // 16 + MAX_WBITS makes zlib expect a gzip header and trailer, so a raw deflate or zlib-wrapped
    // body fails in inflate.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    zs.avail_in = uInt(body.size());
    QByteArray out;
    int rc = Z_OK;
    // Each inflate call yields at most 64 KiB. The limit is tested before a chunk is appended, so
    // out never grows past limit.
    char chunk[64 * 1024];
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef *>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        const qsizetype made = qsizetype(sizeof chunk - zs.avail_out);
        // With a 1 MiB limit, sixteen full chunks reach it exactly and pass; any further byte is
        // refused.
        if (out.size() + made > limit) {
            // The bound: a small body that inflates without end is refused here.
            inflateEnd(&zs);
            *tooLarge = true;
            return std::nullopt;
        }
        out.append(chunk, made);
        // No output, no input left and no stream end means the data stopped partway; this check
        // keeps the loop from spinning.
        if (rc == Z_OK && made == 0 && zs.avail_in == 0) { // truncated
            inflateEnd(&zs);
            return std::nullopt;
        }
    }
    inflateEnd(&zs);
    return out;
}

} // namespace Patch

// ---------------------------------------------------------------------------
// The service's side: PATCH /api/documents/{id} and compressed bodies.

std::optional<Service::Reply> Service::decodeBody(Request &r) const
{
    // Trimmed and lowercased, so "GZIP " counts as gzip; a list of several codings is refused with
    // 415.
    const QByteArray encoding = r.header("content-encoding").trimmed().toLower();
    // nullopt means carry on with the body as it is; a Reply means refuse the request with it.
    if (encoding.isEmpty() || encoding == "identity")
        return std::nullopt;
    if (encoding != "gzip")
        return Reply::error(415, QStringLiteral("Only gzip-compressed bodies are understood."));
    bool tooLarge = false;
    std::optional<QByteArray> plain = Patch::gunzip(r.body, opts.maxBody, &tooLarge);
    if (tooLarge)
        return Reply::error(413, QStringLiteral("The request is too large."));
    if (!plain)
        return Reply::error(400, QStringLiteral("The request body is not valid gzip."));
    r.body = std::move(*plain);
    // The header is dropped with the compression, so the request no longer claims its plain bytes
    // are gzip.
    r.headers.remove("content-encoding");
    return std::nullopt;
}

// Applies the patch to the stored revision the request names and stores the
// result exactly as a full update of that revision would (the same checks,
// snapshots and answers): the store's If-Match on that revision makes the
// whole patch apply atomically, or not at all with 412.
Service::Reply Service::patchDocument(qint64 u, const QString &id, const Request &r)
{
    const QByteArray ifMatch = r.header("if-match").trimmed();
    // A wildcard would patch whatever revision happens to be stored, so a specific tag is
    // required.
    if (ifMatch.isEmpty() || ifMatch == "*")
        return Reply::error(428, QStringLiteral("A patch needs If-Match with the revision it was made on."));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &err);
    const QJsonObject body = doc.object();
    if (err.error != QJsonParseError::NoError || !doc.isObject() || !body.value(QStringLiteral("ops")).isArray())
        return Reply::error(400, QStringLiteral("A patch is a JSON object with \"ops\"."));
    const QJsonValue title = body.value(QStringLiteral("title"));
    // An absent title keeps the stored one; null or a number is refused.
    if (!title.isUndefined() && !title.isString())
        return Reply::error(400, QStringLiteral("\"title\" must be a string."));

    const auto stored = db->document(u, id);
    if (stored.failed())
        return Reply::error(503, QStringLiteral("The document store is not available. Try again."));
    if (!stored)
        return Reply::error(404, QStringLiteral("Not found."));
    // The revision's entity tag: revision 7 gives "r7" including its quotes, the form a client
    // sends back.
    const QByteArray current = "\"r" + QByteArray::number(stored->revision) + '"';
    const QList<QByteArray> named = ifMatch.split(',');
    bool matches = false;
    for (const QByteArray &tag : named)
        matches |= tag.trimmed() == current; // a weak tag never matches
    if (!matches) {
        Reply refused = Reply::json(412, QJsonObject{{QStringLiteral("detail"), QStringLiteral("This document was changed elsewhere.")},
                                                     {QStringLiteral("revision"), stored->revision}});
        // The 412 carries the current revision and tag, so the client can refetch and rebuild its
        // patch.
        refused.headers.append({"ETag", current});
        return refused;
    }
    QString why;
    const std::optional<QJsonObject> patched = Patch::apply(stored->content, body.value(QStringLiteral("ops")).toArray(), &why);
    if (!patched)
        return Reply::error(422, why);

    // The same request as a full update of the revision the patch was made on.
    Request full = r;
    full.method = "PUT";
    // Only the one matched tag is sent, so updateDocument checks the very revision the patch was
    // built on.
    full.headers.insert("if-match", current);
    // The body a full update expects: the new or stored title and the whole patched tree, in
    // compact form.
    full.body = QJsonDocument(QJsonObject{{QStringLiteral("title"), title.isString() ? title.toString() : stored->title},
                                          {QStringLiteral("content"), *patched}})
                    .toJson(QJsonDocument::Compact);
    return updateDocument(u, id, full);
}
