// How long an autosave holds the GUI thread, against Qt's setHtml of the same
// 10k-block document. Run: QT_QPA_PLATFORM=offscreen build/bench/ui/autosave_bench [blocks]
// Prints each median and the ratio autosave / setHtml (the goal is at most 0.5).

#include "ApiClient.h"
#include "FakeHttpServer.h"
#include "MainWindow.h"
#include "Qmdoc.h"
#include "Session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTimer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>

namespace {

QString sampleHtml(int blocks)
{
    QString html;
    html.reserve(blocks * 90);
    for (int i = 0; i < blocks; ++i) {
        if (i % 50 == 0)
            html += QStringLiteral("<h2>Section %1</h2>").arg(i / 50);
        else if (i % 7 == 0)
            html += QStringLiteral("<ul><li>Item %1 with <i>emphasis</i></li></ul>").arg(i);
        else
            html += QStringLiteral("<p>Paragraph %1 has <b>bold words</b>, plain text and a "
                                   "<span style=\"text-decoration: underline\">mark</span>.</p>")
                        .arg(i);
    }
    return html;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int blocks = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int runs = 7;
    const QString html = sampleHtml(blocks);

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
    if (!waitUntil([&] { return w.currentId == QLatin1String("b1"); }, 5000)) {
        std::fprintf(stderr, "the window did not open the bench document\n");
        return 1;
    }
    w.loading = true;
    w.editor->setHtml(html);
    w.loading = false;

    std::vector<double> saveMs;
    std::vector<double> treeMs;
    for (int i = 0; i < runs; ++i) {
        QTextCursor c(w.editor->document());
        c.movePosition(QTextCursor::End);
        c.insertText(QStringLiteral("x")); // an edit, through textChanged
        w.saveTimer->stop();

        QElapsedTimer t;
        t.start();
        QMetaObject::invokeMethod(&w, "save", Qt::DirectConnection);
        const qint64 sendNs = t.nsecsElapsed();
        waitUntil([&] { return !w.hasPendingSaves(); }, 20000);
        saveMs.push_back(sendNs / 1e6);

        QElapsedTimer tt;
        tt.start();
        const QJsonObject tree = Qmdoc::fromTextDocument(w.editor->document());
        treeMs.push_back(tt.nsecsElapsed() / 1e6);
        Q_UNUSED(tree);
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
        waitUntil([&] { return http.count("PUT", QStringLiteral("/api/documents/b1")) >= runs + i + 1; }, 20000);
    }

    const double html_ = median(setHtmlMs);
    const double autosave = median(saveMs) + median(updateMs);
    std::printf("blocks %d, body %lld bytes\n", blocks, qlonglong(body.size()));
    std::printf("setHtml                      %8.2f ms\n", html_);
    std::printf("autosave on the GUI thread   %8.2f ms (save %.2f + client send %.2f)\n", autosave, median(saveMs),
                median(updateMs));
    std::printf("  of which the editor's tree %8.2f ms\n", median(treeMs));
    std::printf("ratio autosave / setHtml     %8.2f (goal <= 0.5)\n", autosave / html_);
    return 0;
}
