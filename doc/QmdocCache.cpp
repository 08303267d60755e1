#include "QmdocCache.h"

#include "QmdocWriter_p.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace {

using Qmdoc::detail::BlockRecord;

// Changes of at least this many blocks are made ahead in idle time, in steps
// of about this long.
constexpr int kWarmAfterBlocks = 64;
constexpr int kWarmStepMs = 4;

const char *const kProperty = "_qm_treeCache";

// The compact JSON of nodes without the array's brackets.
QByteArray joinedNodes(const QJsonArray &nodes)
{
    const QByteArray text = QJsonDocument(nodes).toJson(QJsonDocument::Compact);
    return text.sliced(1, text.size() - 2);
}

// Whether rec, right after prev (none: the first block), starts a run: a
// top-level node, or an item of a list at the top.
bool startsRun(const BlockRecord *prev, const BlockRecord &rec)
{
    return Qmdoc::detail::startsTopLevel(prev, rec) || Qmdoc::detail::startsTopItem(rec);
}

// Whether rec, starting a run right after a run that ends with the list
// open, continues that list.
bool continues(Qmdoc::detail::OpenList open, const BlockRecord &rec)
{
    using Qmdoc::detail::OpenList;
    return open != OpenList::None && Qmdoc::detail::startsTopItem(rec) && rec.ordered == (open == OpenList::Ordered);
}

// The parts of a list node's compact JSON around its items.
void listParts(QJsonObject list, QByteArray &head, QByteArray &tail)
{
    list.insert(QStringLiteral("content"), QJsonArray());
    const QByteArray empty = QJsonDocument(list).toJson(QJsonDocument::Compact);
    // Its keys are sorted: after "content" comes only "type".
    static const QByteArray key("\"content\":[");
    const qsizetype at = empty.lastIndexOf(key + ']') + key.size();
    head = empty.left(at);
    tail = empty.mid(at);
}

// The compact JSON of a run's nodes, joined by ',', without the head of the
// first node's list when headless and the tail of the last one's when open.
QByteArray runJson(const QJsonArray &nodes, bool headless, bool open)
{
    if (!headless && !open)
        return joinedNodes(nodes);
    QByteArray out;
    for (qsizetype k = 0; k < nodes.size(); ++k) {
        if (k > 0)
            out += ',';
        const QJsonObject node = nodes.at(k).toObject();
        const bool noHead = headless && k == 0;
        const bool noTail = open && k == nodes.size() - 1;
        if (!noHead && !noTail) {
            out += QJsonDocument(node).toJson(QJsonDocument::Compact);
            continue;
        }
        QByteArray head;
        QByteArray tail;
        listParts(node, head, tail);
        if (!noHead)
            out += head;
        out += joinedNodes(node.value(QStringLiteral("content")).toArray());
        if (!noTail)
            out += tail;
    }
    return out;
}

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
    json = QList<QByteArray>(1);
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
    // Every block that holds a changed position is read again. A removal
    // leaves its mark on the block that now holds its position.
    const int end = position + added;
    const int first = block.blockNumber();
    int count = 0;
    for (; block.isValid(); block = block.next()) {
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
        ++j;
    }
    if (i == runs.size() || stop <= oldLast || merged.blocks < 1) {
        // Not the blocks this cache knew; read everything again.
        resetAll();
        return;
    }
    runs[i] = merged;
    runs.erase(runs.begin() + qsizetype(i) + 1, runs.begin() + qsizetype(j));
    json[qsizetype(i)] = QByteArray();
    json.remove(qsizetype(i) + 1, qsizetype(j - i - 1));
}

void TreeCache::setVocabulary(Vocabulary vocabulary)
{
    if (vocabulary == words)
        return;
    words = vocabulary;
    resetAll();
}

bool TreeCache::warm(int budgetMs)
{
    return update(qint64(qMax(budgetMs, 0)) * 1000000);
}

Content TreeCache::content()
{
    warmer->stop();
    update(-1);
    return Content::fromNodes(json);
}

void TreeCache::read(detail::BlockReader &reader, const QTextBlock &block, BlockRecord &out, bool text)
{
    reader.read(block, out, text);
    if (text)
        ++stats.readBlocks;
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
    // Formats read here are valid until the next edit, which cannot come
    // while this runs.
    detail::BlockReader reader(words);
    bool done = true;
    qsizetype i = 0;
    int block = 0;
    while (i < qsizetype(runs.size())) {
        if (!runs[size_t(i)].stale) {
            block += runs[size_t(i)].blocks;
            ++i;
            continue;
        }
        if (!remake(reader, i, block, budgetNs, clock) || (budgetNs >= 0 && clock.nsecsElapsed() > budgetNs)) {
            done = std::none_of(runs.begin() + i, runs.end(), [](const Run &r) { return r.stale; });
            break;
        }
    }
    stats.runs = qsizetype(runs.size());
    for (const Run &r : runs)
        stats.nodes += r.nodes;
    return done;
}

// Makes the stale run at index i (its first block given) again, with its
// neighbours where the change joins them: the run before when the stale
// run's first block no longer starts a run (or no longer agrees with it on
// continuing its list), the runs after while their first block no longer
// does. On return i and firstBlock are where the next run starts; false when
// the budget stopped the work early, leaving the rest of the stale blocks as
// a stale run at i.
bool TreeCache::remake(detail::BlockReader &reader, qsizetype &i, int &firstBlock, qint64 budgetNs,
                       const QElapsedTimer &clock)
{
    size_t from = size_t(i);
    size_t to = from + 1;
    int regionEnd = firstBlock + runs[from].blocks;
    int number = firstBlock;
    QTextBlock block = doc->findBlockByNumber(number);
    BlockRecord before;
    BlockRecord rec;
    // Whether the first run made continues the list of the run before.
    bool headless = false;
    while (from > 0) {
        read(reader, block.previous(), before, false);
        read(reader, block, rec, false);
        // The runs before the first stale one are current.
        const Run &prev = runs[from - 1];
        if (startsRun(&before, rec) && continues(prev.endList, rec) == prev.open) {
            headless = prev.open;
            break;
        }
        --from;
        number -= runs[from].blocks;
        block = doc->findBlockByNumber(number);
    }
    // The walk stopped at block 0, or with before holding the block before.
    bool haveBefore = number > 0;

    std::vector<Run> made;
    QList<QByteArray> madeJson;
    // The blocks of the run being read; the writer needs them all at once.
    std::vector<BlockRecord> pending;
    QJsonArray nodes;
    detail::OpenList endList{};
    auto write = [&] { nodes = detail::writeRecords(pending.data(), pending.size(), &endList, words); };
    // open: the block after the run continues its list.
    auto finishRun = [&](bool open) {
        madeJson.append(runJson(nodes, headless, open));
        made.push_back(Run{int(pending.size()), int(nodes.size()) - (headless ? 1 : 0), false, headless, open, endList});
        headless = open;
        before = std::move(pending.back());
        haveBefore = true;
        pending.clear();
        ++stats.remadeRuns;
    };

    bool stopped = false;
    for (; block.isValid(); block = block.next(), ++number) {
        // The first block after the region is read whole only when it joins.
        const bool atEnd = number == regionEnd;
        read(reader, block, rec, !atEnd);
        const BlockRecord *prev = !pending.empty() ? &pending.back() : haveBefore ? &before : nullptr;
        const bool starts = startsRun(prev, rec);
        bool open = false;
        if (starts && !pending.empty()) {
            write();
            open = continues(endList, rec);
        }
        if (atEnd) {
            // The run after the region stands when it starts there and
            // agrees on the list (a stale one is made afterwards to agree).
            if (starts && (runs[to].stale || runs[to].headless == open)) {
                if (!pending.empty())
                    finishRun(open);
                break;
            }
            if (to >= runs.size())
                break;
            regionEnd += runs[to].blocks;
            ++to;
            read(reader, block, rec, true);
        }
        if (starts && !pending.empty()) {
            finishRun(open);
            if (budgetNs >= 0 && clock.nsecsElapsed() > budgetNs) {
                stopped = true;
                break;
            }
        }
        pending.push_back(std::move(rec));
    }
    if (!pending.empty()) {
        // The end of the document (or of the blocks this cache knew).
        write();
        finishRun(false);
    }

    if (stopped) {
        made.push_back(Run{regionEnd - number, 0, true});
        madeJson.append(QByteArray());
    }
    replace(from, to, made, madeJson);
    i = qsizetype(from + made.size()) - (stopped ? 1 : 0);
    firstBlock = number;
    return !stopped;
}

// Replaces runs [from, to) and their JSON with made, moving the runs after
// them once.
void TreeCache::replace(size_t from, size_t to, const std::vector<Run> &made, const QList<QByteArray> &madeJson)
{
    const size_t common = std::min(to - from, made.size());
    std::copy(made.begin(), made.begin() + qsizetype(common), runs.begin() + qsizetype(from));
    for (size_t k = 0; k < common; ++k)
        json[qsizetype(from + k)] = madeJson.at(qsizetype(k));
    const qsizetype at = qsizetype(from + common);
    if (made.size() > common) {
        runs.insert(runs.begin() + at, made.begin() + qsizetype(common), made.end());
        json.insert(at, qsizetype(made.size() - common), QByteArray());
        for (size_t k = common; k < made.size(); ++k)
            json[qsizetype(from + k)] = madeJson.at(qsizetype(k));
    } else if (to - from > common) {
        runs.erase(runs.begin() + at, runs.begin() + qsizetype(to));
        json.remove(at, qsizetype(to - from - common));
    }
}

} // namespace Qmdoc
