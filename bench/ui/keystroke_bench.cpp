// Keystroke to screen in the real window: from a key event sent to the editor
// to the end of the event-loop pass that painted the editor's viewport, in a
// large document opened the way users open one, with autosaves between bursts
// of typing. Run:
//   QT_QPA_PLATFORM=offscreen build/bench/ui/keystroke_bench [blocks] [keys]
// (100,000 blocks and 500 keys unless given). Goal: median <= 8 ms and worst
// <= 16 ms at 100,000 blocks. Every 50 keys the typing pauses for 0.9 to 1.1 s,
// so the autosave fires, and its answer and the list refresh after it land
// among the next keys.

#include "BenchSample.h"
#include "FakeHttpServer.h"
#include "MainWindow.h"
#include "Qmdoc.h"
#include "QmdocCache.h"
#include "Session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>

namespace {

// The same mix as the autosave bench: headings, one-item lists and
// paragraphs with marks, made into the tree the service would hold.
QByteArray sampleDocument(int blocks)
{
    QTextDocument doc;
    doc.setHtml(benchSampleHtml(blocks));
    const QJsonObject body{{QStringLiteral("title"), QStringLiteral("Bench")},
                           {QStringLiteral("content"), Qmdoc::fromTextDocument(&doc)}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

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
    const int blocks = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    const int keys = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 500;

    FakeHttpServer http;
    http.listen();
    http.setResponse("GET", QStringLiteral("/api/documents?app=documents"),
                     FakeHttpServer::Response::json(200, R"({"documents":[{"id":"b1","title":"Bench"}]})"));
    http.setResponse("GET", QStringLiteral("/api/documents/b1"), FakeHttpServer::Response::json(200, sampleDocument(blocks)));
    http.setResponse("PUT", QStringLiteral("/api/documents/b1"), FakeHttpServer::Response::json(200, "{}"));
    qputenv("QUILLMARK_API", http.baseUrl().toUtf8());
    Session::token = QStringLiteral("bench");

    MainWindow w;
    w.show();
    w.activateWindow();
    if (!benchWaitUntil([&] { return w.currentId() == QLatin1String("b1") && w.editor->document()->blockCount() >= blocks; },
                   120000)) {
        std::fprintf(stderr, "the window did not open the bench document\n");
        return 1;
    }
    QTextDocument *doc = w.editor->document();

    // The user clicks into the middle of the document and reads for a moment
    // (the layout and the save cache catch up in idle time).
    w.editor->setFocus();
    QTextCursor at(doc->findBlockByNumber(blocks / 2));
    at.movePosition(QTextCursor::EndOfBlock);
    w.editor->setTextCursor(at);
    w.editor->ensureCursorVisible();
    benchWaitUntil([&] { return Qmdoc::TreeCache::of(doc)->warm(0); }, 120000);
    idle(2000);

    PaintWatch watch;
    w.editor->viewport()->installEventFilter(&watch);
    QRandomGenerator rng(18);
    std::vector<double> ms;
    std::vector<double> keyMs; // of which handling the key event itself
    ms.reserve(size_t(keys));
    const qsizetype putsBefore = http.count("PUT", QStringLiteral("/api/documents/b1"));
    for (int k = 0; k < keys; ++k) {
        if (k > 0 && k % 50 == 0)
            idle(900 + int(rng.bounded(200)));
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
    }
    idle(1200);
    const qsizetype saves = http.count("PUT", QStringLiteral("/api/documents/b1")) - putsBefore;

    std::printf("blocks %d, %d keystrokes, %lld saves received by the service meanwhile\n", blocks, keys, qlonglong(saves));
    std::printf("keystroke to painted: median %.2f ms, p90 %.2f ms, p99 %.2f ms, worst %.2f ms (goal: median <= 8, worst <= 16)\n",
                percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.99), percentile(ms, 1.0));
    std::printf("  of which the key event itself: median %.2f ms, worst %.2f ms\n", percentile(keyMs, 0.5),
                percentile(keyMs, 1.0));
    return 0;
}
