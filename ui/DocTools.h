#pragma once

#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFormat>

class QJsonValue;
class QTextDocument;

// Stateless text tools behind the header bar's "Words", "TOC" and "Footnote"
// buttons and the version-history rows. They work on any QTextDocument, so they
// need no window.
namespace DocTools {

// The one word count of the client: the header bar's "Words", Review's
// "Word Count" and the status line all show these numbers.
struct TextCounts
{
    int words = 0;
    int characters = 0;           // with spaces
    int charactersNoSpaces = 0;
};

// Words are runs between ASCII white space. Characters are UTF-16 code units
// apart from the breaks between paragraphs and lines (and the stand-ins of
// pictures); without spaces, white space of any kind is left out too.
TextCounts countText(const QString &plainText);
// "N words · M characters · K without spaces", for the status line.
QString wordCountStatus(const QString &plainText);
// The same numbers for the "Word Count" dialog, one per line.
QString wordCountDetails(const QString &plainText);

// Block property of a table of contents' two blocks: TocTitle on its title
// paragraph, TocEntries on its entries. Not saved: a saved table reads back
// as a bold "Table of Contents" paragraph followed by a paragraph of links to
// headings ("#..."), which is found again by that shape.
constexpr int TocBlockProperty = QTextFormat::UserProperty + 0x5400;
enum TocPart { TocTitle = 1, TocEntries = 2 };

// One entry per heading with text, indented by an em space per level below 1;
// tables of contents (also earlier headings titled "Table of Contents") and
// the "Footnotes" section are left out.
QStringList tableOfContentsEntries(const QTextDocument *doc);
// Inserts a table of contents at the cursor, in body text, as one undo step:
// a title paragraph styled as a title (bold), then the entries (one block,
// U+2028 between them), each a link to its heading. Where the document has one
// already, it is replaced in place instead. Inserted at the start of a block,
// the table goes before it; elsewhere the block is split at the cursor and a
// block follows the table. Returns false and changes nothing when the
// document has no heading to list.
bool insertTableOfContents(QTextCursor cursor);
// The title and entries blocks of the document's table of contents; invalid
// blocks when it has none.
QPair<QTextBlock, QTextBlock> findTableOfContents(const QTextDocument *doc);
// The heading a table of contents entry's link ("#...") leads to; invalid
// when none (the heading was renamed or removed since).
QTextBlock linkedHeading(const QTextDocument *doc, const QString &href);

// The largest number that starts a block as "N. ", plus 1; 1 when there is none.
int nextFootnoteNumber(const QTextDocument *doc);
// Puts the superscript marker at the cursor and appends the note line (and the
// "Footnotes" heading when the document has none) at the end, as one undo step.
// Returns the note's number.
int insertFootnote(QTextCursor cursor, const QString &note);

// A snapshot's "ts" in whole seconds (truncated toward zero; 0 when missing or
// not a number) and its list text in local time.
qint64 snapshotSeconds(const QJsonValue &ts);
QString snapshotLabel(qint64 secs);

} // namespace DocTools
