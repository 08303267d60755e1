#include "DocTools.h"

#include "Qmdoc.h"
#include "QmdocLook.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonValue>
#include <QHash>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>
#include <limits>

namespace DocTools {

namespace {

const QString kTocTitle = QStringLiteral("Table of Contents");
const QString kFootnotesTitle = QStringLiteral("Footnotes");
constexpr QChar kEmSpace(0x2003);
constexpr QChar kLineSeparator(0x2028);

int headingLevel(const QTextBlock &block)
{
    return block.blockFormat().intProperty(QTextFormat::HeadingLevel);
}

QTextCharFormat sized(qreal points, int weight = -1)
{
    QTextCharFormat f;
    f.setProperty(QTextFormat::FontPointSize, points);
    if (weight >= 0)
        f.setProperty(QTextFormat::FontWeight, weight);
    return f;
}

QTextBlockFormat headingBlock(int level)
{
    QTextBlockFormat f;
    f.setHeadingLevel(level);
    return f;
}

QTextBlockFormat tocBlock(TocPart part)
{
    QTextBlockFormat f;
    f.setProperty(TocBlockProperty, int(part));
    return f;
}

// The title's look: bold body text, which a save keeps as it is.
QTextCharFormat tocTitleFormat()
{
    QTextCharFormat f;
    f.setProperty(QTextFormat::FontWeight, int(QFont::Bold));
    return f;
}

bool isTocBlock(const QTextBlock &b)
{
    return b.blockFormat().hasProperty(TocBlockProperty);
}

struct Listed
{
    int level;
    QString text;
    QString href;
    QTextBlock block;
};

// "intro-to-it" of "Intro to it!"; "heading" when nothing is left.
QString slugOf(const QString &text)
{
    QString slug;
    bool gap = false;
    for (const QChar c : text.toLower()) {
        if (!c.isLetterOrNumber()) {
            gap = true;
            continue;
        }
        if (gap && !slug.isEmpty())
            slug += QLatin1Char('-');
        gap = false;
        slug += c;
    }
    return slug.isEmpty() ? QStringLiteral("heading") : slug;
}

// The headings a table of contents lists, with the link of each: "#<slug>",
// "-2", "-3"... added for later headings of the same slug.
QList<Listed> listedHeadings(const QTextDocument *doc)
{
    QList<Listed> out;
    QHash<QString, int> seen;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const int level = headingLevel(b);
        const QString text = b.text().trimmed();
        if (level <= 0 || text.isEmpty() || text == kTocTitle || text == kFootnotesTitle || isTocBlock(b))
            continue;
        const QString slug = slugOf(text);
        const int n = ++seen[slug];
        out.append({level, text, QLatin1Char('#') + slug + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()), b});
    }
    return out;
}

// A saved table's entries: links to headings, with only white space between them.
bool looksLikeSavedEntries(const QTextBlock &b)
{
    bool anyLink = false;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        const QTextCharFormat f = frag.charFormat();
        if (f.isAnchor() && f.anchorHref().startsWith(QLatin1Char('#'))) {
            anyLink = true;
            continue;
        }
        for (const QChar c : frag.text()) {
            if (!c.isSpace())
                return false;
        }
    }
    return anyLink;
}

} // namespace

QPair<QTextBlock, QTextBlock> findTableOfContents(const QTextDocument *doc)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QTextBlock next = b.next();
        if (!next.isValid())
            break;
        const bool marked = b.blockFormat().intProperty(TocBlockProperty) == TocTitle
                            && next.blockFormat().intProperty(TocBlockProperty) == TocEntries;
        const bool saved = headingLevel(b) <= 0 && b.text().trimmed() == kTocTitle && looksLikeSavedEntries(next);
        if (marked || saved)
            return {b, next};
    }
    return {};
}

QTextBlock linkedHeading(const QTextDocument *doc, const QString &href)
{
    for (const Listed &h : listedHeadings(doc)) {
        if (h.href == href)
            return h.block;
    }
    return {};
}

TextCounts countText(const QString &plainText)
{
    // No pattern options: without Unicode properties \s is ASCII white space only.
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    TextCounts c;
    c.words = int(plainText.split(ws, Qt::SkipEmptyParts).size());
    for (const QChar ch : plainText) {
        const char16_t u = ch.unicode();
        // A paragraph or line break, or a picture, is no character of the text.
        if (u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029 || u == QChar::ObjectReplacementCharacter)
            continue;
        ++c.characters;
        if (!ch.isSpace())
            ++c.charactersNoSpaces;
    }
    return c;
}

QString wordCountStatus(const QString &plainText)
{
    const TextCounts c = countText(plainText);
    return QCoreApplication::translate("DocTools", "%1 words \u00B7 %2 characters \u00B7 %3 without spaces")
        .arg(c.words)
        .arg(c.characters)
        .arg(c.charactersNoSpaces);
}

QString wordCountDetails(const QString &plainText)
{
    const TextCounts c = countText(plainText);
    return QCoreApplication::translate("DocTools", "Words: %1\nCharacters: %2\nCharacters without spaces: %3")
        .arg(c.words)
        .arg(c.characters)
        .arg(c.charactersNoSpaces);
}

QStringList tableOfContentsEntries(const QTextDocument *doc)
{
    QStringList entries;
    for (const Listed &h : listedHeadings(doc))
        entries << QString(h.level - 1, kEmSpace) + h.text;
    return entries;
}

bool insertTableOfContents(QTextCursor cursor)
{
    QTextDocument *doc = cursor.document();
    const QList<Listed> headings = listedHeadings(doc);
    if (headings.isEmpty())
        return false;

    // The title and the entries are body text of their own, whatever the
    // block or the text at the cursor looks like.
    const QTextCharFormat body;
    const auto writeTable = [&](QTextCursor &c) {
        c.setBlockFormat(tocBlock(TocTitle));
        c.setBlockCharFormat(tocTitleFormat());
        c.insertText(kTocTitle, tocTitleFormat());
        c.insertBlock(tocBlock(TocEntries), body);
        for (int i = 0; i < headings.size(); ++i) {
            if (i > 0)
                c.insertText(QString(kLineSeparator), body);
            if (headings[i].level > 1)
                c.insertText(QString(headings[i].level - 1, kEmSpace), body);
            c.insertText(headings[i].text, Qmdoc::linkFormat(body, headings[i].href));
        }
    };

    cursor.beginEditBlock();
    const auto [oldTitle, oldEntries] = findTableOfContents(doc);
    QTextCursor c = cursor;
    int first = 0;
    if (oldTitle.isValid()) {
        // Inserting again brings the one table up to date where it stands.
        first = oldTitle.position();
        c.setPosition(first);
        c.setPosition(oldEntries.position() + oldEntries.length() - 1, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        writeTable(c);
    } else {
        c.removeSelectedText();
        if (c.atBlockStart() && !c.atBlockEnd()) {
            // Before the block, which keeps its text and its format.
            first = c.position();
            c.insertBlock(c.blockFormat(), c.blockCharFormat());
            c.setPosition(first);
            writeTable(c);
        } else {
            // Text after the cursor ends up in the block after the table,
            // which keeps the format of the block it came from: a heading
            // split there stays a heading.
            const QTextBlockFormat after = c.atBlockEnd() ? QTextBlockFormat() : c.blockFormat();
            c.insertBlock(QTextBlockFormat(), body);
            first = c.position();
            writeTable(c);
            c.insertBlock(after, body);
        }
    }
    // Each block looks as its level says (the one heading look).
    Qmdoc::followHeadingLevels(c, doc->findBlock(first), c.block(), true);
    cursor.endEditBlock();
    return true;
}

int nextFootnoteNumber(const QTextDocument *doc)
{
    static const QRegularExpression numbered(QStringLiteral("^([0-9]+)[.] "));
    int highest = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QRegularExpressionMatch m = numbered.match(b.text());
        if (!m.hasMatch())
            continue;
        bool fits = false;
        const int n = m.captured(1).toInt(&fits);
        // A number whose successor would not fit an int counts as 0, like one
        // that does not fit itself.
        if (fits && n < std::numeric_limits<int>::max())
            highest = qMax(highest, n);
    }
    return highest + 1;
}

int insertFootnote(QTextCursor cursor, const QString &note)
{
    QTextDocument *doc = cursor.document();
    const int number = nextFootnoteNumber(doc);
    const QString digits = QString::number(number);

    cursor.beginEditBlock();

    QTextCharFormat marker = cursor.charFormat();
    marker.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    cursor.insertText(digits, marker);

    bool haveSection = false;
    for (QTextBlock b = doc->begin(); b.isValid() && !haveSection; b = b.next())
        haveSection = headingLevel(b) >= 1 && b.text().trimmed() == kFootnotesTitle;

    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    if (!haveSection) {
        const QTextCharFormat title = sized(14, 600);
        end.insertBlock(headingBlock(3), title);
        end.insertText(kFootnotesTitle, title);
    }
    const QTextCharFormat line = sized(11);
    end.insertBlock(QTextBlockFormat(), line);
    end.insertText(digits + QStringLiteral(". "), sized(11, 700));
    end.insertText(note, line);

    cursor.endEditBlock();
    return number;
}

qint64 snapshotSeconds(const QJsonValue &ts)
{
    const double v = std::trunc(ts.toDouble(0));
    // Beyond what QDateTime and a 64-bit count can hold there is no sensible time.
    if (!std::isfinite(v) || std::fabs(v) > 9.0e15)
        return 0;
    return qint64(v);
}

QString snapshotLabel(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toLocalTime().toString(QStringLiteral("d MMM yyyy, HH:mm"));
}

} // namespace DocTools
