// Builders for document trees as the editor stores them, and their request form.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// Marks become objects holding only a type, in the given order. With no marks the "marks" key is
// left out, so textNode("x") is a bare text node.
inline QJsonObject textNode(const QString &text, const QStringList &marks = {})
{
    QJsonObject n{{"type", "text"}, {"text", text}};
    QJsonArray m;
    for (const QString &mark : marks)
        m.append(QJsonObject{{"type", mark}});
    if (!m.isEmpty())
        n.insert("marks", m);
    return n;
}

inline QJsonObject para(const QJsonArray &content)
{
    return QJsonObject{{"type", "paragraph"}, {"content", content}};
}

inline QJsonObject heading(int level, const QString &text)
{
    return QJsonObject{{"type", "heading"}, {"attrs", QJsonObject{{"level", level}}},
                       {"content", QJsonArray{textNode(text)}}};
}

// Each item becomes a listItem holding one paragraph with one unmarked text node. kind is used as
// the list's type, such as "bulletList".
inline QJsonObject list(const QString &kind, const QStringList &items)
{
    QJsonArray out;
    for (const QString &i : items)
        out.append(QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para({textNode(i)})}}});
    return QJsonObject{{"type", kind}, {"content", out}};
}

inline QJsonObject doc(const QJsonArray &blocks)
{
    return QJsonObject{{"type", "doc"}, {"content", blocks}};
}

// Gives one-line JSON without spaces. Tests use it for request bodies and for comparing trees as
// strings.
inline QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
