// Keystroke to screen in the real window: from a key event sent to the editor
// to the end of the event-loop pass that painted the editor's viewport, in a
// large mixed document (headings, paragraphs with marks, nested lists, code
// blocks, two tables and one numbered list of 2,000 items) opened the way users
// open one, from the reference service running in another process, with the
// journal of unsaved edits open. Run:
//   QT_QPA_PLATFORM=offscreen build/bench/ui/keystroke_bench [blocks] [keys]
// (100,000 blocks and 500 keys unless given; needs quillmark-server built).
// Goal: median <= 8 ms and p99 <= 16 ms at 100,000 blocks. Every 50 keys the
// typing pauses for 0.9 to 1.1 s, so the autosave fires, and its answer and
// the list refresh after it land among the next keys; the bursts alternate
// between a paragraph and an item in the middle of the long numbered list.
// Prints the machine's load average at the start and the end: the figures
// mean little on a busy machine. No timing is asserted. With --external SECONDS
// it sets up the same window and then waits that long for keys from outside
// (the X-server probe), placing nothing and measuring nothing itself.
// Spelling is checked as the window's setting says (on unless turned off);
// --spelling on|off overrides it for the run (the goal holds with it on).

#include "BenchSample.h"
#include "BenchService.h"
#include "MainWindow.h"
#include "Qmdoc.h"
#include "QmdocCache.h"
#include "Session.h"
#include "SpellHighlighter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>

namespace {

class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void idle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    // --external SECONDS: set up the same, then leave the typing to a probe
    // outside the process (keys through the X server) for that long.
    int externalSecs = 0;
    if (const qsizetype at = args.indexOf(QStringLiteral("--external")); at > 0 && at + 1 < args.size()) {
        externalSecs = args.at(at + 1).toInt();
        args.remove(at, 2);
    }
    int spelling = -1; // as the settings say
    if (const qsizetype at = args.indexOf(QStringLiteral("--spelling")); at > 0 && at + 1 < args.size()) {
        spelling = args.at(at + 1) == QLatin1String("on") ? 1 : 0;
        args.remove(at, 2);
    }
    const int blocks = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int keys = args.size() > 2 ? args.at(2).toInt() : 500;

    const QString loadBefore = benchLoadAverage();
    int listFirst = 0;
    BenchService service;
    if (!service.start(benchMixedTree(blocks, &listFirst)))
        return 1;
    QTemporaryDir journalRoot;

    MainWindow w;
    w.setJournalRoot(journalRoot.path());
    w.show();
    w.activateWindow();
    if (!benchWaitUntil([&] { return w.currentId() == service.docId && w.editor->document()->blockCount() >= blocks; },
                        120000)) {
        std::fprintf(stderr, "the window did not open the bench document\n");
        return 1;
    }
    if (!benchWaitUntil([&] { return w.journal() != nullptr; }, 20000)) {
        std::fprintf(stderr, "the journal did not open\n");
        return 1;
    }
    QTextDocument *doc = w.editor->document();
    if (spelling >= 0)
        w.editor->spelling()->setEnabled(spelling == 1);

    // The user clicks into the middle of the document and reads for a moment
    // (the layout and the save cache catch up in idle time).
    w.editor->setFocus();
    auto placeAt = [&](int block) {
        QTextCursor at(doc->findBlockByNumber(block));
        at.movePosition(QTextCursor::EndOfBlock);
        w.editor->setTextCursor(at);
        w.editor->ensureCursorVisible();
    };
    const int paragraphBlock = listFirst > blocks / 4 ? listFirst / 2 : (listFirst + 2000 + blocks) / 2;
    const int itemBlock = listFirst + 1000;
    placeAt(paragraphBlock);
    benchWaitUntil([&] { return Qmdoc::TreeCache::of(doc)->warm(0); }, 120000);
    idle(2000);

    if (externalSecs > 0) {
        w.setWindowTitle(QStringLiteral("Keystroke bench"));
        std::printf("ready: %d blocks, typing from outside for %d s\n", doc->blockCount(), externalSecs);
        std::fflush(stdout);
        idle(externalSecs * 1000);
        return 0;
    }

    PaintWatch watch;
    w.editor->viewport()->installEventFilter(&watch);
    QRandomGenerator rng(18);
    std::vector<double> ms;
    std::vector<double> keyMs; // of which handling the key event itself
    std::vector<double> firstAfterPause;
    ms.reserve(size_t(keys));
    QElapsedTimer wall;
    wall.start();
    for (int k = 0; k < keys; ++k) {
        if (k > 0 && k % 50 == 0) {
            idle(900 + int(rng.bounded(200)));
            // The next burst in the other place: a paragraph, then the long list.
            placeAt((k / 50) % 2 ? itemBlock + k / 100 : paragraphBlock);
            idle(50);
        }
        const int pick = int(rng.bounded(40));
        const Qt::Key key = pick == 0 ? Qt::Key_Return : pick == 1 ? Qt::Key_Backspace
                                        : pick < 8 ? Qt::Key_Space : Qt::Key(Qt::Key_A + int(rng.bounded(26)));
        watch.painted = false;
        QElapsedTimer t;
        t.start();
        QTest::keyClick(w.editor, key);
        keyMs.push_back(t.nsecsElapsed() / 1e6);
        while (!watch.painted && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (k % 50 == 0)
            firstAfterPause.push_back(ms.back());
    }
    idle(1200);
    const double wallS = wall.elapsed() / 1e3;
    benchWaitUntil([&] { return !w.hasPendingSaves(); }, 60000);

    std::printf("blocks %d (mixed; numbered list of 2,000 items at block %d), %d keystrokes in %.1f s, journal open, "
                "service in another process\n",
                doc->blockCount(), listFirst, keys, wallS);
    std::printf("spelling %s%s\n", w.editor->spelling()->isEnabled() ? "on, " : "off",
                w.editor->spelling()->isEnabled() ? qPrintable(w.editor->spelling()->language()) : "");
    std::printf("load average at start %s, at end %s\n", qPrintable(loadBefore), qPrintable(benchLoadAverage()));
    std::printf("keystroke to painted (wall): median %.2f ms, p90 %.2f ms, p99 %.2f ms, worst %.2f ms (goal: median <= 8, p99 <= 16)\n",
                percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.99), percentile(ms, 1.0));
    std::printf("  first key after each pause: median %.2f ms, worst %.2f ms\n", percentile(firstAfterPause, 0.5),
                percentile(firstAfterPause, 1.0));
    std::printf("  of which the key event itself: median %.2f ms, p99 %.2f ms, worst %.2f ms\n", percentile(keyMs, 0.5),
                percentile(keyMs, 0.99), percentile(keyMs, 1.0));
    return 0;
}
