#pragma once

#include "QmdocVocabulary.h"

#include <QJsonObject>
#include <QTextFormat>
#include <QTextListFormat>
#include <QTextTableFormat>

class QTextCharFormat;
class QTextDocument;

// Conversions between the service's JSON document tree and the editor's document.
namespace Qmdoc {

// Format properties by which the editor's document carries what the tree
// holds beyond Qt's own formatting. Lists nest by their list format's indent
// (1 for a top-level list); everything else is marked here.
enum Property {
    // Character: the run is inline code (the "code" mark).
    CodeMark = QTextFormat::UserProperty + 0x5100,
    // Character: the run's underline is only the look of its link, not an
    // "underline" mark.
    LinkLookUnderline,
    // Block: a line of a code block. Adjacent lines with the same id (> 0)
    // are one code block; typing Enter in one copies the id.
    CodeBlockId,
    // Block: the code block's "language" (a string).
    CodeLanguage,
    // Block, outside lists: the block continues the open list item of the
    // list whose indent is this (a further paragraph, code block or quote of
    // that item).
    ItemDepth,
    // Block: the number of quotes around the block, and the ids of the
    // innermost and the outermost one (adjacent quotes with other ids stay
    // apart). Inside a list item these are the quotes within the item.
    QuoteDepth,
    QuoteId,
    // Character, on link runs: the link's attributes other than "href", as
    // the tree held them (compact JSON), so that a save writes them back.
    LinkAttrs,
    // List format: the list node's "attrs" as the tree held them (compact
    // JSON), written back on the list's node.
    ListAttrs,
    // Block, on list blocks and blocks continuing their items: the quotes
    // around the whole list (a list inside a quote), as QuoteDepth/QuoteId.
    // A list block without them counts its QuoteDepth/QuoteId as these.
    OuterQuoteDepth,
    OuterQuoteId,
    QuoteRootId,
    OuterQuoteRootId,
    // Table cell format: the cell node's "attrs" as read (compact JSON); a
    // save writes them back with the cell's spans as they are now.
    CellAttrs,
    // Table cell format: the cell is a header cell ("tableHeader").
    HeaderCell,
    // Block: the empty block Qt keeps after a table that ended the loaded
    // tree; while it stays empty right after its table it is not saved.
    TrailsTable,
    // Block: the empty block Qt keeps before a table that starts the tree
    // or a cell; while it stays empty right before its table it is not saved.
    LeadsTable,
};

// The format of a table the editor shows: the width of the page, thin
// borders between cells; columns share the width unless constraints say
// otherwise.
QTextTableFormat tableFormat(int columns);

// The look of a header cell (a light background), on top of format.
void setHeaderCell(QTextTableCellFormat &format, bool header);

// The list style for a list of the kind at the depth (1 = top level):
// decimal for numbered lists, disc, circle and square by depth for bullets.
QTextListFormat::Style listStyle(bool ordered, int depth);

// Whether a link target is kept when saving: http, https and mailto targets
// and relative ones. Others are saved as plain text.
bool isSavedLinkTarget(const QString &href);

// A link run on top of base: anchor, target and the link look (the palette's
// link colour; underlined unless base already is, marked as look only).
QTextCharFormat linkFormat(const QTextCharFormat &base, const QString &href);

// The tree of an editor document for a service with the vocabulary: the
// extensions' nodes, marks and attributes outside it are not written. Never
// fails; does not modify the document.
QJsonObject fromTextDocument(QTextDocument *doc, Vocabulary vocabulary = fullVocabulary());

// Replaces everything in doc with the tree. Leaves the undo history empty
// (recording is off during the load and back as it was afterwards), the
// modified flag as QTextDocument::clear() leaves it, and every other cursor
// on the document (an editor's own) at its start. Layout is deferred: an
// editor showing doc lays out what it shows and the rest lazily.
// Marks and attributes of extensions outside the vocabulary are not shown.
void toTextDocument(const QJsonObject &tree, QTextDocument *doc, Vocabulary vocabulary = fullVocabulary());

} // namespace Qmdoc
