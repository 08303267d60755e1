/*
 * Compares and three-way merges documents held as lists of top-level node texts, where two nodes
 * match only when their compact JSON texts are equal. diffRange trims a common prefix and suffix,
 * anchors on nodes found once on each side, keeps the longest run of anchors in the same order on
 * both sides, and recurses between them. mergeWithBudget diffs the base against each side and
 * widens each change into the zone of the base where another diff could have placed it. It then
 * pairs clashing changes across sides and recurses into a container node changed on both. One
 * Budget serves a whole merge, child merges included, and trips once too many blocks change or the
 * time runs out.
 */
#include "QmdocMerge.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <climits>
#include <vector>

namespace Qmdoc {

namespace {

// What QJsonDocument writes around the nodes of a chunked content.
constexpr char kHead[] = "{\"content\":[";
constexpr char kTail[] = "],\"type\":\"doc\"}";

// QJsonDocument only wraps an object or an array, so a scalar is written inside a one-element
// array and the brackets are cut off: the value 3 becomes "[3]", then "3".
QByteArray compact(const QJsonValue &v)
{
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Splits compact JSON values joined by ',' at the outer level.
void splitValues(QByteArrayView text, QList<QByteArray> &out)
{
    // Depth counts open braces and brackets outside strings, so only a comma at depth 0 separates
    // two values: "{"a":1},[2,3]" gives "{"a":1}" and "[2,3]".
    int depth = 0;
    bool inString = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash inside a string skips the next character, so an escaped quote does not
            // end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            --depth;
            break;
        case ',':
            if (depth == 0) {
                out.append(text.sliced(start, i - start).toByteArray());
                start = i + 1;
            }
            break;
        default:
            break;
        }
    }
    // The last value has no comma after it and is added here; empty text adds nothing.
    if (start < text.size())
        out.append(text.sliced(start).toByteArray());
}

// Each element becomes its compact text, so nodes are compared by text in the same way wherever
// they were read.
QList<QByteArray> nodesOfArray(const QJsonArray &array)
{
    QList<QByteArray> nodes;
    nodes.reserve(array.size());
    for (const QJsonValue v : array)
        nodes.append(compact(v));
    return nodes;
}

// Shared by every diffRange call of one diff and by the nested merges of one mergeNodes call, so
// the limits cover the whole of that work.
struct Budget
{
    QElapsedTimer clock;
    MergeLimits limits;
    // Blocks deleted plus inserted so far; diffWith resets it after each side so that each side is
    // held to its own limit.
    qint64 changed = 0;
    // Latches: once the limits are passed, over() stays true even after changed is lowered again.
    bool spent = false;

    explicit Budget(const MergeLimits &l) : limits(l) { clock.start(); }
    bool over()
    {
        if (!spent && (changed > limits.maxChangedBlocks || clock.elapsed() > limits.maxMs))
            spent = true;
        return spent;
    }
};

// Longest increasing run of second members (patience sorting); pairs sorted by first.
std::vector<std::pair<int, int>> longestIncreasing(const std::vector<std::pair<int, int>> &pairs)
{
    // tailIndex stays ordered by the second member of the pairs it points at, which is what lets
    // lower_bound find where each pair extends a run.
    std::vector<int> tailIndex; // per length, the index of the pair ending the best run
    std::vector<int> previous(pairs.size(), -1);
    for (int i = 0; i < int(pairs.size()); ++i) {
        const int value = pairs[size_t(i)].second;
        // lower_bound finds the first tail whose value is not smaller, so a run only grows on
        // strictly larger values. For the seconds 2,0,1,3, tailIndex goes [0], then [1], then
        // [1,2], then [1,2,3].
        const auto pos = std::lower_bound(tailIndex.begin(), tailIndex.end(), value,
                                          [&](int idx, int v) { return pairs[size_t(idx)].second < v; });
        if (pos != tailIndex.begin())
            previous[size_t(i)] = *(pos - 1);
        if (pos == tailIndex.end())
            tailIndex.push_back(i);
        else
            *pos = i;
    }
    std::vector<std::pair<int, int>> run;
    // The run is read backwards from the end of the longest run through previous; in the example
    // above that is pairs 3, 2 and 1, reversed into base order.
    for (int i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = previous[size_t(i)])
        run.push_back(pairs[size_t(i)]);
    std::reverse(run.begin(), run.end());
    return run;
}

// Appends the hunks of a[alo,ahi) against b[blo,bhi) in document order and counts their blocks in
// the budget. When the budget is already spent it returns early, leaving hunks that diffWith then
// discards.
void diffRange(const QList<QByteArray> &a, const QList<QByteArray> &b, int alo, int ahi, int blo, int bhi,
               QList<Hunk> &out, Budget &budget)
{
    if (budget.over())
        return;
    while (alo < ahi && blo < bhi && a[alo] == b[blo]) {
        ++alo;
        ++blo;
    }
    while (alo < ahi && blo < bhi && a[ahi - 1] == b[bhi - 1]) {
        --ahi;
        --bhi;
    }
    // When one side is used up, what remains of the other is one insertion or one deletion; two
    // empty ranges add no hunk.
    if (alo == ahi || blo == bhi) {
        if (alo != ahi || blo != bhi) {
            out.append(Hunk{alo, ahi, blo, bhi});
            budget.changed += (ahi - alo) + (bhi - blo);
        }
        return;
    }
    // Nodes found exactly once on each side anchor the comparison.
    QHash<QByteArray, int> inA; // index, or -1 when repeated
    for (int i = alo; i < ahi; ++i) {
        auto it = inA.find(a[i]);
        if (it == inA.end())
            inA.insert(a[i], i);
        else
            it.value() = -1;
    }
    QHash<QByteArray, int> inB;
    for (int j = blo; j < bhi; ++j) {
        auto it = inB.find(b[j]);
        if (it == inB.end())
            inB.insert(b[j], j);
        else
            it.value() = -1;
    }
    // For a=[X,Y] and b=[Y,X], the pairs are (0,1) and (1,0). The longest run keeps only (1,0), so
    // b[0] becomes an insertion before a[0] and a[1] becomes a deletion: the hunks are {0,0,0,1}
    // and {1,2,2,2}.
    std::vector<std::pair<int, int>> pairs; // (index in b, index in a)
    for (auto it = inB.cbegin(); it != inB.cend(); ++it) {
        if (it.value() < 0)
            continue;
        const int ia = inA.value(it.key(), -1);
        if (ia >= 0)
            pairs.emplace_back(it.value(), ia);
    }
    // Sorted by the index in b, the run that increases in the a index gives anchors in the same
    // order on both sides.
    std::sort(pairs.begin(), pairs.end());
    const std::vector<std::pair<int, int>> anchors = longestIncreasing(pairs);
    // With no node unique on both sides, the whole stretch counts as replaced rather than searched
    // further.
    if (anchors.empty()) {
        out.append(Hunk{alo, ahi, blo, bhi});
        budget.changed += (ahi - alo) + (bhi - blo);
        return;
    }
    int pa = alo;
    int pb = blo;
    // Each anchor is an unchanged block: the stretch before it is diffed on its own, and the next
    // stretch starts after it on both sides.
    for (const auto &[jb, ia] : anchors) {
        diffRange(a, b, pa, ia, pb, jb, out, budget);
        pa = ia + 1;
        pb = jb + 1;
    }
    diffRange(a, b, pa, ahi, pb, bhi, out, budget);
}

// Returns nullopt both when this side changed too many blocks and when the budget has run out,
// including by time during an earlier side.
std::optional<QList<Hunk>> diffWith(const QList<QByteArray> &base, const QList<QByteArray> &other, Budget &budget)
{
    QList<Hunk> hunks;
    const qint64 before = budget.changed;
    diffRange(base, other, 0, int(base.size()), 0, int(other.size()), hunks, budget);
    // Each side has its own allowance of changed blocks.
    const bool tooMany = budget.changed - before > budget.limits.maxChangedBlocks;
    // Restoring the count lets the next side start from the same allowance.
    budget.changed = before;
    if (tooMany || budget.over())
        return std::nullopt;
    return hunks;
}

// One side's change, with the stretch of the base where its place is certain.
struct Change
{
    // [begin, end) is the stretch of the base the change replaces; begin == end is an insertion
    // before base[begin].
    int begin = 0; // in the base
    int end = 0;
    // What the side puts in place of the stretch; mergeWithBudget may replace its single node with
    // a merged one.
    QList<QByteArray> nodes;
    // [zoneBegin, zoneEnd) is the stretch where the change could equally have been placed; it
    // always contains [begin, end).
    int zoneBegin = 0;
    int zoneEnd = 0;
    // Set on their change when ours is the same change, so that it is written only once.
    bool dropped = false;
    // Set when the change has already been matched with a change of the other side; a second match
    // makes the merge ambiguous.
    bool paired = false;

    bool extended() const { return zoneBegin < begin || zoneEnd > end; }
    bool insertion() const { return begin == end; }
};

// Builds one Change per hunk, in the hunks' order, with its zone widened over neighbours it could
// have been placed among.
QList<Change> changesOf(const QList<Hunk> &hunks, const QList<QByteArray> &base, const QList<QByteArray> &other)
{
    QList<Change> changes;
    const int n = int(base.size());
    for (const Hunk &h : hunks) {
        Change c;
        c.begin = h.baseBegin;
        c.end = h.baseEnd;
        c.nodes = other.mid(h.otherBegin, h.otherEnd - h.otherBegin);
        // Where a neighbour equals a block the change removes or adds, or the
        // change sits in a run of equal blocks, another diff could have placed
        // it elsewhere: the zone covers every such place.
        QSet<QByteArray> involved(c.nodes.cbegin(), c.nodes.cend());
        for (int i = c.begin; i < c.end; ++i)
            involved.insert(base[i]);
        int zl = c.begin;
        // For base [P,Q,Q,R] and an insertion of Q at 2, the involved set is {Q}. The zone grows
        // left over base[1] (Q) and stops at P, then grows right over base[2] (Q) and stops at R,
        // giving [1,3).
        while (zl > 0 && (involved.contains(base[zl - 1]) || (zl < n && base[zl - 1] == base[zl])))
            --zl;
        int zr = c.end;
        while (zr < n && (involved.contains(base[zr]) || (zr > 0 && base[zr] == base[zr - 1])))
            ++zr;
        c.zoneBegin = zl;
        c.zoneEnd = zr;
        changes.append(c);
    }
    return changes;
}

// Whether the two changes (one per side) touch the same place of the base.
bool clash(const Change &a, const Change &b)
{
    // Exact insertions at one place always clash. Loose zones clash when they overlap or only
    // touch. An insertion clashes with a replacement only strictly inside it, so an insertion at 3
    // and a replacement of [3,5) both stand, the insertion first. Two replacements clash when
    // their ranges overlap.
    const bool loose = a.extended() || b.extended();
    if (a.insertion() && b.insertion() && !loose)
        return a.begin == b.begin;
    if (loose)
        return a.zoneBegin <= b.zoneEnd && b.zoneBegin <= a.zoneEnd;
    if (a.insertion())
        return b.begin < a.begin && a.begin < b.end;
    if (b.insertion())
        return a.begin < b.begin && b.begin < a.end;
    return a.begin < b.end && b.begin < a.end;
}

// The node types whose content children a mergeNode may merge when both sides changed the node.
bool isContainer(const QString &type)
{
    static const QSet<QString> kinds{QStringLiteral("bulletList"), QStringLiteral("orderedList"),
                                     QStringLiteral("taskList"),   QStringLiteral("listItem"),
                                     QStringLiteral("taskItem"),   QStringLiteral("blockquote"),
                                     QStringLiteral("table"),      QStringLiteral("tableRow")};
    return kinds.contains(type);
}

MergeResult mergeWithBudget(const QList<QByteArray> &base, const QList<QByteArray> &ours,
                            const QList<QByteArray> &theirs, Budget &budget);

// One node changed on both sides: a container whose children merge.
MergeRefusal mergeNode(const QByteArray &baseNode, const QByteArray &ourNode, const QByteArray &theirNode,
                       QByteArray &merged, Budget &budget)
{
    // Each node text is parsed as an object; a text that is not one yields an empty object, whose
    // empty type is refused as not a container.
    const QJsonObject b = QJsonDocument::fromJson(baseNode).object();
    const QJsonObject o = QJsonDocument::fromJson(ourNode).object();
    const QJsonObject t = QJsonDocument::fromJson(theirNode).object();
    const QString type = b.value(QStringLiteral("type")).toString();
    if (!isContainer(type) || o.value(QStringLiteral("type")).toString() != type
        || t.value(QStringLiteral("type")).toString() != type)
        return MergeRefusal::SameBlock;
    QJsonObject result = o;
    QSet<QString> keys;
    for (const QJsonObject *x : {&b, &o, &t})
        for (auto it = x->begin(); it != x->end(); ++it)
            keys.insert(it.key());
    // Every key but content is merged on its own: a change on one side only is taken, the same
    // change on both is kept, and different changes refuse the merge.
    for (const QString &key : std::as_const(keys)) {
        if (key == QLatin1String("content"))
            continue;
        const QJsonValue bv = b.value(key), ov = o.value(key), tv = t.value(key);
        if (ov == tv || tv == bv)
            continue; // ours stands
        if (ov != bv)
            return MergeRefusal::SameBlock;
        // A key theirs removed, where ours left it as in the base, is removed from the result.
        if (tv.isUndefined())
            result.remove(key);
        else
            result.insert(key, tv);
    }
    const QJsonValue bc = b.value(QStringLiteral("content")), oc = o.value(QStringLiteral("content")),
                     tc = t.value(QStringLiteral("content"));
    if (!bc.isArray() || !oc.isArray() || !tc.isArray())
        return MergeRefusal::SameBlock;
    // The children merge under the same budget, so a deep merge cannot pass the limits of the
    // whole merge.
    const MergeResult children = mergeWithBudget(nodesOfArray(bc.toArray()), nodesOfArray(oc.toArray()),
                                                 nodesOfArray(tc.toArray()), budget);
    if (!children.ok())
        return children.refusal;
    QJsonArray content;
    for (const QByteArray &child : children.nodes)
        content.append(QJsonDocument::fromJson("[" + child + "]").array().at(0));
    result.insert(QStringLiteral("content"), content);
    merged = compact(result);
    return MergeRefusal::None;
}

MergeResult mergeWithBudget(const QList<QByteArray> &base, const QList<QByteArray> &ours,
                            const QList<QByteArray> &theirs, Budget &budget)
{
    MergeResult result;
    // Shortcuts before any diff: identical sides, or one side equal to the base, give the other
    // side unchanged.
    if (ours == theirs || theirs == base) {
        result.nodes = ours;
        return result;
    }
    if (ours == base) {
        result.nodes = theirs;
        return result;
    }
    const std::optional<QList<Hunk>> ho = diffWith(base, ours, budget);
    // The second diff runs only when the first succeeded, so a refusal for size costs no more
    // time.
    const std::optional<QList<Hunk>> ht = ho ? diffWith(base, theirs, budget) : std::nullopt;
    if (!ho || !ht) {
        result.refusal = MergeRefusal::TooLarge;
        return result;
    }
    QList<Change> mine = changesOf(*ho, base, ours);
    QList<Change> other = changesOf(*ht, base, theirs);

    // The smallest zone start from each of their changes on, to stop looking early.
    std::vector<int> nextStart(size_t(other.size()) + 1, INT_MAX);
    for (qsizetype j = other.size() - 1; j >= 0; --j)
        nextStart[size_t(j)] = std::min(nextStart[size_t(j) + 1], other[j].zoneBegin);
    for (Change &a : mine) {
        for (qsizetype j = 0; j < other.size(); ++j) {
            if (nextStart[size_t(j)] > a.zoneEnd)
                break;
            Change &b = other[j];
            if (!clash(a, b))
                continue;
            if (budget.over()) {
                result.refusal = MergeRefusal::TooLarge;
                return result;
            }
            if (a.paired || b.paired) {
                result.refusal = MergeRefusal::Ambiguous;
                return result;
            }
            // Identical replacements or insertions on both sides are kept once, from ours.
            if (a.begin == b.begin && a.end == b.end && a.nodes == b.nodes) {
                b.dropped = true; // the same change on both sides, taken once
            } else if (!a.extended() && !b.extended() && a.end == a.begin + 1 && b.begin == a.begin
                       && b.end == a.end && a.nodes.size() == 1 && b.nodes.size() == 1) {
                QByteArray merged;
                const MergeRefusal why = mergeNode(base[a.begin], a.nodes[0], b.nodes[0], merged, budget);
                if (why != MergeRefusal::None) {
                    result.refusal = why;
                    return result;
                }
                a.nodes[0] = merged;
                b.dropped = true;
            } else {
                const bool overlap = a.begin < b.end && b.begin < a.end;
                // Plain overlapping ranges mean one block changed differently on both sides; any
                // other clash, such as one involving a zone, is reported as ambiguous.
                result.refusal = overlap && !a.extended() && !b.extended() ? MergeRefusal::SameBlock
                                                                            : MergeRefusal::Ambiguous;
                return result;
            }
            a.paired = b.paired = true;
        }
    }

    // The pointers point into mine and other, which do not change from here on.
    QList<const Change *> all;
    for (const Change &c : std::as_const(mine))
        all.append(&c);
    for (const Change &c : std::as_const(other))
        if (!c.dropped)
            all.append(&c);
    // In base order; at one place an insertion comes before a replacement.
    std::stable_sort(all.begin(), all.end(), [](const Change *x, const Change *y) {
        if (x->begin != y->begin)
            return x->begin < y->begin;
        return x->insertion() && !y->insertion();
    });
    // pos is the first base block not yet copied. For base [A,B,C], ours replacing B with B2 and
    // theirs inserting X at 3, the output is A,B2 then C,X, and nothing remains after pos 3.
    int pos = 0;
    for (const Change *c : std::as_const(all)) {
        if (c->begin < pos) { // overlapping changes: never guessed at
            result.refusal = MergeRefusal::Ambiguous;
            result.nodes.clear();
            return result;
        }
        result.nodes.append(base.mid(pos, c->begin - pos));
        result.nodes.append(c->nodes);
        pos = c->end;
    }
    result.nodes.append(base.mid(pos));
    return result;
}

} // namespace

// An object content gives its content array's nodes directly. Other content is taken as JSON text:
// it is cut past kHead and before kTail and split at its top-level commas.
QList<QByteArray> topLevelNodes(const Content &content)
{
    if (content.isObject())
        return nodesOfArray(content.toObject().value(QStringLiteral("content")).toArray());
    const QByteArray json = content.toJson();
    QList<QByteArray> nodes;
    const qsizetype head = qsizetype(sizeof kHead - 1);
    const qsizetype tail = qsizetype(sizeof kTail - 1);
    splitValues(QByteArrayView(json).sliced(head, json.size() - head - tail), nodes);
    return nodes;
}

Content contentOfNodes(const QList<QByteArray> &nodes)
{
    // Rebuilding is left to Content::fromNodes, which topLevelNodes' text form mirrors.
    return Content::fromNodes(nodes);
}

// Each call has a fresh budget, so its time limit starts at the call.
std::optional<QList<Hunk>> diffNodes(const QList<QByteArray> &base, const QList<QByteArray> &other,
                                     const MergeLimits &limits)
{
    Budget budget(limits);
    return diffWith(base, other, budget);
}

// A fresh budget is shared by the whole merge, including the merges of nested containers.
MergeResult mergeNodes(const QList<QByteArray> &base, const QList<QByteArray> &ours, const QList<QByteArray> &theirs,
                       const MergeLimits &limits)
{
    Budget budget(limits);
    return mergeWithBudget(base, ours, theirs, budget);
}

} // namespace Qmdoc
