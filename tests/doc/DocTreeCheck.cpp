/*
 * Checks that a JSON document tree has the shape the writer's output is held to. It returns a
 * slash-separated path to the first offending node with a reason, or an empty string when the tree
 * passes. writerShapeError checks the root, blocksError walks sibling blocks, and blockError
 * dispatches on block type, recursing into quotes, list items and table cells. inlineError,
 * markError and imageError check the runs inside. joinRuns separately merges adjacent text runs
 * with equal marks, so that trees split into runs differently can be compared.
 */
#include "DocTreeCheck.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace DocTreeCheck {

// Rebuilds content so that neighbouring text nodes with identical marks become one; e.g. [text
// "ca" bold, text "t" bold, text "!"] becomes [text "cat" bold, text "!"]. Non-object entries are
// kept in place, and a node without a content array comes back unchanged.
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
        // Children are joined first, so merging works from the leaves of the tree upward.
        QJsonObject child = joinRuns(v.toObject());
        if (child.value(QLatin1String("type")).toString() == QLatin1String("text") && !joined.isEmpty()) {
            QJsonObject last = joined.last().toObject();
            if (last.value(QLatin1String("type")).toString() == QLatin1String("text")
                && last.value(QLatin1String("marks")).toArray() == child.value(QLatin1String("marks")).toArray()) {
                last.insert(QLatin1String("text"), last.value(QLatin1String("text")).toString()
                                                       + child.value(QLatin1String("text")).toString());
                // The merged run replaces the last one and the next child is compared against it,
                // so a chain of equal runs collapses into one.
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

// A missing or non-string value yields an empty string, which the checks below treat as absent.
QString str(const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toString(); }

// Accepts either a lone code mark with no attributes, or marks from the list below in strictly
// rising order, each used once. For example, [bold, link] passes, while [link, bold] and [bold,
// bold] fail. Link, textStyle and highlight get attribute checks; every other mark must be just
// its type.
QString markError(const QJsonArray &marks, const QString &here)
{
    static const QStringList order = {QStringLiteral("bold"),      QStringLiteral("italic"),    QStringLiteral("underline"),
                                      QStringLiteral("strike"),    QStringLiteral("link"),      QStringLiteral("textStyle"),
                                      QStringLiteral("highlight"), QStringLiteral("subscript"), QStringLiteral("superscript")};
    // An empty marks array is an error; marks must be omitted rather than written as [].
    if (marks.isEmpty())
        return here + QStringLiteral(": empty marks written");
    // Code passes only on its own and with no members besides type.
    if (marks.size() == 1 && str(marks.at(0).toObject(), "type") == QLatin1String("code")
        && marks.at(0).toObject().size() == 1)
        return {};
    int last = -1;
    for (const QJsonValue v : marks) {
        const QJsonObject m = v.toObject();
        // Unknown types, code included, give -1, which is never above last (which starts at -1),
        // so they fail the order check.
        const int at = int(order.indexOf(str(m, "type")));
        if (at <= last)
            return here + QStringLiteral(": marks unknown, repeated, out of order or beside code");
        if (str(m, "type") == QLatin1String("link")) {
            const QJsonObject attrs = m.value(QLatin1String("attrs")).toObject();
            const QString href = str(attrs, "href");
            // A scheme as a browser reads it: white space and controls skipped.
            static const QRegularExpression skipped(QStringLiteral("[\\x{0}-\\x{20}\\x{a0}\\x{1680}\\x{180e}\\x{2000}-\\x{2029}\\x{205f}\\x{3000}]"));
            static const QRegularExpression schemeRe(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
            // For example, " java\tscript:x" is read as scheme javascript and rejected, while a
            // relative href such as "/docs" has no scheme and passes.
            const QRegularExpressionMatch scheme = schemeRe.match(QString(href).remove(skipped));
            // Besides its target, a link keeps the attributes the web editor gave it.
            static const QStringList linkKeys = {QStringLiteral("href"), QStringLiteral("target"), QStringLiteral("rel"),
                                                 QStringLiteral("class"), QStringLiteral("title")};
            const QStringList keys = attrs.keys();
            const bool knownKeys = std::all_of(keys.begin(), keys.end(), [](const QString &k) { return linkKeys.contains(k); });
            // A link must have exactly type and attrs and use only the keys above. Its href must
            // not be blank once stripped. Any scheme it has must be http, https or mailto,
            // compared case-insensitively.
            if (m.size() != 2 || !knownKeys || QString(href).remove(skipped).isEmpty()
                || (scheme.hasMatch() && !QStringList{"http", "https", "mailto"}.contains(scheme.captured(1).toLower())))
                return here + QStringLiteral(": bad link ") + href;
        } else if (str(m, "type") == QLatin1String("textStyle")) {
            // Only its own attributes, each with a value.
            static const QStringList styleKeys = {QStringLiteral("backgroundColor"), QStringLiteral("color"),
                                                  QStringLiteral("fontFamily"), QStringLiteral("fontSize"),
                                                  QStringLiteral("lineHeight")};
            const QJsonObject attrs = m.value(QLatin1String("attrs")).toObject();
            // Each style attribute must be a known key with a scalar value that is neither null
            // nor an empty string; numbers and booleans pass.
            for (auto it = attrs.begin(); it != attrs.end(); ++it) {
                if (!styleKeys.contains(it.key()) || it.value().isNull() || it.value().isObject() || it.value().isArray()
                    || it.value() == QJsonValue(QString()))
                    return here + QStringLiteral(": bad text style attribute ") + it.key();
            }
            // attrs must exist and be non-empty, and nothing but type and attrs may be present.
            if (m.size() != 2 || attrs.isEmpty())
                return here + QStringLiteral(": text style without attributes");
        } else if (str(m, "type") == QLatin1String("highlight")) {
            const QJsonObject attrs = m.value(QLatin1String("attrs")).toObject();
            // A highlight may be bare, or have attrs holding exactly one non-empty color.
            if (m.size() != (m.contains(QLatin1String("attrs")) ? 2 : 1)
                || (m.contains(QLatin1String("attrs")) && (attrs.size() != 1 || str(attrs, "color").isEmpty())))
                return here + QStringLiteral(": bad highlight");
        } else if (m.size() != 1) {
            return here + QStringLiteral(": mark with extra members");
        }
        // Remembers this mark's position so the next one must come later in the order.
        last = at;
    }
    return {};
}

// An image node: its type and the image extension's attributes.
QString imageError(const QJsonObject &image, const QString &here)
{
    // Attribute values may be null or scalar but not nested objects or arrays; keys beyond these
    // five fail, and attrs itself is optional.
    static const QStringList keys = {QStringLiteral("src"), QStringLiteral("alt"), QStringLiteral("title"),
                                     QStringLiteral("width"), QStringLiteral("height")};
    const QJsonObject attrs = image.value(QLatin1String("attrs")).toObject();
    for (auto it = attrs.begin(); it != attrs.end(); ++it) {
        if (!keys.contains(it.key()) || it.value().isObject() || it.value().isArray())
            return here + QStringLiteral(": bad image attribute ") + it.key();
    }
    if (image.size() != (image.contains(QLatin1String("attrs")) ? 2 : 1))
        return here + QStringLiteral(": image with extra members");
    return {};
}

// Checks each inline node in turn and returns the first failure. Hard breaks may carry marks,
// images go to imageError, and everything else must be a non-empty text run with valid marks.
QString inlineError(const QJsonArray &nodes, const QString &path)
{
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QJsonObject t = nodes.at(i).toObject();
        const QString here = path + QStringLiteral("/%1").arg(i);
        if (str(t, "type") == QLatin1String("hardBreak")) {
            // A break carries the marks of the text it stands in, or none.
            if (t.size() != (t.contains(QLatin1String("marks")) ? 2 : 1))
                return here + QStringLiteral(": hard break with extra members");
            if (t.contains(QLatin1String("marks"))) {
                const QString err = markError(t.value(QLatin1String("marks")).toArray(), here);
                if (!err.isEmpty())
                    return err;
            }
            continue;
        }
        if (str(t, "type") == QLatin1String("image")) {
            const QString err = imageError(t, here);
            if (!err.isEmpty())
                return err;
            continue;
        }
        if (str(t, "type") != QLatin1String("text"))
            return here + QStringLiteral(": not a text node");
        if (str(t, "text").isEmpty())
            return here + QStringLiteral(": empty text");
        if (str(t, "text").contains(QChar(0x2028)))
            return here + QStringLiteral(": line separator in text");
        if (t.contains(QLatin1String("marks"))) {
            const QString err = markError(t.value(QLatin1String("marks")).toArray(), here);
            if (!err.isEmpty())
                return err;
        }
    }
    return {};
}

// Declared ahead because tables, quotes and list items call back into it through blockError.
QString blocksError(const QJsonArray &blocks, const QString &path);

// A table: rows of cells with the table extension's attributes, each cell
// holding blocks, and the cells with their spans filling a rectangle
// without overlaps (rows entirely covered by spans from above may be empty).
QString tableError(const QJsonObject &table, const QString &here)
{
    // Rows come from content; a missing or non-array content reads as empty and fails below.
    const QJsonArray rows = table.value(QLatin1String("content")).toArray();
    if (rows.isEmpty())
        return here + QStringLiteral(": table without rows");
    // used[r][c] marks the grid squares taken in row r. Rows grow as cells claim columns, and
    // rowspans pre-fill later rows.
    std::vector<std::vector<bool>> used(size_t(rows.size()));
    int width = -1;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonObject row = rows.at(r).toObject();
        const QString rowPath = here + QStringLiteral("/%1").arg(r);
        // A row must be exactly type and content, with content an array.
        if (str(row, "type") != QLatin1String("tableRow") || row.size() != 2 || !row.value(QLatin1String("content")).isArray())
            return rowPath + QStringLiteral(": not a table row");
        const QJsonArray cells = row.value(QLatin1String("content")).toArray();
        int column = 0;
        for (qsizetype c = 0; c < cells.size(); ++c) {
            const QJsonObject cell = cells.at(c).toObject();
            const QString cellPath = rowPath + QStringLiteral("/%1").arg(c);
            const QString type = str(cell, "type");
            if (type != QLatin1String("tableCell") && type != QLatin1String("tableHeader"))
                return cellPath + QStringLiteral(": not a cell");
            const QJsonObject attrs = cell.value(QLatin1String("attrs")).toObject();
            for (auto it = attrs.begin(); it != attrs.end(); ++it) {
                if (!QStringList{"colspan", "rowspan", "colwidth", "align"}.contains(it.key()))
                    return cellPath + QStringLiteral(": bad cell attribute ") + it.key();
            }
            // A missing span defaults to 1.
            const int colspan = attrs.value(QLatin1String("colspan")).toInt(1);
            const int rowspan = attrs.value(QLatin1String("rowspan")).toInt(1);
            // For example, in a 2-row table a rowspan of 2 is allowed in row 0 but not in row 1.
            if (colspan < 1 || rowspan < 1 || r + rowspan > rows.size())
                return cellPath + QStringLiteral(": span past the table");
            const QJsonArray content = cell.value(QLatin1String("content")).toArray();
            if (content.isEmpty())
                return cellPath + QStringLiteral(": empty cell");
            // Cells hold full blocks, so the check recurses through blocksError before placing the
            // cell.
            const QString err = blocksError(content, cellPath);
            if (!err.isEmpty())
                return err;
            std::vector<bool> &line = used[size_t(r)];
            // Skips squares already filled by rowspans from above to find this cell's first free
            // column.
            while (size_t(column) < line.size() && line[size_t(column)])
                ++column;
            // Marks colspan × rowspan squares, growing rows as needed; any square already set
            // means two cells overlap. For example, a row-0 cell with rowspan 2 at column 0 pushes
            // row 1's first cell to column 1.
            for (int rr = int(r); rr < r + rowspan; ++rr) {
                std::vector<bool> &l = used[size_t(rr)];
                if (l.size() < size_t(column + colspan))
                    l.resize(size_t(column + colspan), false);
                for (int cc = column; cc < column + colspan; ++cc) {
                    if (l[size_t(cc)])
                        return cellPath + QStringLiteral(": cells overlap");
                    l[size_t(cc)] = true;
                }
            }
            column += colspan;
        }
    }
    // Each row must be gap-free (every square true) and as wide as the first row; e.g. widths 2
    // then 3 give "ragged row 1".
    for (size_t r = 0; r < used.size(); ++r) {
        const int w = int(std::count(used[r].begin(), used[r].end(), true));
        if (w != int(used[r].size()) || (width >= 0 && w != width))
            return here + QStringLiteral(": ragged row %1").arg(r);
        width = w;
    }
    return {};
}

// Dispatches on type. Rules, images and tables return before the content-array check, and any type
// not handled here ends as an unexpected block kind.
QString blockError(const QJsonObject &b, const QString &here)
{
    const QString type = str(b, "type");
    if (type == QLatin1String("horizontalRule"))
        return b.size() == 1 ? QString() : here + QStringLiteral(": rule with extra members");
    if (type == QLatin1String("image"))
        return imageError(b, here);
    if (type == QLatin1String("table"))
        return tableError(b, here);
    if (!b.value(QLatin1String("content")).isArray())
        return here + QStringLiteral(": no content array");
    const QJsonArray content = b.value(QLatin1String("content")).toArray();
    // An alignment other than left, when there is one.
    const QJsonObject attrs = b.value(QLatin1String("attrs")).toObject();
    const bool alignOk = !attrs.contains(QLatin1String("textAlign"))
                         || QStringList{"center", "right", "justify"}.contains(str(attrs, "textAlign"));
    if (type == QLatin1String("paragraph")) {
        // A paragraph is type and content, plus attrs only when attrs holds exactly one valid
        // textAlign.
        if (b.size() != (b.contains(QLatin1String("attrs")) ? 3 : 2)
            || (b.contains(QLatin1String("attrs")) && (attrs.size() != 1 || !attrs.contains(QLatin1String("textAlign")) || !alignOk)))
            return here + QStringLiteral(": paragraph with extra members");
        return inlineError(content, here);
    }
    if (type == QLatin1String("heading")) {
        const QJsonValue level = attrs.value(QLatin1String("level"));
        // A heading needs attrs with a numeric level of at least 1 and may add textAlign; no upper
        // bound on level is checked.
        if (!level.isDouble() || level.toInt(0) < 1 || b.size() != 3 || !alignOk
            || attrs.size() != (attrs.contains(QLatin1String("textAlign")) ? 2 : 1))
            return here + QStringLiteral(": bad heading");
        return inlineError(content, here);
    }
    if (type == QLatin1String("codeBlock")) {
        // attrs, if present, must hold only a non-empty language.
        if (b.size() != (b.contains(QLatin1String("attrs")) ? 3 : 2)
            || (b.contains(QLatin1String("attrs")) && (attrs.size() != 1 || str(attrs, "language").isEmpty())))
            return here + QStringLiteral(": bad code block");
        // Content must be empty or a single node of exactly two members with non-empty text, so a
        // run that also carries marks, having a third member, fails.
        if (content.size() > 1
            || (content.size() == 1 && (content.at(0).toObject().size() != 2 || str(content.at(0).toObject(), "text").isEmpty())))
            return here + QStringLiteral(": code block is not one unmarked text");
        return {};
    }
    if (type == QLatin1String("blockquote")) {
        // A quote must have children and nothing beside type and content.
        if (content.isEmpty() || b.size() != 2)
            return here + QStringLiteral(": empty quote");
        return blocksError(content, here);
    }
    if (type == QLatin1String("bulletList") || type == QLatin1String("orderedList")) {
        // A numbered list may keep its first number and numbering type.
        const QStringList keys = attrs.keys();
        // Bullet lists take no attrs. Ordered lists may have a non-empty attrs holding only start
        // and type.
        const bool attrsOk = !b.contains(QLatin1String("attrs"))
                             || (type == QLatin1String("orderedList") && !attrs.isEmpty()
                                 && std::all_of(keys.begin(), keys.end(), [](const QString &k) {
                                        return k == QLatin1String("start") || k == QLatin1String("type");
                                    }));
        if (content.isEmpty())
            return here + QStringLiteral(": empty list");
        if (!attrsOk || b.size() != (b.contains(QLatin1String("attrs")) ? 3 : 2))
            return here + QStringLiteral(": list attributes outside the schema");
        for (qsizetype j = 0; j < content.size(); ++j) {
            const QJsonObject item = content.at(j).toObject();
            const QJsonArray children = item.value(QLatin1String("content")).toArray();
            const QString itemPath = here + QStringLiteral("/%1").arg(j);
            // Each item is exactly type and content, and its first child must be a paragraph; the
            // rest of its blocks are then checked recursively.
            if (str(item, "type") != QLatin1String("listItem") || item.size() != 2 || children.isEmpty()
                || str(children.at(0).toObject(), "type") != QLatin1String("paragraph"))
                return itemPath + QStringLiteral(": item does not start with a paragraph");
            const QString err = blocksError(children, itemPath);
            if (!err.isEmpty())
                return err;
        }
        return {};
    }
    return here + QStringLiteral(": unexpected block kind ") + type;
}

QString blocksError(const QJsonArray &blocks, const QString &path)
{
    // previous starts empty, so the first block is never compared.
    QString previous;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QJsonObject b = blocks.at(i).toObject();
        const QString type = str(b, "type");
        const QString here = path + QStringLiteral("/%1").arg(i);
        // Two lists of the same type side by side are rejected, while a bullet list followed by an
        // ordered list passes.
        if ((type == QLatin1String("bulletList") || type == QLatin1String("orderedList")) && type == previous)
            return here + QStringLiteral(": two adjacent lists of one kind");
        const QString err = blockError(b, here);
        if (!err.isEmpty())
            return err;
        previous = type;
    }
    return {};
}

} // namespace

// Requires the root to be a doc with at least one block. Error paths start at "/" plus block
// indices; e.g. "/0/1" is the second child of the first block.
QString writerShapeError(const QJsonObject &tree)
{
    if (str(tree, "type") != QLatin1String("doc"))
        return QStringLiteral("root is not a doc");
    const QJsonArray blocks = tree.value(QLatin1String("content")).toArray();
    if (blocks.isEmpty())
        return QStringLiteral("doc without blocks");
    return blocksError(blocks, QString());
}

QString corpusDir()
{
    // QM_SOURCE_DIR is a string literal pasted in at compile time, so the path points at
    // tests/data/trees under that directory.
    return QStringLiteral(QM_SOURCE_DIR "/tests/data/trees");
}

QStringList corpusFiles()
{
    // Returns only *.json files, sorted by name, as names relative to corpusDir().
    return QDir(corpusDir()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

} // namespace DocTreeCheck
