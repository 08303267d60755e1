/*
 * Converts between the editor's JSON tree (a "doc" node whose content holds paragraphs, headings,
 * lists, quotes and code blocks of marked text nodes) and a flat list of Blocks made of styled
 * Runs. fromTree walks the tree with addBlocks, giving each list a running id and each block a
 * depth. splitLines then breaks runs at newlines, and numberLists counts ordered items per list
 * id. fromTextDocument builds the same kind of list from a QTextDocument and runs those last two
 * steps as well. toTree goes back: consecutive Bullet or Ordered blocks form one list of
 * one-paragraph items, headings keep level and alignment, and every other kind becomes a
 * paragraph.
 */
#include "DocModel.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

#include <algorithm>
#include <cmath>

namespace DocModel {

namespace {

// Gives an empty string when v is not an object or has no string "type", so unknown nodes match
// none of the names callers compare against.
QString typeOf(const QJsonValue &v)
{
    return v.toObject().value(QStringLiteral("type")).toString();
}

QJsonArray contentOf(const QJsonValue &v)
{
    return v.toObject().value(QStringLiteral("content")).toArray();
}

// Only text and hardBreak nodes are kept; a hardBreak becomes a "\n" run that splitLines later
// turns into a new block, and other inline nodes are dropped. Unknown mark types are ignored. A
// later textStyle mark overwrites the color, font family and size of an earlier one, and
// attributes it lacks become empty.
void appendRuns(const QJsonArray &nodes, QList<Run> &out, bool code = false)
{
    for (const QJsonValue &n : nodes) {
        const bool lineBreak = typeOf(n) == QLatin1String("hardBreak");
        if (typeOf(n) != QLatin1String("text") && !lineBreak)
            continue;
        const QJsonObject o = n.toObject();
        Run r;
        r.text = lineBreak ? QStringLiteral("\n") : o.value(QStringLiteral("text")).toString();
        r.code = code;
        for (const QJsonValue &m : o.value(QStringLiteral("marks")).toArray()) {
            const QString t = typeOf(m);
            if (t == QLatin1String("bold"))
                r.bold = true;
            else if (t == QLatin1String("italic"))
                r.italic = true;
            else if (t == QLatin1String("underline"))
                r.underline = true;
            else if (t == QLatin1String("strike"))
                r.strike = true;
            else if (t == QLatin1String("code"))
                r.code = true;
            else if (t == QLatin1String("subscript"))
                r.subscript = true;
            else if (t == QLatin1String("superscript"))
                r.superscript = true;
            else if (t == QLatin1String("highlight")) {
                r.highlight = true;
                r.highlightColor = m.toObject().value(QStringLiteral("attrs")).toObject().value(QStringLiteral("color")).toString();
            } else if (t == QLatin1String("textStyle")) {
                const QJsonObject attrs = m.toObject().value(QStringLiteral("attrs")).toObject();
                r.color = attrs.value(QStringLiteral("color")).toString();
                r.fontFamily = attrs.value(QStringLiteral("fontFamily")).toString();
                r.fontSize = attrs.value(QStringLiteral("fontSize")).toString();
            }
        }
        if (r.code) {
            // Inline code takes no other mark.
            r.color = r.fontFamily = r.fontSize = r.highlightColor = QString();
            r.highlight = r.subscript = r.superscript = false;
        }
        // Text nodes with empty or non-string text give no run, so out never holds an empty run.
        if (!r.text.isEmpty())
            out.append(r);
    }
}

// The level must be a whole JSON number of at least 1; 2.5, "3" as a string or a missing attrs all
// give 1. The 1e9 ceiling keeps the int cast in range, and callers clamp to 6 themselves.
int headingLevel(const QJsonObject &node)
{
    const QJsonValue level = node.value(QStringLiteral("attrs")).toObject().value(QStringLiteral("level"));
    const double d = level.toDouble(1);
    if (!level.isDouble() || d != std::floor(d) || d < 1 || d > 1e9)
        return 1;
    return static_cast<int>(d);
}

// A newline inside a text starts a new block of the same kind; with
// itemLines, one inside a list item starts a line of that item instead
// (a paragraph one level deeper, without a marker of its own).
void splitLines(QList<Block> &blocks, bool itemLines = false)
{
    QList<Block> out;
    for (const Block &b : blocks) {
        Block cur = b;
        cur.runs.clear();
        for (const Run &r : b.runs) {
            const QStringList parts = r.text.split(QLatin1Char('\n'));
            // For example, a Bullet block with runs "a\nb" and "c" becomes a Bullet "a" and then,
            // with itemLines, a Paragraph one level deeper holding "b" and "c". Without itemLines
            // the second block is another Bullet of the same list.
            for (int i = 0; i < parts.size(); ++i) {
                if (i > 0) {
                    out.append(cur);
                    cur.runs.clear();
                    // Once cur is a paragraph it stays one, so further newlines in the same item
                    // keep that depth rather than going one deeper each time.
                    if (itemLines && (cur.kind == Block::Bullet || cur.kind == Block::Ordered)) {
                        cur.kind = Block::Paragraph;
                        cur.list = -1;
                        ++cur.depth;
                    }
                }
                // Empty pieces add no run, so "a\n\nb" yields an empty block between a and b, and
                // a trailing newline yields an empty last block.
                if (!parts[i].isEmpty()) {
                    Run piece = r;
                    piece.text = parts[i];
                    cur.runs.append(piece);
                }
            }
        }
        // The last piece always closes a block, so a block without runs still comes out as one
        // block.
        out.append(cur);
    }
    blocks = out;
}

// Items count on within their own list, also past a nested list or a
// further paragraph of an item.
void numberLists(QList<Block> &blocks)
{
    // Counts are keyed by list id alone, so an inner list between two outer items does not reset
    // the outer count. For example, outer 1, inner 1, inner 2, then outer 2.
    QHash<int, int> counts;
    for (Block &b : blocks) {
        if (b.kind == Block::Ordered)
            b.number = ++counts[b.list];
    }
}

QString alignOf(const QJsonObject &node)
{
    // Only center, right and justify survive; left or any other value becomes empty, which toTree
    // writes as no alignment.
    const QString a = node.value(QStringLiteral("attrs")).toObject().value(QStringLiteral("textAlign")).toString();
    return a == QLatin1String("center") || a == QLatin1String("right") || a == QLatin1String("justify") ? a : QString();
}

bool isListType(const QString &type)
{
    return type == QLatin1String("bulletList") || type == QLatin1String("orderedList");
}

// Blocks of nodes standing depth levels deep in lists and quotes; text
// blocks take the kind plain (Paragraph, or Quote inside a quote).
void addBlocks(const QJsonArray &nodes, QList<Block> &blocks, int &lists, Block::Kind plain, int depth)
{
    // lists is shared by the whole walk and gives each list node, nested ones included, the next
    // id in document order.
    for (const QJsonValue &v : nodes) {
        const QJsonObject node = v.toObject();
        const QString type = node.value(QStringLiteral("type")).toString();
        if (isListType(type)) {
            // The id is taken before the items are walked, so a nested list always gets a larger
            // id than the list holding it.
            const int list = lists++;
            const Block::Kind kind = type == QLatin1String("bulletList") ? Block::Bullet : Block::Ordered;
            // Inside a quote a list stands one level in, where the quote's text does.
            const int itemDepth = plain == Block::Quote ? depth + 1 : depth;
            for (const QJsonValue &item : contentOf(node)) {
                Block b;
                b.kind = kind;
                b.list = list;
                b.depth = itemDepth;
                // Only a leading paragraph or heading becomes the item's own text, and a heading
                // loses its level there. Everything after it goes one level deeper. An item that
                // starts with a list yields an empty item block followed by that list's items.
                QJsonArray children = contentOf(item);
                const QString first = typeOf(children.isEmpty() ? QJsonValue() : children.first());
                if (first == QLatin1String("paragraph") || first == QLatin1String("heading")) {
                    b.align = alignOf(children.first().toObject());
                    appendRuns(contentOf(children.first()), b.runs);
                    children.removeFirst();
                }
                blocks.append(b);
                addBlocks(children, blocks, lists, plain, itemDepth + 1);
            }
            continue;
        }
        if (type == QLatin1String("blockquote")) {
            // Each nested quote goes one level deeper; the outermost quote keeps the surrounding
            // depth.
            addBlocks(contentOf(node), blocks, lists, Block::Quote, plain == Block::Quote ? depth + 1 : depth);
            continue;
        }
        Block b;
        b.depth = depth;
        b.align = alignOf(node);
        if (type == QLatin1String("heading")) {
            b.kind = Block::Heading;
            b.level = qBound(1, headingLevel(node), 6);
            appendRuns(contentOf(node), b.runs);
        } else if (type == QLatin1String("codeBlock")) {
            b.kind = Block::Code;
            appendRuns(contentOf(node), b.runs, true);
            // appendRuns already cleared colour, size and similar marks for code; here bold,
            // italic, underline and strike are cleared as well.
            for (Run &r : b.runs)
                r.bold = r.italic = r.underline = r.strike = false;
        } else {
            const QJsonArray children = contentOf(node);
            // A node counts as holding blocks when any child has a type other than text or
            // hardBreak; children without a type do not count.
            const bool holdsBlocks = std::any_of(children.begin(), children.end(), [](const QJsonValue &c) {
                const QString t = typeOf(c);
                return !t.isEmpty() && t != QLatin1String("text") && t != QLatin1String("hardBreak");
            });
            // A paragraph is always read as text, even when it holds blocks; appendRuns then skips
            // those block children.
            if (holdsBlocks && type != QLatin1String("paragraph")) {
                // A kind this reader does not know that holds blocks keeps them.
                addBlocks(children, blocks, lists, plain, depth);
                continue;
            }
            // Paragraphs and unknown kinds with only inline content take the kind plain, so text
            // inside a quote becomes a Quote block.
            b.kind = plain;
            appendRuns(children, b.runs);
        }
        blocks.append(b);
    }
}

} // namespace

QString Block::text() const
{
    QString s;
    for (const Run &r : runs)
        s += r.text;
    return s;
}

QList<Block> fromTree(const QJsonObject &tree)
{
    QList<Block> blocks;
    int lists = 0;
    // lists starts at 0 for each call, so list ids only compare within one result.
    addBlocks(tree.value(QStringLiteral("content")).toArray(), blocks, lists, Block::Paragraph, 0);
    splitLines(blocks, true);
    numberLists(blocks);
    return blocks;
}

namespace {

// Neighbouring runs whose marks match by sameMarks merge into one text node, and empty runs are
// skipped; two bold runs "a" and "b" give one node "ab". Marks are written in a fixed order, and
// textStyle appears only when a color, font family or size is set. No code mark is written.
QJsonArray textNodes(const QList<Run> &runs)
{
    QList<Run> joined;
    for (const Run &r : runs) {
        if (r.text.isEmpty())
            continue;
        if (!joined.isEmpty() && joined.last().sameMarks(r))
            joined.last().text += r.text;
        else
            joined.append(r);
    }
    QJsonArray out;
    for (const Run &r : joined) {
        QJsonObject node{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), r.text}};
        QJsonArray marks;
        if (r.bold)
            marks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("bold")}});
        if (r.italic)
            marks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("italic")}});
        if (r.underline)
            marks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("underline")}});
        if (r.strike)
            marks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("strike")}});
        QJsonObject style;
        if (!r.color.isEmpty())
            style.insert(QStringLiteral("color"), r.color);
        if (!r.fontFamily.isEmpty())
            style.insert(QStringLiteral("fontFamily"), r.fontFamily);
        if (!r.fontSize.isEmpty())
            style.insert(QStringLiteral("fontSize"), r.fontSize);
        if (!style.isEmpty())
            marks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("textStyle")}, {QStringLiteral("attrs"), style}});
        if (r.highlight) {
            QJsonObject h{{QStringLiteral("type"), QStringLiteral("highlight")}};
            if (!r.highlightColor.isEmpty())
                h.insert(QStringLiteral("attrs"), QJsonObject{{QStringLiteral("color"), r.highlightColor}});
            marks.append(h);
        }
        if (r.subscript)
            marks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("subscript")}});
        if (r.superscript)
            marks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("superscript")}});
        if (!marks.isEmpty())
            node.insert(QStringLiteral("marks"), marks);
        out.append(node);
    }
    return out;
}

// attrs is replaced whole, so any attrs already in the node would be lost; the callers here pass
// nodes without attrs.
QJsonObject withAlign(QJsonObject node, const QString &align)
{
    if (!align.isEmpty())
        node.insert(QStringLiteral("attrs"), QJsonObject{{QStringLiteral("textAlign"), align}});
    return node;
}

} // namespace

// Reads fontSize such as "12pt" or " 16PX " as points, with px taken at 0.75 pt each, so 16px
// gives 12. Any other form, zero, or a value above 1638 gives 0, meaning no usable size.
double Run::points() const
{
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]*\\.?[0-9]+)\\s*(pt|px)\\s*$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(fontSize);
    if (!m.hasMatch())
        return 0;
    const double v = m.captured(1).toDouble();
    if (!(v > 0) || v > 1638)
        return 0;
    return m.captured(2).compare(QLatin1String("px"), Qt::CaseInsensitive) == 0 ? v * 0.75 : v;
}

QJsonObject toTree(const QList<Block> &blocks)
{
    QJsonArray top;
    for (int i = 0; i < blocks.size(); ++i) {
        const Block &b = blocks[i];
        // Only kind is compared, so consecutive list blocks form one list even across different
        // list ids or depths. Bullet, Bullet, Ordered gives a bulletList of two items, then an
        // orderedList of one.
        if (b.kind == Block::Bullet || b.kind == Block::Ordered) {
            QJsonArray items;
            int j = i;
            for (; j < blocks.size() && blocks[j].kind == b.kind; ++j) {
                const QJsonObject para = withAlign(QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                                               {QStringLiteral("content"), textNodes(blocks[j].runs)}},
                                                   blocks[j].align);
                items.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("listItem")},
                                         {QStringLiteral("content"), QJsonArray{para}}});
            }
            top.append(QJsonObject{{QStringLiteral("type"),
                                    b.kind == Block::Bullet ? QStringLiteral("bulletList") : QStringLiteral("orderedList")},
                                   {QStringLiteral("content"), items}});
            // i moves to the last block taken, so the loop's increment lands on the first block
            // after the list.
            i = j - 1;
        } else if (b.kind == Block::Heading) {
            QJsonObject attrs{{QStringLiteral("level"), b.level}};
            if (!b.align.isEmpty())
                attrs.insert(QStringLiteral("textAlign"), b.align);
            top.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("heading")},
                                   {QStringLiteral("attrs"), attrs},
                                   {QStringLiteral("content"), textNodes(b.runs)}});
        } else {
            // Paragraph, Quote and Code blocks all end up here as paragraphs, and their depth is
            // not written.
            top.append(withAlign(QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                             {QStringLiteral("content"), textNodes(b.runs)}},
                                 b.align));
        }
    }
    // An empty block list still gives a doc with one empty paragraph, so content is never empty.
    if (top.isEmpty())
        top.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                               {QStringLiteral("content"), QJsonArray()}});
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), top}};
}

// Each QTextList gets an id on first appearance, so its blocks share that id even with other
// blocks between them. Only decimal lists become Ordered, and every other list style becomes
// Bullet. Depth, alignment and colour are not read.
QList<Block> fromTextDocument(QTextDocument *doc)
{
    QList<Block> blocks;
    QHash<QTextList *, int> lists;
    for (QTextBlock tb = doc->begin(); tb.isValid(); tb = tb.next()) {
        Block b;
        if (QTextList *l = tb.textList()) {
            b.kind = l->format().style() == QTextListFormat::ListDecimal ? Block::Ordered : Block::Bullet;
            if (!lists.contains(l))
                lists.insert(l, int(lists.size()));
            b.list = lists.value(l);
        } else if (tb.blockFormat().headingLevel() > 0) {
            b.kind = Block::Heading;
            b.level = qBound(1, tb.blockFormat().headingLevel(), 6);
        }
        for (auto it = tb.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.isValid())
                continue;
            const QTextCharFormat cf = f.charFormat();
            Run r;
            r.text = f.text();
            // Line separators (soft breaks) become newlines that splitLines turns into separate
            // blocks. Object replacement characters, which QTextDocument uses for embedded objects
            // such as images, are removed.
            r.text.replace(QChar::LineSeparator, QLatin1Char('\n'));
            r.text.remove(QChar::ObjectReplacementCharacter);
            // A weight of 700 is QFont::Bold, so semi-bold and lighter weights count as not bold.
            r.bold = cf.fontWeight() >= 700;
            r.italic = cf.fontItalic();
            // Only single underline counts; dotted, wave and other underline styles do not.
            r.underline = cf.underlineStyle() == QTextCharFormat::SingleUnderline;
            r.strike = cf.fontStrikeOut();
            b.runs.append(r);
        }
        blocks.append(b);
    }
    // Without itemLines, a newline inside a list item starts another item of the same list rather
    // than an item line.
    splitLines(blocks);
    numberLists(blocks);
    return blocks;
}

} // namespace DocModel
