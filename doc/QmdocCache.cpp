#include "QmdocCache.h"

#include "QmdocWriter_p.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <vector>

namespace {

using Qmdoc::detail::BlockRecord;

// A block's record, and on the first block of a top-level run the run's
// nodes. Owned by the block (Qt deletes it with the block); dropped by the
// cache when the block changes.
class CachedBlock : public QTextBlockUserData
{
public:
    BlockRecord record;
    std::vector<QJsonObject> run; // valid while runBlocks > 0
    int runBlocks = 0;
};

// Changes of at least this many blocks are read ahead in idle time.
constexpr int kWarmAfterBlocks = 64;
constexpr int kWarmStepMs = 4;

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
    // A document reports its changes only once it has a layout (an editor's
    // always has one).
    doc->documentLayout();
    connect(doc, &QTextDocument::contentsChange, this, &TreeCache::changed);
}

void TreeCache::changed(int position, int removed, int added)
{
    Q_UNUSED(removed);
    // Every block that holds a changed position loses its record. A removal
    // leaves its mark on the block that now holds its position (the joined
    // block), so the run it came from is made again.
    QTextBlock block = doc->findBlock(position);
    if (!block.isValid())
        block = doc->lastBlock();
    const int end = position + added;
    int count = 0;
    for (; block.isValid(); block = block.next()) {
        if (block.userData())
            block.setUserData(nullptr);
        ++count;
        if (block.position() + block.length() > end)
            break;
    }
    if (count >= kWarmAfterBlocks && !warmer->isActive())
        warmer->start();
}

bool TreeCache::warm(int budgetMs)
{
    return walk(nullptr, qint64(qMax(budgetMs, 0)) * 1000000);
}

QJsonObject TreeCache::tree()
{
    warmer->stop();
    QJsonArray top;
    walk(&top, -1);
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), top}};
}

// Walks the blocks in runs: a run starts at a block before which the writer
// finishes everything open, and ends before the next such block. A run whose
// blocks all kept their records since its nodes were made, and which has as
// many blocks as then, holds the same blocks in the same order (a removal
// would have marked one of them or the block after, an insertion adds
// blocks without records), so its nodes stand. With top null, stops at the
// end of the first run made after budgetNs.
bool TreeCache::walk(QJsonArray *top, qint64 budgetNs)
{
    QElapsedTimer clock;
    clock.start();
    stats = Stats();
    std::unique_ptr<detail::BlockReader> reader;
    std::vector<CachedBlock *> run;
    std::vector<const BlockRecord *> records;
    bool runRead = false;

    auto finishRun = [&] {
        CachedBlock *first = run.front();
        ++stats.runs;
        if (runRead || first->runBlocks != int(run.size())) {
            records.clear();
            for (const CachedBlock *b : run)
                records.push_back(&b->record);
            const QJsonArray nodes = detail::writeRecords(records.data(), records.size());
            first->run.clear();
            first->run.reserve(size_t(nodes.size()));
            for (const QJsonValueConstRef n : nodes)
                first->run.push_back(n.toObject());
            first->runBlocks = int(run.size());
            ++stats.remadeRuns;
        }
        if (top) {
            for (const QJsonObject &n : first->run)
                top->append(n);
        }
        run.clear();
        runRead = false;
    };

    const CachedBlock *prev = nullptr;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        auto *data = static_cast<CachedBlock *>(block.userData());
        const bool read = !data;
        if (read) {
            if (!reader)
                reader.reset(new detail::BlockReader);
            data = new CachedBlock;
            reader->read(block, data->record);
            block.setUserData(data);
            ++stats.readBlocks;
        }
        ++stats.blocks;
        if (detail::startsTopLevel(prev ? &prev->record : nullptr, data->record)) {
            if (!run.empty()) {
                finishRun();
                if (!top && budgetNs >= 0 && clock.nsecsElapsed() > budgetNs)
                    return false;
            }
        } else if (data->runBlocks > 0) {
            // Once a run's first block, now inside another run.
            data->runBlocks = 0;
            data->run = std::vector<QJsonObject>();
        }
        run.push_back(data);
        runRead = runRead || read;
        prev = data;
    }
    if (!run.empty())
        finishRun();
    return true;
}

} // namespace Qmdoc
