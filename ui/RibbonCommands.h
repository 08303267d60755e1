#pragma once

#include <QColor>
#include <QString>

#include "TableCommands.h"

class QFont;
class QTextDocument;
class QTextEdit;
class QWidget;

// The ribbon's commands. They hold no state: each one works on the editor it
// is given at the moment it runs, and never marks anything dirty itself; a
// change to the document reaches the window through the editor's textChanged.
// Commands that ask the user take the window as the parent of their prompt.
// A null editor makes every command a no-op.
namespace RibbonCommands {

// Shared by "HL" and "Comment": a marked passage cannot be told from a highlighted one.
inline QColor highlightColor() { return QColor(0xFF, 0xF3, 0x8A); }

// Home: clipboard.
void pasteClipboard(QTextEdit *e);
void cutSelection(QTextEdit *e);
void copySelection(QTextEdit *e);

// Home: characters. Each merges one property into the selection, or into the
// format of the text typed next when nothing is selected.
void applyFontFamily(QTextEdit *e, const QFont &font);
void applyFontSize(QTextEdit *e, const QString &text);
void growFont(QTextEdit *e);
void shrinkFont(QTextEdit *e);
void toggleBold(QTextEdit *e);
void toggleItalic(QTextEdit *e);
void toggleUnderline(QTextEdit *e);
void toggleStrikethrough(QTextEdit *e);
void toggleSubscript(QTextEdit *e);
void toggleSuperscript(QTextEdit *e);
void applyHighlight(QTextEdit *e);
void chooseFontColor(QWidget *parent, QTextEdit *e);
void clearFormatting(QTextEdit *e);

// Home: paragraphs.
void makeBulletList(QTextEdit *e);
void makeNumberedList(QTextEdit *e);
// Indent and Outdent act on list items (their nesting) and on paragraphs in
// quotes: Indent wraps the selected paragraphs in a quote inside theirs (or
// joins the deeper quote right above), Outdent lifts them out of their
// innermost quote. Plain paragraphs and headings have no indentation of
// their own in a saved document: there they do nothing.
void decreaseIndent(QTextEdit *e);
void increaseIndent(QTextEdit *e);
// Whether Indent and Outdent act at the cursor or on the selection.
bool canShiftIndent(const QTextEdit *e);
void alignLeft(QTextEdit *e);
void alignCenter(QTextEdit *e);
void alignRight(QTextEdit *e);
void alignJustify(QTextEdit *e);

// Home: editing.
void findText(QWidget *parent, QTextEdit *e);
void replaceAll(QWidget *parent, QTextEdit *e);

// Selects the next occurrence of text after the cursor, ignoring case, and
// wraps once to the start of the document. Returns whether it found one.
bool findNext(QTextEdit *e, const QString &text);
// Replaces every case-sensitive occurrence of what, left to right and without
// overlaps, in place: the formats, lists, tables and pictures around each
// occurrence stay, and the replaced text takes the format of the text it
// replaces. All replacements form one undo step. Returns how many there were;
// with none the document is untouched.
int replaceEverywhere(QTextDocument *doc, const QString &what, const QString &with);

// Insert. insertTable asks rows x columns (3 x 3 unless changed); first, on
// a service without tables, it says their cells are kept as paragraphs.
// Neither inserts a table inside a table.
void insertTable3x3(QTextEdit *e);
void insertTable(QWidget *parent, QTextEdit *e);
bool askTableSize(QWidget *parent, int *rows, int *columns);
// The table edit at the cursor, when it can run there.
void editTable(QTextEdit *e, TableCommands::Edit edit);
void insertPicture(QWidget *parent, QTextEdit *e);
// Ctrl+K: Links::editLink.
void insertLink(QWidget *parent, QTextEdit *e);
void insertSymbol(QWidget *parent, QTextEdit *e);
// Inserts a link whose target and visible text are exactly url, replacing
// any selection. Text typed right after it is not part of the link.
void insertLinkText(QTextEdit *e, const QString &url);

// Review.
// The counts of DocTools::countText, as the header bar's "Words" has them.
void showWordCount(QWidget *parent, QTextEdit *e);
void markComment(QTextEdit *e);

// View.
void zoomInView(QTextEdit *e);
void zoomOutView(QTextEdit *e);
void undoEdit(QTextEdit *e);
void redoEdit(QTextEdit *e);

} // namespace RibbonCommands
