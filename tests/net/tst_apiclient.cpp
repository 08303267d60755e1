/*
 * Tests ApiClient against a local FakeHttpServer: the exact request each operation sends, how each
 * kind of reply or failure becomes an ApiOutcome and a callback value, and that a request calls
 * back at most once. call() maps an operation name to one ApiClient method and routes every
 * callback shape into a shared Delivery record, so data tables can name operations as strings.
 * init() starts a fresh server, points the service environment variable at it with a trailing
 * slash and sets the process token. Clients made without an account use the current account and so
 * pick these up. barrier() sends a fresh request and waits for it, which gives a stray second
 * callback time to show.
 */
#include "ApiClient.h"
#include "FakeHttpServer.h"
#include "Session.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using Response = FakeHttpServer::Response;
// Registering Response lets it be a QTest data column in outcome_data and classification_data.
Q_DECLARE_METATYPE(FakeHttpServer::Response)

namespace {

// What one operation handed to its callback, with the value as JSON so that
// every callback shape compares the same way (Null for the done callbacks).
struct Delivery
{
    // Counts deliveries, so tests can require exactly one callback per request, or none once the
    // client is gone.
    int calls = 0;
    QJsonValue value;
    ApiOutcome outcome;
};

// Sent as content by create and update; requestShape rows compare its serialised form byte for
// byte.
const QJsonObject kTree{{QStringLiteral("type"), QStringLiteral("doc")},
                        {QStringLiteral("blocks"), QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("Hi")}}}}};

// Starts operation op on the client; every delivery lands in *into.
void call(ApiClient &api, const QString &op, const QString &id, const std::shared_ptr<Delivery> &into)
{
    // Each lambda holds the shared_ptr, so the record outlives both the client and the test scope
    // that started the request.
    auto object = [into](const QJsonObject &v, const ApiOutcome &o) { ++into->calls; into->value = v; into->outcome = o; };
    auto array = [into](const QJsonArray &v, const ApiOutcome &o) { ++into->calls; into->value = v; into->outcome = o; };
    auto string = [into](const QString &v, const ApiOutcome &o) { ++into->calls; into->value = v; into->outcome = o; };
    // Done callbacks carry no value, so the value is reset to Null for rows that expect
    // QJsonValue().
    auto done = [into](const ApiOutcome &o) { ++into->calls; into->value = QJsonValue(); into->outcome = o; };

    // Rows name operations by string; an unknown name fails the test instead of silently sending
    // nothing.
    if (op == QLatin1String("me"))
        api.me(object);
    else if (op == QLatin1String("list"))
        api.list(array);
    else if (op == QLatin1String("get"))
        api.get(id, object);
    else if (op == QLatin1String("create"))
        api.create(QStringLiteral("Plan \"Q3\""), kTree, string);
    else if (op == QLatin1String("update"))
        api.update(id, QStringLiteral("Notes"), kTree, done);
    else if (op == QLatin1String("updateRaw"))
        api.update(id, QByteArray("{\"title\":\"Raw\",\"content\":{}}"), done);
    else if (op == QLatin1String("remove"))
        api.remove(id, done);
    else if (op == QLatin1String("removeIfMatch"))
        api.remove(id, 7, done);
    else if (op == QLatin1String("trash"))
        api.trash(array);
    else if (op == QLatin1String("restoreFromTrash"))
        api.restoreFromTrash(id, done);
    else if (op == QLatin1String("purgeFromTrash"))
        api.purgeFromTrash(id, done);
    else if (op == QLatin1String("versions"))
        api.versions(id, array);
    else if (op == QLatin1String("restore"))
        api.restore(id, 1700000000LL, done);
    else if (op == QLatin1String("setMeta"))
        api.setMeta(id, QStringLiteral("Head <1>"), QStringLiteral("Foot"), done);
    else if (op == QLatin1String("checkUpdate"))
        api.checkUpdate(object);
    else if (op == QLatin1String("checkUpdateFor"))
        api.checkUpdate(id, object);
    else if (op == QLatin1String("signIn"))
        api.signIn(QStringLiteral("ann@corvanta.example"), QStringLiteral(" pass word "), object);
    else if (op == QLatin1String("logout"))
        api.logout(done);
    else if (op == QLatin1String("downloadUrl"))
        api.downloadUrl(id, string);
    else if (op == QLatin1String("driveFiles"))
        api.driveFiles(id, array);
    else if (op == QLatin1String("driveImport"))
        api.driveImport(id, string);
    else if (op == QLatin1String("driveSave"))
        api.driveSave(id, QStringLiteral("Plan \"Q3\""), done);
    else
        QFAIL("unknown operation");
}

// QJsonDocument::toJson defaults to indented output with a trailing newline, the form the client
// uses for object bodies, so expected bodies are built with it.
QByteArray indented(const QJsonObject &o)
{
    return QJsonDocument(o).toJson();
}

} // namespace

class TestApiClient : public QObject
{
    Q_OBJECT

private:
    // It is recreated by init() and deleted in cleanup(), so request logs and responses never
    // carry over between tests.
    FakeHttpServer *server = nullptr;

    // Waits for a fresh request on api to come back, so any stray second
    // callback of an earlier request would have run by then.
    void barrier(ApiClient &api)
    {
        // This replaces whatever /api/me response the test set, so the barrier request always gets
        // a quick answer.
        server->setResponse("GET", QStringLiteral("/api/me"), Response::json(200, "{}"));
        auto d = std::make_shared<Delivery>();
        api.me([d](const QJsonObject &, const ApiOutcome &) { ++d->calls; });
        QTRY_COMPARE_WITH_TIMEOUT(d->calls, 1, 10000);
    }

private Q_SLOTS:
    void init()
    {
        server = new FakeHttpServer(this);
        QVERIFY(server->listen());
        // The trailing slash checks that base normalisation applies to every request path below.
        qputenv("QUILLMARK_API", server->baseUrl().toUtf8() + '/');
        // Written through Session to the current account, which the clients below use.
        Session::token = QStringLiteral("tok-1");
    }

    void cleanup()
    {
        delete server;
        server = nullptr;
    }

    void requestShape_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body"); // empty: no body and no content type

        const QString tok = QStringLiteral("tok-1");
        QTest::newRow("me") << "me" << "" << tok << QByteArray("GET") << "/api/me" << QByteArray();
        QTest::newRow("me without token") << "me" << "" << "" << QByteArray("GET") << "/api/me" << QByteArray();
        QTest::newRow("list") << "list" << "" << tok << QByteArray("GET") << "/api/documents?app=documents" << QByteArray();
        QTest::newRow("get") << "get" << "d1" << tok << QByteArray("GET") << "/api/documents/d1" << QByteArray();
        // Ids are percent-encoded as one path segment: in "a/b?c#d e%" each '/', '?', '#', space
        // and '%' becomes an escape, so an id cannot add segments, a query or a fragment.
        QTest::newRow("get, id with delimiters")
                << "get" << "a/b?c#d e%" << tok << QByteArray("GET") << "/api/documents/a%2Fb%3Fc%23d%20e%25" << QByteArray();
        // Non-ASCII text is encoded as UTF-8 bytes, so each é becomes %C3%A9.
        QTest::newRow("get, non-ASCII id") << "get" << QStringLiteral("r\u00e9sum\u00e9") << tok << QByteArray("GET")
                                           << "/api/documents/r%C3%A9sum%C3%A9" << QByteArray();
        // create adds the app field beside the title and content, and the quotes in the title are
        // JSON-escaped.
        QTest::newRow("create") << "create" << "" << tok << QByteArray("POST") << "/api/documents"
                                << indented({{"app", "documents"}, {"title", "Plan \"Q3\""}, {"content", kTree}});
        QTest::newRow("update") << "update" << "d1" << tok << QByteArray("PUT") << "/api/documents/d1"
                                << indented({{"title", "Notes"}, {"content", kTree}});
        // The raw-body overload still encodes the space in the id "x y" as %20.
        QTest::newRow("update, serialised body") << "updateRaw" << "x y" << tok << QByteArray("PUT") << "/api/documents/x%20y"
                                                 << QByteArray("{\"title\":\"Raw\",\"content\":{}}");
        QTest::newRow("remove") << "remove" << "d1" << tok << QByteArray("DELETE") << "/api/documents/d1" << QByteArray();
        QTest::newRow("remove on a revision") << "removeIfMatch" << "d1" << tok << QByteArray("DELETE") << "/api/documents/d1"
                                              << QByteArray();
        QTest::newRow("trash") << "trash" << "" << tok << QByteArray("GET") << "/api/trash?app=documents" << QByteArray();
        // restoreFromTrash sends a literal {} body and so carries a content type, unlike remove
        // and purgeFromTrash.
        QTest::newRow("restoreFromTrash") << "restoreFromTrash" << "a/b" << tok << QByteArray("POST")
                                          << "/api/trash/a%2Fb/restore" << QByteArray("{}");
        QTest::newRow("purgeFromTrash") << "purgeFromTrash" << "d1" << tok << QByteArray("DELETE") << "/api/trash/d1"
                                        << QByteArray();
        QTest::newRow("versions") << "versions" << "d1" << tok << QByteArray("GET") << "/api/documents/d1/versions" << QByteArray();
        // Only the slash is escaped, so the dots stay inside a single segment and cannot step up a
        // level.
        QTest::newRow("versions, id with slash")
                << "versions" << "../d1" << tok << QByteArray("GET") << "/api/documents/..%2Fd1/versions" << QByteArray();
        // This is the indented form of {"ts":1700000000}, with a four-space indent and a trailing
        // newline.
        QTest::newRow("restore") << "restore" << "d1" << tok << QByteArray("POST") << "/api/documents/d1/restore"
                                 << QByteArray("{\n    \"ts\": 1700000000\n}\n");
        QTest::newRow("setMeta") << "setMeta" << "d1" << tok << QByteArray("PUT") << "/api/documents/d1/meta"
                                 << indented({{"header", "Head <1>"}, {"footer", "Foot"}});
        QTest::newRow("checkUpdate") << "checkUpdate" << "" << tok << QByteArray("GET")
                                     << "/api/updates?client=qt&app=documents" << QByteArray();
        // The app parameter comes from the given name; the overload without one uses documents.
        QTest::newRow("checkUpdate for an app") << "checkUpdateFor" << "sheets" << tok << QByteArray("GET")
                                                << "/api/updates?client=qt&app=sheets" << QByteArray();
        // The sign-in never carries a token, even a stale one.
        QTest::newRow("signIn") << "signIn" << "" << tok << QByteArray("POST") << "/api/auth/native-login"
                                << indented({{"email", "ann@corvanta.example"}, {"password", " pass word "}});
        // logout is a POST with neither a body nor a content type.
        QTest::newRow("logout") << "logout" << "" << tok << QByteArray("POST") << "/api/auth/logout" << QByteArray();
        QTest::newRow("downloadUrl: empty body, no content type")
                << "downloadUrl" << "documents" << tok << QByteArray("POST") << "/api/download/qt/documents" << QByteArray();
        QTest::newRow("driveFiles") << "driveFiles" << "documents" << tok << QByteArray("GET")
                                    << "/api/drive/files?app=documents" << QByteArray();
        // Drive bodies are compact JSON, unlike the indented bodies of create, update and setMeta.
        QTest::newRow("driveImport: compact body") << "driveImport" << "f 1" << tok << QByteArray("POST")
                                                   << "/api/drive/import" << QByteArray(R"({"file_id":"f 1"})");
        QTest::newRow("driveSave: compact body") << "driveSave" << "d1" << tok << QByteArray("POST") << "/api/drive/save"
                                                 << QByteArray("{\"doc_id\":\"d1\",\"title\":\"Plan \\\"Q3\\\"\"}");
    }

    void requestShape()
    {
        QFETCH(QString, op);
        QFETCH(QString, id);
        QFETCH(QString, token);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);

        // An empty token, as in the "me without token" row, must produce no Authorization header.
        Session::token = token;
        server->setResponse(method, path, Response::json(200, "{}"));
        // No account is given, so the client uses the current account set up by init().
        ApiClient api;
        auto d = std::make_shared<Delivery>();
        // The row's id is used only by operations that take one.
        call(api, op, id, d);
        QTRY_COMPARE_WITH_TIMEOUT(d->calls, 1, 10000);
        QVERIFY2(d->outcome.ok, qPrintable(d->outcome.detail));
        QCOMPARE(d->outcome.httpStatus, 200);

        // Exactly one request must reach the server for each operation.
        const QList<FakeHttpServer::Request> reqs = server->requests();
        QCOMPARE(reqs.size(), 1);
        const FakeHttpServer::Request &r = reqs.first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        // A header is expected whenever a token is set, except on sign-in.
        const bool authorised = !token.isEmpty() && op != QLatin1String("signIn");
        QCOMPARE(r.hasHeader("Authorization"), authorised);
        if (authorised)
            QCOMPARE(r.header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(r.body, body);
        // A content type of application/json appears exactly when a body is sent.
        QCOMPARE(r.header("Content-Type"), body.isEmpty() ? QByteArray() : QByteArray("application/json"));
        QCOMPARE(r.header("If-Match"), op == QLatin1String("removeIfMatch") ? QByteArray("\"r7\"") : QByteArray());
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Response>("response");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<QString>("detail"); // "*": any non-empty text
        QTest::addColumn<int>("retryAfter");
        // What the callback received, as JSON; it gets an empty object, array or string when the
        // reply has no usable data.
        QTest::addColumn<QJsonValue>("value");

        const QString me = QStringLiteral("/api/me");
        const QString docs = QStringLiteral("/api/documents");
        const QString listPath = QStringLiteral("/api/documents?app=documents");
        const QJsonObject doc{{"id", "d1"}, {"title", "A"}};
        // This is a 500 whose body is HTML; with its headers replaced no detail can be read, so
        // the detail stays empty.
        Response plain = Response::json(500, "<html>oops</html>");
        plain.headers = {{"Content-Type", "text/html"}};
        // A Retry-After given in seconds is reported as retryAfterSecs 7, while the JSON detail
        // becomes the outcome's detail.
        Response limited = Response::json(429, R"({"detail":"Slow down"})");
        limited.headers = {{"Retry-After", "7"}};
        Response dateRetry = Response::json(503, "{}");
        // Only the seconds form is read; the HTTP-date form leaves retryAfterSecs at -1.
        dateRetry.headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}};
        // The body is set so that there is a reply to cut off partway.
        Response midReply = Response::of(Response::DropMidReply);
        midReply.body = R"({"documents":[{"id":"d1","title":"A"}]})";

        QTest::newRow("me, 200") << "me" << QByteArray("GET") << me << Response::json(200, R"({"plan":"pro"})")
                                 << true << 200 << false << "" << -1 << QJsonValue(QJsonObject{{"plan", "pro"}});
        QTest::newRow("list, 200") << "list" << QByteArray("GET") << listPath
                                   << Response::json(200, QJsonDocument(QJsonObject{{"documents", QJsonArray{doc}}}).toJson())
                                   << true << 200 << false << "" << -1 << QJsonValue(QJsonArray{doc});
        // A non-string id is not converted, so the callback gets an empty string even though the
        // request succeeded.
        QTest::newRow("create, numeric id") << "create" << QByteArray("POST") << docs << Response::json(201, R"({"id":42})")
                                            << true << 201 << false << "" << -1 << QJsonValue(QString());
        // A 200 whose body is not a JSON object is still ok, and the callback gets an empty
        // object.
        QTest::newRow("me, 200 not JSON") << "me" << QByteArray("GET") << me << Response::json(200, "hello")
                                          << true << 200 << false << "" << -1 << QJsonValue(QJsonObject());
        QTest::newRow("me, 200 JSON array") << "me" << QByteArray("GET") << me << Response::json(200, "[1,2]")
                                            << true << 200 << false << "" << -1 << QJsonValue(QJsonObject());
        // On an error with a JSON object body, me and signIn still hand that object to the
        // callback, and its detail field becomes the outcome's detail.
        QTest::newRow("me, 401 with detail") << "me" << QByteArray("GET") << me
                                             << Response::json(401, R"({"detail":"Token expired"})")
                                             << false << 401 << false << "Token expired" << -1
                                             << QJsonValue(QJsonObject{{"detail", "Token expired"}});
        // Array callbacks get an empty array on error, whatever the body held.
        QTest::newRow("list, 401 with detail") << "list" << QByteArray("GET") << listPath
                                               << Response::json(401, R"({"detail":"Token expired"})")
                                               << false << 401 << false << "Token expired" << -1 << QJsonValue(QJsonArray());
        QTest::newRow("update, 400 with detail") << "update" << QByteArray("PUT") << "/api/documents/d1"
                                                 << Response::json(400, R"({"detail":"Title too long"})")
                                                 << false << 400 << false << "Title too long" << -1 << QJsonValue();
        QTest::newRow("update, 404") << "update" << QByteArray("PUT") << "/api/documents/d1"
                                     << Response::json(404, R"({"detail":"No such document"})")
                                     << false << 404 << false << "No such document" << -1 << QJsonValue();
        QTest::newRow("list, 500 not JSON") << "list" << QByteArray("GET") << listPath << plain
                                            << false << 500 << false << "" << -1 << QJsonValue(QJsonArray());
        QTest::newRow("create, 429 Retry-After") << "create" << QByteArray("POST") << docs << limited
                                                 << false << 429 << false << "Slow down" << 7 << QJsonValue(QString());
        QTest::newRow("update, 503 Retry-After as a date") << "update" << QByteArray("PUT") << "/api/documents/d1" << dateRetry
                                                           << false << 503 << false << "" << -1 << QJsonValue();
        QTest::newRow("signIn, 200") << "signIn" << QByteArray("POST") << "/api/auth/native-login"
                                     << Response::json(200, R"({"token":"t-9"})") << true << 200 << false << "" << -1
                                     << QJsonValue(QJsonObject{{"token", "t-9"}});
        QTest::newRow("signIn, 401 with detail") << "signIn" << QByteArray("POST") << "/api/auth/native-login"
                                                 << Response::json(401, R"({"detail":"Wrong password"})")
                                                 << false << 401 << false << "Wrong password" << -1
                                                 << QJsonValue(QJsonObject{{"detail", "Wrong password"}});
        // The url field is passed through as the service sent it, relative path included;
        // outcome() always uses the id d1.
        QTest::newRow("downloadUrl, 200") << "downloadUrl" << QByteArray("POST") << "/api/download/qt/d1"
                                          << Response::json(200, R"({"url":"/download/x"})")
                                          << true << 200 << false << "" << -1 << QJsonValue("/download/x");
        QTest::newRow("driveFiles, 200") << "driveFiles" << QByteArray("GET") << "/api/drive/files?app=d1"
                                         << Response::json(200, QJsonDocument(QJsonObject{{"files", QJsonArray{doc}}}).toJson())
                                         << true << 200 << false << "" << -1 << QJsonValue(QJsonArray{doc});
        QTest::newRow("driveFiles, 500") << "driveFiles" << QByteArray("GET") << "/api/drive/files?app=d1"
                                         << Response::json(500, R"({"detail":"down"})")
                                         << false << 500 << false << "down" << -1 << QJsonValue(QJsonArray());
        QTest::newRow("driveImport, numeric id") << "driveImport" << QByteArray("POST") << "/api/drive/import"
                                                 << Response::json(200, R"({"id":7})")
                                                 << true << 200 << false << "" << -1 << QJsonValue(QString());
        // A connection closed before any reply gives status 0 without timedOut, and a non-empty
        // detail.
        QTest::newRow("driveSave, dropped") << "driveSave" << QByteArray("POST") << "/api/drive/save"
                                            << Response::of(Response::DropBeforeReply)
                                            << false << 0 << false << "*" << -1 << QJsonValue();
        // NeverAnswer, checked against the 300 ms transfer time-out set in outcome(), reports
        // timedOut with status 0.
        QTest::newRow("me, time-out") << "me" << QByteArray("GET") << me << Response::of(Response::NeverAnswer)
                                      << false << 0 << true << "*" << -1 << QJsonValue(QJsonObject());
        QTest::newRow("update, time-out") << "update" << QByteArray("PUT") << "/api/documents/d1"
                                          << Response::of(Response::NeverAnswer)
                                          << false << 0 << true << "*" << -1 << QJsonValue();
        QTest::newRow("list, dropped before reply") << "list" << QByteArray("GET") << listPath
                                                    << Response::of(Response::DropBeforeReply)
                                                    << false << 0 << false << "*" << -1 << QJsonValue(QJsonArray());
        // The status line arrived, so the status is known, but the body did not.
        QTest::newRow("list, dropped mid reply") << "list" << QByteArray("GET") << listPath << midReply
                                                 << false << 200 << false << "*" << -1 << QJsonValue(QJsonArray());
    }

    void outcome()
    {
        QFETCH(QString, op);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Response, response);
        QFETCH(bool, ok);
        QFETCH(int, status);
        QFETCH(bool, timedOut);
        QFETCH(QString, detail);
        QFETCH(int, retryAfter);
        QFETCH(QJsonValue, value);

        // Only the row's method and path get the row's response.
        server->setResponse(method, path, response);
        ApiClient api;
        // The time-out is 300 ms instead of the 30000 ms default, so the NeverAnswer rows end
        // quickly.
        api.setTransferTimeout(300);
        auto d = std::make_shared<Delivery>();
        call(api, op, QStringLiteral("d1"), d);
        QTRY_COMPARE_WITH_TIMEOUT(d->calls, 1, 10000);

        QCOMPARE(d->outcome.ok, ok);
        // ApiOutcome converts to bool as its ok field.
        QCOMPARE(bool(d->outcome), ok);
        QCOMPARE(d->outcome.httpStatus, status);
        QCOMPARE(d->outcome.timedOut, timedOut);
        if (detail == QLatin1String("*"))
            QVERIFY(!d->outcome.detail.isEmpty());
        else
            QCOMPARE(d->outcome.detail, detail);
        QCOMPARE(d->outcome.retryAfterSecs, retryAfter);
        QCOMPARE(d->value, value);

        // Closing every held connection and then waiting on barrier() lets any later error from
        // the same request arrive, and calls must still be 1.
        server->dropAll();
        barrier(api);
        QCOMPARE(d->calls, 1);
    }

    void unreachableServiceFailsOnce()
    {
        QTcpServer closed;
        // Port 0 picks a free port, and closing the listener leaves nothing on it, so the
        // connection fails with status 0 and no time-out.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        qputenv("QUILLMARK_API", QByteArray("http://127.0.0.1:") + QByteArray::number(port));

        ApiClient api;
        auto d = std::make_shared<Delivery>();
        call(api, QStringLiteral("update"), QStringLiteral("d1"), d);
        QTRY_COMPARE_WITH_TIMEOUT(d->calls, 1, 10000);
        QVERIFY(!d->outcome.ok);
        QCOMPARE(d->outcome.httpStatus, 0);
        QVERIFY(!d->outcome.timedOut);
        QVERIFY(!d->outcome.detail.isEmpty());
    }

    // The one classification every caller uses, on what a real reply yields.
    void classification_data()
    {
        // Rows give the isTransient and isSignedOut answers expected for each reply to an update.
        QTest::addColumn<Response>("response");
        QTest::addColumn<bool>("transient");
        QTest::addColumn<bool>("signedOut");

        Response slow = Response::json(200, "{}");
        // A 5000 ms delay against the 300 ms transfer time-out makes this row time out.
        slow.delayMs = 5000;
        // Transient covers 408, 429, 5xx, dropped connections and time-outs; signed out is only
        // 401; 400, 403 and 404 are neither.
        QTest::newRow("200") << Response::json(200, "{}") << false << false;
        QTest::newRow("400") << Response::json(400, "{}") << false << false;
        QTest::newRow("401") << Response::json(401, R"({"detail":"Token expired"})") << false << true;
        QTest::newRow("403") << Response::json(403, "{}") << false << false;
        QTest::newRow("404") << Response::json(404, "{}") << false << false;
        QTest::newRow("408") << Response::json(408, "{}") << true << false;
        QTest::newRow("429") << Response::json(429, "{}") << true << false;
        QTest::newRow("500") << Response::json(500, "{}") << true << false;
        QTest::newRow("503") << Response::json(503, "{}") << true << false;
        QTest::newRow("dropped before the reply") << Response::of(Response::DropBeforeReply) << true << false;
        QTest::newRow("dropped mid-reply") << Response::of(Response::DropMidReply) << true << false;
        QTest::newRow("timed out") << slow << true << false;
    }

    void classification()
    {
        QFETCH(Response, response);
        QFETCH(bool, transient);
        QFETCH(bool, signedOut);

        server->setResponse("PUT", QStringLiteral("/api/documents/d1"), response);
        ApiClient api;
        api.setTransferTimeout(300);
        auto d = std::make_shared<Delivery>();
        call(api, QStringLiteral("update"), QStringLiteral("d1"), d);
        QTRY_COMPARE_WITH_TIMEOUT(d->calls, 1, 10000);
        QCOMPARE(d->outcome.isTransient(), transient);
        QCOMPARE(d->outcome.isSignedOut(), signedOut);
        // Closes the connection still held by the delayed or dropped rows before the next row
        // runs.
        server->dropAll();
    }

    void defaultTransferTimeout()
    {
        ApiClient api;
        // 30000 ms is the transfer time-out when none is set.
        QCOMPARE(api.transferTimeout(), 30000);
    }

    void destroyedClientNeverCallsBack()
    {
        // The request is never answered, so it is still in flight when the client leaves its
        // scope.
        server->setResponse("GET", QStringLiteral("/api/documents/d1"), Response::of(Response::NeverAnswer));
        auto d = std::make_shared<Delivery>();
        {
            ApiClient api;
            call(api, QStringLiteral("get"), QStringLiteral("d1"), d);
            QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 10000);
        }
        // Even after its connection closes, the destroyed client's request must not call back;
        // barrier() on another client gives it time to.
        server->dropAll();
        ApiClient other;
        barrier(other);
        QCOMPARE(d->calls, 0);
    }

    void exportUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("fmt");
        QTest::addColumn<QString>("url");

        // Export URLs join the base, the encoded id and the format in the same way as request
        // paths.
        QTest::newRow("plain id") << "https://docs.example" << "abc" << "pdf" << "https://docs.example/api/documents/abc/export?fmt=pdf";
        QTest::newRow("base with trailing slash") << "https://docs.example/" << "abc" << "docx"
                                                  << "https://docs.example/api/documents/abc/export?fmt=docx";
        QTest::newRow("id with delimiters") << "https://docs.example" << "a/b?c#d e" << "pdf"
                                            << "https://docs.example/api/documents/a%2Fb%3Fc%23d%20e/export?fmt=pdf";
    }

    void exportUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, id);
        QFETCH(QString, fmt);
        QFETCH(QString, url);

        qputenv("QUILLMARK_API", base.toUtf8());
        // A token is set, yet the expected URL carries none.
        Session::token = QStringLiteral("secret");
        ApiClient api;
        QCOMPARE(api.exportUrl(id, fmt), url);
        // Service paths from replies are joined the same way, as sent.
        QCOMPARE(api.address(QStringLiteral("/download/x?v=1")),
                 url.section(QStringLiteral("/api/documents/"), 0, 0) + QStringLiteral("/download/x?v=1"));
        // exportUrl and address only build strings, so the server sees no request.
        QVERIFY(server->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_apiclient.moc"
