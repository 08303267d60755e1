#include "DocTools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonValue>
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

} // namespace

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
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const int level = headingLevel(b);
        const QString text = b.text().trimmed();
        if (level <= 0 || text.isEmpty() || text == kTocTitle || text == kFootnotesTitle)
            continue;
        entries << QString(level - 1, kEmSpace) + text;
    }
    return entries;
}

bool insertTableOfContents(QTextCursor cursor)
{
    const QStringList entries = tableOfContentsEntries(cursor.document());
    if (entries.isEmpty())
        return false;

    // The title and the entries take the cursor's character format after each
    // split: the new block's own format at the end of a block, otherwise that
    // of the text that followed the cursor.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // Text after the cursor ends up in the last new block, which keeps the
    // format of the block it came from: a heading split there stays a heading.
    const QTextBlockFormat after = cursor.atBlockEnd() ? QTextBlockFormat() : cursor.blockFormat();
    cursor.insertBlock(headingBlock(2), sized(16, 600));
    cursor.insertText(kTocTitle);
    cursor.insertBlock(QTextBlockFormat(), sized(12));
    cursor.insertText(entries.join(kLineSeparator));
    cursor.insertBlock(after, sized(12));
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
