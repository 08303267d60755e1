#include "DocTreeCheck.h"

#include <QDir>

namespace DocTreeCheck {

QJsonObject joinRuns(const QJsonObject &node)
{
    QJsonObject out = node;
    if (!node.value(QLatin1String("content")).isArray())
        return out;
    QJsonArray joined;
    for (const QJsonValue v : node.value(QLatin1String("content")).toArray()) {
        if (!v.isObject()) {
            joined.append(v);
            continue;
        }
        QJsonObject child = joinRuns(v.toObject());
        if (child.value(QLatin1String("type")).toString() == QLatin1String("text") && !joined.isEmpty()) {
            QJsonObject last = joined.last().toObject();
            if (last.value(QLatin1String("type")).toString() == QLatin1String("text")
                && last.value(QLatin1String("marks")).toArray() == child.value(QLatin1String("marks")).toArray()) {
                last.insert(QLatin1String("text"), last.value(QLatin1String("text")).toString()
                                                       + child.value(QLatin1String("text")).toString());
                joined.replace(joined.size() - 1, last);
                continue;
            }
        }
        joined.append(child);
    }
    out.insert(QLatin1String("content"), joined);
    return out;
}

namespace {

QString textNodesError(const QJsonArray &nodes, const QString &path)
{
    static const QStringList order = {QStringLiteral("bold"), QStringLiteral("italic"),
                                      QStringLiteral("underline"), QStringLiteral("strike")};
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QJsonObject t = nodes.at(i).toObject();
        const QString here = path + QStringLiteral("/%1").arg(i);
        if (t.value(QLatin1String("type")).toString() != QLatin1String("text"))
            return here + QStringLiteral(": not a text node");
        if (t.value(QLatin1String("text")).toString().isEmpty())
            return here + QStringLiteral(": empty text");
        if (t.contains(QLatin1String("marks"))) {
            const QJsonArray marks = t.value(QLatin1String("marks")).toArray();
            if (marks.isEmpty())
                return here + QStringLiteral(": empty marks written");
            int last = -1;
            for (const QJsonValue m : marks) {
                const int at = int(order.indexOf(m.toObject().value(QLatin1String("type")).toString()));
                if (at <= last)
                    return here + QStringLiteral(": marks unknown, repeated or out of order");
                last = at;
            }
        }
    }
    return {};
}

} // namespace

QString writerShapeError(const QJsonObject &tree)
{
    if (tree.value(QLatin1String("type")).toString() != QLatin1String("doc"))
        return QStringLiteral("root is not a doc");
    const QJsonArray blocks = tree.value(QLatin1String("content")).toArray();
    if (blocks.isEmpty())
        return QStringLiteral("doc without blocks");
    QString previous;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QJsonObject b = blocks.at(i).toObject();
        const QString type = b.value(QLatin1String("type")).toString();
        const QString here = QStringLiteral("/%1").arg(i);
        if (!b.value(QLatin1String("content")).isArray())
            return here + QStringLiteral(": no content array");
        const QJsonArray content = b.value(QLatin1String("content")).toArray();
        if (type == QLatin1String("paragraph")) {
            if (b.size() != 2)
                return here + QStringLiteral(": paragraph with extra members");
        } else if (type == QLatin1String("heading")) {
            const QJsonValue level = b.value(QLatin1String("attrs")).toObject().value(QLatin1String("level"));
            if (!level.isDouble() || level.toInt(0) < 1 || b.size() != 3)
                return here + QStringLiteral(": bad heading");
        } else if (type == QLatin1String("bulletList") || type == QLatin1String("orderedList")) {
            if (type == previous)
                return here + QStringLiteral(": two adjacent lists of one kind");
            if (content.isEmpty())
                return here + QStringLiteral(": empty list");
            for (qsizetype j = 0; j < content.size(); ++j) {
                const QJsonObject item = content.at(j).toObject();
                const QJsonArray children = item.value(QLatin1String("content")).toArray();
                const QString itemPath = here + QStringLiteral("/%1").arg(j);
                if (item.value(QLatin1String("type")).toString() != QLatin1String("listItem") || children.size() != 1
                    || children.at(0).toObject().value(QLatin1String("type")).toString() != QLatin1String("paragraph"))
                    return itemPath + QStringLiteral(": item is not one paragraph");
                const QString err = textNodesError(children.at(0).toObject().value(QLatin1String("content")).toArray(),
                                                   itemPath + QStringLiteral("/0"));
                if (!err.isEmpty())
                    return err;
            }
            previous = type;
            continue;
        } else {
            return here + QStringLiteral(": unexpected block kind ") + type;
        }
        const QString err = textNodesError(content, here);
        if (!err.isEmpty())
            return err;
        previous = type;
    }
    return {};
}

QString corpusDir()
{
    return QStringLiteral(QM_SOURCE_DIR "/tests/data/trees");
}

QStringList corpusFiles()
{
    return QDir(corpusDir()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

} // namespace DocTreeCheck
