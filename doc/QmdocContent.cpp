#include "QmdocContent.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstring>

namespace {

// What QJsonDocument writes around the top-level nodes of a document tree:
// its keys sorted, so "content" comes before "type".
constexpr char kHead[] = "{\"content\":[";
constexpr char kTail[] = "],\"type\":\"doc\"}";

// Reads the nodes of a chunked content as one byte sequence: the non-empty
// chunks with a ',' between each two.
class NodeBytes
{
public:
    explicit NodeBytes(const QList<QByteArray> &chunks) : chunks(chunks) { skipEmpty(); }

    bool atEnd() const { return index >= chunks.size(); }

    // The bytes available without a copy from here.
    QByteArrayView span() const
    {
        if (separator)
            return QByteArrayView(",", 1);
        return QByteArrayView(chunks.at(index)).sliced(offset);
    }

    void advance(qsizetype n)
    {
        if (separator) {
            separator = false;
            return;
        }
        offset += n;
        if (offset < chunks.at(index).size())
            return;
        ++index;
        offset = 0;
        skipEmpty();
        separator = !atEnd();
    }

private:
    void skipEmpty()
    {
        while (index < chunks.size() && chunks.at(index).isEmpty())
            ++index;
    }

    const QList<QByteArray> &chunks;
    qsizetype index = 0;
    qsizetype offset = 0;
    bool separator = false;
};

bool sameNodes(const QList<QByteArray> &a, const QList<QByteArray> &b)
{
    NodeBytes x(a);
    NodeBytes y(b);
    while (!x.atEnd() && !y.atEnd()) {
        const QByteArrayView sx = x.span();
        const QByteArrayView sy = y.span();
        const qsizetype n = std::min(sx.size(), sy.size());
        if (std::memcmp(sx.data(), sy.data(), size_t(n)) != 0)
            return false;
        x.advance(n);
        y.advance(n);
    }
    return x.atEnd() && y.atEnd();
}

} // namespace

namespace Qmdoc {

Content::Content(const QJsonObject &tree) : object(tree) {}

Content Content::fromNodes(const QList<QByteArray> &chunks)
{
    Content c;
    c.chunks = chunks;
    c.chunked = true;
    return c;
}

qsizetype Content::jsonSize() const
{
    if (!chunked)
        return toJson().size();
    qsizetype size = qsizetype(sizeof kHead - 1 + sizeof kTail - 1);
    qsizetype nonEmpty = 0;
    for (const QByteArray &chunk : chunks) {
        size += chunk.size();
        nonEmpty += chunk.isEmpty() ? 0 : 1;
    }
    return size + std::max<qsizetype>(nonEmpty - 1, 0);
}

void Content::appendJson(QByteArray &out, qsizetype spare) const
{
    if (!chunked) {
        const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
        out.reserve(out.size() + json.size() + spare);
        out += json;
        return;
    }
    out.reserve(out.size() + jsonSize() + spare);
    out += kHead;
    bool first = true;
    for (const QByteArray &chunk : chunks) {
        if (chunk.isEmpty())
            continue;
        if (!first)
            out += ',';
        out += chunk;
        first = false;
    }
    out += kTail;
}

QByteArray Content::toJson() const
{
    if (!chunked)
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray out;
    appendJson(out);
    return out;
}

QJsonObject Content::toObject() const
{
    if (!chunked)
        return object;
    return QJsonDocument::fromJson(toJson()).object();
}

bool operator==(const Content &a, const Content &b)
{
    if (a.chunked && b.chunked) {
        if (a.chunks.constData() == b.chunks.constData() && a.chunks.size() == b.chunks.size())
            return true; // copies of one snapshot
        return sameNodes(a.chunks, b.chunks);
    }
    if (a.chunked || b.chunked) {
        // Writing the tree out is several times cheaper than parsing the
        // chunks, and equal trees have equal compact text.
        return a.toJson() == b.toJson();
    }
    return a.object == b.object;
}

} // namespace Qmdoc
