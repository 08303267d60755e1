#include "QmdocCache.h"

#include "QmdocWriter_p.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace {

using Qmdoc::detail::BlockRecord;

// A block's reading. Owned by the block (Qt deletes it with the block);
// dropped by the cache when the block changes.
class CachedBlock : public QTextBlockUserData
{
public:
    BlockRecord record;
};

// Changes of at least this many blocks are made ahead in idle time, in steps
// of about this long.
constexpr int kWarmAfterBlocks = 64;
constexpr int kWarmStepMs = 4;

// Above this many moved array elements a splice copies the array instead.
constexpr qint64 kMaxShifted = qint64(1) << 20;

const char *const kProperty = "_qm_treeCache";

} // namespace

namespace Qmdoc {

TreeCache *TreeCache::of(QTextDocument *doc)
{
    if (!doc)
        return nullptr;
    if (auto *cache = qobject_cast<TreeCache *>(doc->property(kProperty).value<QObject *>()))
        return cache;
    auto *cache = new TreeCache(doc);
    doc->setProperty(kProperty, QVariant::fromValue<QObject *>(cache));
    return cache;
}

TreeCache::TreeCache(QTextDocument *doc) : QObject(doc), doc(doc), warmer(new QTimer(this))
{
    warmer->setSingleShot(true);
    warmer->setInterval(0);
    connect(warmer, &QTimer::timeout, this, [this] {
        if (!warm(kWarmStepMs))
            warmer->start();
    });
    doc->documentLayout();
    connect(doc, &QTextDocument::contentsChange, this, &TreeCache::changed);
    resetAll();
    if (knownBlocks >= kWarmAfterBlocks)
        warmer->start();
}

TreeCache::~TreeCache() = default;

void TreeCache::resetAll()
{
    knownBlocks = doc->blockCount();
    runs.assign(1, Run{knownBlocks, 0, true});
    top = QJsonArray();
}

// Runs are kept by block counts, so a change maps to runs through block
// numbers: the blocks before the change keep their numbers, the blocks
// after it shift by the change in the block count.
void TreeCache::changed(int position, int removed, int added)
{
    Q_UNUSED(removed);
    QTextBlock block = doc->findBlock(position);
    if (!block.isValid())
        block = doc->lastBlock();
    // Every block that holds a changed position loses its reading. A removal
    // leaves its mark on the block that now holds its position.
    const int end = position + added;
    const int first = block.blockNumber();
    int count = 0;
    for (; block.isValid(); block = block.next()) {
        if (block.userData())
            block.setUserData(nullptr);
        ++count;
        if (block.position() + block.length() > end)
            break;
    }
    const int last = first + count - 1;
    const int blocks = doc->blockCount();
    const int delta = blocks - knownBlocks;
    knownBlocks = blocks;
    if (count >= kWarmAfterBlocks && !warmer->isActive())
        warmer->start();
    if (first == 0 && last >= blocks - 1) {
        resetAll();
        return;
    }

    // The runs that held the changed blocks before the change become one
    // stale run holding them now.
    const int oldLast = std::max(first, last - delta);
    size_t i = 0;
    int start = 0;
    while (i < runs.size() && start + runs[i].blocks <= first)
        start += runs[i++].blocks;
    size_t j = i;
    int stop = start;
    Run merged{delta, 0, true};
    while (j < runs.size() && stop <= oldLast) {
        stop += runs[j].blocks;
        merged.blocks += runs[j].blocks;
        merged.nodes += runs[j].nodes;
        ++j;
    }
    if (i == runs.size() || stop <= oldLast || merged.blocks < 1) {
        // Not the blocks this cache knew; read everything again.
        resetAll();
        return;
    }
    runs[i] = merged;
    runs.erase(runs.begin() + qsizetype(i) + 1, runs.begin() + qsizetype(j));
}

bool TreeCache::warm(int budgetMs)
{
    return update(qint64(qMax(budgetMs, 0)) * 1000000);
}

QJsonObject TreeCache::tree()
{
    warmer->stop();
    update(-1);
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), top}};
}

const detail::BlockRecord &TreeCache::record(const QTextBlock &block)
{
    auto *data = static_cast<CachedBlock *>(block.userData());
    if (!data) {
        data = new CachedBlock;
        reader->read(block, data->record);
        QTextBlock(block).setUserData(data);
        ++stats.readBlocks;
    }
    return data->record;
}

bool TreeCache::update(qint64 budgetNs)
{
    QElapsedTimer clock;
    clock.start();
    stats = Stats();
    // Qt reports no change made from inside a contentsChange handler; when
    // the block count shows one was missed, nothing here can be trusted.
    if (knownBlocks != doc->blockCount())
        resetAll();
    detail::BlockReader blockReader;
    reader = &blockReader;
    bool done = true;
    size_t i = 0;
    int block = 0;
    int node = 0;
    while (i < runs.size()) {
        if (!runs[i].stale) {
            block += runs[i].blocks;
            node += runs[i].nodes;
            ++i;
            continue;
        }
        if (!remake(i, block, node, budgetNs, clock) || (budgetNs >= 0 && clock.nsecsElapsed() > budgetNs)) {
            done = std::none_of(runs.begin() + qsizetype(i), runs.end(), [](const Run &r) { return r.stale; });
            break;
        }
    }
    reader = nullptr;
    stats.runs = qsizetype(runs.size());
    stats.nodes = top.size();
    return done;
}

// Makes the stale run at index i (its first block and first node given)
// again, with its neighbours where the change joins them: the run before
// when the stale run's first block no longer starts a run, the runs after
// while their first block no longer does. On return i, firstBlock and
// firstNode are where the next run starts; false when the budget stopped
// the work early, leaving the rest of the stale blocks as a stale run at i.
bool TreeCache::remake(size_t &i, int &firstBlock, int &firstNode, qint64 budgetNs, const QElapsedTimer &clock)
{
    size_t from = i;
    size_t to = i + 1;
    int regionEnd = firstBlock + runs[i].blocks;
    int number = firstBlock;
    int node = firstNode;
    QTextBlock block = doc->findBlockByNumber(number);
    while (from > 0 && !detail::startsTopLevel(&record(block.previous()), record(block))) {
        --from;
        number -= runs[from].blocks;
        node -= runs[from].nodes;
        block = doc->findBlockByNumber(number);
    }
    int stale = 0;
    for (size_t r = from; r < to; ++r)
        stale += runs[r].nodes;

    std::vector<Run> made;
    QJsonArray nodes;
    std::vector<const BlockRecord *> pending;
    auto finishRun = [&] {
        const QJsonArray runNodes = detail::writeRecords(pending.data(), pending.size());
        for (const QJsonValueConstRef n : runNodes)
            nodes.append(n);
        made.push_back(Run{int(pending.size()), int(runNodes.size()), false});
        pending.clear();
        ++stats.remadeRuns;
    };

    const BlockRecord *prev = number > 0 ? &record(block.previous()) : nullptr;
    bool stopped = false;
    for (; block.isValid(); block = block.next(), ++number) {
        const BlockRecord &rec = record(block);
        const bool starts = detail::startsTopLevel(prev, rec);
        if (number == regionEnd) {
            if (starts || to >= runs.size())
                break;
            regionEnd += runs[to].blocks;
            stale += runs[to].nodes;
            ++to;
        }
        if (starts && !pending.empty()) {
            finishRun();
            if (budgetNs >= 0 && clock.nsecsElapsed() > budgetNs) {
                stopped = true;
                break;
            }
        }
        pending.push_back(&rec);
        prev = &rec;
    }
    if (!pending.empty())
        finishRun();

    const int madeNodes = int(nodes.size());
    if (stopped) {
        const int reused = std::min(stale, madeNodes);
        splice(node, reused, nodes);
        made.push_back(Run{regionEnd - number, stale - reused, true});
    } else {
        splice(node, stale, nodes);
    }
    runs.erase(runs.begin() + qsizetype(from), runs.begin() + qsizetype(to));
    runs.insert(runs.begin() + qsizetype(from), made.begin(), made.end());
    i = from + made.size() - (stopped ? 1 : 0);
    firstBlock = number;
    firstNode = node + madeNodes;
    return !stopped;
}

// Replaces top[at, at + removeCount) with nodes.
void TreeCache::splice(int at, int removeCount, const QJsonArray &nodes)
{
    const int add = int(nodes.size());
    const int common = std::min(removeCount, add);
    for (int k = 0; k < common; ++k)
        top.replace(at + k, nodes.at(k));
    if (add == removeCount)
        return;
    const qsizetype tail = top.size() - (at + removeCount);
    if (qint64(std::abs(add - removeCount)) * tail > kMaxShifted) {
        QJsonArray out;
        for (qsizetype k = 0; k < at + common; ++k)
            out.append(top.at(k));
        for (int k = common; k < add; ++k)
            out.append(nodes.at(k));
        for (qsizetype k = at + removeCount; k < top.size(); ++k)
            out.append(top.at(k));
        top = out;
        return;
    }
    for (int k = common; k < add; ++k)
        top.insert(at + k, nodes.at(k));
    for (int k = common; k < removeCount; ++k)
        top.removeAt(at + common);
}

} // namespace Qmdoc
