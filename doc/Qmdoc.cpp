#include "Qmdoc.h"
#include "QmdocLook.h"
#include "QmdocStyle_p.h"
#include "QmdocWriter_p.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QColor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QPalette>
#include <QRegularExpression>
#include <QSizeF>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QJsonDocument>
#include <QTextLength>
#include <QTextList>
#include <QTextTable>
#include <QVariantMap>

#include <algorithm>
#include <unordered_map>
#include <vector>

// Qt's private text classes, for loading long lists in linear time; only
// against the exact Qt release whose headers were found (their layout is not
// a stable interface), else lists load through the public API alone.
#if defined(QM_QT_GUI_PRIVATE) && QT_VERSION == QT_VERSION_CHECK(6, 4, 2) && __has_include(<QtGui/private/qtextobject_p.h>)
#include <QtGui/private/qtextobject_p.h>
#define QM_LINEAR_LISTS 1
#endif

namespace {

// Mark kinds as bits; with the link target, a text run's formatting is fully
// described by the set.
enum MarkBit : unsigned {
    MarkBold = 1,
    MarkItalic = 2,
    MarkUnderline = 4,
    MarkStrike = 8,
    MarkCode = 16,
    MarkCombinations = 32,
};

// The look of a run by the block it is in: plain, or one of the heading sizes.
enum Look : unsigned { LookPlain, LookH1, LookH2, LookH3, LookHOther, LookCount };

// Long bulleted lists are loaded as several consecutive lists of this many
// items. They look the same, and the writer joins adjacent lists of one kind
// and depth, so the tree is unchanged. Qt marks every block of a list for
// layout whenever a block joins or leaves it, so each Enter in a list lays
// the whole list out again (a 10,000-item list: about 100 ms a keystroke);
// small lists keep that, and the load, short. Numbered lists cannot be split
// without restarting their numbers.
constexpr int kBulletChunk = 16;

constexpr QChar kLineSeparator = QChar(0x2028);

const QString &keyType() { static const QString s = QStringLiteral("type"); return s; }
const QString &keyContent() { static const QString s = QStringLiteral("content"); return s; }
const QString &keyText() { static const QString s = QStringLiteral("text"); return s; }
const QString &keyMarks() { static const QString s = QStringLiteral("marks"); return s; }
const QString &keyAttrs() { static const QString s = QStringLiteral("attrs"); return s; }
const QString &keyLevel() { static const QString s = QStringLiteral("level"); return s; }
const QString &keyTextAlign() { static const QString s = QStringLiteral("textAlign"); return s; }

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

// A monospace family this machine has; "Consolas" exists only elsewhere.
QStringList codeFamilies()
{
    static const QStringList families = [] {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return QStringList{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()};
        return QStringList{QStringLiteral("monospace")};
    }();
    return families;
}

Look headingLook(int level)
{
    switch (level) {
    case 1: return LookH1;
    case 2: return LookH2;
    case 3: return LookH3;
    default: return LookHOther;
    }
}

QTextCharFormat formatFor(unsigned marks, Look look)
{
    QTextCharFormat f;
    if (look != LookPlain) {
        // A heading's runs show its size and weight, as when it was styled;
        // neither is saved (they are marked as its look).
        f = Qmdoc::headingLookFormat(look == LookH1 ? 1 : look == LookH2 ? 2 : look == LookH3 ? 3 : 4);
    }
    if (marks & MarkBold)
        f.setProperty(QTextFormat::FontWeight, int(QFont::Bold));
    if (marks & MarkItalic)
        f.setProperty(QTextFormat::FontItalic, true);
    if (marks & MarkUnderline)
        f.setProperty(QTextFormat::TextUnderlineStyle, int(QTextCharFormat::SingleUnderline));
    if (marks & MarkStrike)
        f.setProperty(QTextFormat::FontStrikeOut, true);
    if (marks & MarkCode) {
        f.setProperty(QTextFormat::FontFamilies, QVariant(codeFamilies()));
        f.setProperty(Qmdoc::CodeMark, true);
    }
    return f;
}

// One character format per set of marks and look, built once per process:
// every run with the same marks then shares one format object.
const QTextCharFormat &cachedFormat(unsigned marks, Look look)
{
    static const std::vector<QTextCharFormat> formats = [] {
        std::vector<QTextCharFormat> v;
        v.reserve(MarkCombinations * LookCount);
        for (unsigned l = 0; l < LookCount; ++l)
            for (unsigned m = 0; m < MarkCombinations; ++m)
                v.push_back(formatFor(m, Look(l)));
        return v;
    }();
    return formats[look * MarkCombinations + (marks & (MarkCombinations - 1))];
}

const QTextCharFormat &codeBlockFormat()
{
    static const QTextCharFormat f = [] {
        QTextCharFormat c;
        c.setProperty(QTextFormat::FontFamilies, QVariant(codeFamilies()));
        return c;
    }();
    return f;
}

// The loader reads the tree through Qt's CBOR classes, which share the
// parsed JSON's storage and look members up faster than the JSON ones; a
// missing member or one of another type reads as empty all the same.
QCborValue member(const QCborMap &node, QLatin1String key) { return node.value(key); }
QString typeOf(const QCborMap &node) { return member(node, QLatin1String("type")).toString(); }
QCborArray contentOf(const QCborMap &node) { return member(node, QLatin1String("content")).toArray(); }

// Attributes the editor has no use for but a save must write back, as
// compact JSON; empty when there are none.
// Only the attributes the web editor's schema has for the node or mark
// (known) are kept, and only values an attribute can hold.
QJsonObject knownAttrs(const QJsonObject &attrs, bool (*known)(const QString &))
{
    QJsonObject out;
    for (auto it = attrs.constBegin(); it != attrs.constEnd(); ++it) {
        if (known(it.key()) && Qmdoc::detail::isScalar(it.value()))
            out.insert(it.key(), it.value());
    }
    return out;
}

QString attrsText(const QCborMap &attrs, bool (*known)(const QString &))
{
    if (attrs.isEmpty())
        return QString();
    const QJsonObject kept = knownAttrs(attrs.toJsonObject(), known);
    if (kept.isEmpty())
        return QString();
    return QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact));
}

QJsonObject attrsObject(const QString &text, bool (*known)(const QString &))
{
    if (text.isEmpty())
        return QJsonObject();
    return knownAttrs(QJsonDocument::fromJson(text.toUtf8()).object(), known);
}

// Inserts the "text" and "hardBreak" elements of inlines at the cursor,
// advancing it; a hard break is U+2028 inside the block, formatted by its
// own marks (the web editor gives a break the marks of the text it was
// typed in). Adjacent runs with
// equal formatting go in with one insertion: the document would merge them
// into one fragment anyway, and each insertion has a fixed cost.
// Formats with formatting marks made during one load, by the marks and the
// look: documents repeat a few styles many times.
using StyledFormats = QHash<QByteArray, QTextCharFormat>;

QByteArray styleKey(unsigned marks, Look look, const Qmdoc::detail::StyleMarks &style)
{
    QByteArray key;
    key.reserve(64);
    key += char(marks);
    key += char(look);
    key += char((style.hasTextStyle ? 1 : 0) | (style.hasHighlight ? 2 : 0) | (style.subscript ? 4 : 0) | (style.superscript ? 8 : 0));
    if (style.hasTextStyle)
        key += QCborValue(style.textStyle).toCbor();
    key += '|';
    if (style.hasHighlight)
        key += QCborValue(style.highlight).toCbor();
    return key;
}

// A size attribute as a number of pixels: a positive number, or a string
// holding one (the web editor reads sizes from HTML as strings); 0 otherwise.
double sizeValue(const QJsonValue &value)
{
    double v = 0;
    if (value.isDouble())
        v = value.toDouble();
    else if (value.isString())
        v = value.toString().trimmed().toDouble();
    return v > 0 && v < 1e6 ? v : 0;
}

// An "image" node as the editor shows it: an object character whose name is
// the node's source; the node's other attributes ride along as read.
QTextImageFormat imageFormatOf(const QCborMap &node)
{
    const QJsonObject attrs = member(node, QLatin1String("attrs")).toMap().toJsonObject();
    QTextImageFormat f;
    f.setName(attrs.value(QLatin1String("src")).toString());
    if (const double w = sizeValue(attrs.value(QLatin1String("width"))))
        f.setWidth(w);
    if (const double h = sizeValue(attrs.value(QLatin1String("height"))))
        f.setHeight(h);
    const QJsonValue alt = attrs.value(QLatin1String("alt"));
    if (alt.isString())
        f.setProperty(Qmdoc::ImageAltProperty, alt.toString());
    const QJsonValue title = attrs.value(QLatin1String("title"));
    if (title.isString())
        f.setProperty(Qmdoc::ImageTitleProperty, title.toString());
    f.setProperty(Qmdoc::ImageAttrsProperty, attrs.toVariantMap());
    return f;
}

void applyInlines(QTextCursor &cursor, const QCborArray &inlines, Look look, Qmdoc::Vocabulary vocabulary,
                  StyledFormats &styled)
{
    QString pending;
    unsigned pendingMarks = 0;
    QString pendingHref;
    QString pendingLinkAttrs;
    Qmdoc::detail::StyleMarks pendingStyle;
    auto flush = [&] {
        if (pending.isEmpty())
            return;
        if (pendingStyle.any() && !(pendingMarks & MarkCode)) {
            // Formats with the formatting marks are made per run; the
            // document shares equal ones all the same.
            const QByteArray key = styleKey(pendingMarks, look, pendingStyle);
            auto known = styled.constFind(key);
            if (known == styled.constEnd()) {
                QTextCharFormat made = cachedFormat(pendingMarks, look);
                Qmdoc::detail::applyStyleMarks(made, pendingStyle);
                known = styled.insert(key, made);
            }
            QTextCharFormat f = known.value();
            if (!pendingHref.isEmpty()) {
                f = Qmdoc::linkFormat(f, pendingHref);
                if (!pendingLinkAttrs.isEmpty())
                    f.setProperty(Qmdoc::LinkAttrs, pendingLinkAttrs);
            }
            cursor.insertText(pending, f);
        } else if (pendingHref.isEmpty()) {
            cursor.insertText(pending, cachedFormat(pendingMarks, look));
        } else {
            QTextCharFormat f = Qmdoc::linkFormat(cachedFormat(pendingMarks, look), pendingHref);
            if (!pendingLinkAttrs.isEmpty())
                f.setProperty(Qmdoc::LinkAttrs, pendingLinkAttrs);
            cursor.insertText(pending, f);
        }
        pending.clear();
    };
    for (const QCborValueConstRef v : inlines) {
        const QCborMap node = v.toMap();
        const QString type = typeOf(node);
        if (type == u"image" && vocabulary.testFlag(Qmdoc::Extension::Image)) {
            flush();
            cursor.insertImage(imageFormatOf(node));
            continue;
        }
        const QString text = type == u"text"        ? member(node, QLatin1String("text")).toString()
                             : type == u"hardBreak" ? QString(kLineSeparator)
                                                    : QString();
        if (text.isEmpty())
            continue;
        unsigned marks = 0;
        QString href;
        QString linkAttrs;
        Qmdoc::detail::StyleMarks style;
        const QCborArray markList = member(node, QLatin1String("marks")).toArray();
        for (const QCborValueConstRef m : markList) {
            const QCborMap mark = m.toMap();
            const QString markType = typeOf(mark);
            const unsigned bit = markBit(markType);
            if (bit) {
                marks |= bit;
            } else if (markType == u"link") {
                QCborMap attrs = member(mark, QLatin1String("attrs")).toMap();
                href = member(attrs, QLatin1String("href")).toString();
                attrs.remove(QLatin1String("href"));
                linkAttrs = attrsText(attrs, Qmdoc::detail::isLinkAttribute);
            } else {
                style.take(markType, mark, vocabulary);
            }
        }
        if (!pending.isEmpty()
            && (marks != pendingMarks || href != pendingHref || linkAttrs != pendingLinkAttrs || style != pendingStyle))
            flush();
        pending += text;
        pendingMarks = marks;
        pendingHref = href;
        pendingLinkAttrs = linkAttrs;
        pendingStyle = style;
    }
    flush();
}

// The node's plain text: its own "text" for a text node, a line feed for a
// hard break, else its children's text joined with no separator.
QString blockText(const QCborMap &node)
{
    const QString type = typeOf(node);
    if (type == u"text")
        return member(node, QLatin1String("text")).toString();
    if (type == u"hardBreak")
        return QStringLiteral("\n");
    QString out;
    const QCborArray children = contentOf(node);
    for (const QCborValueConstRef c : children)
        out += blockText(c.toMap());
    return out;
}

// Qt adds a block to a list by marking every block already in the list for
// layout, one position lookup each, so a list built item by item costs n²/2
// lookups: 2.4 s for 10,000 items, as long as setHtml takes. The private path
// sets the list's register of blocks aside while the item goes in, so that Qt
// marks the new block alone, and puts it back with the new block appended:
// the register Qt would have built. Format, undo and layout all take the
// public path; the load as a whole marks the loaded blocks for layout.
bool linearListItems()
{
#ifdef QM_LINEAR_LISTS
    // The library that runs must be the one whose headers were compiled in.
    static const bool same = qstrcmp(qVersion(), QT_VERSION_STR) == 0;
    return same;
#else
    return false;
#endif
}

// Starts a block at the cursor as the next item of list, its format holding
// the list's object index.
void appendListItem(QTextCursor &cursor, QTextList *list, const QTextBlockFormat &format)
{
#ifdef QM_LINEAR_LISTS
    if (linearListItems()) {
        auto *d = static_cast<QTextBlockGroupPrivate *>(QObjectPrivate::get(list));
        QList<QTextBlock> items;
        items.swap(d->blocks);
        cursor.insertBlock(format, QTextCharFormat());
        // Qt keeps the register in document order; the loader only ever
        // adds at the end of the document.
        Q_ASSERT(d->blocks.size() == 1 && (items.isEmpty() || items.constLast() < d->blocks.constFirst()));
        items.append(d->blocks);
        items.swap(d->blocks);
        return;
    }
#else
    Q_UNUSED(list);
#endif
    cursor.insertBlock(format, QTextCharFormat());
}

bool isListType(const QString &type) { return type == u"bulletList" || type == u"orderedList"; }

// Children of a node of unknown kind (or of a quote) that stand as blocks of
// their own rather than as inline content.
bool isBlockNode(const QCborMap &node)
{
    const QString type = typeOf(node);
    if (type == u"text" || type == u"hardBreak")
        return false;
    return type == u"paragraph" || type == u"heading" || isListType(type) || type == u"codeBlock"
           || type == u"blockquote" || type == u"horizontalRule" || member(node, QLatin1String("content")).isArray();
}

// Where a block stands: inside the open item of the list at depth itemDepth
// (0: not in a list item), inside quoteDepth quotes, the innermost quoteId.
struct Context
{
    int itemDepth = 0;
    int quoteDepth = 0;
    int quoteId = 0;
    int quoteRootId = 0;
    // Inside a list item: the quotes around the outermost list.
    int outerDepth = 0;
    int outerId = 0;
    int outerRootId = 0;
};

class Loader
{
public:
    Loader(QTextCursor &cursor, Qmdoc::Vocabulary vocabulary) : cursor(cursor), vocabulary(vocabulary) {}

    void node(const QCborMap &node, const Context &ctx)
    {
        const QString type = typeOf(node);
        // JSON's reading of a number as an int: whole numbers that fit only.
        // A heading of no level (0 or less) is saved as a paragraph, and is one.
        const int level = type == u"heading"
                              ? member(member(node, QLatin1String("attrs")).toMap(), QLatin1String("level")).toJsonValue().toInt(1)
                              : 0;
        if (type == u"paragraph" || (type == u"heading" && level < 1)) {
            startBlock(aligned(contextFormat(ctx), node));
            applyInlines(cursor, contentOf(node), LookPlain, vocabulary, styled);
        } else if (type == u"heading") {
            QTextBlockFormat block = aligned(contextFormat(ctx), node);
            block.setProperty(QTextFormat::HeadingLevel, level);
            startBlock(block);
            setBlockChars(Qmdoc::headingLookFormat(level));
            applyInlines(cursor, contentOf(node), headingLook(level), vocabulary, styled);
        } else if (isListType(type)) {
            // Only numbered lists have attributes in the web editor's vocabulary.
            const bool ordered = type == u"orderedList";
            list(contentOf(node), ordered,
                 ordered ? attrsText(member(node, QLatin1String("attrs")).toMap(), Qmdoc::detail::isOrderedListAttribute) : QString(),
                 ctx);
        } else if (type == u"codeBlock") {
            QTextBlockFormat block = contextFormat(ctx);
            block.setProperty(Qmdoc::CodeBlockId, nextCodeId++);
            const QCborValue language = member(member(node, QLatin1String("attrs")).toMap(), QLatin1String("language"));
            if (language.isString())
                block.setProperty(Qmdoc::CodeLanguage, language.toString());
            startBlock(block);
            // Typing on an empty code line is code too.
            setBlockChars(codeBlockFormat());
            // Line breaks split the text into blocks that keep this format.
            cursor.insertText(blockText(node), codeBlockFormat());
        } else if (type == u"blockquote") {
            Context inner = ctx;
            ++inner.quoteDepth;
            inner.quoteId = nextQuoteId++;
            if (ctx.quoteDepth <= 0)
                inner.quoteRootId = inner.quoteId;
            children(contentOf(node), inner);
        } else if (type == u"horizontalRule") {
            QTextBlockFormat block = contextFormat(ctx);
            block.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
            startBlock(block);
        } else if (type == u"image" && vocabulary.testFlag(Qmdoc::Extension::Image)) {
            // A block image: a block holding the image alone.
            startBlock(contextFormat(ctx));
            cursor.insertImage(imageFormatOf(node));
        } else if (type == u"table" && vocabulary.testFlag(Qmdoc::Extension::Table) && tableDepth < kMaxTableDepth
                   && ctx.itemDepth <= 0 && ctx.quoteDepth <= 0) {
            table(node);
        } else {
            // Kinds this editor cannot show keep their text.
            children(contentOf(node), ctx);
        }
    }

private:
    // A paragraph's or heading's alignment, where the vocabulary has it.
    QTextBlockFormat aligned(QTextBlockFormat f, const QCborMap &node) const
    {
        if (vocabulary.testFlag(Qmdoc::Extension::TextAlign)) {
            const int align = Qmdoc::detail::alignFromName(
                member(member(node, QLatin1String("attrs")).toMap(), QLatin1String("textAlign")).toString());
            if (align != Qmdoc::detail::AlignNone)
                f.setAlignment(Qmdoc::detail::qtAlignment(align));
        }
        return f;
    }

    static QTextBlockFormat contextFormat(const Context &ctx)
    {
        QTextBlockFormat f;
        if (ctx.itemDepth > 0)
            f.setProperty(Qmdoc::ItemDepth, ctx.itemDepth);
        if (ctx.quoteDepth > 0) {
            f.setProperty(Qmdoc::QuoteDepth, ctx.quoteDepth);
            f.setProperty(Qmdoc::QuoteId, ctx.quoteId);
            f.setProperty(Qmdoc::QuoteRootId, ctx.quoteRootId);
        }
        if (ctx.itemDepth > 0 && ctx.outerDepth > 0) {
            f.setProperty(Qmdoc::OuterQuoteDepth, ctx.outerDepth);
            f.setProperty(Qmdoc::OuterQuoteId, ctx.outerId);
            f.setProperty(Qmdoc::OuterQuoteRootId, ctx.outerRootId);
        }
        const int indent = ctx.itemDepth + ctx.quoteDepth + (ctx.itemDepth > 0 ? ctx.outerDepth : 0);
        if (indent > 0)
            f.setIndent(indent);
        return f;
    }

    // The first block of the load is the document's own (as are a cell's
    // first block and the block Qt keeps after a table); every later one
    // starts fresh, so nothing of the block before carries over.
    void startBlock(const QTextBlockFormat &format)
    {
        if (first) {
            cursor.setBlockFormat(format);
            setBlockChars(QTextCharFormat());
            first = false;
        } else {
            cursor.insertBlock(format, QTextCharFormat());
        }
    }

    // Inline children share one block; block children stand on their own.
    void children(const QCborArray &content, const Context &ctx)
    {
        QCborArray inlines;
        bool any = false;
        auto flushInlines = [&] {
            if (inlines.isEmpty())
                return;
            startBlock(contextFormat(ctx));
            applyInlines(cursor, inlines, LookPlain, vocabulary, styled);
            inlines = QCborArray();
            any = true;
        };
        for (const QCborValueConstRef v : content) {
            const QCborMap child = v.toMap();
            if (isBlockNode(child)) {
                flushInlines();
                node(child, ctx);
                any = true;
            } else {
                inlines.append(child);
            }
        }
        flushInlines();
        if (!any)
            startBlock(contextFormat(ctx));
    }

    // One list block per item, in a list whose indent is its depth; the
    // item's first paragraph is that block, its further children follow as
    // blocks continuing the item. A list keeps the quotes around it when it
    // is not itself inside a list item; a list inside a quote inside an item
    // leaves that quote.
    void list(const QCborArray &items, bool ordered, const QString &attrs, const Context &ctx)
    {
        const int depth = ctx.itemDepth + 1;
        QTextListFormat listFormat;
        listFormat.setStyle(Qmdoc::listStyle(ordered, depth));
        listFormat.setIndent(depth);
        if (!attrs.isEmpty())
            listFormat.setProperty(Qmdoc::ListAttrs, attrs);
        Context itemCtx;
        itemCtx.itemDepth = depth;
        itemCtx.outerDepth = ctx.itemDepth > 0 ? ctx.outerDepth : ctx.quoteDepth;
        itemCtx.outerId = ctx.itemDepth > 0 ? ctx.outerId : ctx.quoteId;
        itemCtx.outerRootId = ctx.itemDepth > 0 ? ctx.outerRootId : ctx.quoteRootId;
        QTextBlockFormat listBlockFormat;
        if (itemCtx.outerDepth > 0) {
            listBlockFormat.setProperty(Qmdoc::OuterQuoteDepth, itemCtx.outerDepth);
            listBlockFormat.setProperty(Qmdoc::OuterQuoteId, itemCtx.outerId);
            listBlockFormat.setProperty(Qmdoc::OuterQuoteRootId, itemCtx.outerRootId);
            listBlockFormat.setIndent(itemCtx.outerDepth);
        }
        QTextList *current = nullptr;
        QTextBlockFormat itemFormat;
        int inChunk = 0;
        auto startItem = [&] {
            if (!current || (!ordered && inChunk == kBulletChunk)) {
                startBlock(listBlockFormat);
                current = cursor.createList(listFormat);
                itemFormat = cursor.blockFormat();
                inChunk = 0;
            } else {
                appendListItem(cursor, current, itemFormat);
            }
            ++inChunk;
        };
        if (items.isEmpty()) {
            startItem();
            return;
        }
        for (const QCborValueConstRef item : items) {
            startItem();
            const QCborArray children = contentOf(item.toMap());
            qsizetype next = 0;
            if (!children.isEmpty()) {
                const QCborMap firstChild = children.at(0).toMap();
                const QString type = typeOf(firstChild);
                if (type == u"paragraph" || type == u"heading") {
                    const QTextBlockFormat alignedItem = aligned(QTextBlockFormat(), firstChild);
                    if (alignedItem.hasProperty(QTextFormat::BlockAlignment))
                        cursor.mergeBlockFormat(alignedItem);
                    applyInlines(cursor, contentOf(firstChild), LookPlain, vocabulary, styled);
                    next = 1;
                }
            }
            for (qsizetype i = next; i < children.size(); ++i)
                node(children.at(i).toMap(), itemCtx);
        }
    }

    // A block's own character format; the first block of a table cell keeps
    // the cell's format there (its spans and header flag), so only merges.
    void setBlockChars(const QTextCharFormat &format)
    {
        if (cursor.block().charFormat().isTableCellFormat()) {
            if (!format.properties().isEmpty())
                cursor.mergeBlockCharFormat(format);
            return;
        }
        cursor.setBlockCharFormat(format);
    }

    // A cell of the tree's table: where it stands in the grid and what it holds.
    struct CellIn
    {
        int row = 0;
        int column = 0;
        int rowSpan = 1;
        int columnSpan = 1;
        bool header = false;
        QCborMap attrs;
        QCborArray content;
    };

    // Widest table the loader makes; cells past it join the row's last cell.
    static constexpr int kMaxColumns = 256;

    static int spanOf(const QCborMap &attrs, QLatin1String key)
    {
        const QCborValue v = member(attrs, key);
        const double d = v.isInteger() ? double(v.toInteger()) : v.isDouble() ? v.toDouble() : 1;
        return d >= 1 && d <= kMaxColumns ? int(d) : d > kMaxColumns ? kMaxColumns : 1;
    }

    // A table in the tree's own grid (ProseMirror's: each cell takes the
    // first free column of its row), then as a QTextTable of that grid with
    // its merges. Ragged rows leave empty cells, spans past the edge are cut
    // at it, anything inside the table that is no cell becomes a cell's
    // content: every character stays.
    void table(const QCborMap &node)
    {
        std::vector<CellIn> cells;
        std::vector<std::vector<bool>> used; // by row, by column
        const QCborArray rowNodes = contentOf(node);
        const int rows = qMax(int(rowNodes.size()), 1);
        used.resize(size_t(rows));
        int columns = 1;
        for (int r = 0; r < int(rowNodes.size()); ++r) {
            const QCborMap rowNode = rowNodes.at(r).toMap();
            QCborArray rowCells;
            if (typeOf(rowNode) == u"tableRow")
                rowCells = contentOf(rowNode);
            else
                rowCells.append(rowNode);
            int column = 0;
            for (const QCborValueConstRef c : rowCells) {
                const QCborMap cellNode = c.toMap();
                const QString type = typeOf(cellNode);
                CellIn cell;
                if (type == u"tableCell" || type == u"tableHeader") {
                    cell.header = type == u"tableHeader";
                    cell.attrs = member(cellNode, QLatin1String("attrs")).toMap();
                    cell.content = contentOf(cellNode);
                } else {
                    cell.content.append(cellNode);
                }
                std::vector<bool> &line = used[size_t(r)];
                while (size_t(column) < line.size() && line[size_t(column)])
                    ++column;
                if (column >= kMaxColumns) {
                    // Past the widest table: the content joins the last cell.
                    for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
                        if (it->row == r) {
                            for (const QCborValueConstRef v : cell.content)
                                it->content.append(v);
                            break;
                        }
                    }
                    continue;
                }
                cell.row = r;
                cell.column = column;
                cell.columnSpan = qMin(spanOf(cell.attrs, QLatin1String("colspan")), kMaxColumns - column);
                cell.rowSpan = qMin(spanOf(cell.attrs, QLatin1String("rowspan")), rows - r);
                // A cell overlapping one of a row above ends where it starts.
                for (int k = 1; k < cell.columnSpan; ++k) {
                    if (size_t(column + k) < line.size() && line[size_t(column + k)]) {
                        cell.columnSpan = k;
                        break;
                    }
                }
                for (int rr = r; rr < r + cell.rowSpan; ++rr) {
                    std::vector<bool> &l = used[size_t(rr)];
                    if (l.size() < size_t(column + cell.columnSpan))
                        l.resize(size_t(column + cell.columnSpan), false);
                    for (int cc = column; cc < column + cell.columnSpan; ++cc)
                        l[size_t(cc)] = true;
                }
                columns = qMax(columns, column + cell.columnSpan);
                column += cell.columnSpan;
                cells.push_back(cell);
            }
        }
        // Rows spanning into cells below them: those cells were placed
        // after the rows above, so no span overlaps another cell.

        // Column widths: the first cell that gives a width for a column.
        std::vector<double> widths(size_t(columns), 0);
        for (const CellIn &cell : cells) {
            const QCborArray colwidth = member(cell.attrs, QLatin1String("colwidth")).toArray();
            for (int k = 0; k < cell.columnSpan && k < int(colwidth.size()); ++k) {
                const double w = colwidth.at(k).isInteger() ? double(colwidth.at(k).toInteger()) : colwidth.at(k).toDouble();
                if (w > 0 && w < 1e5 && widths[size_t(cell.column + k)] <= 0)
                    widths[size_t(cell.column + k)] = w;
            }
        }
        QTextTableFormat format = Qmdoc::tableFormat(columns);
        if (std::any_of(widths.begin(), widths.end(), [](double w) { return w > 0; })) {
            QList<QTextLength> constraints;
            for (double w : widths)
                constraints.append(w > 0 ? QTextLength(QTextLength::FixedLength, w) : QTextLength());
            format.setColumnWidthConstraints(constraints);
        }

        // The table goes after the block before it. Qt keeps a block before
        // a table that starts the document or a cell: empty, it is not saved.
        if (first) {
            QTextBlockFormat leading;
            leading.setProperty(Qmdoc::LeadsTable, true);
            cursor.setBlockFormat(leading);
            setBlockChars(QTextCharFormat());
            first = false;
        }
        QTextTable *table = cursor.insertTable(rows, columns, format);
        for (const CellIn &cell : cells) {
            if (cell.rowSpan > 1 || cell.columnSpan > 1)
                table->mergeCells(cell.row, cell.column, cell.rowSpan, cell.columnSpan);
        }
        ++tableDepth;
        for (const CellIn &cell : cells) {
            QTextTableCell at = table->cellAt(cell.row, cell.column);
            QTextTableCellFormat cellFormat = at.format().toTableCellFormat();
            Qmdoc::setHeaderCell(cellFormat, cell.header);
            // "{}" for a cell read without attributes: it is written without.
            cellFormat.setProperty(Qmdoc::CellAttrs,
                                   QString::fromUtf8(QJsonDocument(cell.attrs.toJsonObject()).toJson(QJsonDocument::Compact)));
            at.setFormat(cellFormat);
            cursor = at.firstCursorPosition();
            first = true;
            children(cell.content, Context());
        }
        --tableDepth;
        // Qt keeps a block after every table: the next node takes it, and
        // one that stays empty after a table that ends the tree is not saved.
        cursor = table->lastCursorPosition();
        cursor.movePosition(QTextCursor::NextBlock);
        QTextBlockFormat trailing;
        trailing.setProperty(Qmdoc::TrailsTable, true);
        cursor.setBlockFormat(trailing);
        setBlockChars(QTextCharFormat());
        first = true;
    }

    QTextCursor &cursor;
    Qmdoc::Vocabulary vocabulary;
    StyledFormats styled;
    static constexpr int kMaxTableDepth = 8;
    int tableDepth = 0;
    bool first = true;
    int nextCodeId = 1;
    int nextQuoteId = 1;
};

// Writer side: a run's marks and link target as saved.
struct SavedRun
{
    unsigned marks = 0;
    QString href;
    QJsonObject linkAttrs; // with "href"; links only
    QJsonArray style;      // the formatting marks, after the link
};

SavedRun savedRun(const QTextCharFormat &f, Qmdoc::Vocabulary vocabulary)
{
    SavedRun run;
    if (f.boolProperty(Qmdoc::CodeMark)) {
        // The web editor's code mark excludes every other mark.
        run.marks = MarkCode;
        return run;
    }
    if (f.hasProperty(QTextFormat::FontWeight) && f.intProperty(QTextFormat::FontWeight) > 699)
        run.marks |= MarkBold;
    if (f.boolProperty(QTextFormat::FontItalic))
        run.marks |= MarkItalic;
    if (f.fontUnderline() && !f.boolProperty(Qmdoc::LinkLookUnderline))
        run.marks |= MarkUnderline;
    if (f.boolProperty(QTextFormat::FontStrikeOut))
        run.marks |= MarkStrike;
    if (f.isAnchor() && Qmdoc::isSavedLinkTarget(f.anchorHref())) {
        run.href = f.anchorHref();
        run.linkAttrs = attrsObject(f.stringProperty(Qmdoc::LinkAttrs), Qmdoc::detail::isLinkAttribute);
        run.linkAttrs.insert(QStringLiteral("href"), run.href);
    }
    run.style = Qmdoc::detail::styleMarksOf(f, vocabulary);
    return run;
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
    if (marks & MarkCode)
        out.append(QJsonObject{{keyType(), QStringLiteral("code")}});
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
        for (unsigned m = 0; m < MarkCombinations; ++m) {
            QJsonObject node{{keyType(), keyText()}, {keyText(), QString()}};
            if (m)
                node.insert(keyMarks(), marksArray(m));
            v.push_back(node);
        }
        return v;
    }();
    return templates[marks & (MarkCombinations - 1)];
}

QJsonArray runMarks(const SavedRun &run)
{
    QJsonArray marks = marksArray(run.marks);
    if (!run.href.isEmpty())
        marks.append(QJsonObject{{keyType(), QStringLiteral("link")}, {keyAttrs(), run.linkAttrs}});
    for (const QJsonValue m : run.style)
        marks.append(m);
    return marks;
}

QJsonObject textNode(const SavedRun &run, const QString &text)
{
    if (run.href.isEmpty() && run.style.isEmpty())
        return withMember(textTemplate(run.marks), keyText(), text);
    return QJsonObject{{keyType(), keyText()}, {keyText(), text}, {keyMarks(), runMarks(run)}};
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
    static const QJsonObject blockquote{{keyType(), QStringLiteral("blockquote")}, {keyContent(), QJsonArray()}};
    static const QJsonObject codeBlock{{keyType(), QStringLiteral("codeBlock")}, {keyContent(), QJsonArray()}};
    static const QJsonObject horizontalRule{{keyType(), QStringLiteral("horizontalRule")}};
    static const QJsonObject hardBreak{{keyType(), QStringLiteral("hardBreak")}};
    if (type == u"heading")
        return heading;
    if (type == u"listItem")
        return listItem;
    if (type == u"bulletList")
        return bulletList;
    if (type == u"orderedList")
        return orderedList;
    if (type == u"blockquote")
        return blockquote;
    if (type == u"codeBlock")
        return codeBlock;
    if (type == u"horizontalRule")
        return horizontalRule;
    if (type == u"hardBreak")
        return hardBreak;
    return paragraph;
}

// What the writer makes of each distinct format of a document, by the
// format's index, so that each is inspected once per reading. A reference
// returned holds until the next call.
template <typename T>
class FormatMemo
{
public:
    template <typename Make>
    const T &get(int index, Make make)
    {
        if (index < 0) {
            scratch = make();
            return scratch;
        }
        const size_t i = size_t(index);
        if (i >= values.size()) {
            values.resize(i + 1);
            known.resize(i + 1, false);
        }
        if (!known[i]) {
            values[i] = make();
            known[i] = true;
        }
        return values[i];
    }

private:
    std::vector<T> values;
    std::vector<bool> known;
    T scratch;
};

using RunCache = FormatMemo<SavedRun>;

// A number as the tree writes it: whole numbers as integers.
QJsonValue sizeJson(double v)
{
    if (v == double(qint64(v)))
        return qint64(v);
    return v;
}

// An image's node: its attributes as read, with what the editor changed.
QJsonObject imageNode(const QTextImageFormat &f)
{
    QJsonObject attrs;
    if (f.hasProperty(Qmdoc::ImageAttrsProperty)) {
        // The image extension's attributes, each with a value.
        const QJsonObject read = QJsonObject::fromVariantMap(f.property(Qmdoc::ImageAttrsProperty).toMap());
        for (auto it = read.begin(); it != read.end(); ++it) {
            static const QStringList keys{QStringLiteral("src"), QStringLiteral("alt"), QStringLiteral("title"),
                                          QStringLiteral("width"), QStringLiteral("height")};
            if (keys.contains(it.key()) && Qmdoc::detail::isScalar(it.value()))
                attrs.insert(it.key(), it.value());
        }
    } else {
        // As the web editor writes a new image: every attribute present.
        for (const char *key : {"src", "alt", "title", "width", "height"})
            attrs.insert(QLatin1String(key), QJsonValue::Null);
    }
    const QJsonValue src = attrs.value(QLatin1String("src"));
    if (src.toString() != f.name() || (!src.isString() && !f.name().isEmpty()))
        attrs.insert(QLatin1String("src"), f.name());
    auto text = [&](const char *key, int property) {
        const QJsonValue read = attrs.value(QLatin1String(key));
        if (f.hasProperty(property)) {
            const QString now = f.stringProperty(property);
            if (!read.isString() || read.toString() != now)
                attrs.insert(QLatin1String(key), now);
        } else if (read.isString()) {
            attrs.insert(QLatin1String(key), QJsonValue::Null);
        }
    };
    text("alt", Qmdoc::ImageAltProperty);
    text("title", Qmdoc::ImageTitleProperty);
    auto size = [&](const char *key, int property, double now) {
        const QJsonValue read = attrs.value(QLatin1String(key));
        if (f.hasProperty(property) && now > 0) {
            if (sizeValue(read) != now)
                attrs.insert(QLatin1String(key), sizeJson(now));
        } else if (sizeValue(read) > 0) {
            attrs.insert(QLatin1String(key), QJsonValue::Null);
        }
    };
    size("width", QTextFormat::ImageWidth, f.width());
    size("height", QTextFormat::ImageHeight, f.height());
    return QJsonObject{{keyType(), QStringLiteral("image")}, {keyAttrs(), attrs}};
}

// The block's text nodes; a U+2028 becomes a hard break between them.
QJsonArray textNodes(const QTextBlock &block, RunCache &cache, Qmdoc::Vocabulary vocabulary)
{
    QJsonArray nodes;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        if (!frag.isValid())
            continue;
        const QString text = frag.text();
        if (text.isEmpty())
            continue;
        if (vocabulary.testFlag(Qmdoc::Extension::Image) && text.at(0) == QChar::ObjectReplacementCharacter) {
            const QTextCharFormat f = frag.charFormat();
            if (f.isImageFormat()) {
                const QJsonObject image = imageNode(f.toImageFormat());
                for (qsizetype k = 0; k < text.size(); ++k)
                    nodes.append(image);
                continue;
            }
        }
        const SavedRun &run = cache.get(frag.charFormatIndex(), [&] { return savedRun(frag.charFormat(), vocabulary); });
        if (!text.contains(kLineSeparator)) {
            nodes.append(textNode(run, text));
            continue;
        }
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = text.indexOf(kLineSeparator, from);
            const QString part = text.mid(from, (at < 0 ? text.size() : at) - from);
            if (!part.isEmpty())
                nodes.append(textNode(run, part));
            if (at < 0)
                break;
            if (run.marks == 0 && run.href.isEmpty() && run.style.isEmpty())
                nodes.append(blockTemplate(QStringLiteral("hardBreak")));
            else
                nodes.append(withMember(blockTemplate(QStringLiteral("hardBreak")), keyMarks(), runMarks(run)));
            from = at + 1;
        }
    }
    return nodes;
}

using Qmdoc::detail::BlockInfo;
using Qmdoc::detail::BlockRecord;

// A code line's text: its hard breaks are line breaks of the code.
QString codeLine(const QTextBlock &block)
{
    QString line = block.text();
    line.replace(kLineSeparator, QLatin1Char('\n'));
    return line;
}

using Qmdoc::detail::QuoteRef;

// The quotes inner stands in, as seen from outside outer's quotes.
QuoteRef within(const QuoteRef &outer, const QuoteRef &inner)
{
    if (inner.depth <= 0)
        return outer;
    return QuoteRef{outer.depth + inner.depth, inner.id, outer.depth > 0 ? outer.root : inner.root};
}

BlockInfo blockInfo(const QTextBlockFormat &f)
{
    BlockInfo info;
    info.level = f.intProperty(QTextFormat::HeadingLevel);
    info.itemDepth = f.intProperty(Qmdoc::ItemDepth);
    info.quotes = QuoteRef{qMax(f.intProperty(Qmdoc::QuoteDepth), 0), f.intProperty(Qmdoc::QuoteId),
                           f.intProperty(Qmdoc::QuoteRootId)};
    info.codeId = f.intProperty(Qmdoc::CodeBlockId);
    info.language = f.stringProperty(Qmdoc::CodeLanguage);
    info.rule = f.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
    info.align = Qmdoc::detail::alignOf(f);
    info.trailsTable = f.boolProperty(Qmdoc::TrailsTable);
    info.leadsTable = f.boolProperty(Qmdoc::LeadsTable);
    const QuoteRef outer{qMax(f.intProperty(Qmdoc::OuterQuoteDepth), 0), f.intProperty(Qmdoc::OuterQuoteId),
                         f.intProperty(Qmdoc::OuterQuoteRootId)};
    if (info.itemDepth > 0)
        info.outerQuotes = outer;
    else if (outer.depth > 0)
        // A block that left its list (Enter on an empty item) stays in the
        // quotes that were around the list.
        info.quotes = within(outer, info.quotes);
    return info;
}

// The quotes around a list block's list.
QuoteRef outerQuotes(const QTextBlockFormat &f)
{
    if (f.hasProperty(Qmdoc::OuterQuoteDepth))
        return QuoteRef{qMax(f.intProperty(Qmdoc::OuterQuoteDepth), 0), f.intProperty(Qmdoc::OuterQuoteId),
                        f.intProperty(Qmdoc::OuterQuoteRootId)};
    // A quote's paragraph made a list keeps its quotes (not one inside an
    // item: its quotes are within the item).
    if (f.intProperty(Qmdoc::ItemDepth) > 0)
        return QuoteRef();
    return QuoteRef{qMax(f.intProperty(Qmdoc::QuoteDepth), 0), f.intProperty(Qmdoc::QuoteId),
                    f.intProperty(Qmdoc::QuoteRootId)};
}

// Builds the tree block by block. Open containers form a stack: list levels
// (each with its open item), then quotes inside the innermost item (or at
// the top). Lines of one code block gather until the block ends.
class Writer
{
public:
    // A writer inside a table cell (depth: the tables around it) writes the
    // blocks of that cell.
    explicit Writer(Qmdoc::Vocabulary vocabulary, int depth = 0) : vocabulary(vocabulary), depth(depth) {}

    void add(const BlockRecord &r)
    {
        const bool inTable = int(r.cells.size()) > depth;
        if (lead) {
            // The empty block before a table goes with it.
            const std::unique_ptr<BlockRecord> held = std::move(lead);
            if (!inTable)
                place(*held);
        }
        if (inTable) {
            tableBlock(r);
            return;
        }
        if (table) {
            closeTable();
            if (r.info.trailsTable && isEmptyParagraph(r))
                return;
        }
        if (r.info.leadsTable && isEmptyParagraph(r)) {
            lead = std::make_unique<BlockRecord>(r);
            return;
        }
        place(r);
    }

private:
    static bool isEmptyParagraph(const BlockRecord &r)
    {
        return !r.list && r.nodes.isEmpty() && r.info.level < 1 && r.info.codeId <= 0 && !r.info.rule
               && r.info.itemDepth <= 0 && r.info.quotes.depth <= 0;
    }

    void place(const BlockRecord &r)
    {
        if (r.list)
            listBlock(r, r.nodes);
        else
            otherBlock(r.info, r.codeLine, r.nodes);
    }

public:
    // The list open at the top, before finish().
    Qmdoc::detail::OpenList openList() const
    {
        using Qmdoc::detail::OpenList;
        if (table || lead || levels.empty() || !outer.empty())
            return OpenList::None;
        return levels.front().ordered ? OpenList::Ordered : OpenList::Bullet;
    }

    QJsonArray finish()
    {
        closeTable();
        if (lead) {
            const std::unique_ptr<BlockRecord> held = std::move(lead);
            place(*held);
        }
        flushCode();
        closeQuotes(0);
        closeLevels();
        closeQuotes(0);
        return top;
    }

private:
    void listBlock(const BlockRecord &r, const QJsonArray &nodes)
    {
        if (!levels.empty()) {
            closeQuotes(0);
            flushCode();
            if (!inOuterQuotes(r.outerQuotes))
                closeLevels();
        }
        if (levels.empty()) {
            // The quotes open at the top become the ones around the list.
            enterQuotes(r.outerQuotes);
            flushCode();
            outer.swap(quotes);
        }
        int indent = qMax(r.listIndent, 1);
        const bool ordered = r.ordered;
        const QString &attrs = r.listAttrs;
        while (levels.size() > 1 && levels.back().indent > indent)
            closeLevel();
        if (!levels.empty() && levels.back().indent >= indent) {
            if (levels.back().ordered != ordered) {
                closeLevel();
                if (levels.empty())
                    outer.swap(quotes); // the next list stands in the same quotes
                openLevel(ordered, indent, attrs);
            }
            levels.back().indent = indent;
        } else {
            openLevel(ordered, indent, attrs);
        }
        Level &level = levels.back();
        if (level.hasItem)
            level.items.append(withMember(blockTemplate(QStringLiteral("listItem")), keyContent(), level.item));
        level.item = QJsonArray{paragraph(nodes, r.listAlign)};
        level.hasItem = true;
    }

    // codeLine for code lines, nodes for the others.
    void otherBlock(const BlockInfo &info, const QString &line, const QJsonArray &nodes)
    {
        QuoteRef quoteRef = info.quotes;
        if (info.itemDepth <= 0 || levels.empty() || !inOuterQuotes(info.outerQuotes)) {
            closeLevels();
            // Continuing no item of its list: it stands in all of its quotes.
            if (info.itemDepth > 0)
                quoteRef = within(info.outerQuotes, info.quotes);
        } else {
            while (levels.size() > 1 && levels.back().indent > info.itemDepth)
                closeLevel();
        }
        enterQuotes(quoteRef);

        if (info.codeId > 0) {
            if (codeOpen && codeId == info.codeId) {
                codeText += QLatin1Char('\n');
                codeText += line;
            } else {
                flushCode();
                codeOpen = true;
                codeId = info.codeId;
                codeText = line;
                codeLanguage = info.language;
            }
            return;
        }
        if (info.rule) {
            append(blockTemplate(QStringLiteral("horizontalRule")));
            if (nodes.isEmpty())
                return;
        }
        if (info.level < 1 && std::any_of(nodes.begin(), nodes.end(), isImage)) {
            // A block holding an image alone is the block image; the web
            // editor's images are blocks, so one amid text stands between
            // the paragraphs of the text around it.
            QJsonArray text;
            for (const QJsonValue n : nodes) {
                if (!isImage(n)) {
                    text.append(n);
                    continue;
                }
                if (!text.isEmpty())
                    append(paragraph(text, info.align));
                text = QJsonArray();
                append(n.toObject());
            }
            if (!text.isEmpty())
                append(paragraph(text, info.align));
        } else if (info.level < 1) {
            append(paragraph(nodes, info.align));
        } else {
            QJsonObject heading = withMember(blockTemplate(QStringLiteral("heading")), keyContent(), nodes);
            QJsonObject attrs{{keyLevel(), info.level}};
            if (info.align && vocabulary.testFlag(Qmdoc::Extension::TextAlign))
                attrs.insert(keyTextAlign(), Qmdoc::detail::alignName(info.align));
            heading.insert(keyAttrs(), attrs);
            append(heading);
        }
    }

    // Left alignment is no attribute at all.
    QJsonObject paragraph(const QJsonArray &nodes, int align) const
    {
        QJsonObject p = withMember(blockTemplate(QStringLiteral("paragraph")), keyContent(), nodes);
        if (align && vocabulary.testFlag(Qmdoc::Extension::TextAlign))
            p.insert(keyAttrs(), QJsonObject{{keyTextAlign(), Qmdoc::detail::alignName(align)}});
        return p;
    }

    struct Level
    {
        bool ordered = false;
        int indent = 1;
        QString attrs;
        QJsonArray items;
        QJsonArray item;
        bool hasItem = false;
    };
    struct Quote
    {
        int id = 0;
        QJsonArray content;
    };

    QJsonArray &container()
    {
        if (!quotes.empty())
            return quotes.back().content;
        if (!levels.empty())
            return levels.back().item;
        if (!outer.empty())
            return outer.back().content;
        return top;
    }

    void append(const QJsonObject &node)
    {
        flushCode();
        container().append(node);
    }

    void flushCode()
    {
        if (!codeOpen)
            return;
        codeOpen = false;
        QJsonObject node = blockTemplate(QStringLiteral("codeBlock"));
        if (!codeLanguage.isEmpty())
            node.insert(keyAttrs(), QJsonObject{{QStringLiteral("language"), codeLanguage}});
        if (!codeText.isEmpty())
            node.insert(keyContent(), QJsonArray{withMember(textTemplate(0), keyText(), codeText)});
        container().append(node);
    }

    void closeQuote()
    {
        flushCode();
        QJsonArray content = quotes.back().content;
        quotes.pop_back();
        // The web editor's schema has no empty quote.
        if (content.isEmpty())
            content.append(blockTemplate(QStringLiteral("paragraph")));
        container().append(withMember(blockTemplate(QStringLiteral("blockquote")), keyContent(), content));
    }

    void closeQuotes(size_t keep)
    {
        while (quotes.size() > keep)
            closeQuote();
    }

    // Makes the open quotes (those at the top, or those in the innermost
    // item) the block's: as deep, with its innermost and outermost ids.
    void enterQuotes(const QuoteRef &ref)
    {
        const size_t depth = size_t(qMax(ref.depth, 0));
        closeQuotes(depth);
        // Another outermost quote: none of the open ones is the block's.
        if (depth > 0 && ref.root != 0 && !quotes.empty() && quotes.front().id != 0 && quotes.front().id != ref.root)
            closeQuotes(0);
        if (depth > 0 && quotes.size() == depth && quotes.back().id != 0 && quotes.back().id != ref.id)
            closeQuote();
        while (quotes.size() < depth) {
            flushCode();
            const int id = quotes.size() + 1 == depth ? ref.id : quotes.empty() ? ref.root : 0;
            quotes.push_back(Quote{id, QJsonArray()});
        }
        if (depth > 0 && quotes.back().id == 0)
            quotes.back().id = ref.id;
        if (depth > 0 && quotes.front().id == 0)
            quotes.front().id = ref.root;
    }

    bool inOuterQuotes(const QuoteRef &ref) const
    {
        if (outer.size() != size_t(qMax(ref.depth, 0)))
            return false;
        return outer.empty() || (outer.back().id == ref.id && (ref.root == 0 || outer.front().id == ref.root));
    }

    void closeLevels()
    {
        while (!levels.empty())
            closeLevel();
    }

    void openLevel(bool ordered, int indent, const QString &attrs)
    {
        Level level;
        level.ordered = ordered;
        level.indent = indent;
        level.attrs = attrs;
        levels.push_back(level);
    }

    void closeLevel()
    {
        closeQuotes(0);
        flushCode();
        Level level = levels.back();
        levels.pop_back();
        if (level.hasItem)
            level.items.append(withMember(blockTemplate(QStringLiteral("listItem")), keyContent(), level.item));
        // The web editor's schema has no empty list.
        if (level.items.isEmpty())
            level.items.append(withMember(blockTemplate(QStringLiteral("listItem")), keyContent(),
                                          QJsonArray{blockTemplate(QStringLiteral("paragraph"))}));
        QJsonObject list = withMember(blockTemplate(level.ordered ? QStringLiteral("orderedList") : QStringLiteral("bulletList")),
                                      keyContent(), level.items);
        const QJsonObject listAttrs = attrsObject(level.attrs, Qmdoc::detail::isOrderedListAttribute);
        if (!listAttrs.isEmpty())
            list.insert(keyAttrs(), listAttrs);
        container().append(list);
        if (levels.empty())
            quotes.swap(outer); // the quotes around the list are open at the top again
    }

    static bool isImage(const QJsonValue &node)
    {
        return node.toObject().value(keyType()).toString() == u"image";
    }

    struct Cell
    {
        Qmdoc::detail::CellRef ref;
        std::unique_ptr<Writer> content;
    };
    struct Table
    {
        int id = 0;
        int rows = 0;
        std::vector<Cell> cells;
    };

    // A block of a table at the top: the table closes everything open
    // before it, and each cell's blocks are written as a document of their own.
    void tableBlock(const BlockRecord &r)
    {
        const Qmdoc::detail::CellRef &cell = r.cells[size_t(depth)];
        if (table && table->id != cell.table)
            closeTable();
        if (!table) {
            flushCode();
            closeQuotes(0);
            closeLevels();
            closeQuotes(0);
            table = std::make_unique<Table>();
            table->id = cell.table;
            table->rows = cell.rows;
        }
        if (table->cells.empty() || table->cells.back().ref.row != cell.row || table->cells.back().ref.column != cell.column)
            table->cells.push_back(Cell{cell, std::make_unique<Writer>(vocabulary, depth + 1)});
        table->cells.back().content->add(r);
    }

    // The cell's attributes as read, its spans as they are now; a cell made
    // in the editor has them all, as the web editor writes a new one.
    static QJsonObject cellAttrs(const Qmdoc::detail::CellRef &ref)
    {
        const QLatin1String colspan("colspan");
        const QLatin1String rowspan("rowspan");
        const QLatin1String colwidth("colwidth");
        if (ref.attrs.isEmpty())
            return QJsonObject{{colspan, ref.columnSpan}, {rowspan, ref.rowSpan}, {colwidth, QJsonValue::Null}};
        QJsonObject attrs;
        // The attributes the table extension's cells have, with values.
        const QJsonObject read = QJsonDocument::fromJson(ref.attrs.toUtf8()).object();
        for (auto it = read.begin(); it != read.end(); ++it) {
            if ((it.key() == colspan || it.key() == rowspan || it.key() == u"align") && !it.value().isObject()
                && !it.value().isArray())
                attrs.insert(it.key(), it.value());
            else if (it.key() == colwidth)
                attrs.insert(it.key(), it.value());
        }
        // A span as read stays while it is the number the table has.
        auto keep = [&](QLatin1String key, int span) {
            const QJsonValue v = attrs.value(key);
            if (v.isDouble() ? v.toDouble() != span : !(v.isUndefined() && span == 1))
                attrs.insert(key, span);
        };
        keep(colspan, ref.columnSpan);
        keep(rowspan, ref.rowSpan);
        // Widths are numbers, one per spanned column.
        const QJsonValue widths = attrs.value(colwidth);
        if (!widths.isUndefined() && !widths.isNull()) {
            const QJsonArray list = widths.toArray();
            if (!widths.isArray() || list.size() != ref.columnSpan
                || !std::all_of(list.begin(), list.end(), [](const QJsonValue &w) { return w.isDouble(); }))
                attrs.insert(colwidth, QJsonValue::Null);
        }
        return attrs;
    }

    void closeTable()
    {
        if (!table)
            return;
        std::unique_ptr<Table> t = std::move(table);
        std::vector<QJsonArray> rows(size_t(qMax(t->rows, 1)));
        for (Cell &cell : t->cells) {
            QJsonArray content = cell.content->finish();
            // The web editor's schema has no empty cell.
            if (content.isEmpty())
                content.append(blockTemplate(QStringLiteral("paragraph")));
            const int row = qBound(0, cell.ref.row, int(rows.size()) - 1);
            QJsonObject node{{keyType(), cell.ref.header ? QStringLiteral("tableHeader") : QStringLiteral("tableCell")},
                             {keyContent(), content}};
            const QJsonObject attrs = cellAttrs(cell.ref);
            if (!attrs.isEmpty())
                node.insert(keyAttrs(), attrs);
            rows[size_t(row)].append(node);
        }
        QJsonArray rowNodes;
        for (const QJsonArray &row : rows)
            rowNodes.append(QJsonObject{{keyType(), QStringLiteral("tableRow")}, {keyContent(), row}});
        // The table extension's table has no attributes.
        container().append(QJsonObject{{keyType(), QStringLiteral("table")}, {keyContent(), rowNodes}});
    }

    Qmdoc::Vocabulary vocabulary;
    int depth = 0;
    std::unique_ptr<Table> table;
    // An empty block before a table, held until the next block shows
    // whether the table follows.
    std::unique_ptr<BlockRecord> lead;
    QJsonArray top;
    // While lists are open: the quotes around them (outer), the levels, and
    // the quotes inside the innermost item (quotes). Otherwise only the
    // quotes open at the top (quotes).
    std::vector<Quote> outer;
    std::vector<Level> levels;
    std::vector<Quote> quotes;
    bool codeOpen = false;
    int codeId = 0;
    QString codeText;
    QString codeLanguage;
};

} // namespace

namespace Qmdoc::detail {

struct BlockReader::Private
{
    Vocabulary vocabulary;
    RunCache runs;
    FormatMemo<BlockInfo> infos;
    FormatMemo<QuoteRef> outer;
    FormatMemo<int> aligns;
    // Whether the document read has a table at all: most have none, and
    // their blocks need no look for one.
    const QTextDocument *doc = nullptr;
    bool tables = false;
    // The list of the last list block read: its items mostly come in a row.
    const QTextList *lastList = nullptr;
    bool lastOrdered = false;
    int lastIndent = 1;
    QString lastAttrs;
};

BlockReader::BlockReader(Vocabulary vocabulary) : d(new Private)
{
    d->vocabulary = vocabulary;
}

BlockReader::~BlockReader() = default;

// The cells of the tables the block stands in, outermost first.
static void readCells(const QTextBlock &block, std::vector<CellRef> &out)
{
    out.clear();
    const QTextFrame *root = block.document()->rootFrame();
    for (QTextFrame *frame = QTextCursor(block).currentFrame(); frame && frame != root; frame = frame->parentFrame()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        const QTextTableCell cell = table->cellAt(block.position());
        if (!cell.isValid())
            continue;
        CellRef ref;
        ref.table = table->objectIndex() + 1;
        ref.row = cell.row();
        ref.column = cell.column();
        ref.rowSpan = qMax(cell.rowSpan(), 1);
        ref.columnSpan = qMax(cell.columnSpan(), 1);
        ref.rows = table->rows();
        ref.columns = table->columns();
        const QTextCharFormat format = cell.format();
        ref.header = format.boolProperty(Qmdoc::HeaderCell);
        ref.attrs = format.stringProperty(Qmdoc::CellAttrs);
        out.insert(out.begin(), ref);
    }
}

void BlockReader::read(const QTextBlock &block, BlockRecord &out, bool text)
{
    if (d->vocabulary.testFlag(Extension::Table)) {
        if (block.document() != d->doc) {
            d->doc = block.document();
            const QList<QTextFrame *> frames = d->doc->rootFrame()->childFrames();
            d->tables = std::any_of(frames.begin(), frames.end(), [](QTextFrame *f) { return qobject_cast<QTextTable *>(f); });
        }
        if (d->tables)
            readCells(block, out.cells);
        else
            out.cells.clear();
    } else {
        out.cells.clear();
    }
    if (const QTextList *list = block.textList()) {
        if (list != d->lastList) {
            const QTextListFormat format = list->format();
            d->lastList = list;
            d->lastOrdered = format.style() == QTextListFormat::ListDecimal;
            d->lastIndent = format.indent();
            // A list that became bulleted keeps the property but has no
            // attributes to write.
            d->lastAttrs = d->lastOrdered ? format.stringProperty(Qmdoc::ListAttrs) : QString();
        }
        out.list = true;
        out.ordered = d->lastOrdered;
        out.listIndent = d->lastIndent;
        out.listAttrs = d->lastAttrs;
        out.outerQuotes = d->outer.get(block.blockFormatIndex(), [&] { return outerQuotes(block.blockFormat()); });
        out.listAlign = d->aligns.get(block.blockFormatIndex(), [&] { return Qmdoc::detail::alignOf(block.blockFormat()); });
        out.info = BlockInfo();
        out.codeLine.clear();
        out.nodes = text ? textNodes(block, d->runs, d->vocabulary) : QJsonArray();
        return;
    }
    out.list = false;
    out.ordered = false;
    out.listIndent = 1;
    out.listAttrs.clear();
    out.outerQuotes = QuoteRef();
    out.listAlign = 0;
    out.info = d->infos.get(block.blockFormatIndex(), [&] { return blockInfo(block.blockFormat()); });
    if (!text) {
        out.codeLine.clear();
        out.nodes = QJsonArray();
    } else if (out.info.codeId > 0) {
        out.codeLine = codeLine(block);
        out.nodes = QJsonArray();
    } else {
        out.codeLine.clear();
        out.nodes = textNodes(block, d->runs, d->vocabulary);
    }
}

bool startsTopLevel(const BlockRecord *prev, const BlockRecord &rec)
{
    if (!prev)
        return true;
    // A table closes everything before it; its blocks stay with it, and so
    // does the empty block kept after it.
    if (!rec.cells.empty()) {
        if (prev->cells.empty())
            return !prev->info.leadsTable;
        return prev->cells.front().table != rec.cells.front().table;
    }
    if (!prev->cells.empty() && rec.info.trailsTable)
        return false;
    // Lists, item continuations and quotes join what is open before them; a
    // code line continues the code block of a line with its id right before.
    if (rec.list || rec.info.itemDepth > 0 || rec.info.quotes.depth > 0)
        return false;
    return rec.info.codeId <= 0 || prev->list || prev->info.codeId != rec.info.codeId;
}

const QTextCharFormat &codeLineFormat()
{
    return codeBlockFormat();
}

bool startsTopItem(const BlockRecord &rec)
{
    // Outermost levels have indent 1 at least, so an item at indent 1 never
    // nests; it ends whatever was open in the item before.
    // A list in a table cell is the cell's.
    return rec.list && rec.cells.empty() && rec.outerQuotes.depth <= 0 && rec.listIndent <= 1;
}

QJsonArray writeRecords(const BlockRecord *records, std::size_t count, OpenList *open, Vocabulary vocabulary)
{
    Writer writer(vocabulary);
    for (std::size_t i = 0; i < count; ++i)
        writer.add(records[i]);
    if (open)
        *open = writer.openList();
    return writer.finish();
}

} // namespace Qmdoc::detail

namespace Qmdoc {

QTextListFormat::Style listStyle(bool ordered, int depth)
{
    if (ordered)
        return QTextListFormat::ListDecimal;
    switch (depth) {
    case 1: return QTextListFormat::ListDisc;
    case 2: return QTextListFormat::ListCircle;
    default: return QTextListFormat::ListSquare;
    }
}

bool isSavedLinkTarget(const QString &href)
{
    // Browsers skip white space and control characters inside a target, so
    // the scheme is read without them.
    QString bare;
    bare.reserve(href.size());
    for (const QChar c : href) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0xA0 || u == 0x1680 || u == 0x180E || (u >= 0x2000 && u <= 0x2029) || u == 0x205F || u == 0x3000)
            continue;
        bare += c;
    }
    if (bare.isEmpty())
        return false;
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch m = scheme.match(bare);
    if (!m.hasMatch())
        return true;
    const QString name = m.captured(1).toLower();
    return name == u"http" || name == u"https" || name == u"mailto";
}

QTextTableFormat tableFormat(int columns)
{
    columns = qMax(columns, 1);
    QTextTableFormat format;
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setColumnWidthConstraints(QList<QTextLength>(columns, QTextLength(QTextLength::PercentageLength, 100.0 / columns)));
    format.setBorder(1);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderBrush(QColor(0xC8, 0xCC, 0xD2));
    format.setBorderCollapse(true);
    format.setCellSpacing(0);
    format.setCellPadding(4);
    return format;
}

void setHeaderCell(QTextTableCellFormat &format, bool header)
{
    if (header) {
        format.setProperty(HeaderCell, true);
        format.setBackground(QColor(0xEE, 0xF0, 0xF3));
    } else {
        format.clearProperty(HeaderCell);
        format.clearBackground();
    }
}

QTextCharFormat linkFormat(const QTextCharFormat &base, const QString &href)
{
    QTextCharFormat f = base;
    f.setAnchor(true);
    f.setAnchorHref(href);
    // A run with a colour of its own keeps it.
    if (!f.hasProperty(QTextFormat::ForegroundBrush) || f.boolProperty(LinkLookColor)) {
        f.setForeground(detail::linkLookColor());
        f.setProperty(LinkLookColor, true);
    }
    if (!f.fontUnderline()) {
        f.setFontUnderline(true);
        f.setProperty(LinkLookUnderline, true);
    }
    return f;
}

QJsonObject fromTextDocument(QTextDocument *doc, Vocabulary vocabulary)
{
    if (!doc) {
        return QJsonObject{{keyType(), QStringLiteral("doc")},
                           {keyContent(), QJsonArray{blockTemplate(QStringLiteral("paragraph"))}}};
    }

    // The same reading and writing as TreeCache's, so the two always agree.
    Writer writer(vocabulary);
    detail::BlockReader reader(vocabulary);
    detail::BlockRecord record;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        reader.read(block, record);
        writer.add(record);
    }
    return QJsonObject{{keyType(), QStringLiteral("doc")}, {keyContent(), writer.finish()}};
}

void toTextDocument(const QJsonObject &tree, QTextDocument *doc, Vocabulary vocabulary)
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
        Loader loader(cursor, vocabulary);
        for (const QCborValueConstRef node : nodes)
            loader.node(node.toMap(), Context());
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
