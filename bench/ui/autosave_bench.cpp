// How long an autosave holds the GUI thread, against Qt's setHtml of the same
// document (10k blocks unless given). The window opens a mixed document
// (headings, paragraphs with marks, nested lists, code blocks, two tables and
// one numbered list of 2,000 items) from the reference service running in
// another process, with the journal of unsaved edits open. Run:
//   QT_QPA_PLATFORM=offscreen build/bench/ui/autosave_bench [blocks]
// (needs quillmark-server built). The headline is the wall time of an autosave
// on the GUI thread (save + client send), after editing one paragraph and after
// editing one item of the long list: median, p90, p99 and worst; the thread's
// CPU time beside it. Goal: wall <= 16 ms, ratio to setHtml <= 0.01. Also the
// one-off reading of a loaded document ahead of its first save, and the memory
// the cache keeps against the saved JSON (goal <= 2x): the growth of the
// allocator's bytes in use (mallinfo2) while a cache is built for a copy of the
// document that already has its layout. Prints the machine's load average at
// the start and the end; no timing is asserted.

#include "ApiClient.h"
#include "BenchSample.h"
#include "BenchService.h"
#include "MainWindow.h"
#include "Qmdoc.h"
#include "QmdocCache.h"
#include "Session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QAbstractTextDocumentLayout>
#include <QJsonDocument>
#include <QTextBlock>
#include <QTimer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <malloc.h>
#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// CPU time of the calling thread: unlike the wall clock, not inflated when a
// loaded machine lets other threads run meanwhile.
double threadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A plain paragraph near block `number`: the one the user edits.
int paragraphNear(QTextDocument *doc, int number)
{
    for (QTextBlock b = doc->findBlockByNumber(number); b.isValid(); b = b.next()) {
        if (!b.textList() && b.blockFormat().headingLevel() == 0 && b.length() > 20)
            return b.position() + 10;
    }
    return 0;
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
    const int blocks = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int runs = 7;
    const QString loadBefore = benchLoadAverage();
    int listFirst = 0;
    const QJsonObject tree = benchMixedTree(blocks, &listFirst);
    BenchService service;
    if (!service.start(tree))
        return 1;
    QTemporaryDir journalRoot;

    MainWindow w;
    w.setJournalRoot(journalRoot.path());
    if (!benchWaitUntil([&] { return w.currentId() == service.docId && w.journal(); }, 120000)) {
        std::fprintf(stderr, "the window did not open the bench document with its journal\n");
        return 1;
    }
    QTextDocument *doc = w.editor->document();
    const QString html = doc->toHtml();
    std::vector<double> setHtmlMs;
    for (int i = 0; i < runs; ++i) {
        QTextEdit edit;
        QElapsedTimer t;
        t.start();
        edit.setHtml(html);
        setHtmlMs.push_back(t.nsecsElapsed() / 1e6);
    }

    // The window reads the loaded document ahead of its first save in small
    // steps while the event loop is idle; here the steps run back to back.
    Qmdoc::TreeCache *cache = Qmdoc::TreeCache::of(w.editor->document());
    double warmMs = 0;
    double warmStepMaxMs = 0;
    int warmSteps = 0;
    for (bool done = false; !done; ++warmSteps) {
        QElapsedTimer t;
        t.start();
        done = cache->warm(4);
        const double ms = t.nsecsElapsed() / 1e6;
        warmMs += ms;
        warmStepMaxMs = std::max(warmStepMaxMs, ms);
    }

    // One autosave after one edit at position(i): the wall and CPU time of
    // save() on the GUI thread, until its answer arrives.
    Qmdoc::TreeCache::Stats stats;
    std::vector<double> treeMs;
    std::vector<double> fullMs;
    const int editRuns = 15;
    auto autosaves = [&](const std::function<int(int)> &position, std::vector<double> &wallMs, std::vector<double> &cpuMs) {
        for (int i = 0; i < editRuns; ++i) {
            QTextCursor c(doc);
            c.setPosition(position(i));
            c.insertText(QStringLiteral("x")); // an edit, through textChanged
            w.saveTimer->stop();

            QElapsedTimer t;
            const double cpu0 = threadCpuMs();
            t.start();
            QMetaObject::invokeMethod(&w, "save", Qt::DirectConnection);
            wallMs.push_back(t.nsecsElapsed() / 1e6);
            cpuMs.push_back(threadCpuMs() - cpu0);
            stats = cache->lastStats();
            benchWaitUntil([&] { return !w.hasPendingSaves(); }, 60000);

            c.insertText(QStringLiteral("y"));
            QElapsedTimer tt;
            tt.start();
            const Qmdoc::Content cached = cache->content();
            treeMs.push_back(tt.nsecsElapsed() / 1e6);
            if (i < 3) {
                QElapsedTimer ft;
                ft.start();
                const QJsonObject full = Qmdoc::fromTextDocument(doc);
                fullMs.push_back(ft.nsecsElapsed() / 1e6);
                if (QJsonDocument(full).toJson(QJsonDocument::Compact) != cached.toJson()) {
                    std::fprintf(stderr, "the cached content differs from the full tree\n");
                    std::exit(1);
                }
            }
        }
    };
    std::vector<double> saveMs, saveCpuMs, itemSaveMs, itemSaveCpuMs;
    autosaves([&](int i) { return paragraphNear(doc, (blocks / 2 + 3000 + i * 997) % std::max(blocks - 20, 1)); },
              saveMs, saveCpuMs);
    const Qmdoc::TreeCache::Stats paragraphStats = stats;
    autosaves([&](int i) {
        QTextBlock b = doc->findBlockByNumber(listFirst + 100 + i * 127);
        return b.position() + b.length() - 1;
    }, itemSaveMs, itemSaveCpuMs);

    // The rest of an autosave on the GUI thread: the body comes back from the
    // pool thread and is handed to the client, which sends it.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("Bench")},
                                                      {QStringLiteral("content"),
                                                       Qmdoc::fromTextDocument(doc)}})
                                .toJson(QJsonDocument::Compact);
    std::vector<double> updateMs;
    for (int i = 0; i < runs; ++i) {
        bool answered = false;
        QElapsedTimer t;
        t.start();
        w.api->update(service.docId, body, [&](const ApiOutcome &) { answered = true; });
        updateMs.push_back(t.nsecsElapsed() / 1e6);
        benchWaitUntil([&] { return answered; }, 60000);
    }

    // The cache's memory, on a copy of the document that has its layout
    // already (as the editor's has), measured with nothing else running.
    size_t cacheBytes = 0;
    size_t treeBytes = 0;
    {
        QTextDocument copy;
        copy.documentLayout();
        Qmdoc::toTextDocument(tree, &copy);
        const size_t before = heapInUse();
        Qmdoc::TreeCache *copyCache = Qmdoc::TreeCache::of(&copy);
        copyCache->content();
        cacheBytes = heapInUse() - before;
        QTextDocument plain;
        Qmdoc::toTextDocument(tree, &plain);
        const size_t beforeTree = heapInUse();
        const QJsonObject full = Qmdoc::fromTextDocument(&plain);
        treeBytes = heapInUse() - beforeTree;
    }
    const QByteArray content = QJsonDocument(Qmdoc::fromTextDocument(w.editor->document())).toJson(QJsonDocument::Compact);

    const double html_ = benchMedian(setHtmlMs);
    const double send = benchMedian(updateMs);
    std::printf("blocks %d (mixed; numbered list of 2,000 items at block %d), body %lld bytes, journal open, "
                "service in another process\n",
                doc->blockCount(), listFirst, qlonglong(body.size()));
    std::printf("load average at start %s, at end %s\n", qPrintable(loadBefore), qPrintable(benchLoadAverage()));
    std::printf("setHtml                        %9.2f ms\n", html_);
    std::printf("full tree (fromTextDocument)   %9.2f ms\n", benchMedian(fullMs));
    std::printf("reading ahead after the load   %9.2f ms in %d idle steps of at most %.2f ms\n", warmMs, warmSteps,
                warmStepMaxMs);
    auto row = [&](const char *what, const std::vector<double> &wallMs, const std::vector<double> &cpuMs) {
        std::printf("autosave after editing %s, GUI thread wall time (save + client send %.3f ms):\n", what, send);
        std::printf("  median %.3f ms, p90 %.3f ms, p99 %.3f ms, worst %.3f ms (goal <= 16); ratio to setHtml %.4f (goal <= 0.01)\n",
                    benchMedian(wallMs) + send, percentile(wallMs, 0.9) + send, percentile(wallMs, 0.99) + send,
                    percentile(wallMs, 1.0) + send, (benchMedian(wallMs) + send) / html_);
        std::printf("  save alone: wall median %.3f ms, CPU time median %.3f ms\n", benchMedian(wallMs), benchMedian(cpuMs));
    };
    row("one paragraph", saveMs, saveCpuMs);
    std::printf("  the cached content remade %lld of %lld runs, read %lld blocks\n", qlonglong(paragraphStats.remadeRuns),
                qlonglong(paragraphStats.runs), qlonglong(paragraphStats.readBlocks));
    row("one item of the numbered list", itemSaveMs, itemSaveCpuMs);
    std::printf("  the cached content remade %lld of %lld runs, read %lld blocks\n", qlonglong(stats.remadeRuns),
                qlonglong(stats.runs), qlonglong(stats.readBlocks));
    std::printf("cached content alone           %9.3f ms (median over both kinds of edit)\n", benchMedian(treeMs));
    std::printf("cache memory                   %9.1f MB = %.2fx the compact JSON of %.1f MB (goal <= 2)\n",
                cacheBytes / 1e6, double(cacheBytes) / content.size(), content.size() / 1e6);
    std::printf("  a full tree alone, for scale %9.1f MB = %.2fx\n", treeBytes / 1e6, double(treeBytes) / content.size());
    return 0;
}
