#pragma once

// Internal to qm_doc: the writer's steps, shared by Qmdoc::fromTextDocument
// and Qmdoc::TreeCache so that both make the same tree.

#include "QmdocVocabulary.h"

#include <QJsonArray>
#include <QString>

#include <cstddef>
#include <vector>
#include <memory>

class QTextBlock;

namespace Qmdoc::detail {

// A block's quotes: how many, and the ids of the innermost and the
// outermost (0: not known).
struct QuoteRef
{
    int depth = 0;
    int id = 0;
    int root = 0;
};

// What the writer needs of a block format, read once per distinct format.
struct BlockInfo
{
    int level = 0;
    int itemDepth = 0;
    QuoteRef quotes;
    int codeId = 0;
    QString language;
    bool rule = false;
    int align = 0; // detail::Align
    QuoteRef outerQuotes; // item continuations only: the quotes around their list
    bool trailsTable = false; // the empty block kept after a table that ended the tree
    bool leadsTable = false;  // the empty block kept before a table that starts the tree (or a cell)
};

// A table cell a block stands in. Tables stand at the top level and in
// cells; a block in a table in a cell stands in a cell of each.
struct CellRef
{
    int table = 0; // the table's object index + 1
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    int rows = 0;    // the table's size
    int columns = 0;
    bool header = false;
    QString attrs; // the cell node's attributes as read
};

// Everything the writer takes from one block: where it stands and what it holds.
struct BlockRecord
{
    bool list = false;
    bool ordered = false; // list blocks only
    int listIndent = 1;   // list blocks only
    QString listAttrs;    // list blocks only: the list node's attributes
    QuoteRef outerQuotes; // list blocks only: the quotes around the list
    int listAlign = 0;    // list blocks only: the item paragraph's alignment
    BlockInfo info;       // other blocks only
    QString codeLine;     // a code line's text, its breaks as line feeds
    QJsonArray nodes;     // the text nodes of every block but code lines
    std::vector<CellRef> cells; // the table cells the block stands in, outermost first
};

// Reads blocks of one document. Keeps what it learnt of the document's
// formats, so it must not outlive an edit of the document.
class BlockReader
{
public:
    // Reads the formats a tree for a service with this vocabulary holds.
    explicit BlockReader(Vocabulary vocabulary = fullVocabulary());
    ~BlockReader();
    BlockReader(const BlockReader &) = delete;
    BlockReader &operator=(const BlockReader &) = delete;

    // With text false, out's codeLine and nodes stay empty: enough for
    // startsTopLevel().
    void read(const QTextBlock &block, BlockRecord &out, bool text = true);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Whether the writer, reaching rec right after prev (none: the first block),
// finishes everything open before it: the top-level nodes before rec are
// then final whatever rec and the blocks after it hold.
bool startsTopLevel(const BlockRecord *prev, const BlockRecord &rec);

// Whether rec, a block of a list that stands at the top (in no quote), at
// the outermost level, starts an item of that list or a new top-level node:
// either way everything before it is final but for the list it may continue.
bool startsTopItem(const BlockRecord &rec);

// What a list open at the top (in no quote) when the writer stops is: none
// open, bulleted or numbered. A top item (startsTopItem) right after it
// continues the list when of its kind, else starts a new one.
enum class OpenList { None, Bullet, Ordered };

// The top-level nodes of records[0..count), written from an empty state and
// finished: exactly what the whole document's writer makes of them when
// records[0] starts a top-level node and the record after the last does too
// (or there is none). With records[0] a top item, and the record after the
// last one, they are the same but for the first node's list head, when the
// list open before records[0] continues into it, and the last node's list
// tail, when the next record continues that list; *open tells which list is
// open at the end. Written for a service with the vocabulary.
QJsonArray writeRecords(const BlockRecord *records, std::size_t count, OpenList *open = nullptr,
                        Vocabulary vocabulary = fullVocabulary());

} // namespace Qmdoc::detail
