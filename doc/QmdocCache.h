#pragma once

#include <QJsonArray>
#include <QJsonObject>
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
}

// The tree of one editor document, kept between saves: the top-level nodes
// of unchanged blocks stay as they are, and only the top-level nodes around
// changed blocks (a whole list, quote or code block when one of its blocks
// changed, and neighbours that a change joins or splits) are made again.
// tree() always equals fromTextDocument() of the document as it is now.
//
// Lifetime: a child of its document, attached by of() and destroyed with
// it. It keeps each block's reading in the block's user data, so nothing
// else may set user data on the document's blocks. It learns of changes
// through the document's contentsChange, which a document reports only once
// it has a layout: of() gives it one (an editor's document has one anyway).
class TreeCache : public QObject
{
    Q_OBJECT
public:
    // The cache of doc, attached on the first call.
    static TreeCache *of(QTextDocument *doc);
    ~TreeCache() override;

    QJsonObject tree();

    // Makes changed top-level nodes for about budgetMs (at least one run of
    // them); true once all are current. After a large change (a load, a
    // long paste) the cache does this by itself in small steps while the
    // event loop is idle, so that the next save finds little to do.
    bool warm(int budgetMs);

    // What the last tree() or warm() did, for benchmarks.
    struct Stats
    {
        qsizetype runs = 0;       // groups of top-level nodes that start afresh
        qsizetype remadeRuns = 0;
        qsizetype readBlocks = 0; // blocks read from the document
        qsizetype nodes = 0;      // top-level nodes
    };
    Stats lastStats() const { return stats; }

private:
    // A stretch of blocks whose top-level nodes are top[...nodes]: either
    // current, or stale (to be made again from its blocks).
    struct Run
    {
        int blocks = 0;
        int nodes = 0;
        bool stale = false;
    };

    explicit TreeCache(QTextDocument *doc);
    void changed(int position, int removed, int added);
    void resetAll();
    bool update(qint64 budgetNs);
    bool remake(size_t &index, int &firstBlock, int &firstNode, qint64 budgetNs, const QElapsedTimer &clock);
    const detail::BlockRecord &record(const QTextBlock &block);
    void splice(int at, int removeCount, const QJsonArray &nodes);

    QTextDocument *doc;
    QTimer *warmer;
    std::vector<Run> runs; // in document order, covering every block
    int knownBlocks = 0;
    QJsonArray top;
    detail::BlockReader *reader = nullptr; // during an update only
    Stats stats;
};

} // namespace Qmdoc
