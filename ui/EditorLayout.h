#pragma once

#include <QAbstractTextDocumentLayout>
#include <QBasicTimer>
#include <QHash>

#include <utility>
#include <vector>

class QTextBlock;
class QTextDocument;

// The editor's layout for long documents without frames (no tables): a
// block's position is derived from the heights of the blocks before it, kept
// per block with a running sum per chunk of blocks, so an edit lays out only
// the blocks it touched and moves nothing else. Big changes (a load, a new
// width, a list renumbered as a whole) keep the old heights as estimates and
// are laid out when painted or asked for, and in short idle steps otherwise.
// Looks the same as Qt's own layout for the documents it takes: margins,
// indents, list markers, rules and selections are placed the same way.
// Owned by its document (QTextDocument::setDocumentLayout).
class EditorLayout : public QAbstractTextDocumentLayout
{
    Q_OBJECT
    // Read by QTextEdit for the width of the cursor it asks to repaint.
    Q_PROPERTY(int cursorWidth READ cursorWidth WRITE setCursorWidth)

public:
    // Below this many blocks Qt's own layout is fast enough and handles everything.
    static constexpr int kMinBlocks = 2000;

    // After a load: this layout for a long document without frames, Qt's
    // layout otherwise.
    static void choose(QTextDocument *doc);
    static bool hasChildFrames(const QTextDocument *doc);

    explicit EditorLayout(QTextDocument *doc);
    ~EditorLayout() override;

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override;
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    int cursorWidth() const { return caretWidth; }
    void setCursorWidth(int width) { caretWidth = width; }

    // Blocks still waiting for their layout (their heights are estimates).
    int pendingBlocks() const { return dirtyCount; }
    // Lays out every pending block now.
    void finishLayout();

protected:
    void documentChanged(int from, int oldLength, int length) override;
    void timerEvent(QTimerEvent *event) override;

private:
    struct Slot
    {
        double margin = 0; // the collapsed margin above the block's text
        double text = 0;   // the height of its lines
        bool dirty = true;
        double height() const { return margin + text; }
    };

    void readFrame();
    double estimate(const QTextBlock &block) const;
    void resetAll(bool keepHeights);
    void rebuildChunks(size_t fromChunk);
    void setSlot(int index, double margin, double text) const;
    double yOf(int index) const;
    int indexAt(double y) const;
    double marginFor(const QTextBlock &block) const;
    // Lays the block out when pending; true when its height changed.
    bool ensureLaidOut(int index, const QTextBlock &block) const;
    double layoutLines(const QTextBlock &block) const;
    void place(int index, const QTextBlock &block) const;
    bool inSync() const;
    void noteMoved(double y) const;
    void scheduleIdle(bool afterEdit);
    void idleStep();
    void drawBlock(QPainter *painter, const PaintContext &context, const QTextBlock &block) const;
    void drawListMarker(QPainter *painter, const PaintContext &context, const QTextBlock &block,
                        const QTextCharFormat *selectionFormat) const;
    double scale() const;
    void scheduleHandOver();

    QTextDocument *doc;
    // Mutable: laying out on demand is part of answering a query.
    mutable std::vector<Slot> entries;
    mutable std::vector<double> chunks; // the sum of the heights of each chunk of entries
    mutable double total = 0;
    mutable int dirtyCount = 0;
    mutable int firstDirty = 0; // no pending slot before this one
    mutable double movedFrom = -1; // heights changed outside a document change, from here down
    double width = 0;          // of the page
    double left = 0, top = 0, right = 0, bottom = 0; // the root frame's margins incl. border and padding
    // Line height and average character width by character format, for estimates.
    mutable QHash<int, std::pair<double, double>> fontMetrics;
    int caretWidth = 1;
    bool handOverQueued = false;
    QBasicTimer idleTimer;
    mutable QBasicTimer notifyTimer;
};
