#pragma once

#include <QJsonObject>
#include <QObject>
#include <QtGlobal>

class QTextDocument;
class QTimer;

namespace Qmdoc {

// The tree of one editor document, kept between saves: the nodes of blocks
// that did not change since the last call are reused, and only the
// top-level nodes around changed blocks (a whole list, quote or code block
// when one of its blocks changed) are made again. tree() always equals
// fromTextDocument() of the document as it is now.
//
// Lifetime: a child of its document, attached by of() and destroyed with
// it. It keeps its per-block state in the blocks' user data, so nothing
// else may set user data on the document's blocks. Replacing the document's
// content (a load, clear(), setHtml()) makes new blocks, which it reads
// afresh.
class TreeCache : public QObject
{
    Q_OBJECT
public:
    // The cache of doc, attached on the first call.
    static TreeCache *of(QTextDocument *doc);

    QJsonObject tree();

    // Reads changed blocks for about budgetMs (at least one top-level node);
    // true once everything is read. After a large change the cache does this
    // by itself in small steps whenever the event loop is idle, so that the
    // next save finds little to do.
    bool warm(int budgetMs);

    // What the last tree() or warm() did, for benchmarks.
    struct Stats
    {
        qsizetype blocks = 0;    // blocks walked
        qsizetype runs = 0;      // top-level runs (groups of top-level nodes)
        qsizetype remadeRuns = 0;
        qsizetype readBlocks = 0; // blocks read from the document
    };
    Stats lastStats() const { return stats; }

private:
    explicit TreeCache(QTextDocument *doc);
    void changed(int position, int removed, int added);
    bool walk(QJsonArray *top, qint64 budgetNs);

    QTextDocument *doc;
    QTimer *warmer;
    Stats stats;
};

} // namespace Qmdoc
