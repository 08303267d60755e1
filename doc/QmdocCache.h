#pragma once

#include "QmdocContent.h"
#include "QmdocVocabulary.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QtGlobal>

#include <vector>

class QElapsedTimer;
class QTextBlock;
class QTextDocument;
class QTimer;

namespace Qmdoc {

namespace detail {
class BlockReader;
struct BlockRecord;
enum class OpenList;
}

// The content of one editor document, kept between saves as the compact
// JSON of its top-level nodes: the nodes of unchanged blocks stay as they
// are, and only the top-level nodes around changed blocks (a whole quote or
// code block when one of its blocks changed, and neighbours that a change
// joins or splits) are read from the blocks and written again. A list at
// the top is kept per item of its outermost level: an edit in one item
// writes that item again, with the list's head or tail when it is first or
// last.
// content() always gives the bytes of fromTextDocument() of the document as
// it is now.
//
// Lifetime: a child of its document, attached by of() and destroyed with
// it. It learns of changes through the document's contentsChange, which a
// document reports only once it has a layout: of() gives it one (an
// editor's document has one anyway).
class TreeCache : public QObject
{
    Q_OBJECT
public:
    // The cache of doc, attached on the first call.
    static TreeCache *of(QTextDocument *doc);
    ~TreeCache() override;

    // O(1) beyond making the changed nodes: it shares the cache's chunks.
    Content content();

    // The vocabulary the content is written for (by default the full one);
    // a change makes every node again.
    Vocabulary vocabulary() const { return words; }
    void setVocabulary(Vocabulary vocabulary);

    // Makes changed top-level nodes for about budgetMs (at least one run of
    // them); true once all are current. After a large change (a load, a
    // long paste) the cache does this by itself in small steps while the
    // event loop is idle, so that the next save finds little to do.
    bool warm(int budgetMs);

    // What the last content() or warm() did, for benchmarks.
    struct Stats
    {
        qsizetype runs = 0;       // groups of top-level nodes that start afresh
        qsizetype remadeRuns = 0;
        qsizetype readBlocks = 0; // blocks read from the document
        qsizetype nodes = 0;      // top-level nodes
    };
    Stats lastStats() const { return stats; }

private:
    // A stretch of blocks whose top-level nodes start afresh: either current
    // (its JSON in json at the same index), or stale (to be made again from
    // its blocks; its JSON is empty).
    // A run that starts with a top item may continue the list open at the
    // end of the run before it: its JSON then lacks that list's head, and the
    // run before lacks the list's tail (open).
    struct Run
    {
        int blocks = 0;
        int nodes = 0;
        bool stale = false;
        bool headless = false;
        bool open = false;
        detail::OpenList endList{}; // None
    };

    explicit TreeCache(QTextDocument *doc);
    void changed(int position, int removed, int added);
    void resetAll();
    bool update(qint64 budgetNs);
    bool remake(detail::BlockReader &reader, qsizetype &index, int &firstBlock, qint64 budgetNs,
                const QElapsedTimer &clock);
    void read(detail::BlockReader &reader, const QTextBlock &block, detail::BlockRecord &out, bool text);
    void replace(size_t from, size_t to, const std::vector<Run> &made, const QList<QByteArray> &madeJson);

    QTextDocument *doc;
    QTimer *warmer;
    std::vector<Run> runs; // in document order, covering every block
    // Parallel to runs: the compact JSON of each run's nodes, joined by ','.
    // Shared with the contents handed out, which keep theirs when it changes.
    QList<QByteArray> json;
    int knownBlocks = 0;
    Vocabulary words = fullVocabulary();
    Stats stats;
};

} // namespace Qmdoc
