// How long recording an edit in the journal holds the GUI thread, against
// QTextDocument::setHtml of the same document, at 10k and 100k blocks.
// Run: QT_QPA_PLATFORM=offscreen build/bench/journal/journal_bench [blocks...]
// Prints each median and the ratio record / setHtml, plus (for information)
// how long the worker takes until the entry is on disk.

#include "BenchSample.h"
#include "EditJournal.h"
#include "Qmdoc.h"
#include "QmdocCache.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

int measure(int blocks)
{
    const int runs = 7;
    const QString html = benchSampleHtml(blocks);

    std::vector<double> setHtmlMs;
    for (int i = 0; i < runs; ++i) {
        QTextDocument doc;
        QElapsedTimer t;
        t.start();
        doc.setHtml(html);
        setHtmlMs.push_back(t.nsecsElapsed() / 1e6);
    }

    QTextDocument doc;
    doc.setHtml(html);
    const qint64 bytes = QJsonDocument(Qmdoc::fromTextDocument(&doc)).toJson(QJsonDocument::Compact).size();
    Qmdoc::TreeCache *cache = Qmdoc::TreeCache::of(&doc);
    cache->content();

    QTemporaryDir root;
    EditJournal journal(QStringLiteral("https://bench.invalid"), QStringLiteral("bench@bench.invalid"), root.path());
    std::vector<double> recordMs;
    std::vector<double> diskMs;
    for (int i = 0; i < runs; ++i) {
        // Each snapshot is the cache's content after an edit, as the window takes one per save.
        QTextCursor(doc.findBlockByNumber(blocks / 2)).insertText(QStringLiteral("x"));
        const Qmdoc::Content snapshot = cache->content();

        QElapsedTimer t;
        t.start();
        journal.record(QStringLiteral("bench"), quint64(i) + 1, QStringLiteral("Bench"), snapshot, i + 1);
        recordMs.push_back(t.nsecsElapsed() / 1e6);
        if (!journal.waitForWrites(120000)) {
            std::fprintf(stderr, "the journal did not write within two minutes\n");
            return 1;
        }
        diskMs.push_back(t.nsecsElapsed() / 1e6);
    }

    const double html_ = benchMedian(setHtmlMs);
    const double record = benchMedian(recordMs);
    std::printf("blocks %d, tree %lld bytes as JSON\n", blocks, qlonglong(bytes));
    std::printf("setHtml                      %10.3f ms\n", html_);
    std::printf("record on the GUI thread     %10.3f ms\n", record);
    std::printf("  until on disk (worker)     %10.3f ms\n", benchMedian(diskMs));
    std::printf("ratio record / setHtml       %10.1e (the whole autosave's goal is <= 0.5)\n\n", record / html_);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(QString::fromLocal8Bit(argv[i]).toInt());
    if (sizes.empty())
        sizes = {10000, 100000};
    for (int blocks : sizes) {
        if (const int rc = measure(blocks))
            return rc;
    }
    return 0;
}
