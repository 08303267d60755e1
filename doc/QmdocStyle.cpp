/*
 * Turns the inline style marks of a saved tree into Qt character formats and back, and keeps
 * heading looks, alignment and marks consistent in a QTextDocument. Parsers read CSS colours, font
 * families and sizes; applyStyleMarks puts the read values on a format, storing the attributes as
 * read in a property, and styleMarksOf writes them back. When a run still shows the stored value,
 * that value is written back unchanged. withoutDefaults and withHeadingLook bring formats into one
 * canonical form, so that runs that look alike compare equal. mergeCharFormat, setAlignment and
 * setHeadingLevel each work as one undo step, and followHeadingLevels reapplies heading and code
 * looks after an edit.
 */
#include "Qmdoc.h"
#include "QmdocLook.h"
#include "QmdocStyle_p.h"
#include "QmdocVocabulary.h"

#include <QBrush>
#include <QCborValue>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPalette>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace {

// Pairs an extension flag with its name in a vocabulary list; kNames is the only table for both
// directions of the mapping.
struct Name
{
    Qmdoc::Extension extension;
    const char *name;
};
constexpr Name kNames[] = {
    {Qmdoc::Extension::Table, "table"},         {Qmdoc::Extension::Image, "image"},
    {Qmdoc::Extension::TextStyle, "textStyle"}, {Qmdoc::Extension::TextAlign, "textAlign"},
    {Qmdoc::Extension::Highlight, "highlight"}, {Qmdoc::Extension::Subscript, "subscript"},
    {Qmdoc::Extension::Superscript, "superscript"},
};

// The text style mark's attributes, in the order the web editor's schema
// has them (which is also the order of a JSON object's keys).
const QString kBackgroundColor = QStringLiteral("backgroundColor");
const QString kColor = QStringLiteral("color");
const QString kFontFamily = QStringLiteral("fontFamily");
const QString kFontSize = QStringLiteral("fontSize");
const QString kLineHeight = QStringLiteral("lineHeight");

// The attributes a textStyle mark may keep; keptAttrs drops any other key.
bool isTextStyleAttribute(const QString &key)
{
    return key == kBackgroundColor || key == kColor || key == kFontFamily || key == kFontSize || key == kLineHeight;
}

// The attributes of a mark as read, as the compact JSON a property keeps:
// the schema's keys only, and only values an attribute can hold (null is
// the default, so it is left out).
QString keptAttrs(const QCborMap &attrs, bool (*known)(const QString &), bool keepEmpty)
{
    QJsonObject out;
    for (auto it = attrs.constBegin(); it != attrs.constEnd(); ++it) {
        const QString key = it.key().toString();
        const QJsonValue value = it.value().toJsonValue();
        // The web editor writes an attribute it found no value for as "".
        if (known(key) && Qmdoc::detail::isScalar(value) && !value.isNull() && value != QJsonValue(QString()))
            out.insert(key, value);
    }
    if (out.isEmpty() && !keepEmpty)
        return QString();
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

// An absent or empty property gives an empty object, as does text that is not a JSON object.
QJsonObject attrsOf(const QTextCharFormat &f, int property)
{
    const QString text = f.stringProperty(property);
    if (text.isEmpty())
        return QJsonObject();
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A highlight mark keeps only its colour.
bool isHighlightAttribute(const QString &key) { return key == kColor; }

// A colour without a name of its own: #rrggbb, or #rrggbbaa when not opaque.
QString colorName(const QColor &c)
{
    // An opaque colour gives "#ff0000"; at alpha 128 the alpha is added in hex, giving
    // "#ff000080".
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return c.name(QColor::HexRgb) + QStringLiteral("%1").arg(c.alpha(), 2, 16, QLatin1Char('0'));
}

// The colour a highlight without one of its own shows, as a browser draws <mark>.
QColor defaultHighlight() { return QColor(255, 255, 0); }

// CSS font-family: names separated by commas, each maybe quoted.
QStringList cssFamilies(const QString &text)
{
    // Quote characters are dropped and commas inside quotes kept: "Times New Roman", serif gives
    // [Times New Roman, serif]. Empty names between commas are skipped.
    QStringList out;
    QString current;
    QChar quote;
    for (const QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                current += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u',') {
            if (!current.trimmed().isEmpty())
                out << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.trimmed().isEmpty())
        out << current.trimmed();
    return out;
}

QString familiesText(const QStringList &families)
{
    // A name of letters, digits, spaces and hyphens starting with a letter stays bare; any other
    // name is quoted with its own double quotes removed. [Arial, 1x] gives Arial, "1x".
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9 -]*$"));
    QStringList parts;
    for (const QString &f : families)
        parts << (plain.match(f).hasMatch() ? f : QLatin1Char('"') + QString(f).remove(QLatin1Char('"')) + QLatin1Char('"'));
    return parts.join(QStringLiteral(", "));
}

QStringList familiesOf(const QTextCharFormat &f)
{
    // FontFamilies, when set, wins over the single FontFamily.
    if (f.hasProperty(QTextFormat::FontFamilies))
        return f.property(QTextFormat::FontFamilies).toStringList();
    if (f.hasProperty(QTextFormat::FontFamily))
        return QStringList{f.stringProperty(QTextFormat::FontFamily)};
    return QStringList();
}

// A size the editor can show: points or pixels.
struct Size
{
    // A value of 0 or less marks no size.
    double value = 0;
    bool pixels = false;
    bool valid() const { return value > 0; }
    friend bool operator==(const Size &a, const Size &b) { return a.pixels == b.pixels && a.value == b.value; }
};

Size cssSize(const QString &text)
{
    // Only one positive number with a pt or px unit matches: "12.5pt" is 12.5 points, while
    // "1e3px" or "12em" gives no size.
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]*\\.?[0-9]+)\\s*(pt|px)\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return Size();
    const double v = m.captured(1).toDouble();
    if (!(v > 0) || v > 1638)
        return Size();
    // A pixel size is rounded with a floor of 1: "13.6px" gives 14 px and "0.3px" gives 1 px.
    const bool px = m.captured(2).compare(QLatin1String("px"), Qt::CaseInsensitive) == 0;
    // Qt draws whole pixels.
    return Size{px ? std::max(1.0, std::round(v)) : v, px};
}

// The size a run is drawn at by a mark of its own; none when its size is
// the look of its heading.
Size sizeOf(const QTextCharFormat &f)
{
    // A point size that equals the heading look's size is the heading's, not the run's own, so it
    // is not saved as a mark.
    if (f.hasProperty(QTextFormat::FontPointSize)) {
        const double pt = f.doubleProperty(QTextFormat::FontPointSize);
        const int look = f.intProperty(Qmdoc::HeadingLook);
        if (look > 0 && pt == Qmdoc::headingPointSize(look))
            return Size();
        return Size{pt, false};
    }
    // A pixel size is always the run's own, since heading looks set points only.
    if (f.hasProperty(QTextFormat::FontPixelSize))
        return Size{double(f.intProperty(QTextFormat::FontPixelSize)), true};
    return Size();
}

QString sizeText(const Size &s)
{
    return QString::number(s.value) + (s.pixels ? QStringLiteral("px") : QStringLiteral("pt"));
}

// The colour a run shows by a mark of its own: not the look of its link.
QColor colorOf(const QTextCharFormat &f)
{
    // Without a brush, or with NoBrush, the run has no colour of its own and gives an invalid
    // QColor.
    if (!f.hasProperty(QTextFormat::ForegroundBrush))
        return QColor();
    const QBrush b = f.foreground();
    if (b.style() == Qt::NoBrush)
        return QColor();
    // A colour equal to the link look and flagged as such belongs to the link, not to a mark.
    if (f.boolProperty(Qmdoc::LinkLookColor) && b.color() == Qmdoc::detail::linkLookColor())
        return QColor();
    return b.color();
}

// A value the run still shows as it was read is written back as read; one
// the editor cannot show is kept; otherwise the run's own.
template <typename T, typename Shown, typename Write>
void saveShown(QJsonObject &out, const QString &key, const QJsonObject &stored, const T &current, bool hasCurrent,
               Shown shown, Write write)
{
    const QJsonValue was = stored.value(key);
    if (was.isString()) {
        bool ok = false;
        const T wasShown = shown(was.toString(), ok);
        if (!ok) {
            // Not shown here: kept unless the run now has one of its own.
            out.insert(key, hasCurrent ? QJsonValue(write(current)) : was);
            return;
        }
        // A stored value that is readable but no longer shown falls through to the run's value, or
        // to nothing.
        if (hasCurrent && wasShown == current) {
            out.insert(key, was);
            return;
        }
    } else if (!was.isUndefined() && !was.isNull() && !hasCurrent) {
        out.insert(key, was);
        return;
    }
    if (hasCurrent)
        out.insert(key, write(current));
}

} // namespace

namespace Qmdoc {

Vocabulary vocabularyFromNames(const QStringList &names)
{
    // Names not in kNames are ignored.
    Vocabulary v;
    for (const Name &n : kNames) {
        if (names.contains(QLatin1String(n.name)))
            v |= n.extension;
    }
    return v;
}

QStringList vocabularyNames(Vocabulary vocabulary)
{
    // Names come out in kNames order, whatever the flags' order.
    QStringList out;
    for (const Name &n : kNames) {
        if (vocabulary.testFlag(n.extension))
            out << QLatin1String(n.name);
    }
    return out;
}

QColor cssColor(const QString &text)
{
    return detail::cssColor(text);
}

QStringList cssFontFamilies(const QString &text)
{
    return cssFamilies(text);
}

double headingPointSize(int level)
{
    // Levels 4 and higher share one size; level 0 or below gives 0.
    switch (level) {
    case 1: return 26;
    case 2: return 21;
    case 3: return 17;
    default: return level > 0 ? 15 : 0;
    }
}

QTextCharFormat headingLookFormat(int level)
{
    QTextCharFormat f;
    // Level 0 or less gives an empty format; HeadingLook is capped at 4 to match withHeadingLook.
    if (level > 0) {
        f.setProperty(QTextFormat::FontWeight, int(QFont::DemiBold));
        f.setProperty(QTextFormat::FontPointSize, headingPointSize(level));
        f.setProperty(HeadingLook, std::min(level, 4));
    }
    return f;
}

namespace {

// A format without properties that only restate the default (normal
// weight, no italic, no script...): runs that look alike are then alike and
// lie in one fragment, as after a reload, and are shaped as one.
QTextCharFormat withoutDefaults(QTextCharFormat f)
{
    // Clears a property only when it is set and holds the default, so a run without the property
    // and a run with its default value become equal.
    auto drop = [&](int property, bool isDefault) {
        if (f.hasProperty(property) && isDefault)
            f.clearProperty(property);
    };
    drop(QTextFormat::FontWeight, f.intProperty(QTextFormat::FontWeight) == int(QFont::Normal));
    drop(QTextFormat::FontItalic, !f.boolProperty(QTextFormat::FontItalic));
    drop(QTextFormat::FontStrikeOut, !f.boolProperty(QTextFormat::FontStrikeOut));
    drop(QTextFormat::FontUnderline, !f.boolProperty(QTextFormat::FontUnderline));
    drop(QTextFormat::TextUnderlineStyle, f.intProperty(QTextFormat::TextUnderlineStyle) == QTextCharFormat::NoUnderline);
    drop(QTextFormat::TextVerticalAlignment, f.intProperty(QTextFormat::TextVerticalAlignment) == QTextCharFormat::AlignNormal);
    drop(QTextFormat::BackgroundBrush, f.background().style() == Qt::NoBrush);
    drop(QTextFormat::ForegroundBrush, f.foreground().style() == Qt::NoBrush);
    // BothScripts only means something along with a vertical alignment.
    if (!f.hasProperty(QTextFormat::TextVerticalAlignment))
        f.clearProperty(BothScripts);
    // Colours as a save keeps them (8-bit RGBA, solid): equal colours from
    // HTML, a dialog or a reload are then one format.
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() == Qt::SolidPattern)
        f.setForeground(QColor::fromRgba(f.foreground().color().rgba()));
    if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() == Qt::SolidPattern)
        f.setBackground(QColor::fromRgba(f.background().color().rgba()));
    // Attributes kept as read only while the run still shows them: then two
    // runs that look alike are alike.
    if (f.hasProperty(HighlightAttrs)) {
        const QJsonValue was = attrsOf(f, HighlightAttrs).value(kColor);
        const QColor shown = was.isString() && detail::cssColor(was.toString()).isValid() ? detail::cssColor(was.toString()) : defaultHighlight();
        if (!f.hasProperty(QTextFormat::BackgroundBrush) || f.background().color() != shown)
            f.clearProperty(HighlightAttrs);
    }
    // The stored text style becomes the attrs styleMarksOf would now save, so equal looks also
    // have equal stored text; with nothing left to save, the property goes.
    if (f.hasProperty(TextStyleAttrs)) {
        const QJsonArray marks = detail::styleMarksOf(f, Extension::TextStyle);
        const QJsonObject attrs = marks.isEmpty() ? QJsonObject() : marks.first().toObject().value(QLatin1String("attrs")).toObject();
        if (attrs.isEmpty())
            f.clearProperty(TextStyleAttrs);
        else
            f.setProperty(TextStyleAttrs, QString::fromUtf8(QJsonDocument(attrs).toJson(QJsonDocument::Compact)));
    }
    return f;
}

// What a run of a code line looks like: the code font, nothing else.
bool isCodeLineLook(const QTextCharFormat &f)
{
    // Exact equality: a code line run with any extra property is not taken as the code line look.
    return f == detail::codeLineFormat();
}

// What a run of a block of the level looks like: the old look taken away,
// the level's put on; sizes and weights of the run's own stay.
QTextCharFormat withHeadingLook(const QTextCharFormat &f, int level)
{
    // The weight and size of the old look are removed only when they still hold the look's values,
    // so a run's own 30pt or bold survives a level change.
    QTextCharFormat g = f;
    const int was = f.intProperty(HeadingLook);
    // Levels from 4 on share one look, marked as 4.
    if (was > 0 && was == std::min(level, 4) && !f.hasProperty(QTextFormat::FontSizeAdjustment))
        return g;
    if (was > 0) {
        if (g.hasProperty(QTextFormat::FontPointSize) && g.doubleProperty(QTextFormat::FontPointSize) == headingPointSize(was))
            g.clearProperty(QTextFormat::FontPointSize);
        if (g.hasProperty(QTextFormat::FontWeight) && g.intProperty(QTextFormat::FontWeight) == int(QFont::DemiBold))
            g.clearProperty(QTextFormat::FontWeight);
        g.clearProperty(HeadingLook);
    }
    if (g.hasProperty(QTextFormat::FontSizeAdjustment)) {
        // The size and weight Qt gives an HTML heading (h1-h6), which only a
        // heading may show: its level's look replaces them.
        g.clearProperty(QTextFormat::FontSizeAdjustment);
        if (g.intProperty(QTextFormat::FontWeight) == int(QFont::Bold))
            g.clearProperty(QTextFormat::FontWeight);
    }
    // Size and weight are only added where the run has none of its own: level 5 with no size gives
    // 15pt, DemiBold and HeadingLook 4.
    if (level > 0) {
        if (!g.hasProperty(QTextFormat::FontPointSize) && !g.hasProperty(QTextFormat::FontPixelSize))
            g.setProperty(QTextFormat::FontPointSize, headingPointSize(level));
        if (!g.hasProperty(QTextFormat::FontWeight))
            g.setProperty(QTextFormat::FontWeight, int(QFont::DemiBold));
        g.setProperty(HeadingLook, std::min(level, 4));
    }
    return g;
}

} // namespace

int savedHeadingLevel(const QTextBlock &block)
{
    // List paragraphs and code lines are never saved as headings, whatever their block format
    // holds; a negative level reads as 0.
    if (block.textList() || block.blockFormat().intProperty(CodeBlockId) > 0)
        return 0;
    return std::max(block.blockFormat().intProperty(QTextFormat::HeadingLevel), 0);
}

namespace {

// What a merge makes of one run: nothing for inline code and code lines
// (they take no mark); in a heading, taking bold away leaves the heading's
// own weight, which is no mark either.
QTextCharFormat merged(const QTextCharFormat &run, const QTextCharFormat &format)
{
    // After merging, a heading run whose weight is set below DemiBold keeps DemiBold, so unbolding
    // a heading leaves the heading's own weight.
    QTextCharFormat f = run;
    f.merge(format);
    if (run.intProperty(HeadingLook) > 0 && format.hasProperty(QTextFormat::FontWeight)
        && format.intProperty(QTextFormat::FontWeight) < int(QFont::DemiBold))
        f.setProperty(QTextFormat::FontWeight, int(QFont::DemiBold));
    return withoutDefaults(f);
}

// Inline code runs and every run of a code line take no marks.
bool takesNoMarks(const QTextBlock &block, const QTextCharFormat &run)
{
    return run.boolProperty(CodeMark) || block.blockFormat().intProperty(CodeBlockId) > 0;
}

} // namespace

void mergeCharFormat(QTextCursor &cursor, const QTextCharFormat &format)
{
    // Without a selection only the cursor's format for the next typed text changes.
    if (!cursor.hasSelection()) {
        const QTextCharFormat current = cursor.charFormat();
        if (!takesNoMarks(cursor.block(), current))
            cursor.setCharFormat(merged(current, format));
        return;
    }
    QTextDocument *doc = cursor.document();
    const int from = cursor.selectionStart();
    const int to = cursor.selectionEnd();
    // The pieces and their new formats, read before anything changes.
    struct Piece { int from; int to; QTextCharFormat format; };
    std::vector<Piece> pieces;
    // The changes are collected first because setting a format splits and merges fragments under
    // the iterator; a fragment is clipped to the selection, and one whose format would not change
    // is skipped.
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const int a = std::max(frag.position(), from);
            const int z = std::min(frag.position() + frag.length(), to);
            if (z <= a || takesNoMarks(b, frag.charFormat()))
                continue;
            const QTextCharFormat f = merged(frag.charFormat(), format);
            if (f != frag.charFormat())
                pieces.push_back({a, z, f});
        }
    }
    // The edit block makes all the pieces one undo step.
    cursor.beginEditBlock();
    QTextCursor c(doc);
    for (const Piece &p : pieces) {
        c.setPosition(p.from);
        c.setPosition(p.to, QTextCursor::KeepAnchor);
        c.setCharFormat(p.format);
    }
    cursor.endEditBlock();
}

void setAlignment(QTextCursor cursor, Qt::Alignment alignment)
{
    QTextDocument *doc = cursor.document();
    if (!doc)
        return;
    // Every block from the one holding the selection start to the one holding its end is set,
    // including a block the selection only touches.
    const QTextBlock first = doc->findBlock(cursor.selectionStart());
    const QTextBlock last = doc->findBlock(cursor.selectionEnd());
    cursor.beginEditBlock();
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        // Code lines are never aligned.
        if (b.blockFormat().intProperty(CodeBlockId) <= 0) {
            QTextBlockFormat f = b.blockFormat();
            // Left is no alignment of its own, as after a reload.
            if ((alignment & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute) == Qt::AlignLeft)
                f.clearProperty(QTextFormat::BlockAlignment);
            else
                f.setAlignment(alignment);
            // An unchanged block is not rewritten, so no needless edit is recorded.
            if (f != b.blockFormat())
                QTextCursor(b).setBlockFormat(f);
        }
        if (b == last)
            break;
    }
    cursor.endEditBlock();
}

// Reapplies heading looks and code line looks to every block from first to last, including last;
// returns whether anything changed. With join, the changes join the previous undo step, and an
// edit block is opened only once a change is needed.
bool followHeadingLevels(QTextCursor cursor, const QTextBlock &first, const QTextBlock &last, bool join)
{
    if (!first.isValid())
        return false;
    bool open = false;
    auto edit = [&] {
        if (open)
            return;
        if (join)
            cursor.joinPreviousEditBlock();
        else
            cursor.beginEditBlock();
        open = true;
    };
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const int level = savedHeadingLevel(block);
        const bool code = block.blockFormat().intProperty(CodeBlockId) > 0;
        // The fragments are read first: changing one changes the iteration.
        struct Change { int from; int to; QTextCharFormat format; };
        std::vector<Change> changes;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat f = frag.charFormat();
            // A code line's text is code whatever it was before a join;
            // text that left a code line is no longer code.
            QTextCharFormat want = code                  ? detail::codeLineFormat()
                                   : isCodeLineLook(f)   ? QTextCharFormat()
                                                         : f;
            want = withHeadingLook(want, level);
            if (want != f)
                changes.push_back({frag.position(), frag.position() + frag.length(), want});
        }
        // A line's own format sets the height of an empty line (and the
        // baseline of a full one), and a save keeps nothing of it but the
        // block's kind and level: it shows that alone, as after a reload.
        const QTextCharFormat blockChars = block.charFormat();
        QTextCharFormat wantChars = code ? detail::codeLineFormat() : withHeadingLook(QTextCharFormat(), level);
        // The first block of a table cell holds the cell's format there (its
        // spans): it stays.
        if (blockChars.isTableCellFormat())
            wantChars = blockChars;
        if (!changes.empty() || wantChars != blockChars) {
            edit();
            for (const Change &c : changes) {
                cursor.setPosition(c.from);
                cursor.setPosition(c.to, QTextCursor::KeepAnchor);
                cursor.setCharFormat(c.format);
            }
            if (wantChars != blockChars) {
                cursor.setPosition(block.position());
                cursor.setBlockCharFormat(wantChars);
            }
        }
        if (block == last)
            break;
    }
    if (open)
        cursor.endEditBlock();
    return open;
}

// A negative level is taken as 0, which removes headings; removing is applied even to list
// paragraphs and code lines.
void setHeadingLevel(QTextCursor cursor, int level)
{
    QTextDocument *doc = cursor.document();
    if (!doc)
        return;
    level = std::max(level, 0);
    const QTextBlock first = doc->findBlock(cursor.selectionStart());
    const QTextBlock last = doc->findBlock(cursor.selectionEnd());
    cursor.beginEditBlock();
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        QTextBlockFormat f = b.blockFormat();
        // A list item's paragraph or a code line is never a heading.
        if (level > 0 && (b.textList() || f.intProperty(CodeBlockId) > 0)) {
            if (b == last)
                break;
            continue;
        }
        if (level > 0)
            f.setProperty(QTextFormat::HeadingLevel, level);
        else
            f.clearProperty(QTextFormat::HeadingLevel);
        if (f != b.blockFormat()) {
            QTextCursor c(b);
            c.setBlockFormat(f);
        }
        if (b == last)
            break;
    }
    // Joined to the edit block opened above, so the level and its look form one undo step.
    followHeadingLevels(cursor, first, last, true);
    cursor.endEditBlock();
}

} // namespace Qmdoc

namespace Qmdoc::detail {

// Returns true for every style mark type it knows, even when the vocabulary lacks the extension,
// so such a mark is consumed and ignored. A repeated textStyle or highlight overwrites the earlier
// attrs; subscript and superscript accumulate.
bool StyleMarks::take(const QString &type, const QCborMap &mark, Vocabulary vocabulary)
{
    if (type == u"textStyle") {
        if (vocabulary.testFlag(Extension::TextStyle)) {
            hasTextStyle = true;
            textStyle = mark.value(QLatin1String("attrs")).toMap();
        }
        return true;
    }
    if (type == u"highlight") {
        if (vocabulary.testFlag(Extension::Highlight)) {
            hasHighlight = true;
            highlight = mark.value(QLatin1String("attrs")).toMap();
        }
        return true;
    }
    if (type == u"subscript") {
        subscript = subscript || vocabulary.testFlag(Extension::Subscript);
        return true;
    }
    if (type == u"superscript") {
        superscript = superscript || vocabulary.testFlag(Extension::Superscript);
        return true;
    }
    return false;
}

// All fields are compared, so two runs with equal marks but different attrs are different.
bool operator==(const StyleMarks &a, const StyleMarks &b)
{
    return a.hasTextStyle == b.hasTextStyle && a.hasHighlight == b.hasHighlight && a.subscript == b.subscript
           && a.superscript == b.superscript && a.textStyle == b.textStyle && a.highlight == b.highlight;
}

void applyStyleMarks(QTextCharFormat &f, const StyleMarks &marks)
{
    // The look is only applied when some known attribute survives keptAttrs, and only readable
    // values change the format.
    if (marks.hasTextStyle) {
        const QString kept = keptAttrs(marks.textStyle, isTextStyleAttribute, false);
        if (!kept.isEmpty()) {
            f.setProperty(TextStyleAttrs, kept);
            const QColor color = cssColor(marks.textStyle.value(kColor).toString());
            if (color.isValid())
                f.setForeground(color);
            const QStringList families = cssFamilies(marks.textStyle.value(kFontFamily).toString());
            if (!families.isEmpty())
                f.setFontFamilies(families);
            const Size size = cssSize(marks.textStyle.value(kFontSize).toString());
            // A readable size replaces both point and pixel sizes, so the run never has both.
            if (size.valid()) {
                f.clearProperty(QTextFormat::FontPointSize);
                f.clearProperty(QTextFormat::FontPixelSize);
                if (size.pixels)
                    f.setProperty(QTextFormat::FontPixelSize, int(size.value));
                else
                    f.setProperty(QTextFormat::FontPointSize, size.value);
            }
        }
    }
    if (marks.hasHighlight) {
        // The attrs are kept even when empty, so withoutDefaults can tell that the background came
        // from a highlight mark.
        f.setProperty(HighlightAttrs, keptAttrs(marks.highlight, isHighlightAttribute, true));
        const QColor color = cssColor(marks.highlight.value(kColor).toString());
        f.setBackground(color.isValid() ? color : defaultHighlight());
    }
    if (marks.subscript || marks.superscript) {
        f.setVerticalAlignment(marks.subscript ? QTextCharFormat::AlignSubScript : QTextCharFormat::AlignSuperScript);
        // Qt shows one vertical alignment: subscript is shown, and BothScripts records that
        // superscript was also there.
        if (marks.subscript && marks.superscript)
            f.setProperty(BothScripts, true);
    }
}

QJsonArray styleMarksOf(const QTextCharFormat &f, Vocabulary vocabulary)
{
    QJsonArray out;
    // backgroundColor and lineHeight are not shown by the editor and pass through as read; colour,
    // family and size go through saveShown.
    if (vocabulary.testFlag(Extension::TextStyle)) {
        const QJsonObject stored = attrsOf(f, TextStyleAttrs);
        QJsonObject attrs;
        for (const QString &kept : {kBackgroundColor, kLineHeight}) {
            const QJsonValue v = stored.value(kept);
            if (isScalar(v) && !v.isNull() && !v.isUndefined())
                attrs.insert(kept, v);
        }
        const QColor color = colorOf(f);
        saveShown(
            attrs, kColor, stored, color, color.isValid(),
            [](const QString &s, bool &ok) {
                const QColor c = cssColor(s);
                ok = c.isValid();
                return c;
            },
            colorName);
        const QStringList families = familiesOf(f);
        saveShown(
            attrs, kFontFamily, stored, families, !families.isEmpty(),
            [](const QString &s, bool &ok) {
                const QStringList l = cssFamilies(s);
                ok = !l.isEmpty();
                return l;
            },
            familiesText);
        const Size size = sizeOf(f);
        saveShown(
            attrs, kFontSize, stored, size, size.valid(),
            [](const QString &s, bool &ok) {
                const Size z = cssSize(s);
                ok = z.valid();
                return z;
            },
            sizeText);
        if (!attrs.isEmpty())
            out.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("textStyle")}, {QStringLiteral("attrs"), attrs}});
    }
    // Any background becomes a highlight mark.
    if (vocabulary.testFlag(Extension::Highlight) && f.hasProperty(QTextFormat::BackgroundBrush)
        && f.background().style() != Qt::NoBrush) {
        const QColor current = f.background().color();
        QJsonObject mark{{QStringLiteral("type"), QStringLiteral("highlight")}};
        if (f.hasProperty(HighlightAttrs)) {
            const QJsonObject stored = attrsOf(f, HighlightAttrs);
            const QJsonValue was = stored.value(kColor);
            const QColor wasShown = was.isString() && cssColor(was.toString()).isValid() ? cssColor(was.toString())
                                                                                        : defaultHighlight();
            // While the run still shows the stored colour, or yellow when none was stored, the
            // stored attrs are written back; a mark stored without a colour stays without attrs.
            if (wasShown == current) {
                if (was.isString())
                    mark.insert(QStringLiteral("attrs"), QJsonObject{{kColor, was}});
                out.append(mark);
            } else {
                mark.insert(QStringLiteral("attrs"), QJsonObject{{kColor, colorName(current)}});
                out.append(mark);
            }
        } else {
            mark.insert(QStringLiteral("attrs"), QJsonObject{{kColor, colorName(current)}});
            out.append(mark);
        }
    }
    const int v = f.intProperty(QTextFormat::TextVerticalAlignment);
    const bool both = f.boolProperty(BothScripts);
    // With BothScripts, either alignment stands for both marks, so a mark pair read in gives both
    // marks back.
    const bool sub = v == QTextCharFormat::AlignSubScript || (both && v == QTextCharFormat::AlignSuperScript);
    const bool sup = v == QTextCharFormat::AlignSuperScript || (both && v == QTextCharFormat::AlignSubScript);
    if (sub && vocabulary.testFlag(Extension::Subscript))
        out.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("subscript")}});
    if (sup && vocabulary.testFlag(Extension::Superscript))
        out.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("superscript")}});
    return out;
}

int alignOf(const QTextFormat &blockFormat)
{
    // The order of the checks means a centred alignment wins over the others, and left or
    // absolute-only alignment counts as none.
    if (!blockFormat.hasProperty(QTextFormat::BlockAlignment))
        return AlignNone;
    const int a = blockFormat.intProperty(QTextFormat::BlockAlignment) & Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignHCenter)
        return AlignCenter;
    if (a & Qt::AlignJustify)
        return AlignJustify;
    if (a & Qt::AlignRight)
        return AlignRight;
    return AlignNone;
}

int alignFromName(const QString &name)
{
    if (name == u"center")
        return AlignCenter;
    if (name == u"right")
        return AlignRight;
    if (name == u"justify")
        return AlignJustify;
    return AlignNone;
}

const QString &alignName(int align)
{
    static const QString names[] = {QString(), QStringLiteral("center"), QStringLiteral("right"), QStringLiteral("justify")};
    // A value outside AlignNone to AlignJustify is given the name of AlignNone.
    return names[align >= AlignNone && align <= AlignJustify ? align : AlignNone];
}

Qt::Alignment qtAlignment(int align)
{
    switch (align) {
    case AlignCenter: return Qt::AlignHCenter;
    case AlignRight: return Qt::AlignRight;
    case AlignJustify: return Qt::AlignJustify;
    // AlignNone and any unknown value map to left.
    default: return Qt::AlignLeft;
    }
}

QColor linkLookColor()
{
    // Read once and cached: the application palette's link colour when a QGuiApplication exists,
    // else pure blue.
    static const QColor color = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                                    ? QGuiApplication::palette().link().color()
                                    : QColor(0, 0, 255);
    return color;
}

bool isLinkAttribute(const QString &key)
{
    return key == u"target" || key == u"rel" || key == u"class" || key == u"title";
}

bool isOrderedListAttribute(const QString &key) { return key == u"start" || key == u"type"; }

// Null counts as a scalar; callers that drop null test for it themselves.
bool isScalar(const QJsonValue &v) { return !v.isObject() && !v.isArray() && !v.isUndefined(); }

QColor cssColor(const QString &input)
{
    // Case and surrounding spaces are ignored; anything unreadable gives an invalid QColor.
    const QString text = input.trimmed().toLower();
    if (text.isEmpty())
        return QColor();
    if (text.startsWith(QLatin1Char('#'))) {
        const QString hex = text.mid(1);
        bool ok = false;
        const uint v = hex.toUInt(&ok, 16);
        if (!ok)
            return QColor();
        // Short forms repeat each hex digit (multiplying by 17), so "#f80" is (255,136,0). Four
        // and eight digits put alpha last.
        switch (hex.size()) {
        case 3: return QColor(((v >> 8) & 0xf) * 17, ((v >> 4) & 0xf) * 17, (v & 0xf) * 17);
        case 4: return QColor(((v >> 12) & 0xf) * 17, ((v >> 8) & 0xf) * 17, ((v >> 4) & 0xf) * 17, (v & 0xf) * 17);
        case 6: return QColor((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
        case 8: return QColor((v >> 24) & 0xff, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
        default: return QColor();
        }
    }
    static const QRegularExpression rgb(QStringLiteral(
        "^rgba?\\(\\s*([0-9.]+%?)\\s*[, ]\\s*([0-9.]+%?)\\s*[, ]\\s*([0-9.]+%?)\\s*(?:[,/]\\s*([0-9.]+%?)\\s*)?\\)$"));
    const QRegularExpressionMatch m = rgb.match(text);
    if (m.hasMatch()) {
        // A percent scales to 255, so 50% gives 128 after rounding. Plain channels are taken as
        // 0-255 and alpha as 0-1, so an alpha of 0.5 also gives 128; each result is clamped to
        // 0-255.
        auto channel = [](const QString &s, double scale) {
            const bool percent = s.endsWith(QLatin1Char('%'));
            const double v = (percent ? s.chopped(1) : s).toDouble();
            return int(std::lround(std::clamp(percent ? v * 2.55 : v * scale, 0.0, 255.0)));
        };
        const int alpha = m.captured(4).isEmpty() ? 255 : channel(m.captured(4), 255);
        return QColor(channel(m.captured(1), 1), channel(m.captured(2), 1), channel(m.captured(3), 1), alpha);
    }
    static const QRegularExpression name(QStringLiteral("^[a-z]+$"));
    // Only a word of letters that QColor knows as a colour name is taken.
    if (name.match(text).hasMatch() && QColor::isValidColor(text))
        return QColor(text);
    return QColor();
}

} // namespace Qmdoc::detail
