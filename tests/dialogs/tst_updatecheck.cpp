/*
 * Tests UpdateCheck::start against a FakeHttpServer: the version query, the message box it leads
 * to, and, when the user accepts, the POST that fetches a download path and the URL opened from
 * it. MessageBoxAnswerer answers each box and records what it showed, and UrlCatcher records
 * opened URLs. Each data row therefore fixes the two replies, the answer to the first box, the
 * expected box text and icon, and the path expected to be opened. The last test destroys the
 * window while the query is still unanswered and checks that no box appears afterwards.
 */
#include "ApiClient.h"
#include "FakeHttpServer.h"
#include "ModalAnswerer.h"
#include "Session.h"
#include "UpdateCheck.h"
#include "UrlCatcher.h"

#include <QWidget>
#include <QtTest>

using Response = FakeHttpServer::Response;
using QmTest::MessageBoxAnswerer;
using QmTest::UrlCatcher;

namespace {

const QString kQuery = QStringLiteral("/api/updates?client=qt&app=documents");
const QString kDownload = QStringLiteral("/api/download/qt/documents");
const QString kCantCheck = QStringLiteral("Couldn't check for updates right now.");

// Offer text for a version that differs from "0.3.7". As the rows show, a lower version or one
// with extra spaces is offered as well.
QString offer(const QString &latest)
{
    return QStringLiteral("Update available: v%1 (you have v0.3.7).\n\nDownload now?").arg(latest);
}

} // namespace

class TstUpdateCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void check_data();
    void check();
    void windowClosedBeforeTheReply();

private:
    FakeHttpServer server;
};

void TstUpdateCheck::initTestCase()
{
    QVERIFY(server.listen());
    qputenv("QUILLMARK_API", server.baseUrl().toUtf8());
    Session::token = QStringLiteral("tok-u");
}

// Icons are stored as int and compared through int(first.icon). An empty openedPath means nothing
// may be opened.
void TstUpdateCheck::check_data()
{
    QTest::addColumn<Response>("versionReply");
    QTest::addColumn<Response>("downloadReply");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QString>("firstText");
    QTest::addColumn<int>("firstIcon");
    QTest::addColumn<QString>("openedPath"); // opened as base + this; empty: nothing opened

    // A reply giving a path on the service's own host. "none" is used in rows where no download
    // request is expected.
    const Response path = Response::json(200, R"({"url":"/download/qt/documents"})");
    const Response none;
    const auto no = QMessageBox::No;
    const auto yes = QMessageBox::Yes;
    const int info = QMessageBox::Information;
    const int question = QMessageBox::Question;
    const int warning = QMessageBox::Warning;
    auto version = [](const char *v) {
        return Response::json(200, QByteArray(R"({"version":")") + v + R"("})");
    };

    // A matching version gives an information box with only Ok, and nothing is downloaded.
    QTest::newRow("same version") << version("0.3.7") << none << QMessageBox::Ok
                                  << "You're on the latest version (v0.3.7)." << info << "";
    QTest::newRow("higher, No") << version("0.3.10") << path << no << offer("0.3.10") << question << "";
    // Closing the question box counts like No, so nothing is downloaded or opened.
    QTest::newRow("question closed") << version("0.3.10") << path << QMessageBox::Cancel << offer("0.3.10")
                                     << question << "";
    // "0.3.6" is lower than "0.3.7" but still offered. Yes downloads it and opens base + path.
    QTest::newRow("lower is offered too") << version("0.3.6") << path << yes << offer("0.3.6") << question
                                          << "/download/qt/documents";
    // " 0.3.7" differs from "0.3.7" only by a space, yet it is offered, so versions are compared
    // as exact strings.
    QTest::newRow("leading space differs") << version(" 0.3.7") << path << no << offer(" 0.3.7") << question
                                           << "";
    // The query string in the returned path is kept exactly as given in the opened URL.
    QTest::newRow("path is opened exactly") << version("0.4.0")
        << Response::json(200, R"({"url":"/download/qt/documents?v=0.4.0&os=linux"})") << yes << offer("0.4.0")
        << question << "/download/qt/documents?v=0.4.0&os=linux";

    QTest::newRow("no version") << Response::json(200, "{}") << none << QMessageBox::Ok << kCantCheck
                                << warning << "";
    QTest::newRow("empty version") << version("") << none << QMessageBox::Ok << kCantCheck << warning
                                   << "";
    QTest::newRow("numeric version") << Response::json(200, R"({"version":38})") << none << QMessageBox::Ok
                                     << kCantCheck << warning << "";
    QTest::newRow("not JSON") << Response::json(200, "<html>") << none << QMessageBox::Ok << kCantCheck
                              << warning << "";
    // With a 503 status, the version in the body is ignored and the check reports failure.
    QTest::newRow("HTTP error with a version") << Response::json(503, R"({"version":"9.9.9"})") << none
                                               << QMessageBox::Ok << kCantCheck << warning << "";
    QTest::newRow("connection dropped") << Response::of(Response::DropBeforeReply) << none << QMessageBox::Ok
                                        << kCantCheck << warning << "";

    // The version is shown as plain text, so the markup appears literally in the box.
    QTest::newRow("markup in the version is shown as text")
        << version("<b>1.0</b>") << path << no << offer("<b>1.0</b>") << question << "";

    // The check itself succeeded: a download address that fails opens nothing
    // and shows nothing more.
    auto rejected = [&](const char *tag, const Response &download) {
        QTest::newRow(tag) << version("0.3.8") << download << yes << offer("0.3.8") << question << "";
    };
    rejected("url naming another host", Response::json(200, R"({"url":"//evil.example/x"})"));
    rejected("url with user info", Response::json(200, R"({"url":"@evil.example/x"})"));
    rejected("absolute url", Response::json(200, R"({"url":"https://evil.example/x"})"));
    rejected("relative url", Response::json(200, R"({"url":"download/x"})"));
    rejected("no url", Response::json(200, "{}"));
    rejected("download refused", Response::json(404, R"({"url":"/download/qt/documents"})"));
}

void TstUpdateCheck::check()
{
    QFETCH(Response, versionReply);
    QFETCH(Response, downloadReply);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QString, firstText);
    QFETCH(int, firstIcon);
    QFETCH(QString, openedPath);

    server.clearRequests();
    server.setResponse("GET", kQuery, versionReply);
    server.setResponse("POST", kDownload, downloadReply);
    UrlCatcher browser;
    // The first box gets the row's answer and any later box gets Ok. The last check requires that
    // only one box is shown.
    MessageBoxAnswerer boxes({answer, QMessageBox::Ok});
    QWidget window;

    UpdateCheck::start(&window, QStringLiteral("documents"), QStringLiteral("0.3.7"));
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 10000);
    const auto first = boxes.seen.first();
    QCOMPARE(first.title, QStringLiteral("Quillmark"));
    QCOMPARE(first.text, firstText);
    QCOMPARE(int(first.icon), firstIcon);
    // Only the question box holds text from the service, and it must be plain text.
    if (firstIcon == QMessageBox::Question) // the service's version, never read as markup
        QCOMPARE(first.format, Qt::PlainText);
    QCOMPARE(first.buttons, firstIcon == QMessageBox::Question ? QMessageBox::Yes | QMessageBox::No
                                                               : QMessageBox::StandardButtons(QMessageBox::Ok));
    const auto query = server.requests("GET", kQuery);
    QVERIFY(!query.isEmpty());
    QCOMPARE(query.first().header("Authorization"), QByteArray("Bearer tok-u"));

    // A download request is expected only when the question was asked and answered Yes.
    const bool downloads = firstIcon == QMessageBox::Question && answer == QMessageBox::Yes;
    if (downloads) {
        // The download address has been handled once its client is gone.
        QTRY_VERIFY_WITH_TIMEOUT(server.count("POST", kDownload) == 1 && !window.findChild<ApiClient *>(), 10000);
    }
    if (!openedPath.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        QCOMPARE(browser.opened.first().toString(), server.baseUrl() + openedPath);
    }
    QCOMPARE(browser.opened.size(), openedPath.isEmpty() ? 0 : 1);
    QCOMPARE(server.count("POST", kDownload), downloads ? 1 : 0);
    if (downloads) {
        const auto post = server.requests("POST", kDownload).first();
        // The download POST carries no body and no Content-Type, but it does carry the bearer
        // token.
        QCOMPARE(post.body, QByteArray());
        QVERIFY(!post.hasHeader("Content-Type"));
        QCOMPARE(post.header("Authorization"), QByteArray("Bearer tok-u"));
    }
    QCOMPARE(boxes.seen.size(), 1);
}

void TstUpdateCheck::windowClosedBeforeTheReply()
{
    server.clearRequests();
    Response slow = Response::json(200, R"({"version":"0.3.7"})");
    // The query is received but never answered, so the reply is still pending when the window
    // goes.
    slow.mode = Response::NeverAnswer;
    server.setResponse("GET", kQuery, slow);
    MessageBoxAnswerer boxes({});
    {
        // The window is destroyed when this block ends, after the query has reached the server.
        QWidget window;
        UpdateCheck::start(&window, QStringLiteral("documents"), QStringLiteral("0.3.7"));
        QTRY_COMPARE(server.count("GET", kQuery), 1);
    }
    server.dropAll();
    // The dropped connection's outcome is delivered to the event loop here. With the window gone,
    // it must show no box.
    QCoreApplication::processEvents();
    QCOMPARE(boxes.seen.size(), 0);
}

QTEST_MAIN(TstUpdateCheck)
#include "tst_updatecheck.moc"
