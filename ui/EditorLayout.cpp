/*
 * A QAbstractTextDocumentLayout for long documents that lays out blocks lazily and stacks them
 * down the root frame. Each block has a slot holding its collapsed top margin and its text height,
 * first estimated from font metrics and replaced by the real height when the block is painted,
 * hit-tested, asked for or reached by an idle timer. Slot heights are summed per chunk of kChunk
 * blocks, so the y of a block and the block at a y come from chunk sums rather than a walk over
 * every block. documentChanged keeps the slots matched to the document's blocks, laying out small
 * changes at once and leaving big ones dirty. choose() switches between this layout and Qt's by
 * block count and child frames.
 */
#include "EditorLayout.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPaintDevice>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextObjectInterface>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace {

// Slots per chunk sum: yOf(300) adds chunks 0 and 1, then the slots 256 to 299 one by one.
constexpr int kChunk = 128;
// A change touching up to this many blocks is laid out at once; a bigger one
// (a whole list renumbered) when painted, asked for or idle.
constexpr int kEagerBlocks = 64;
// An idle step ends once this many milliseconds have passed; the clock is read after every 16
// blocks laid out.
constexpr int kIdleStepMs = 4;
// Idle layout waits this long after an edit, so that typing never waits for it.
constexpr int kIdleAfterEditMs = 300;
// Stands for "unbounded": the width and height of update rectangles, and a line's right edge when
// the page has no width.
constexpr double kFar = 1e9;

// Qt's layout works in 1/64 px steps; rounding the same way keeps positions equal.
double fixed(double v) { return std::round(v * 64.0) / 64.0; }

// Makes a logical alignment absolute. No horizontal flag means left; in right-to-left text Left
// and Right swap, and AlignAbsolute stops QTextLayout from swapping them again. Example:
// RightToLeft with AlignLeft gives AlignRight|AlignAbsolute. Centred and justified alignments
// carry neither flag and pass through unchanged.
Qt::Alignment visualAlignment(Qt::LayoutDirection dir, Qt::Alignment a)
{
    if (!(a & Qt::AlignHorizontal_Mask))
        a |= Qt::AlignLeft;
    if (!(a & Qt::AlignAbsolute) && (a & (Qt::AlignLeft | Qt::AlignRight))) {
        if (dir == Qt::RightToLeft)
            a ^= (Qt::AlignLeft | Qt::AlignRight);
        a |= Qt::AlignAbsolute;
    }
    return a;
}

void useQtLayout(QTextDocument *doc)
{
    // Without a layout the document makes Qt's own on first use. The null
    // step is silent, so the editor connects once, to the new layout.
    {
        const QSignalBlocker quiet(doc);
        doc->setDocumentLayout(nullptr);
    }
    // This call creates the new layout, which the document then keeps.
    doc->documentLayout();
}

} // namespace

// Tables and other frames sit under the root frame; this layout only stacks the root's blocks, so
// a document with any child frame goes to Qt's layout.
bool EditorLayout::hasChildFrames(const QTextDocument *doc)
{
    return !doc->rootFrame()->childFrames().isEmpty();
}

// Does nothing when the current layout already suits, so calling it after every load or edit costs
// only the two checks.
void EditorLayout::choose(QTextDocument *doc)
{
    if (!doc)
        return;
    const bool ours = qobject_cast<EditorLayout *>(doc->documentLayout()) != nullptr;
    // kMinBlocks is the block count from which the incremental layout pays.
    const bool suits = doc->blockCount() >= kMinBlocks && !hasChildFrames(doc);
    if (suits && !ours)
        doc->setDocumentLayout(new EditorLayout(doc));
    else if (!suits && ours)
        useQtLayout(doc);
}

EditorLayout::EditorLayout(QTextDocument *document) : QAbstractTextDocumentLayout(document), doc(document)
{
    // Images draw through the handler Qt's layout registers; a throwaway
    // document's layout lends it, and it lives on as this layout's child.
    QTextDocument donorDoc;
    // When the donor offers no image handler, nothing is registered and images get no handler
    // here.
    if (QTextObjectInterface *iface = donorDoc.documentLayout()->handlerForObject(QTextFormat::ImageObject)) {
        // The handler is known only by its interface; it is reparented only if it is a QObject,
        // which lets it outlive donorDoc at the end of this constructor.
        if (auto *component = dynamic_cast<QObject *>(iface)) {
            component->setParent(this);
            registerHandler(QTextFormat::ImageObject, component);
        }
    }
}

EditorLayout::~EditorLayout() = default;

// Logical DPI over 96, or 1 without a paint device: at 144 dpi margins and indents are scaled by
// 1.5.
double EditorLayout::scale() const
{
    const QPaintDevice *device = paintDevice();
    return device ? device->logicalDpiY() / 96.0 : 1.0;
}

// Caches the root frame's margins, each widened by border and padding, and the page width. The
// font cache is dropped because format indexes may no longer name the same formats.
void EditorLayout::readFrame()
{
    const QTextFrameFormat f = doc->rootFrame()->frameFormat();
    const double edge = f.border() + f.padding();
    left = f.leftMargin() + edge;
    right = f.rightMargin() + edge;
    top = f.topMargin() + edge;
    bottom = f.bottomMargin() + edge;
    width = doc->pageSize().width();
    fontMetrics.clear();
}

// Guesses a block's height before layout: lines = ceil(length × average character width /
// available width), at least 1, times the rounded-up font height. Example: 300 characters of width
// 7 in 700 px give 3 lines; at height 17 that is 51. Hidden blocks count 0.
double EditorLayout::estimate(const QTextBlock &block) const
{
    if (!block.isVisible())
        return 0;
    // The metrics of the block's first run (a heading's size), once per format.
    const QTextBlock::iterator it = block.begin();
    // An empty block has no fragment; -1 then stands for the document's default font in the cache.
    const int format = it.atEnd() ? -1 : it.fragment().charFormatIndex();
    auto known = fontMetrics.find(format);
    if (known == fontMetrics.end()) {
        const QFont font = format < 0 ? doc->defaultFont() : it.fragment().charFormat().font().resolve(doc->defaultFont());
        const QFontMetricsF fm(font);
        known = fontMetrics.insert(format, {std::ceil(fm.height()), fm.averageCharWidth()});
    }
    const double avail = width - left - right;
    const double textWidth = block.length() * known->second;
    const int lines = avail > 0 ? std::max(1, int(std::ceil(textWidth / avail))) : 1;
    return lines * known->first;
}

// With keepHeights and an unchanged block count the old heights stay as estimates and every slot
// is only marked dirty; otherwise every slot is estimated afresh. In both cases every block's
// layout is cleared, all blocks count as dirty and the chunk sums are rebuilt.
void EditorLayout::resetAll(bool keepHeights)
{
    const int count = doc->blockCount();
    if (!keepHeights || int(entries.size()) != count) {
        entries.assign(size_t(count), Slot());
        int i = 0;
        for (QTextBlock b = doc->begin(); b.isValid() && i < count; b = b.next(), ++i) {
            entries[size_t(i)].margin = marginFor(b);
            entries[size_t(i)].text = estimate(b);
            b.clearLayout();
        }
    } else {
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            b.clearLayout();
        for (Slot &s : entries)
            s.dirty = true;
    }
    dirtyCount = count;
    firstDirty = 0;
    rebuildChunks(0);
}

// Resizes the chunk list to ceil(slots / kChunk), 3 for 300 slots, and re-sums the chunks from
// fromChunk onward; the total is then re-added from every chunk.
void EditorLayout::rebuildChunks(size_t fromChunk)
{
    const size_t n = (entries.size() + kChunk - 1) / kChunk;
    chunks.resize(n);
    for (size_t c = fromChunk; c < n; ++c) {
        double sum = 0;
        const size_t end = std::min(entries.size(), (c + 1) * kChunk);
        for (size_t i = c * kChunk; i < end; ++i)
            sum += entries[i].height();
        chunks[c] = sum;
    }
    total = 0;
    for (double c : chunks)
        total += c;
}

// Updates the chunk sum and the total by the height difference instead of re-summing: a slot going
// from 40 to 55 adds 15 to chunk index / kChunk and to total. A dirty slot becomes clean here,
// once, so dirtyCount drops by one per slot.
void EditorLayout::setSlot(int index, double margin, double text) const
{
    Slot &s = entries[size_t(index)];
    const double delta = (margin + text) - s.height();
    s.margin = margin;
    s.text = text;
    if (s.dirty) {
        s.dirty = false;
        --dirtyCount;
    }
    chunks[size_t(index / kChunk)] += delta;
    total += delta;
}

// The top of the slot, before its margin: the frame's top edge, then whole chunks, then the slots
// left in the block's own chunk.
double EditorLayout::yOf(int index) const
{
    double y = top;
    const int chunk = index / kChunk;
    for (int c = 0; c < chunk; ++c)
        y += chunks[size_t(c)];
    for (int i = chunk * kChunk; i < index; ++i)
        y += entries[size_t(i)].height();
    return y;
}

// Walks whole chunks while y lies past their end, then slots inside the chunk. It never goes past
// the last chunk or the last slot, so a y below the document gives the last block and one above
// the top gives block 0.
int EditorLayout::indexAt(double y) const
{
    if (entries.empty())
        return 0;
    double at = top;
    size_t c = 0;
    while (c + 1 < chunks.size() && at + chunks[c] <= y)
        at += chunks[c++];
    size_t i = c * kChunk;
    const size_t end = std::min(entries.size(), (c + 1) * kChunk);
    while (i + 1 < end && at + entries[i].height() <= y)
        at += entries[i++].height();
    return int(i);
}

// Collapsed margin: the larger of this block's top margin and the previous block's bottom margin,
// scaled and rounded. Top 12 after bottom 8 at scale 1.5 gives 18. The first block and hidden
// blocks get none.
double EditorLayout::marginFor(const QTextBlock &block) const
{
    const QTextBlock previous = block.previous();
    if (!previous.isValid() || !block.isVisible())
        return 0;
    const double m = std::max(block.blockFormat().topMargin(), previous.blockFormat().bottomMargin());
    return m > 0 ? fixed(m * scale()) : 0;
}

// Lays out a block's lines relative to its own position and returns its text height; only place()
// and draw() move the block afterwards.
double EditorLayout::layoutLines(const QTextBlock &block) const
{
    QTextLayout *tl = block.layout();
    if (!block.isVisible()) {
        tl->clearLayout();
        return 0;
    }
    const QTextBlockFormat fmt = block.blockFormat();
    const Qt::LayoutDirection dir = block.textDirection();
    const double s = scale();

    double extra = 0;
    // With AddSpaceForLineAndParagraphSeparators set, room for one separator character in the
    // block's font is kept at the line's trailing side.
    if (doc->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
        extra = fixed(QFontMetricsF(block.charFormat().font()).horizontalAdvance(QChar(0x21B5)));
    double indent = fmt.indent();
    if (const QTextList *list = block.textList())
        indent += list->format().indent();
    // Indent is counted in levels times indentWidth: block indent 1 plus list indent 1,
    // indentWidth 40, scale 1 give 80 px.
    indent = indent == 0 ? 0 : fixed(indent * s * doc->indentWidth());
    // Right-to-left text takes its indent on the right and the separator room on the left.
    const double totalLeft = fixed(fmt.leftMargin()) + (dir == Qt::RightToLeft ? extra : indent);
    const double totalRight = fixed(fmt.rightMargin()) + (dir == Qt::RightToLeft ? indent : extra);

    QTextOption option = doc->defaultTextOption();
    option.setTextDirection(dir);
    option.setTabs(fmt.tabPositions());
    Qt::Alignment align = doc->defaultTextOption().alignment();
    if (fmt.hasProperty(QTextFormat::BlockAlignment))
        align = fmt.alignment();
    option.setAlignment(visualAlignment(dir, align));
    // Lines break only at explicit breaks when the block forbids breaking or the page has no
    // width.
    if (fmt.nonBreakableLines() || width < 0)
        option.setWrapMode(QTextOption::ManualWrap);
    tl->setTextOption(option);
    // Remembered so an overlong word can be broken anywhere and the option put back afterwards.
    const bool wordOrAnywhere = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;

    // Line positions are relative to the block's position (its left edge is
    // the frame's content edge); only the block's own position moves later.
    const double contentWidth = width > 0 ? width - left - right : 0;
    const double l = totalLeft;
    const double r = width > 0 ? contentWidth - totalRight : kFar;
    const double scaling = s != 1.0 ? s : 1.0;
    double y = 0;
    double lastBottom = 0;
    bool first = true;
    tl->beginLayout();
    for (;;) {
        QTextLine line = tl->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        double lineLeft = l;
        double lineRight = r;
        // The first-line indent goes on the leading side only.
        if (first) {
            const double textIndent = fixed(fmt.textIndent());
            if (dir == Qt::LeftToRight)
                lineLeft += textIndent;
            else
                lineRight -= textIndent;
            first = false;
        }
        const double avail = lineRight - lineLeft;
        line.setLineWidth(avail);
        // A word wider than the line: within the word the wrap mode becomes WrapAnywhere, and the
        // line is given at least its natural width; WordWrap is then put back for the following
        // lines.
        if (fixed(line.naturalTextWidth()) > avail) {
            // A word longer than the line: the same steps as Qt's layout.
            line.setLineWidth(avail);
            if (fixed(line.naturalTextWidth()) > avail) {
                if (wordOrAnywhere) {
                    option.setWrapMode(QTextOption::WrapAnywhere);
                    tl->setTextOption(option);
                }
                line.setLineWidth(std::max(line.naturalTextWidth(), avail));
                if (wordOrAnywhere) {
                    option.setWrapMode(QTextOption::WordWrap);
                    tl->setTextOption(option);
                }
            }
        }

        // lineHeight is the step to the next line under the format's height rule; lineBottom is
        // where this line itself ends.
        const double raw = std::ceil(line.ascent() + line.descent() + line.leading());
        const double lineHeight = fixed(fmt.lineHeight(raw, scaling));
        const double lineBottom = fixed(fmt.lineHeight(line.height(), scaling));
        double adjustment = 0;
        // FixedHeight puts the ascent (and leading) at four fifths of the height: ascent 14, fixed
        // height 30 give an adjustment of 14 - 24 = -10, so the line goes 10 px lower.
        // MinimumHeight likewise moves the text down by the extra height.
        if (fmt.lineHeightType() == QTextBlockFormat::FixedHeight)
            adjustment = fixed(line.ascent() + std::max(line.leading(), 0.0)) - lineHeight * 4 / 5;
        else if (fmt.lineHeightType() == QTextBlockFormat::MinimumHeight)
            adjustment = fixed(line.height()) - lineHeight;
        line.setPosition(QPointF(lineLeft, y - adjustment));
        lastBottom = y + lineBottom;
        y += lineHeight;
    }
    tl->endLayout();
    // The larger of the summed steps and the last line's bottom, so a last line taller than its
    // step is not cut.
    return std::max(y, lastBottom);
}

// Only dirty slots are laid out; true when the height changed, which tells the caller that every
// later block moved.
bool EditorLayout::ensureLaidOut(int index, const QTextBlock &block) const
{
    Slot &s = entries[size_t(index)];
    if (!s.dirty)
        return false;
    const double before = s.height();
    setSlot(index, marginFor(block), layoutLines(block));
    return s.height() != before;
}

void EditorLayout::place(int index, const QTextBlock &block) const
{
    // A height found during a query is reported from this block's y, later, through noteMoved.
    if (ensureLaidOut(index, block))
        noteMoved(yOf(index));
    block.layout()->setPosition(QPointF(left, yOf(index) + entries[size_t(index)].margin));
}

// Heights found while answering a query are announced once control is back
// in the event loop: the view may be painting or asking for a cursor rect.
void EditorLayout::noteMoved(double y) const
{
    // movedFrom keeps the smallest y since the last report, -1 meaning none; the timer is started
    // from const queries, hence the cast.
    movedFrom = movedFrom < 0 ? y : std::min(movedFrom, y);
    if (!notifyTimer.isActive())
        notifyTimer.start(0, const_cast<EditorLayout *>(this));
}

// False between a change and its report to the layout: the document emits
// contentsChange first, and its handlers may already ask.
bool EditorLayout::inSync() const
{
    return !entries.empty() && int(entries.size()) == doc->blockCount();
}

// Called for every change with its character range: brings the slots in line with the blocks, then
// lays out small changes at once and reports what moved.
void EditorLayout::documentChanged(int from, int oldLength, int length)
{
    // Until the hand-over runs this layout stays in use, so the slots are still kept up to date.
    if (hasChildFrames(doc))
        scheduleHandOver();
    const int count = doc->blockCount();
    const bool pageless = doc->pageSize().isNull();
    // A whole-document change: no slots yet, or text put in from 0 that covers every character, as
    // when the content is replaced.
    const bool everything = entries.empty() || (from == 0 && oldLength == 0 && length >= doc->characterCount());

    int first = 0;
    int changed = 0; // blocks now in the changed range
    bool countChanged = false;
    if (everything) {
        readFrame();
        // The same block count keeps the old heights as estimates, so the scroll range does not
        // jump before layout.
        resetAll(int(entries.size()) == count);
        countChanged = true;
    } else {
        QTextBlock firstBlock = doc->findBlock(from);
        if (!firstBlock.isValid())
            firstBlock = doc->lastBlock();
        first = firstBlock.blockNumber();
        // The block after the inserted text may hold text that moved there.
        const QTextBlock endBlock = doc->findBlock(from + length);
        // From the block holding the change's start to the block after its end, at least one
        // block.
        const int last = std::max(first, endBlock.isValid() ? endBlock.blockNumber() : count - 1);
        changed = last - first + 1;
        // old is how many slots the range had before the change. Return inside block 10: the range
        // is blocks 10–11, the count grew by 1, so old = 1. A paste that removes three blocks: the
        // range is 1 block, the count shrank by 3, old = 4.
        const int old = changed - (count - int(entries.size()));
        // Counts that cannot match the slots are answered by starting over.
        if (old < 0 || size_t(first + old) > entries.size()) {
            resetAll(false);
            countChanged = true;
            first = 0;
            changed = 0;
        } else {
            // Format indexes start over when the document is cleared.
            if (changed > kEagerBlocks)
                fontMetrics.clear();
            // Blocks that stay in place keep their heights as estimates.
            std::vector<Slot> fresh(static_cast<size_t>(changed));
            QTextBlock b = firstBlock;
            int pendingBefore = 0;
            // Old slots that were already dirty are counted so that dirtyCount does not count them
            // twice: every block now in the range is dirty.
            for (int k = 0; k < old; ++k)
                pendingBefore += entries[size_t(first + k)].dirty ? 1 : 0;
            for (int k = 0; k < changed && b.isValid(); ++k, b = b.next()) {
                // The first old slots keep their heights as estimates; blocks beyond them are new
                // and get estimates.
                if (k < old) {
                    fresh[size_t(k)] = entries[size_t(first + k)];
                    fresh[size_t(k)].dirty = true;
                } else {
                    fresh[size_t(k)].margin = marginFor(b);
                    fresh[size_t(k)].text = estimate(b);
                }
                b.clearLayout();
            }
            dirtyCount += changed - pendingBefore;
            firstDirty = std::min(firstDirty, first);
            if (old == changed) {
                // The same heights, so the chunk sums stand.
                std::copy(fresh.begin(), fresh.end(), entries.begin() + first);
            } else {
                // One move of the entries after the change.
                if (changed > old)
                    entries.insert(entries.begin() + first + old, fresh.begin() + old, fresh.end());
                else
                    entries.erase(entries.begin() + first + changed, entries.begin() + first + old);
                std::copy(fresh.begin(), fresh.begin() + std::min(old, changed), entries.begin() + first);
                // Every slot after the change has shifted, so the sums are redone from the chunk
                // of the first changed block.
                rebuildChunks(size_t(first / kChunk));
                countChanged = true;
            }
        }
    }

    // Without a page size nothing is reported; draw, hitTest and the rectangles then give nothing.
    if (pageless)
        return;

    // Whole, big or reset changes are repainted everywhere and left to idle layout, which then
    // starts without waiting.
    if (everything || changed > kEagerBlocks || changed == 0) {
        const QSizeF size = documentSize();
        emit documentSizeChanged(size);
        emit update(QRectF(0, 0, kFar, kFar));
        scheduleIdle(false);
        return;
    }

    // A small change is laid out now; the range's heights before and after tell whether later
    // blocks moved.
    const double y = yOf(first);
    double before = 0;
    for (int k = 0; k < changed; ++k)
        before += entries[size_t(first + k)].height();
    QTextBlock b = doc->findBlockByNumber(first);
    double after = 0;
    for (int k = 0; k < changed && b.isValid(); ++k, b = b.next()) {
        ensureLaidOut(first + k, b);
        after += entries[size_t(first + k)].height();
    }
    // The block after the range collapses its margin with the range's last block.
    bool nextMoved = false;
    // setSlot clears the dirty flag, so a next block that was still dirty is marked dirty again
    // and counted.
    if (b.isValid()) {
        Slot &next = entries[size_t(first + changed)];
        const double margin = marginFor(b);
        if (margin != next.margin) {
            const bool wasDirty = next.dirty;
            setSlot(first + changed, margin, next.text);
            if (wasDirty) {
                next.dirty = true;
                ++dirtyCount;
            }
            nextMoved = true;
        }
    }
    // Only the range is repainted when no height and no block count changed; otherwise from the
    // range down, with the new size.
    if (!countChanged && !nextMoved && after == before) {
        emit update(QRectF(0, y, kFar, after));
    } else {
        emit update(QRectF(0, y, kFar, kFar));
        emit documentSizeChanged(documentSize());
    }
    // Idle layout of the remaining dirty blocks waits kIdleAfterEditMs, restarted by each edit.
    scheduleIdle(true);
}

// Nothing dirty stops the timer. After an edit the wait restarts; otherwise an idle run starts at
// once unless one is already going.
void EditorLayout::scheduleIdle(bool afterEdit)
{
    if (dirtyCount <= 0) {
        idleTimer.stop();
        return;
    }
    if (afterEdit)
        idleTimer.start(kIdleAfterEditMs, this);
    else if (!idleTimer.isActive())
        idleTimer.start(0, this);
}

// Resumes at firstDirty and lays out dirty blocks until the time slice ends, then repaints from
// the first block whose height changed.
void EditorLayout::idleStep()
{
    if (!inSync() || dirtyCount <= 0 || doc->pageSize().isNull()) {
        idleTimer.stop();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // firstDirty may be past the end after finishLayout or a removal, hence the clamp.
    const int start = std::clamp(firstDirty, 0, int(entries.size()) - 1);
    int i = start;
    while (i < int(entries.size()) && !entries[size_t(i)].dirty)
        ++i;
    // No dirty slot from start to the end.
    if (i >= int(entries.size())) {
        // Queries laid out the rest; anything left is before the start.
        firstDirty = 0;
        if (start == 0) {
            dirtyCount = 0;
            idleTimer.stop();
        }
        return;
    }
    QTextBlock b = doc->findBlockByNumber(i);
    int movedAt = -1;
    int done = 0;
    for (; b.isValid() && i < int(entries.size()); b = b.next(), ++i) {
        if (!entries[size_t(i)].dirty)
            continue;
        if (ensureLaidOut(i, b) && movedAt < 0)
            movedAt = i;
        if (++done % 16 == 0 && clock.elapsed() >= kIdleStepMs) {
            // The block just laid out is counted, so firstDirty points past it.
            ++i;
            break;
        }
    }
    firstDirty = i;
    if (i >= int(entries.size()) && dirtyCount > 0)
        firstDirty = 0; // a query laid out blocks out of order; look again from the top
    if (movedAt >= 0) {
        emit documentSizeChanged(documentSize());
        emit update(QRectF(0, yOf(movedAt), kFar, kFar));
    }
    if (dirtyCount <= 0)
        idleTimer.stop();
}

// Lays out every dirty block at once, so every height and the document size become exact, and
// stops idle layout.
void EditorLayout::finishLayout()
{
    if (!inSync() || doc->pageSize().isNull())
        return;
    int i = 0;
    bool moved = false;
    for (QTextBlock b = doc->begin(); b.isValid() && i < int(entries.size()); b = b.next(), ++i)
        moved = ensureLaidOut(i, b) || moved;
    firstDirty = int(entries.size());
    idleTimer.stop();
    if (moved) {
        emit documentSizeChanged(documentSize());
        emit update(QRectF(0, 0, kFar, kFar));
    }
}

// The first tick after an edit's wait restarts the timer at zero, so later steps follow each other
// directly.
void EditorLayout::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == idleTimer.timerId()) {
        // After the wait that follows an edit, steps follow each other directly.
        idleTimer.start(0, this);
        idleStep();
    } else if (event->timerId() == notifyTimer.timerId()) {
        notifyTimer.stop();
        // movedFrom is cleared before the signals, so heights found while they are handled start a
        // new report.
        const double y = movedFrom;
        movedFrom = -1;
        emit documentSizeChanged(documentSize());
        emit update(QRectF(0, std::max(0.0, y), kFar, kFar));
    } else {
        QAbstractTextDocumentLayout::timerEvent(event);
    }
}

// handOverQueued lets one check wait at a time. The check runs against the document, so it is
// dropped if the document goes first. When the frames are gone by then, the flag is cleared and a
// later change can queue another check.
void EditorLayout::scheduleHandOver()
{
    if (handOverQueued)
        return;
    handOverQueued = true;
    // Never from inside a change: switching layouts deletes this one. The
    // document outlives every layout it holds; the check runs again then.
    QTextDocument *d = doc;
    QTimer::singleShot(0, d, [d] {
        if (qobject_cast<EditorLayout *>(d->documentLayout()) && hasChildFrames(d))
            useQtLayout(d);
        else if (auto *self = qobject_cast<EditorLayout *>(d->documentLayout()))
            self->handOverQueued = false;
    });
}

// The width is never negative; the height counts every slot, estimates included, so it changes as
// blocks are laid out.
QSizeF EditorLayout::documentSize() const
{
    if (doc->pageSize().isNull())
        return QSizeF();
    return QSizeF(std::max(width, 0.0), top + total + bottom);
}

// The document is one continuous page.
int EditorLayout::pageCount() const
{
    return 1;
}

QRectF EditorLayout::frameBoundingRect(QTextFrame *frame) const
{
    if (doc->pageSize().isNull() || !frame)
        return QRectF();
    if (frame == doc->rootFrame())
        return QRectF(QPointF(0, 0), documentSize());
    // A child frame spans from its first block's top to its last block's bottom across the content
    // width.
    const QRectF a = blockBoundingRect(doc->findBlock(frame->firstPosition()));
    const QRectF b = blockBoundingRect(doc->findBlock(frame->lastPosition()));
    return QRectF(left, a.top(), std::max(width - left - right, 0.0), b.bottom() - a.top());
}

// In sync the block is placed from its slot. Otherwise the block is laid out alone; only its
// lines, not its slot, are updated.
QRectF EditorLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (doc->pageSize().isNull() || !block.isValid() || !block.isVisible() || entries.empty())
        return QRectF();
    const int index = block.blockNumber();
    QTextLayout *tl = block.layout();
    if (inSync()) {
        place(index, block);
    } else {
        // Asked before the change is reported: the blocks before it are where
        // they were; this one is laid out alone and its slot left for the report.
        if (tl->lineCount() == 0)
            layoutLines(block);
        // A block past the last slot, new and not yet reported, is put at the last slot's y.
        const int near = std::min(index, int(entries.size()) - 1);
        tl->setPosition(QPointF(left, yOf(near) + marginFor(block)));
    }
    // Returned in document coordinates.
    QRectF rect = tl->boundingRect();
    rect.moveTopLeft(tl->position());
    return rect;
}

int EditorLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    if (doc->pageSize().isNull() || !inSync())
        return accuracy == Qt::ExactHit ? -1 : 0; // only ever asked after the report
    const int lastPosition = doc->characterCount() - 1;
    // The slot's y is only a guess while blocks above are dirty; placing the block may change its
    // height, hence the loop.
    int index = indexAt(point.y());
    QTextBlock block = doc->findBlockByNumber(index);
    // Laying a block out may change its height; the point may then be in the next one.
    for (;;) {
        place(index, block);
        const Slot &s = entries[size_t(index)];
        if (point.y() < yOf(index) + s.height() || index + 1 >= int(entries.size()))
            break;
        ++index;
        block = block.next();
    }

    const QTextLayout *tl = block.layout();
    QRectF textRect = tl->boundingRect();
    textRect.translate(tl->position());
    int position = block.position();
    bool exact = false;
    // Above the text gives the block's start; below it, the position after the block's last
    // character.
    if (point.y() < textRect.top()) {
        // before the block's text
    } else if (point.y() > textRect.bottom()) {
        position += block.length();
    } else {
        const QPointF p = point - tl->position();
        int offset = 0;
        for (int i = 0; i < tl->lineCount(); ++i) {
            const QTextLine line = tl->lineAt(i);
            const QRectF lr = line.naturalTextRect();
            if (lr.top() > p.y()) {
                offset = std::min(offset, line.textStart());
            } else if (lr.bottom() <= p.y()) {
                offset = std::max(offset, line.textStart() + line.textLength());
            } else {
                if (lr.left() <= p.x() && lr.right() >= p.x())
                    exact = true;
                // ExactHit asks for the character under the point; otherwise the nearest gap
                // between characters.
                offset = line.xToCursor(p.x(), accuracy == Qt::ExactHit ? QTextLine::CursorOnCharacter
                                                                         : QTextLine::CursorBetweenCharacters);
                break;
            }
        }
        position += offset;
    }
    // ExactHit gives -1 unless the point lies within a line's text horizontally.
    if (accuracy == Qt::ExactHit && !exact)
        return -1;
    int last = lastPosition;
    // Text being composed with an input method counts as characters after the last position.
    if (!tl->preeditAreaText().isEmpty())
        last += int(tl->preeditAreaText().length());
    return std::clamp(position, 0, last);
}

// Paints from the block at the clip's top down to the clip's bottom, laying out dirty blocks on
// the way and reporting any that moved, and positioning each block, hidden ones included.
void EditorLayout::draw(QPainter *painter, const PaintContext &context)
{
    if (doc->pageSize().isNull() || !inSync())
        return;
    const QRectF all(0, 0, std::max(width, 0.0), top + total + bottom);
    // An invalid clip means the whole document.
    const QRectF clip = context.clip.isValid() ? context.clip : all;
    int index = indexAt(clip.top());
    QTextBlock block = doc->findBlockByNumber(index);
    double y = yOf(index);
    for (; block.isValid() && index < int(entries.size()) && y <= clip.bottom(); block = block.next(), ++index) {
        if (ensureLaidOut(index, block))
            noteMoved(y);
        const Slot &s = entries[size_t(index)];
        block.layout()->setPosition(QPointF(left, y + s.margin));
        if (block.isVisible())
            drawBlock(painter, context, block);
        y += s.height();
    }
}

// Skips blocks outside the clip, then paints in order: background, list marker, text with
// selections, caret, horizontal rule.
void EditorLayout::drawBlock(QPainter *painter, const PaintContext &context, const QTextBlock &block) const
{
    const QTextLayout *tl = block.layout();
    QRectF r = tl->boundingRect();
    r.translate(tl->position());
    if (context.clip.isValid() && (r.bottom() < context.clip.y() || r.top() > context.clip.bottom()))
        return;

    const QTextBlockFormat blockFormat = block.blockFormat();
    const QBrush bg = blockFormat.background();
    if (bg != Qt::NoBrush) {
        painter->save();
        painter->setBrushOrigin(r.topLeft());
        painter->fillRect(r, bg);
        painter->restore();
    }

    QList<QTextLayout::FormatRange> selections;
    const int blpos = block.position();
    const int bllen = block.length();
    const QTextCharFormat *selectionFormat = nullptr;
    // Selections become block-relative ranges: a selection over 125–130 in a block at 120 gives
    // start 5, length 5.
    for (const Selection &range : context.selections) {
        const int selStart = range.cursor.selectionStart() - blpos;
        const int selEnd = range.cursor.selectionEnd() - blpos;
        if (selStart < bllen && selEnd > 0 && selEnd > selStart) {
            QTextLayout::FormatRange o;
            o.start = selStart;
            o.length = selEnd - selStart;
            o.format = range.format;
            selections.append(o);
        } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection)
                   && block.contains(range.cursor.position())) {
            // A full-width selection needs only a position to name its line.
            const QTextLine line = tl->lineForTextPosition(range.cursor.position() - blpos);
            QTextLayout::FormatRange o;
            o.start = line.textStart();
            o.length = line.textLength();
            if (o.start + o.length == bllen - 1)
                ++o.length; // the line's end of block
            o.format = range.format;
            selections.append(o);
        }
        // A selection that starts before this block and reaches into it also colours the list
        // marker.
        if (selStart < 0 && selEnd >= 1)
            selectionFormat = &range.format;
    }

    if (const QTextList *list = block.textList()) {
        if (list->format().style() != QTextListFormat::ListStyleUndefined)
            drawListMarker(painter, context, block, selectionFormat);
    }

    const QPen oldPen = painter->pen();
    painter->setPen(context.palette.color(QPalette::Text));
    const QRectF frameClip(left, 0, std::max(width - left - right, 0.0), top + total + bottom);
    tl->draw(painter, QPointF(), selections, context.clip.isValid() ? (context.clip & frameClip) : frameClip);

    // A cursor position below -1 points into composed text, encoded as -(offset + 2): -5 gives the
    // composing position plus 3.
    if ((context.cursorPosition >= blpos && context.cursorPosition < blpos + bllen)
        || (context.cursorPosition < -1 && !tl->preeditAreaText().isEmpty())) {
        int cpos = context.cursorPosition;
        if (cpos < -1)
            cpos = tl->preeditAreaPosition() - (cpos + 2);
        else
            cpos -= blpos;
        tl->drawCursor(painter, QPointF(), cpos, caretWidth);
    }

    // The rule's width defaults to the block's width and is centred; an empty block (length 1) has
    // it halfway down, others at the bottom.
    if (blockFormat.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
        const qreal ruleWidth = blockFormat.lengthProperty(QTextFormat::BlockTrailingHorizontalRulerWidth).value(r.width());
        painter->setPen(context.palette.color(QPalette::Dark));
        const qreal ruleY = bllen == 1 ? r.top() + r.height() / 2 : r.bottom();
        const qreal middle = r.left() + r.width() / 2;
        painter->drawLine(QLineF(middle - ruleWidth / 2, ruleY, middle + ruleWidth / 2, ruleY));
    }
    painter->setPen(oldPen);
}

// Draws the marker one space before the first line's text on its leading side. Numbered styles
// draw the list's item text; bullets are a square of a third of the line spacing (18 px spacing
// gives 6 × 6). Other styles and blocks without lines get none. A block's own ListStyle overrides
// the list's.
void EditorLayout::drawListMarker(QPainter *painter, const PaintContext &context, const QTextBlock &block,
                                  const QTextCharFormat *selectionFormat) const
{
    const QTextBlockFormat blockFormat = block.blockFormat();
    const QTextCharFormat charFormat = QTextCursor(block).charFormat();
    QFont font(charFormat.font());
    if (paintDevice())
        font = QFont(font, paintDevice());
    const QFontMetrics fm(font);
    QTextList *list = block.textList();
    int style = list->format().style();
    if (blockFormat.hasProperty(QTextFormat::ListStyle))
        style = blockFormat.intProperty(QTextFormat::ListStyle);

    QTextLayout *layout = block.layout();
    if (layout->lineCount() == 0)
        return;
    const QTextLine firstLine = layout->lineAt(0);
    QPointF pos = layout->position().toPoint();
    const Qt::LayoutDirection dir = block.textDirection();
    {
        const QRectF textRect = firstLine.naturalTextRect();
        pos += textRect.topLeft().toPoint();
        if (dir == Qt::RightToLeft)
            pos.rx() += textRect.width();
    }

    QString itemText;
    QSizeF size;
    switch (style) {
    case QTextListFormat::ListDecimal:
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha:
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman:
        itemText = list->itemText(block);
        size.setWidth(fm.horizontalAdvance(itemText));
        size.setHeight(fm.height());
        break;
    case QTextListFormat::ListSquare:
    case QTextListFormat::ListCircle:
    case QTextListFormat::ListDisc:
        size.setWidth(fm.lineSpacing() / 3);
        size.setHeight(size.width());
        break;
    default:
        return;
    }

    QRectF r(pos, size);
    qreal xoff = fm.horizontalAdvance(QLatin1Char(' '));
    // Left-to-right markers end one space before the text; right-to-left ones start one space
    // after it.
    if (dir == Qt::LeftToRight)
        xoff = -xoff - size.width();
    // Centred on the first line's font height.
    r.translate(xoff, (fm.height() / 2) - (size.height() / 2));

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // In a selection the marker's pen and background take the selection's colours; bullets still
    // fill with the palette's text brush.
    if (selectionFormat) {
        painter->setPen(QPen(selectionFormat->foreground(), 0));
        painter->fillRect(r, selectionFormat->background());
    } else {
        QBrush fg = charFormat.foreground();
        if (fg == Qt::NoBrush)
            fg = context.palette.text();
        painter->setPen(QPen(fg, 0));
    }
    const QBrush brush = context.palette.brush(QPalette::Text);
    switch (style) {
    case QTextListFormat::ListSquare:
        painter->fillRect(r, brush);
        break;
    case QTextListFormat::ListCircle:
        painter->setPen(QPen(brush, 0));
        painter->drawEllipse(r.translated(0.5, 0.5));
        break;
    case QTextListFormat::ListDisc:
        painter->setBrush(brush);
        painter->setPen(Qt::NoPen);
        painter->drawEllipse(r);
        break;
    // A numbered marker is laid out as a one-line text layout at the marker's x and the line's
    // top.
    default: {
        QTextLayout marker(itemText, font, paintDevice());
        marker.setCacheEnabled(true);
        QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
        option.setTextDirection(dir);
        marker.setTextOption(option);
        marker.beginLayout();
        QTextLine line = marker.createLine();
        if (line.isValid())
            line.setLeadingIncluded(true);
        marker.endLayout();
        marker.draw(painter, QPointF(r.left(), pos.y()));
        break;
    }
    }
    painter->restore();
}
