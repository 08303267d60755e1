#pragma once

#include <QColor>
#include <QStringList>
#include <QTextCharFormat>

#include <QTextCursor>

class QTextBlock;

// The one place that decides how a heading looks: its runs take the size and
// weight of its level, marked as look (Qmdoc::HeadingLook) so that a save
// never takes them for marks. Every path that changes a block's level (the
// style box, Ctrl+0-3, the table of contents, paste, joins at heading edges)
// goes through here.
namespace Qmdoc {

// A picture (an "image" node) is a QTextImageFormat: its name() is the
// node's src, its width() and height() the node's size; these user
// properties carry the rest of the node as read.
enum ImageProperty {
    ImageAltProperty = QTextFormat::UserProperty + 0x100,   // alt text
    ImageTitleProperty = QTextFormat::UserProperty + 0x101, // title
    ImageAttrsProperty = QTextFormat::UserProperty + 0x102, // every attribute as read (compact JSON)
};

// The point size of a heading of the level (1-6; 0 or less: none).
double headingPointSize(int level);

// The look of a heading's runs (level 1-6), or the format that takes a
// heading's look away (level 0): merge it into a run.
QTextCharFormat headingLookFormat(int level);

// Makes every block the cursor touches a heading of the level (0: a
// paragraph), its text and its empty-line format looking the part, as one
// undo step. Runs with a size of their own keep it.
void setHeadingLevel(QTextCursor cursor, int level);

// Makes the look of the blocks first..last follow their levels (after a
// join, a paste or a split); a change joins the cursor's current edit block
// when join is true (the edit it follows), else is one of its own. True when
// anything changed.
bool followHeadingLevels(QTextCursor cursor, const QTextBlock &first, const QTextBlock &last, bool join);

// A block's level as saved: list items' first paragraphs and code lines are
// never headings.
int savedHeadingLevel(const QTextBlock &block);

// Merges format into the runs the cursor selects (or, without a selection,
// into the format typing there takes), as the web editor applies a mark:
// inline code takes no other mark, so code runs are left as they are.
void mergeCharFormat(QTextCursor &cursor, const QTextCharFormat &format);

// A CSS colour as the web editor's text style and highlight write one (#rgb,
// #rrggbb, #rrggbbaa, rgb()/rgba(), a colour name); invalid otherwise.
QColor cssColor(const QString &text);

// The font families of a CSS font-family value, quotes taken off.
QStringList cssFontFamilies(const QString &text);

// Aligns the paragraphs and headings the cursor touches (code lines are
// never aligned), as one undo step.
void setAlignment(QTextCursor cursor, Qt::Alignment alignment);

} // namespace Qmdoc
