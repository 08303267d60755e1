// How long an autosave holds the GUI thread, against Qt's setHtml of the same
// document (10k blocks unless given). Run:
//   QT_QPA_PLATFORM=offscreen build/bench/ui/autosave_bench [blocks]
// Prints each median and the ratios to setHtml: the autosave after editing one
// paragraph (the window's tree is cached; goal <= 0.01, and at most 16 ms at
// 100k blocks, 2 ms at 10k), the one-off reading of a loaded document ahead of
// its first save, and the memory the cache keeps against the saved JSON
// (goal <= 2x). Memory is the growth of the allocator's bytes in use
// (mallinfo2) while a cache is built for a copy of the document that
// already has its layout, with nothing else running.

#include "ApiClient.h"
#include "BenchSample.h"
#include "FakeHttpServer.h"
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
#include <QTextEdit>

#include <algorithm>
#include <malloc.h>
#include <time.h>
#include <cstdio>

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

// A plain paragraph near the middle of the document: the one the user edits.
int paragraphNear(QTextDocument *doc, int number)
{
    for (QTextBlock b = doc->findBlockByNumber(number); b.isValid(); b = b.next()) {
        if (!b.textList() && b.blockFormat().headingLevel() == 0 && b.length() > 20)
            return b.position() + 10;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int blocks = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int runs = 7;
    const QString html = benchSampleHtml(blocks);

    std::vector<double> setHtmlMs;
    for (int i = 0; i < runs; ++i) {
        QTextEdit edit;
        QElapsedTimer t;
        t.start();
        edit.setHtml(html);
        setHtmlMs.push_back(t.nsecsElapsed() / 1e6);
    }

    FakeHttpServer http;
    http.listen();
    http.setResponse("GET", QStringLiteral("/api/documents?app=documents"),
                     FakeHttpServer::Response::json(200, R"({"documents":[{"id":"b1","title":"Bench"}]})"));
    http.setResponse("GET", QStringLiteral("/api/documents/b1"),
                     FakeHttpServer::Response::json(
                         200, R"({"title":"Bench","content":{"type":"doc","content":[{"type":"paragraph"}]}})"));
    http.setResponse("PUT", QStringLiteral("/api/documents/b1"), FakeHttpServer::Response::json(200, "{}"));
    qputenv("QUILLMARK_API", http.baseUrl().toUtf8());
    Session::token = QStringLiteral("bench");

    MainWindow w;
    if (!benchWaitUntil([&] { return w.currentId() == QLatin1String("b1"); }, 5000)) {
        std::fprintf(stderr, "the window did not open the bench document\n");
        return 1;
    }
    w.loading = true;
    w.editor->setHtml(html);
    w.loading = false;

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

    std::vector<double> saveMs;
    std::vector<double> saveCpuMs;
    std::vector<double> treeMs;
    std::vector<double> fullMs;
    Qmdoc::TreeCache::Stats stats;
    const int editRuns = 15;
    for (int i = 0; i < editRuns; ++i) {
        // One paragraph edited, somewhere else each time.
        QTextCursor c(w.editor->document());
        c.setPosition(paragraphNear(w.editor->document(), (blocks / 2 + i * 997) % std::max(blocks - 20, 1)));
        c.insertText(QStringLiteral("x")); // an edit, through textChanged
        w.saveTimer->stop();

        QElapsedTimer t;
        const double cpu0 = threadCpuMs();
        t.start();
        QMetaObject::invokeMethod(&w, "save", Qt::DirectConnection);
        const qint64 sendNs = t.nsecsElapsed();
        saveCpuMs.push_back(threadCpuMs() - cpu0);
        stats = cache->lastStats();
        benchWaitUntil([&] { return !w.hasPendingSaves(); }, 60000);
        saveMs.push_back(sendNs / 1e6);

        c.insertText(QStringLiteral("y"));
        QElapsedTimer tt;
        tt.start();
        const Qmdoc::Content cached = cache->content();
        treeMs.push_back(tt.nsecsElapsed() / 1e6);
        if (i < runs) {
            QElapsedTimer ft;
            ft.start();
            const QJsonObject full = Qmdoc::fromTextDocument(w.editor->document());
            fullMs.push_back(ft.nsecsElapsed() / 1e6);
            if (i == 0 && QJsonDocument(full).toJson(QJsonDocument::Compact) != cached.toJson()) {
                std::fprintf(stderr, "the cached content differs from the full tree\n");
                return 1;
            }
        }
    }

    // The rest of an autosave on the GUI thread: the body comes back from the
    // pool thread and is handed to the client, which sends it.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("Bench")},
                                                      {QStringLiteral("content"),
                                                       Qmdoc::fromTextDocument(w.editor->document())}})
                                .toJson(QJsonDocument::Compact);
    std::vector<double> updateMs;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        w.api->update(QStringLiteral("b1"), body, [](const ApiOutcome &) {});
        updateMs.push_back(t.nsecsElapsed() / 1e6);
        benchWaitUntil([&] { return http.count("PUT", QStringLiteral("/api/documents/b1")) >= editRuns + i + 1; }, 60000);
    }

    // The cache's memory, on a copy of the document that has its layout
    // already (as the editor's has), measured with nothing else running.
    size_t cacheBytes = 0;
    size_t treeBytes = 0;
    {
        QTextDocument copy;
        copy.documentLayout();
        copy.setHtml(html);
        const size_t before = heapInUse();
        Qmdoc::TreeCache *copyCache = Qmdoc::TreeCache::of(&copy);
        copyCache->content();
        cacheBytes = heapInUse() - before;
        QTextDocument plain;
        plain.setHtml(html);
        const size_t beforeTree = heapInUse();
        const QJsonObject full = Qmdoc::fromTextDocument(&plain);
        treeBytes = heapInUse() - beforeTree;
    }
    const QByteArray content = QJsonDocument(Qmdoc::fromTextDocument(w.editor->document())).toJson(QJsonDocument::Compact);

    const double html_ = benchMedian(setHtmlMs);
    const double autosave = benchMedian(saveMs) + benchMedian(updateMs);
    std::printf("blocks %d, body %lld bytes\n", blocks, qlonglong(body.size()));
    std::printf("setHtml                        %9.2f ms\n", html_);
    std::printf("full tree (fromTextDocument)   %9.2f ms\n", benchMedian(fullMs));
    std::printf("reading ahead after the load   %9.2f ms in %d idle steps of at most %.2f ms\n", warmMs, warmSteps,
                warmStepMaxMs);
    std::printf("autosave after editing one paragraph, on the GUI thread:\n");
    std::printf("  save + client send           %9.3f ms (save %.3f + client send %.3f)\n", autosave, benchMedian(saveMs),
                benchMedian(updateMs));
    std::printf("  save, GUI thread CPU time    %9.3f ms\n", benchMedian(saveCpuMs));
    std::printf("  of which the cached content  %9.3f ms (remade %lld of %lld runs, read %lld blocks)\n",
                benchMedian(treeMs), qlonglong(stats.remadeRuns), qlonglong(stats.runs), qlonglong(stats.readBlocks));
    std::printf("ratio autosave / setHtml       %9.4f (goal <= 0.01)\n", autosave / html_);
    std::printf("cache memory                   %9.1f MB = %.2fx the compact JSON of %.1f MB (goal <= 2)\n",
                cacheBytes / 1e6, double(cacheBytes) / content.size(), content.size() / 1e6);
    std::printf("  a full tree alone, for scale %9.1f MB = %.2fx\n", treeBytes / 1e6, double(treeBytes) / content.size());
    return 0;
}
