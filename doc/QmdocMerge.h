#pragma once

#include "QmdocContent.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace Qmdoc {

// Block-level differences and three-way merges of document trees. Pure
// functions over values: no widgets, safe on any thread.
//
// A document is handled as the list of its top-level nodes, each as its
// compact JSON text; two nodes are the same when their texts are. A list,
// table or quote is one node.

// The compact JSON of each top-level node of content, in order.
QList<QByteArray> topLevelNodes(const Content &content);
// The content of a document whose top-level nodes are nodes.
Content contentOfNodes(const QList<QByteArray> &nodes);

// One difference: base[baseBegin, baseEnd) became other[otherBegin, otherEnd).
struct Hunk
{
    int baseBegin = 0;
    int baseEnd = 0;
    int otherBegin = 0;
    int otherEnd = 0;
};

struct MergeLimits
{
    int maxChangedBlocks = 5000; // blocks changed on one side (deleted plus inserted)
    int maxMs = 1000;            // time for the whole merge
};

// The differences from base to other, in document order; nullopt when more
// than limits.maxChangedBlocks blocks changed or the time ran out. Unchanged
// blocks that are unique on both sides anchor the comparison; where there is
// no such anchor a whole stretch counts as replaced.
std::optional<QList<Hunk>> diffNodes(const QList<QByteArray> &base, const QList<QByteArray> &other,
                                     const MergeLimits &limits = MergeLimits());

enum class MergeRefusal {
    None,
    SameBlock, // one block changed differently on both sides
    Ambiguous, // an edit next to a run of identical blocks, or two insertions at one place
    TooLarge,  // more changes than the limits allow, or out of time
};

struct MergeResult
{
    MergeRefusal refusal = MergeRefusal::None;
    QList<QByteArray> nodes; // the merged document's top-level nodes, when not refused
    bool ok() const { return refusal == MergeRefusal::None; }
};

// Merges the changes base→ours and base→theirs. Blocks changed on one side
// take that side; blocks changed the same way on both are taken once;
// insertions at different places both stay, in document order. When one list,
// table, quote, list item or row changed on both sides, its children are merged
// the same way. Refuses rather than guess: nothing of either side is ever
// dropped from a merge that succeeds.
MergeResult mergeNodes(const QList<QByteArray> &base, const QList<QByteArray> &ours,
                       const QList<QByteArray> &theirs, const MergeLimits &limits = MergeLimits());

} // namespace Qmdoc
