#include "Qmdoc.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonValue>
#include <QSizeF>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextList>

#include <vector>

namespace {

// Mark kinds as bits; a text run's formatting is fully described by the set.
enum MarkBit : unsigned {
    MarkBold = 1,
    MarkItalic = 2,
    MarkUnderline = 4,
    MarkStrike = 8,
    MarkCode = 16,
    MarkCombinations = 32,
};

// Qt grows a list quadratically (every block added to a list marks all its
// blocks dirty, and numbering looks the block up linearly), so long bulleted
// lists are loaded as several consecutive lists of this many items. They look
// the same, and the writer joins adjacent lists of one kind, so the tree is
// unchanged. Numbered lists cannot be split without restarting their numbers.
constexpr int kBulletChunk = 16;

const QString &keyType() { static const QString s = QStringLiteral("type"); return s; }
const QString &keyContent() { static const QString s = QStringLiteral("content"); return s; }
const QString &keyText() { static const QString s = QStringLiteral("text"); return s; }
const QString &keyMarks() { static const QString s = QStringLiteral("marks"); return s; }
const QString &keyAttrs() { static const QString s = QStringLiteral("attrs"); return s; }
const QString &keyLevel() { static const QString s = QStringLiteral("level"); return s; }

unsigned markBit(const QString &type)
{
    if (type == u"bold")
        return MarkBold;
    if (type == u"italic")
        return MarkItalic;
    if (type == u"underline")
        return MarkUnderline;
    if (type == u"strike")
        return MarkStrike;
    if (type == u"code")
        return MarkCode;
    return 0;
}

QStringList codeFamilies() { return {QStringLiteral("Consolas")}; }

QTextCharFormat formatForMarks(unsigned marks)
{
    QTextCharFormat f;
    if (marks & MarkBold)
        f.setProperty(QTextFormat::FontWeight, int(QFont::Bold));
    if (marks & MarkItalic)
        f.setProperty(QTextFormat::FontItalic, true);
    if (marks & MarkUnderline)
        f.setProperty(QTextFormat::TextUnderlineStyle, int(QTextCharFormat::SingleUnderline));
    if (marks & MarkStrike)
        f.setProperty(QTextFormat::FontStrikeOut, true);
    if (marks & MarkCode)
        f.setProperty(QTextFormat::FontFamilies, QVariant(codeFamilies()));
    return f;
}

// One character format per set of marks, built once per process: every run
// with the same marks then shares one format object.
const QTextCharFormat &cachedFormat(unsigned marks)
{
    static const std::vector<QTextCharFormat> formats = [] {
        std::vector<QTextCharFormat> v;
        v.reserve(MarkCombinations);
        for (unsigned m = 0; m < MarkCombinations; ++m)
            v.push_back(formatForMarks(m));
        return v;
    }();
    return formats[marks & (MarkCombinations - 1)];
}

double headingPointSize(int level)
{
    switch (level) {
    case 1: return 26;
    case 2: return 21;
    case 3: return 17;
    default: return 15;
    }
}

// The loader reads the tree through Qt's CBOR classes, which share the
// parsed JSON's storage and look members up faster than the JSON ones; a
// missing member or one of another type reads as empty all the same.
QCborValue member(const QCborMap &node, QLatin1String key) { return node.value(key); }
QString typeOf(const QCborMap &node) { return member(node, QLatin1String("type")).toString(); }
QCborArray contentOf(const QCborMap &node) { return member(node, QLatin1String("content")).toArray(); }

// Inserts the "text" elements of inlines at the cursor, advancing it.
// Adjacent runs with equal marks go in with one insertion: the document would
// merge them into one fragment anyway, and each insertion has a fixed cost.
void applyInlines(QTextCursor &cursor, const QCborArray &inlines)
{
    QString pending;
    unsigned pendingMarks = 0;
    for (const QCborValueConstRef v : inlines) {
        const QCborMap node = v.toMap();
        if (typeOf(node) != u"text")
            continue;
        const QString text = member(node, QLatin1String("text")).toString();
        if (text.isEmpty())
            continue;
        unsigned marks = 0;
        const QCborArray markList = member(node, QLatin1String("marks")).toArray();
        for (const QCborValueConstRef m : markList)
            marks |= markBit(typeOf(m.toMap()));
        if (!pending.isEmpty() && marks != pendingMarks) {
            cursor.insertText(pending, cachedFormat(pendingMarks));
            pending.clear();
        }
        pending += text;
        pendingMarks = marks;
    }
    if (!pending.isEmpty())
        cursor.insertText(pending, cachedFormat(pendingMarks));
}

// The node's plain text: its own "text" for a text node, else its children's
// text joined with no separator.
QString blockText(const QCborMap &node)
{
    if (typeOf(node) == u"text")
        return member(node, QLatin1String("text")).toString();
    QString out;
    const QCborArray children = contentOf(node);
    for (const QCborValueConstRef c : children)
        out += blockText(c.toMap());
    return out;
}

void loadList(QTextCursor &cursor, const QCborArray &items, bool ordered)
{
    QTextListFormat listFormat;
    listFormat.setStyle(ordered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
    cursor.createList(listFormat);
    int inChunk = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) {
            if (!ordered && inChunk == kBulletChunk) {
                QTextCharFormat carried = cursor.charFormat();
                carried.clearProperty(QTextFormat::ObjectType);
                cursor.insertBlock(QTextBlockFormat(), carried);
                cursor.createList(listFormat);
                inChunk = 0;
            } else {
                cursor.insertBlock();
            }
        }
        ++inChunk;
        const QCborArray children = contentOf(items.at(i).toMap());
        for (const QCborValueConstRef child : children)
            applyInlines(cursor, contentOf(child.toMap()));
    }
}

void loadNode(QTextCursor &cursor, const QCborMap &node)
{
    const QString type = typeOf(node);
    if (type == u"heading") {
        // JSON's reading of a number as an int: whole numbers that fit only.
        const int level = member(member(node, QLatin1String("attrs")).toMap(), QLatin1String("level")).toJsonValue().toInt(1);
        QTextBlockFormat block;
        block.setProperty(QTextFormat::HeadingLevel, level);
        cursor.setBlockFormat(block);
        QTextCharFormat chars;
        chars.setProperty(QTextFormat::FontWeight, int(QFont::DemiBold));
        chars.setProperty(QTextFormat::FontPointSize, headingPointSize(level));
        cursor.setBlockCharFormat(chars);
        applyInlines(cursor, contentOf(node));
    } else if (type == u"bulletList" || type == u"orderedList") {
        loadList(cursor, contentOf(node), type == u"orderedList");
    } else if (type == u"codeBlock") {
        cursor.insertText(blockText(node), cachedFormat(MarkCode));
    } else if (type == u"blockquote") {
        QTextBlockFormat block;
        block.setProperty(QTextFormat::BlockIndent, 1);
        cursor.setBlockFormat(block);
        const QCborArray children = contentOf(node);
        for (const QCborValueConstRef child : children)
            applyInlines(cursor, contentOf(child.toMap()));
    } else {
        applyInlines(cursor, contentOf(node));
    }
}

// Writer side: the mark set of a character format, as saved.
unsigned savedMarks(const QTextCharFormat &f)
{
    unsigned marks = 0;
    if (f.hasProperty(QTextFormat::FontWeight) && f.intProperty(QTextFormat::FontWeight) > 699)
        marks |= MarkBold;
    if (f.boolProperty(QTextFormat::FontItalic))
        marks |= MarkItalic;
    if (f.fontUnderline())
        marks |= MarkUnderline;
    if (f.boolProperty(QTextFormat::FontStrikeOut))
        marks |= MarkStrike;
    return marks;
}

QJsonArray marksArray(unsigned marks)
{
    QJsonArray out;
    if (marks & MarkBold)
        out.append(QJsonObject{{keyType(), QStringLiteral("bold")}});
    if (marks & MarkItalic)
        out.append(QJsonObject{{keyType(), QStringLiteral("italic")}});
    if (marks & MarkUnderline)
        out.append(QJsonObject{{keyType(), QStringLiteral("underline")}});
    if (marks & MarkStrike)
        out.append(QJsonObject{{keyType(), QStringLiteral("strike")}});
    return out;
}

// Nodes are made by copying a finished template and setting one member:
// about twice as fast as building each object member by member.
QJsonObject withMember(const QJsonObject &templ, const QString &key, const QJsonValue &value)
{
    QJsonObject out = templ;
    out.insert(key, value);
    return out;
}

// Text node templates by saved mark set; "marks" only when a mark applies.
const QJsonObject &textTemplate(unsigned marks)
{
    static const std::vector<QJsonObject> templates = [] {
        std::vector<QJsonObject> v;
        for (unsigned m = 0; m < 16; ++m) {
            QJsonObject node{{keyType(), keyText()}, {keyText(), QString()}};
            if (m)
                node.insert(keyMarks(), marksArray(m));
            v.push_back(node);
        }
        return v;
    }();
    return templates[marks & 15];
}

const QJsonObject &blockTemplate(const QString &type)
{
    static const QJsonObject paragraph{{keyType(), QStringLiteral("paragraph")}, {keyContent(), QJsonArray()}};
    static const QJsonObject heading{{keyType(), QStringLiteral("heading")},
                                     {keyAttrs(), QJsonObject{{keyLevel(), 1}}},
                                     {keyContent(), QJsonArray()}};
    static const QJsonObject listItem{{keyType(), QStringLiteral("listItem")}, {keyContent(), QJsonArray()}};
    static const QJsonObject bulletList{{keyType(), QStringLiteral("bulletList")}, {keyContent(), QJsonArray()}};
    static const QJsonObject orderedList{{keyType(), QStringLiteral("orderedList")}, {keyContent(), QJsonArray()}};
    if (type == u"heading")
        return heading;
    if (type == u"listItem")
        return listItem;
    if (type == u"bulletList")
        return bulletList;
    if (type == u"orderedList")
        return orderedList;
    return paragraph;
}

// Saved mark sets by the document's character format index, so that each
// distinct format is inspected once per save.
class MarkCache
{
public:
    unsigned marks(const QTextFragment &frag)
    {
        const int idx = frag.charFormatIndex();
        if (idx < 0)
            return savedMarks(frag.charFormat());
        if (size_t(idx) >= known.size())
            known.resize(size_t(idx) + 1, -1);
        if (known[size_t(idx)] < 0)
            known[size_t(idx)] = int(savedMarks(frag.charFormat()));
        return unsigned(known[size_t(idx)]);
    }

private:
    std::vector<int> known;
};

QJsonArray textNodes(const QTextBlock &block, MarkCache &cache)
{
    QJsonArray nodes;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        if (!frag.isValid())
            continue;
        const QString text = frag.text();
        if (text.isEmpty())
            continue;
        nodes.append(withMember(textTemplate(cache.marks(frag)), keyText(), text));
    }
    return nodes;
}

} // namespace

namespace Qmdoc {

QJsonObject fromTextDocument(QTextDocument *doc)
{
    const QJsonObject &paragraph = blockTemplate(QStringLiteral("paragraph"));
    const QJsonObject &listItem = blockTemplate(QStringLiteral("listItem"));
    QJsonArray top;
    if (!doc) {
        top.append(paragraph);
        return QJsonObject{{keyType(), QStringLiteral("doc")}, {keyContent(), top}};
    }

    // Items of the list run being read; the list node is built once when the
    // run ends instead of being copied and extended per item.
    QJsonArray items;
    bool itemsOrdered = false;
    auto flushList = [&] {
        if (items.isEmpty())
            return;
        top.append(withMember(blockTemplate(itemsOrdered ? QStringLiteral("orderedList") : QStringLiteral("bulletList")),
                              keyContent(), items));
        items = QJsonArray();
    };

    MarkCache cache;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QJsonArray nodes = textNodes(block, cache);
        if (const QTextList *list = block.textList()) {
            const bool ordered = list->format().style() == QTextListFormat::ListDecimal;
            if (ordered != itemsOrdered)
                flushList();
            itemsOrdered = ordered;
            items.append(withMember(listItem, keyContent(), QJsonArray{withMember(paragraph, keyContent(), nodes)}));
            continue;
        }
        flushList();
        const int level = block.blockFormat().intProperty(QTextFormat::HeadingLevel);
        if (level < 1) {
            top.append(withMember(paragraph, keyContent(), nodes));
        } else {
            QJsonObject heading = withMember(blockTemplate(QStringLiteral("heading")), keyContent(), nodes);
            heading.insert(keyAttrs(), QJsonObject{{keyLevel(), level}});
            top.append(heading);
        }
    }
    flushList();
    return QJsonObject{{keyType(), QStringLiteral("doc")}, {keyContent(), top}};
}

void toTextDocument(const QJsonObject &tree, QTextDocument *doc)
{
    if (!doc)
        return;

    // A null page size makes the layout skip the whole load; restoring the
    // size afterwards starts one full layout, which Qt runs lazily.
    const QSizeF pageSize = doc->pageSize();
    doc->setPageSize(QSizeF(0, 0));

    // With recording off the load never enters the history: after opening,
    // Undo has nothing to take back.
    const bool undoWasEnabled = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    doc->clear();
    const bool modifiedAfterClear = doc->isModified();

    const QCborArray nodes = QCborValue::fromJsonValue(tree.value(keyContent())).toArray();
    if (!nodes.isEmpty()) {
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        // Other cursors on the document (an editor's own) sit at its start
        // after clear(), and every insertion there would carry them to the
        // end; drawing a cursor at the end lays out the whole document at
        // once. They wait in an empty frame before the loaded blocks, and
        // removing the frame leaves them at the start.
        QTextFrame *parking = cursor.insertFrame(QTextFrameFormat());
        cursor.movePosition(QTextCursor::End);
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            if (i > 0)
                cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
            loadNode(cursor, nodes.at(i).toMap());
        }
        // The first block's character format is held by the frame's end
        // marker, which goes with the frame.
        const int firstPosition = parking->lastPosition() + 1;
        QTextCharFormat firstChars = doc->findBlock(firstPosition).charFormat();
        firstChars.clearProperty(QTextFormat::ObjectIndex);
        QTextCursor unpark(doc);
        unpark.setPosition(firstPosition, QTextCursor::KeepAnchor);
        unpark.removeSelectedText();
        unpark.setBlockCharFormat(firstChars);
        cursor.endEditBlock();
    }

    doc->setPageSize(pageSize);
    doc->setUndoRedoEnabled(undoWasEnabled);
    doc->setModified(modifiedAfterClear);
}

} // namespace Qmdoc
