#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>

namespace Qmdoc {

// A document's content (the {"type":"doc","content":[...]} tree) in one of two
// forms: a QJsonObject (as read from the service or a journal entry), or the
// compact JSON of its top-level nodes in chunks (as the editor's cache keeps
// them), so that a save never builds the tree. Both forms give the same bytes
// from toJson().
//
// An implicitly shared value: copies cost O(1) and may be read from any
// thread (a pool thread writes the JSON text of a save).
class Content
{
public:
    // The empty object, {}.
    Content() = default;
    Content(const QJsonObject &tree); // implicit: a tree is a content

    // The content whose top-level nodes are the concatenation of chunks, each
    // the compact JSON of one or more nodes joined by ',' (no brackets); empty
    // chunks hold no node.
    static Content fromNodes(const QList<QByteArray> &chunks);

    bool isObject() const { return !chunked; }

    // The compact JSON text, the bytes QJsonDocument(toObject()).toJson(Compact) makes.
    QByteArray toJson() const;
    // Appends toJson() to out, with room for spare more bytes after it.
    void appendJson(QByteArray &out, qsizetype spare = 0) const;
    // The size of toJson(); an object is serialised to find it.
    qsizetype jsonSize() const;
    // The tree; parses the chunks when the content is in that form.
    QJsonObject toObject() const;

    // Equal trees. A chunked content compares bytes (an object on the other
    // side is written out for it); two objects compare trees.
    friend bool operator==(const Content &a, const Content &b);
    friend bool operator!=(const Content &a, const Content &b) { return !(a == b); }

private:
    QJsonObject object;
    QList<QByteArray> chunks;
    bool chunked = false;
};

} // namespace Qmdoc
