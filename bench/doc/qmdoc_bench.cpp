// Speed and memory of the document tree conversions, each measured side by
// side with QTextDocument::setHtml of the same content in the same run.
//
//   cmake --build build --target qmdoc_bench
//   QT_QPA_PLATFORM=offscreen build/bench/doc/qmdoc_bench          (all figures, a few minutes)
//   QT_QPA_PLATFORM=offscreen build/bench/doc/qmdoc_bench --quick  (10k figures only)
//   QT_QPA_PLATFORM=offscreen build/bench/doc/qmdoc_bench --lists  (one long list of 1k-10k items only)
//   QT_QPA_PLATFORM=offscreen build/bench/doc/qmdoc_bench --formats  (a corpus tree with formatting marks only)
//   QT_QPA_PLATFORM=offscreen build/bench/doc/qmdoc_bench --list-keys  (of those, the keys and the save after an edit)
//
// Synthetic documents: about 10% headings, 60% paragraphs of 1-4 runs (some
// bold or italic), 30% list items in runs of 3-8 (one list in three
// numbered). Times are the best of several runs, ours and
// setHtml taken in alternation; "ratio" is ours / setHtml.

#include "EditorLayout.h"
#include "ListKeys.h"
#include "Qmdoc.h"
#include "QmdocCache.h"
#include "QmdocDocument.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// One document in the two forms compared: the tree the converter loads, and HTML of the same
// content for QTextDocument::setHtml.
struct Sample
{
    QJsonObject tree;
    QString html;
};

// Keeps text in the HTML form literal, so setHtml sees the same characters the tree's runs hold.
QString escaped(const QString &s) { return s.toHtmlEscaped(); }

// A synthetic document of n blocks, as a tree and as equivalent HTML.
Sample synthetic(int n, quint32 seed = 7)
{
    // A fixed seed builds the same document on every run, so figures taken on different days or
    // machines compare.
    QRandomGenerator rng(seed);
    static const QStringList words = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur",
                                      "adipiscing", "elit", "sed", "do", "eiusmod", "tempor"};
    auto phrase = [&] {
        QStringList w;
        // bounded(8) gives 0-7, so a phrase has 2 to 9 words, each followed by a space.
        const int count = 2 + rng.bounded(8);
        for (int i = 0; i < count; ++i)
            w << words.at(rng.bounded(words.size()));
        return w.join(' ') + ' ';
    };
    // Builds 1 to 4 runs and appends their HTML to the caller's string, so tree and HTML stay in
    // step run by run.
    auto runs = [&](QString &html) {
        QJsonArray out;
        const int count = 1 + rng.bounded(4);
        for (int i = 0; i < count; ++i) {
            const QString text = phrase();
            // With kinds 0-3, about a quarter of the runs are bold, a quarter italic and half
            // plain.
            const int kind = rng.bounded(4); // 0 bold, 1 italic, else plain
            QJsonObject node{{"type", "text"}, {"text", text}};
            if (kind == 0) {
                node.insert("marks", QJsonArray{QJsonObject{{"type", "bold"}}});
                html += "<b>" + escaped(text) + "</b>";
            } else if (kind == 1) {
                node.insert("marks", QJsonArray{QJsonObject{{"type", "italic"}}});
                html += "<i>" + escaped(text) + "</i>";
            } else {
                html += escaped(text);
            }
            out.append(node);
        }
        return out;
    };

    Sample s;
    QJsonArray blocks;
    s.html.reserve(n * 120);
    s.html += "<html><body>";
    int made = 0;
    while (made < n) {
        // One draw chooses the kind of the next top-level node; a list draw adds several blocks at
        // once.
        const int roll = rng.bounded(100);
        if (roll < 10) {
            // Heading levels run from 1 to 3.
            const int level = 1 + rng.bounded(3);
            QString html;
            const QJsonArray content = runs(html);
            s.html += QString("<h%1>").arg(level) + html + QString("</h%1>").arg(level);
            blocks.append(QJsonObject{{"type", "heading"}, {"attrs", QJsonObject{{"level", level}}}, {"content", content}});
            ++made;
        } else if (roll < 70) {
            QString html;
            const QJsonArray content = runs(html);
            s.html += "<p>" + html + "</p>";
            blocks.append(QJsonObject{{"type", "paragraph"}, {"content", content}});
            ++made;
        } else {
            // bounded(3) is 0 one time in three, so a third of the lists are numbered.
            const bool ordered = rng.bounded(3) == 0;
            // Clamped to the blocks still wanted, so the total is exactly n: with n = 1000 and 998
            // made, a list gets 2 items even though lists are otherwise 3 to 8 long.
            const int items = std::min(3 + int(rng.bounded(6)), n - made);
            QJsonArray list;
            s.html += ordered ? "<ol>" : "<ul>";
            for (int i = 0; i < items; ++i) {
                QString html;
                const QJsonArray content = runs(html);
                s.html += "<li>" + html + "</li>";
                list.append(QJsonObject{{"type", "listItem"},
                                        {"content", QJsonArray{QJsonObject{{"type", "paragraph"}, {"content", content}}}}});
            }
            s.html += ordered ? "</ol>" : "</ul>";
            blocks.append(QJsonObject{{"type", ordered ? "orderedList" : "bulletList"}, {"content", list}});
            // Each list item counts as one block, as each becomes one paragraph in the text
            // document.
            made += items;
        }
    }
    s.html += "</body></html>";
    s.tree = QJsonObject{{"type", "doc"}, {"content", blocks}};
    return s;
}

// One list of n items with a short text each.
Sample oneList(int n, bool ordered)
{
    Sample s;
    QJsonArray items;
    s.html = ordered ? "<html><body><ol>" : "<html><body><ul>";
    for (int i = 0; i < n; ++i) {
        // The text has no characters HTML treats specially, so it goes into the HTML unescaped.
        const QString text = QString("item number %1 of the list").arg(i);
        s.html += "<li>" + text + "</li>";
        const QJsonArray runs{QJsonObject{{"type", "text"}, {"text", text}}};
        const QJsonObject paragraph{{"type", "paragraph"}, {"content", runs}};
        items.append(QJsonObject{{"type", "listItem"}, {"content", QJsonArray{paragraph}}});
    }
    s.html += ordered ? "</ol></body></html>" : "</ul></body></html>";
    // The whole document is the single list.
    s.tree = QJsonObject{{"type", "doc"}, {"content", QJsonArray{QJsonObject{{"type", ordered ? "orderedList" : "bulletList"}, {"content", items}}}}};
    return s;
}

// HTML of an arbitrary tree, for comparing a corpus tree with setHtml.
void htmlOf(const QJsonObject &node, QString &out)
{
    const QString type = node.value("type").toString();
    if (type == "text") {
        QString text = escaped(node.value("text").toString());
        // Each mark wraps what the earlier marks built, so the first mark ends up innermost: marks
        // bold then italic give <i><b>t</b></i>.
        for (const QJsonValue m : node.value("marks").toArray()) {
            const QString mark = m.toObject().value("type").toString();
            const QJsonObject attrs = m.toObject().value("attrs").toObject();
            // Marks with no plain HTML tag map to an empty tag and are handled by the style branch
            // below or not at all.
            const QString tag = mark == "bold" ? "b" : mark == "italic" ? "i" : mark == "underline" ? "u"
                              : mark == "strike" ? "s" : mark == "code" ? "code" : mark == "subscript" ? "sub"
                              : mark == "superscript" ? "sup" : "";
            if (!tag.isEmpty()) {
                text = "<" + tag + ">" + text + "</" + tag + ">";
            } else if (mark == "textStyle" || mark == "highlight") {
                QString style;
                if (mark == "highlight")
                    style += "background-color:" + (attrs.value("color").toString().isEmpty() ? QString("#ffff00") : attrs.value("color").toString()) + ";";
                // Only textStyle's colour is a text colour; a highlight's colour was used as its
                // background above.
                if (!attrs.value("color").toString().isEmpty() && mark == "textStyle")
                    style += "color:" + attrs.value("color").toString() + ";";
                if (!attrs.value("fontSize").toString().isEmpty())
                    style += "font-size:" + attrs.value("fontSize").toString() + ";";
                if (!attrs.value("fontFamily").toString().isEmpty())
                    style += "font-family:" + attrs.value("fontFamily").toString() + ";";
                // The style sits inside a double-quoted attribute, so it is escaped like text.
                text = "<span style=\"" + escaped(style) + "\">" + text + "</span>";
            }
        }
        out += text;
        return;
    }
    QString open, close;
    // Alignment becomes an align attribute, used only by paragraphs and headings.
    const QString align = node.value("attrs").toObject().value("textAlign").toString();
    const QString alignAttr = align.isEmpty() ? QString() : QString(" align=\"%1\"").arg(align);
    if (type == "paragraph") { open = "<p" + alignAttr + ">"; close = "</p>"; }
    else if (type == "heading") {
        // A missing level reads as 1, and values outside 1 to 6 are pulled to the nearest valid
        // heading tag.
        const int level = std::clamp(node.value("attrs").toObject().value("level").toInt(1), 1, 6);
        open = QString("<h%1%2>").arg(level).arg(alignAttr); close = QString("</h%1>").arg(level);
    }
    else if (type == "bulletList") { open = "<ul>"; close = "</ul>"; }
    else if (type == "orderedList") { open = "<ol>"; close = "</ol>"; }
    else if (type == "listItem") { open = "<li>"; close = "</li>"; }
    else if (type == "codeBlock") { open = "<pre>"; close = "</pre>"; }
    else if (type == "blockquote") { open = "<blockquote>"; close = "</blockquote>"; }
    else if (type == "hardBreak") { out += "<br>"; return; }
    else if (type == "horizontalRule") { out += "<hr>"; return; }
    // Types not listed here, such as doc or the table nodes, get no tags of their own, so their
    // children's HTML is emitted directly in place.
    out += open;
    for (const QJsonValue c : node.value("content").toArray())
        htmlOf(c.toObject(), out);
    out += close;
}

// Best of several runs: on a shared machine other work only ever adds time.
double bestMs(int reps, const std::function<void()> &setup, const std::function<void()> &run)
{
    // setup runs outside the timed span on every repetition, so building or freeing documents
    // never counts.
    double best = 1e300;
    for (int i = 0; i < reps; ++i) {
        setup();
        QElapsedTimer t;
        t.start();
        run();
        // Nanoseconds to milliseconds.
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// Two measurements taken in alternation, so that both see the same machine.
std::pair<double, double> sideBySide(int reps, const std::function<double()> &ours, const std::function<double()> &theirs)
{
    // Each callback returns one measurement; keeping each side's minimum over alternating calls
    // means a slow spell on the machine hits both sides alike.
    double a = 1e300, b = 1e300;
    for (int i = 0; i < reps; ++i) {
        a = std::min(a, ours());
        b = std::min(b, theirs());
    }
    return {a, b};
}

// 3 runs from 100k blocks up, 7 from 10k, 21 below that, so small documents get more tries to find
// their best time.
int repsFor(int blocks) { return blocks >= 100000 ? 3 : blocks >= 10000 ? 7 : 21; }

// The ratio is ours divided by setHtml, so below 1 means ours is faster; the goal is printed for
// reading only and is not checked.
void row(const char *what, double ours, double html, const char *goal)
{
    std::printf("%-46s %10.2f ms  setHtml %10.2f ms  ratio %5.2f  (goal %s)\n", what, ours, html, ours / html, goal);
    // Flushed per row so progress shows even when stdout is a pipe and would otherwise be
    // buffered.
    std::fflush(stdout);
}

// Each run loads into a fresh empty document; deleting the previous one happens in the untimed
// setup.
double detachedLoadMs(const Sample &s, int reps)
{
    QTextDocument *doc = nullptr;
    const double t = bestMs(reps, [&] { delete doc; doc = new QTextDocument; },
                              [&] { Qmdoc::toTextDocument(s.tree, doc); });
    // The document of the last run is freed here.
    delete doc;
    return t;
}

// The same as detachedLoadMs, with setHtml in place of the converter.
double detachedHtmlMs(const Sample &s, int reps)
{
    QTextDocument *doc = nullptr;
    const double t = bestMs(reps, [&] { delete doc; doc = new QTextDocument; }, [&] { doc->setHtml(s.html); });
    delete doc;
    return t;
}

// Saving runs again and again on one open document (autosave), so it is
// timed on a document loaded once.
double saveMs(QTextDocument &doc, int reps)
{
    // The timed span covers both building the tree from the document and serialising it to compact
    // JSON.
    QByteArray bytes;
    return bestMs(reps, [] {}, [&] { bytes = QJsonDocument(Qmdoc::fromTextDocument(&doc)).toJson(QJsonDocument::Compact); });
}

// The load happens once and is not timed; only the saves are.
double saveMs(const Sample &s, int reps)
{
    QTextDocument doc;
    Qmdoc::toTextDocument(s.tree, &doc);
    return saveMs(doc, reps);
}

// Time from the start of a load until the editor's first paint after it.
class PaintWatch : public QObject
{
public:
    // Set by the filter on each paint; callers reset it before the action they time.
    bool painted = false;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        // Returning false lets the paint go on as usual; the filter only records it.
        return false;
    }
};

// Every visible-editor figure is taken in a window of one size.
void showWatched(QTextEdit &editor, PaintWatch &watch)
{
    // A fixed size keeps the visible area, and so the amount laid out for the first paint, the
    // same across figures.
    editor.resize(900, 700);
    editor.show();
    // QTextEdit draws on its viewport, so that is where paint events arrive.
    editor.viewport()->installEventFilter(&watch);
    // Lets the first show paint pass before any timing starts.
    QCoreApplication::processEvents();
}

double firstPaintMs(QTextEdit &editor, PaintWatch &watch, int reps, const std::function<void()> &load)
{
    // Setup clears the editor and lets the clearing paint pass before resetting the flag, so only
    // a paint after load() ends the timed span.
    return bestMs(reps,
                    [&] {
                        editor.clear();
                        QCoreApplication::processEvents();
                        watch.painted = false;
                    },
                    [&] {
                        load();
                        while (!watch.painted)
                            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    });
}

// Slope between two points on a log-log scale: 10 ms at 1k and 10,000 ms at 100k give
// log(1000)/log(100) = 1.5, and linear growth gives 1.
double exponent(double small, double large, double factor) { return std::log(large / small) / std::log(factor); }

// The process's peak resident size in KB. Read from /proc: getrusage's
// figure survives exec and would show the parent's peak.
long maxRssKb()
{
    // Returns 0 when the file cannot be read, which makes a later growth figure meaningless rather
    // than failing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Child mode: opens and saves one tree file, reports the peak growth in KB.
int memoryChild(const QString &path)
{
    QFile f(path);
    // Exit status 2 tells an unreadable file apart from a run that printed its figures.
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    // The file's bytes are read before the base is taken, so they are not counted in the growth.
    QByteArray bytes = f.readAll();
    {
        // Warm up Qt's lazily built statics so they are not counted.
        QTextDocument warm;
        Qmdoc::toTextDocument(QJsonDocument::fromJson(R"({"content":[{"type":"paragraph"}]})").object(), &warm);
        QJsonDocument(Qmdoc::fromTextDocument(&warm)).toJson();
    }
    // VmHWM is a high-water mark, so the figure printed below is how far the peak rose during the
    // open and save, not the memory held at the end.
    const long base = maxRssKb();
    {
        QTextDocument doc;
        {
            // The parsed tree lives only in this scope, so it is freed before the save builds its
            // own tree.
            const QJsonObject tree = QJsonDocument::fromJson(bytes).object();
            Qmdoc::toTextDocument(tree, &doc);
        }
        const QByteArray saved = QJsonDocument(Qmdoc::fromTextDocument(&doc)).toJson(QJsonDocument::Compact);
        // Prints "growth-in-KB saved-bytes" on one line, the format the parent reads with sscanf.
        std::printf("%ld %lld\n", maxRssKb() - base, static_cast<long long>(saved.size()));
    }
    return 0;
}

// Log-log least-squares slope of times over sizes.
double fittedExponent(const std::vector<int> &sizes, const std::vector<double> &ms)
{
    // Needs at least two distinct sizes, or the denominator is zero, and positive times, since
    // both axes are logarithms.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = double(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const double x = std::log(double(sizes[i])), y = std::log(ms[i]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    // Ordinary least-squares slope of log time against log size: times 1, 2, 4, 8 ms at sizes 1k,
    // 2k, 4k, 8k give exactly 1.
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// What a user waits for: from the start of a load to the first paint, and on
// to the paint after moving to the end, which lays the whole document out.
std::pair<double, double> visibleMs(QTextEdit &editor, PaintWatch &watch, const std::function<void()> &load)
{
    // Clearing and flushing first keeps the clearing paint from ending the measurement.
    editor.clear();
    QCoreApplication::processEvents();
    auto waitPaint = [&] {
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    watch.painted = false;
    QElapsedTimer t;
    t.start();
    load();
    waitPaint();
    const double first = t.nsecsElapsed() / 1e6;
    watch.painted = false;
    // Scrolling to the end needs the whole document laid out before that paint can happen.
    editor.moveCursor(QTextCursor::End);
    waitPaint();
    // The second figure also runs from the start of the load, not from the first paint.
    return {first, t.nsecsElapsed() / 1e6};
}

// One repaint of the editor scrolled to the end of the loaded document. Qt
// numbers each visible list item by a linear search of its list.
double repaintAtEndMs(QTextEdit &editor, const Sample &s)
{
    // The load, the move to the end and the layout are all done before timing starts.
    Qmdoc::toTextDocument(s.tree, editor.document());
    editor.moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    const int paints = 20;
    QElapsedTimer t;
    t.start();
    // repaint() paints synchronously, so each call does a full paint of the visible part.
    for (int i = 0; i < paints; ++i)
        editor.viewport()->repaint();
    // The average of the 20 paints.
    return t.nsecsElapsed() / 1e6 / paints;
}

// Enter at the end of the middle item of the loaded and laid out list, to
// the next paint. Qt lays the whole list out again whenever a block joins it.
double enterInMiddleMs(QTextEdit &editor, PaintWatch &watch, const Sample &s)
{
    Qmdoc::toTextDocument(s.tree, editor.document());
    // Moving to the end forces the full layout before the key press, so only the work caused by
    // the Enter is timed.
    editor.moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    // The block at half the block count: for a 1000-item list about item 500.
    QTextCursor c(editor.document()->findBlockByNumber(editor.document()->blockCount() / 2));
    c.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(c);
    QCoreApplication::processEvents();
    watch.painted = false;
    QElapsedTimer t;
    t.start();
    // The key event carries the "\r" text a real Return key would.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // sendEvent delivers at once; the wait below then runs until the resulting paint.
    QCoreApplication::sendEvent(&editor, &press);
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return t.nsecsElapsed() / 1e6;
}

// A key in the middle item of a list, in an editor set up as the window's
// (its layout, list keys and save cache), to the next paint; the median of
// several presses, each on a freshly loaded list. prepare() places the cursor.
double listKeyMs(QTextEdit &editor, PaintWatch &watch, const Sample &s, int key, Qt::KeyboardModifiers mods,
                 const std::function<void(QTextCursor &)> &prepare)
{
    std::vector<double> ms;
    for (int round = 0; round < 5; ++round) {
        // Each round starts from a freshly loaded list, so the earlier rounds' key presses do not
        // pile up.
        Qmdoc::toTextDocument(s.tree, editor.document());
        EditorLayout::choose(editor.document());
        // The cache is asked for content once before the press, as an earlier save would have
        // done.
        Qmdoc::TreeCache::of(editor.document())->content();
        QTextCursor c(editor.document()->findBlockByNumber(editor.document()->blockCount() / 2));
        prepare(c);
        editor.setTextCursor(c);
        editor.ensureCursorVisible();
        // Two passes so that paints caused by the load, the cursor move and the scroll are
        // finished before the flag is reset.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        watch.painted = false;
        QElapsedTimer t;
        t.start();
        // Return and Tab carry their control characters and letter keys their lower-case letter
        // (Key_X gives "x"); Backspace and Backtab carry no text.
        const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : key == Qt::Key_Tab ? QStringLiteral("\t")
                             : key >= Qt::Key_A && key <= Qt::Key_Z ? QString(QChar('a' + (key - Qt::Key_A)))
                                                                   : QString();
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(&editor, &press);
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    // The middle of the five sorted times, ms[2].
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The save after one item of the list was edited, on the GUI thread: the
// cached content, whose JSON text a pool thread then writes.
double listEditSaveMs(QTextEdit &editor, const Sample &s)
{
    Qmdoc::toTextDocument(s.tree, editor.document());
    EditorLayout::choose(editor.document());
    Qmdoc::TreeCache *cache = Qmdoc::TreeCache::of(editor.document());
    // The first content() call is untimed, so each timed call follows exactly one edit.
    cache->content();
    std::vector<double> ms;
    for (int i = 0; i < 9; ++i) {
        // A stride of 97 visits nine different items: with 1000 blocks it reaches 500, 597, 694
        // and so on, with the last one wrapping to 276.
        QTextCursor c(editor.document()->findBlockByNumber((editor.document()->blockCount() / 2 + i * 97) % editor.document()->blockCount()));
        c.movePosition(QTextCursor::EndOfBlock);
        // The edit itself is not timed; only the content() call below is.
        c.insertText(QStringLiteral("x"));
        QElapsedTimer t;
        t.start();
        const Qmdoc::Content content = cache->content();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // The median of nine, ms[4].
    return ms[ms.size() / 2];
}

void listScaling(bool keysOnly)
{
    const std::vector<int> sizes{1000, 2000, 5000, 10000};
    std::printf("\nOne list of n items, best of several rounds in ms (goal: exponent <= 1.3)\n");
    // Every round measures all sizes in turn, so that each size sees the
    // same machine and a busy spell does not tilt the slope.
    auto rounds = [&](int count, const std::function<std::pair<double, double>(size_t)> &once) {
        // Per size, the minimum over all rounds, kept separately for the two figures once()
        // returns.
        std::vector<double> a(sizes.size(), 1e300), b(sizes.size(), 1e300);
        for (int r = 0; r < count; ++r)
            for (size_t i = 0; i < sizes.size(); ++i) {
                const auto [x, y] = once(i);
                a[i] = std::min(a[i], x);
                b[i] = std::min(b[i], y);
            }
        return std::make_pair(a, b);
    };
    auto best = [&](int count, const std::function<double(size_t)> &once) {
        // For single figures, the second series is filled with zeros and dropped.
        return rounds(count, [&](size_t i) { return std::make_pair(once(i), 0.0); }).first;
    };
    auto line = [&](const char *kind, const char *what, const std::vector<double> &ms) {
        std::printf("  %-10s %-40s", kind, what);
        for (size_t i = 0; i < sizes.size(); ++i)
            std::printf(" %3dk %8.2f", sizes[i] / 1000, ms[i]);
        std::printf("  exponent %.2f\n", fittedExponent(sizes, ms));
        std::fflush(stdout);
    };

    if (!keysOnly) {
        // The loader's own scaling, without lists, for reading the figures below.
        std::vector<Sample> plain;
        for (const int n : sizes) {
            // The same items' paragraphs as top-level blocks; only the load is timed here, so the
            // HTML is left as the list's.
            Sample s = oneList(n, false);
            QJsonArray paragraphs;
            // Takes the first child, the paragraph, of each list item.
            for (const QJsonValue item : s.tree.value("content").toArray().at(0).toObject().value("content").toArray())
                paragraphs.append(item.toObject().value("content").toArray().at(0));
            s.tree = QJsonObject{{"type", "doc"}, {"content", paragraphs}};
            plain.push_back(s);
        }
        line("paragraphs", "load, detached", best(15, [&](size_t i) { return detachedLoadMs(plain[i], 1); }));
    }
    QTextEdit editor;
    PaintWatch watch;
    showWatched(editor, watch);
    // The window's editor: its own layout for long documents, list keys and save cache.
    QTextEdit windowEditor;
    // The document is parented to the editor, which thus frees it.
    windowEditor.setDocument(new Qmdoc::EditorDocument(&windowEditor));
    PaintWatch windowWatch;
    showWatched(windowEditor, windowWatch);
    ListKeys::install(&windowEditor);
    // Numbered lists are measured first, then bulleted ones.
    for (const bool ordered : {true, false}) {
        const char *kind = ordered ? "numbered" : "bulleted";
        std::vector<Sample> lists;
        for (const int n : sizes)
            lists.push_back(oneList(n, ordered));
        if (!keysOnly) {
            line(kind, "load, detached", best(15, [&](size_t i) { return detachedLoadMs(lists[i], 1); }));
            line(kind, "setHtml, detached", best(3, [&](size_t i) { return detachedHtmlMs(lists[i], 1); }));
            line(kind, "save, tree and JSON text", best(15, [&](size_t i) { return saveMs(lists[i], 1); }));
            const auto [paint, end] = rounds(7, [&](size_t i) {
                return visibleMs(editor, watch, [&] { Qmdoc::toTextDocument(lists[i].tree, editor.document()); });
            });
            line(kind, "load, visible editor to first paint", paint);
            line(kind, "load, visible editor to end painted", end);
            line(kind, "one repaint at the end", best(5, [&](size_t i) { return repaintAtEndMs(editor, lists[i]); }));
            line(kind, "Enter in the middle to next paint (Qt's layout)", best(3, [&](size_t i) { return enterInMiddleMs(editor, watch, lists[i]); }));
        }
        const auto atEnd = [](QTextCursor &c) { c.movePosition(QTextCursor::EndOfBlock); };
        const auto atStart = [](QTextCursor &c) { c.movePosition(QTextCursor::StartOfBlock); };
        std::printf("  %s, keys in the middle item of an editor set up as the window's, median of 5 to the next paint:\n", kind);
        line(kind, "  Enter at the end of the item", best(1, [&](size_t i) { return listKeyMs(windowEditor, windowWatch, lists[i], Qt::Key_Return, Qt::NoModifier, atEnd); }));
        line(kind, "  a letter typed", best(1, [&](size_t i) { return listKeyMs(windowEditor, windowWatch, lists[i], Qt::Key_X, Qt::NoModifier, atEnd); }));
        line(kind, "  Backspace in the text", best(1, [&](size_t i) { return listKeyMs(windowEditor, windowWatch, lists[i], Qt::Key_Backspace, Qt::NoModifier, atEnd); }));
        line(kind, "  Backspace at the start of the item", best(1, [&](size_t i) { return listKeyMs(windowEditor, windowWatch, lists[i], Qt::Key_Backspace, Qt::NoModifier, atStart); }));
        line(kind, "  Tab at the start of the item", best(1, [&](size_t i) { return listKeyMs(windowEditor, windowWatch, lists[i], Qt::Key_Tab, Qt::NoModifier, atStart); }));
        // The prepare step sends a Tab first so the item is nested, then reads the cursor back
        // from the editor, since the Tab may have moved it.
        line(kind, "  Shift+Tab on a nested item", best(1, [&](size_t i) {
            return listKeyMs(windowEditor, windowWatch, lists[i], Qt::Key_Backtab, Qt::ShiftModifier, [&](QTextCursor &c) {
                c.movePosition(QTextCursor::StartOfBlock);
                QTextEdit *e = &windowEditor;
                e->setTextCursor(c);
                QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
                QCoreApplication::sendEvent(e, &tab);
                c = e->textCursor();
            });
        }));
        line(kind, "save after editing one item (GUI thread)", best(1, [&](size_t i) { return listEditSaveMs(windowEditor, lists[i]); }));
        // Empties the window editor before the other kind's lists are loaded.
        windowEditor.clear();
        // With keys only, setHtml and the plain editor are skipped for this kind.
        if (keysOnly)
            continue;
        const auto [htmlPaint, htmlEnd] = rounds(3, [&](size_t i) {
            return visibleMs(editor, watch, [&] { editor.setHtml(lists[i].html); });
        });
        line(kind, "setHtml, visible editor to first paint", htmlPaint);
        line(kind, "setHtml, visible editor to end painted", htmlEnd);
        editor.clear();
    }
}

// A corpus tree the web editor made, with colours, fonts, sizes, highlights
// and scripts on every third word and alignment on every fifth block.
void formattedCorpus()
{
    std::printf("Corpus tree with formatting marks on a third of its words\n");
    // The path is fixed when the program is built, from the source directory.
    const QString path = QStringLiteral(QM_SOURCE_DIR "/tests/data/formats/nodejs-api-url-formats.json");
    QFile f(path);
    // Without the file the figures are skipped, not the run failed.
    if (!f.open(QIODevice::ReadOnly)) {
        std::printf("  no tree at %s\n", qPrintable(path));
        return;
    }
    Sample s;
    s.tree = QJsonDocument::fromJson(f.readAll()).object();
    s.html = "<html><body>";
    for (const QJsonValue b : s.tree.value("content").toArray())
        htmlOf(b.toObject(), s.html);
    s.html += "</body></html>";
    std::printf("  %s (%lld bytes)\n", qPrintable(QFileInfo(path).fileName()), static_cast<long long>(f.size()));
    const auto [load, html] = sideBySide(11, [&] { return detachedLoadMs(s, 1); }, [&] { return detachedHtmlMs(s, 1); });
    row("  load, detached", load, html, "<= 0.5");
    // The save is set against the setHtml load time, as there is no HTML save to compare with.
    row("  save, tree and JSON text", saveMs(s, 11), html, "<= 0.75");
    // Memory in a child process, as for the synthetic documents, on the tree
    // 20 times over (about 6 MB of JSON): at a few hundred kilobytes Qt's
    // fixed costs outweigh the document's (the tree without its marks
    // measures 18x there).
    QJsonArray repeated;
    // The top-level blocks of the tree, repeated 20 times in one document.
    for (int i = 0; i < 20; ++i)
        for (const QJsonValue b : s.tree.value("content").toArray())
            repeated.append(b);
    QTemporaryDir dir;
    const QString saved = dir.filePath("formats.json");
    QFile out(saved);
    out.open(QIODevice::WriteOnly);
    const qint64 jsonBytes = out.write(QJsonDocument(QJsonObject{{"type", "doc"}, {"content", repeated}}).toJson(QJsonDocument::Compact));
    out.close();
    QProcess child;
    // The child is this same program in child mode, so its peak holds only the one open and save.
    child.start(QCoreApplication::applicationFilePath(), {"--memory-child", saved});
    child.waitForFinished(-1);
    long long peakKb = 0, savedBytes = 0;
    // Reads back the "growth saved-bytes" line the child printed; on no output both figures stay
    // 0.
    std::sscanf(child.readAllStandardOutput().constData(), "%lld %lld", &peakKb, &savedBytes);
    // KB times 1024 over the JSON's bytes: 60,000 KB of growth on 6 MB of JSON is 61,440,000 /
    // 6,000,000, about 10.2x.
    std::printf("  memory: JSON %.2f MB, peak growth %.2f MB, ratio %.1fx (goal <= 14)\n", jsonBytes / 1e6, peakKb / 1e3,
                peakKb * 1024.0 / double(jsonBytes));
}

} // namespace

int main(int argc, char **argv)
{
    // Without any display, falls back to the offscreen platform; a QT_QPA_PLATFORM that is already
    // set is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child mode is checked first and needs exactly the flag and a path after the program name.
    if (args.size() == 3 && args.at(1) == "--memory-child")
        return memoryChild(args.at(2));
    const bool quick = args.contains("--quick");
    // --list-keys implies the list run and restricts it to the keys and the save after an edit.
    if (args.contains("--lists") || args.contains("--list-keys")) {
        listScaling(args.contains("--list-keys"));
        return 0;
    }
    if (args.contains("--formats")) {
        formattedCorpus();
        return 0;
    }

    std::printf("Document tree conversions against QTextDocument::setHtml (best of several runs)\n\n");

    const Sample s1k = synthetic(1000);
    const Sample s10k = synthetic(10000);

    // Seven alternations of the two loads.
    const auto [load10k, html10k] = sideBySide(7, [&] { return detachedLoadMs(s10k, 1); },
                                               [&] { return detachedHtmlMs(s10k, 1); });
    row("load 10k blocks, detached document", load10k, html10k, "<= 0.50");
    const QByteArray bytes10k = QJsonDocument(s10k.tree).toJson(QJsonDocument::Compact);
    QTextDocument *parsedDoc = nullptr;
    // The timed part also parses the compact JSON text, as opening a stored document would.
    const double parseLoad10k = bestMs(7, [&] { delete parsedDoc; parsedDoc = new QTextDocument; },
                                       [&] { Qmdoc::toTextDocument(QJsonDocument::fromJson(bytes10k).object(), parsedDoc); });
    delete parsedDoc;
    row("  the same including JSON parsing", parseLoad10k, html10k, "-");
    // Loaded once and kept open for the repeated saves.
    QTextDocument open10k;
    Qmdoc::toTextDocument(s10k.tree, &open10k);
    const auto [save10k, html10kb] = sideBySide(7, [&] { return saveMs(open10k, 1); },
                                                [&] { return detachedHtmlMs(s10k, 1); });
    row("save 10k blocks, tree and JSON text", save10k, html10kb, "<= 0.75");

    QTextEdit editor;
    PaintWatch watch;
    showWatched(editor, watch);
    // Both sides load into the same visible editor, alternating, each to its first paint.
    auto visible = [&](const Sample &s, int reps, const char *what) {
        const auto [ours, html] = sideBySide(
            reps, [&] { return firstPaintMs(editor, watch, 1, [&] { Qmdoc::toTextDocument(s.tree, editor.document()); }); },
            [&] { return firstPaintMs(editor, watch, 1, [&] { editor.setHtml(s.html); }); });
        row(what, ours, html, "<= 0.75");
    };
    visible(s10k, 7, "load 10k blocks, visible editor to first paint");
    // --quick stops after the 10k figures.
    if (quick)
        return 0;

    const Sample s100k = synthetic(100000);
    visible(s100k, 3, "load 100k blocks, visible editor to first paint");
    // Frees the 100k document before the long detached runs.
    editor.clear();

    std::printf("\nScaling exponents, 1k -> 100k blocks (goal <= 1.3)\n");
    const double load1k = detachedLoadMs(s1k, repsFor(1000));
    const double load100k = detachedLoadMs(s100k, repsFor(100000));
    const double html1k = detachedHtmlMs(s1k, repsFor(1000));
    const double html100k = detachedHtmlMs(s100k, repsFor(100000));
    const double save1k = saveMs(s1k, repsFor(1000));
    const double save100k = saveMs(s100k, repsFor(100000));
    // 100 is the size factor between 1k and 100k blocks.
    std::printf("  load     1k %8.2f ms  100k %9.2f ms  exponent %.2f\n", load1k, load100k, exponent(load1k, load100k, 100));
    std::printf("  save     1k %8.2f ms  100k %9.2f ms  exponent %.2f\n", save1k, save100k, exponent(save1k, save100k, 100));
    std::printf("  setHtml  1k %8.2f ms  100k %9.2f ms  exponent %.2f\n", html1k, html100k, exponent(html1k, html100k, 100));

    listScaling(false);

    std::printf("\nPeak memory, open and save at 100k blocks (goal <= 14x the JSON size)\n");
    {
        // The temporary directory and its file are removed when this scope ends.
        QTemporaryDir dir;
        const QString path = dir.filePath("tree.json");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        const qint64 jsonBytes = f.write(QJsonDocument(s100k.tree).toJson(QJsonDocument::Compact));
        f.close();
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--memory-child", path});
        // Waits without a time limit for the child to finish.
        child.waitForFinished(-1);
        long long peakKb = 0, savedBytes = 0;
        std::sscanf(child.readAllStandardOutput().constData(), "%lld %lld", &peakKb, &savedBytes);
        std::printf("  JSON %.1f MB, peak growth %.1f MB, ratio %.1fx (saved JSON %.1f MB)\n", jsonBytes / 1e6,
                    peakKb / 1e3, peakKb * 1024.0 / double(jsonBytes), savedBytes / 1e6);
    }

    std::printf("\nLargest corpus tree\n");
    {
        const QString dir = QStringLiteral(QM_SOURCE_DIR "/tests/data/trees");
        QString largest;
        qint64 size = 0;
        // Picks the largest file in the tree corpus; of equal sizes, the first listed is kept.
        for (const QFileInfo &fi : QDir(dir).entryInfoList({"*.json"}, QDir::Files))
            if (fi.size() > size) {
                size = fi.size();
                largest = fi.filePath();
            }
        QFile f(largest);
        // No JSON files, or an unreadable one, ends the run after a notice.
        if (largest.isEmpty() || !f.open(QIODevice::ReadOnly)) {
            std::printf("  no corpus at %s\n", qPrintable(dir));
            return 0;
        }
        Sample s;
        s.tree = QJsonDocument::fromJson(f.readAll()).object();
        s.html = "<html><body>";
        for (const QJsonValue b : s.tree.value("content").toArray())
            htmlOf(b.toObject(), s.html);
        s.html += "</body></html>";
        std::printf("  %s (%lld bytes)\n", qPrintable(QFileInfo(largest).fileName()), static_cast<long long>(size));
        // One setHtml time serves as the reference for both rows.
        const double html = detachedHtmlMs(s, 11);
        row("  load, detached", detachedLoadMs(s, 11), html, "-");
        row("  save, tree and JSON text", saveMs(s, 11), html, "-");
    }
    return 0;
}
