/*
 * Tests Account, the holder of a service base address, a bearer token and a network manager,
 * together with ApiClient and the Session statics that work through it. An account built with an
 * address keeps it with one trailing slash removed, while one built without an address reads the
 * environment each time. Clients send through their account's manager, read its token at send time
 * and parent their replies, so destroying a client aborts only its own requests. Session::token
 * and Session::authReq go to Account::current(), and setting no current account puts a fresh
 * signed-out one in its place.
 */
#include "Account.h"
#include "ApiClient.h"
#include "FakeHttpServer.h"
#include "Session.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include <memory>

using Response = FakeHttpServer::Response;

class TestAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Each test starts from a fresh process account.
        delete Account::current();
    }

    void baseAddress_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("base");
        QTest::newRow("plain") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080";
        QTest::newRow("one slash dropped") << "https://docs.example//" << "https://docs.example/";
        QTest::newRow("path kept") << "https://docs.example/v2/" << "https://docs.example/v2";
        QTest::newRow("empty") << "" << "";
    }

    void baseAddress()
    {
        QFETCH(QString, given);
        QFETCH(QString, base);
        qputenv("QUILLMARK_API", "http://elsewhere.example/");
        const Account fixed(given);
        QCOMPARE(fixed.baseAddress(), base);
        QCOMPARE(fixed.endpoint(QStringLiteral("/api/me")), QUrl(base + "/api/me", QUrl::TolerantMode));

        // Without a base of its own an account follows the environment, as
        // Session::apiBase() does.
        const Account following;
        QCOMPARE(following.baseAddress(), QStringLiteral("http://elsewhere.example"));
        // The variable changes after both accounts exist: the default account follows it, while
        // the one with its own address does not.
        qputenv("QUILLMARK_API", given.toUtf8());
        QCOMPARE(following.baseAddress(), Session::apiBase());
        QCOMPARE(fixed.baseAddress(), base);
    }

    // Two accounts on two services at once: each client's requests go to its
    // own account's service with its token, through its account's manager.
    void twoAccountsAtOnce()
    {
        FakeHttpServer serverA, serverB;
        QVERIFY(serverA.listen());
        QVERIFY(serverB.listen());
        for (FakeHttpServer *s : {&serverA, &serverB}) {
            s->setResponse("GET", QStringLiteral("/api/documents?app=documents"),
                           Response::json(200, R"({"documents":[{"id":"d1","title":"T"}]})"));
            s->setResponse("GET", QStringLiteral("/api/me"), Response::of(Response::NeverAnswer));
        }
        // Process-wide state points at server B with a third token, so any request that skipped
        // its account would show up as a wrong count or a wrong header.
        qputenv("QUILLMARK_API", serverB.baseUrl().toUtf8());
        Session::token = QStringLiteral("tok-process");

        // Once its one trailing slash is dropped, A's base still yields paths such as /api/me.
        Account a(serverA.baseUrl() + '/');
        Account b(serverB.baseUrl());
        a.setToken(QStringLiteral("tok-a"));
        b.setToken(QStringLiteral("tok-b"));
        QVERIFY(a.network() != b.network());
        QVERIFY(a.network() != Account::current()->network());

        ApiClient clientA(&a), clientB(&b), otherOfA(&a);
        int listed = 0;
        auto count = [&listed](const QJsonArray &docs, const ApiOutcome &out) {
            QVERIFY(out.ok);
            QCOMPARE(docs.size(), 1);
            ++listed;
        };
        clientA.list(count);
        clientB.list(count);
        otherOfA.list(count);
        clientA.me([](const QJsonObject &, const ApiOutcome &) {});
        clientB.me([](const QJsonObject &, const ApiOutcome &) {});
        QTRY_COMPARE_WITH_TIMEOUT(listed, 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(serverA.requests().size() + serverB.requests().size(), 5, 10000);

        // That makes five requests: A gets lists from clientA and otherOfA plus one me, and B gets
        // one list and one me.
        QCOMPARE(serverA.requests().size(), 3);
        QCOMPARE(serverB.requests().size(), 2);
        for (const auto &r : serverA.requests())
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-a"));
        for (const auto &r : serverB.requests())
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-b"));

        // After the deferred deletes only the unanswered me replies remain, so each findChild
        // below finds that one reply.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the finished replies
        // A request in flight is the client's, sent by its account's manager;
        // the clients keep no manager of their own.
        QCOMPARE(clientA.findChild<QNetworkReply *>()->manager(), a.network());
        QCOMPARE(clientB.findChild<QNetworkReply *>()->manager(), b.network());
        QVERIFY(!clientA.findChild<QNetworkAccessManager *>());
        // otherOfA only listed, and that reply has finished and been deleted.
        QVERIFY(!otherOfA.findChild<QNetworkReply *>());
        QCOMPARE(clientA.account(), &a);
    }

    // A client's destruction aborts its requests, not those of other clients
    // of the same account.
    void destroyedClientLeavesTheAccountWorking()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The queued NeverAnswer serves only the first /api/me; later ones get the standing 200
        // reply.
        server.enqueue("GET", QStringLiteral("/api/me"), Response::of(Response::NeverAnswer));
        server.setResponse("GET", QStringLiteral("/api/me"), Response::json(200, R"({"plan":"Free"})"));
        Account account(server.baseUrl());

        int calls = 0;
        auto gone = std::make_unique<ApiClient>(&account);
        gone->me([&calls](const QJsonObject &, const ApiOutcome &) { ++calls; });
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        QPointer<QNetworkReply> inFlight = gone->findChild<QNetworkReply *>();
        QVERIFY(inFlight);
        gone.reset();
        // The QPointer clearing shows the reply was deleted along with its client.
        QVERIFY(!inFlight);

        ApiClient next(&account);
        QString plan;
        next.me([&plan](const QJsonObject &o, const ApiOutcome &) { plan = o.value(QStringLiteral("plan")).toString(); });
        QTRY_COMPARE_WITH_TIMEOUT(plan, QStringLiteral("Free"), 10000);
        // The aborted request's callback never ran, not even with a failure outcome.
        QCOMPARE(calls, 0);
    }

    // A token set after the client was made is the one its next request carries
    // (signing in again changes the account, not its clients).
    void tokenReadWhenSending()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        Account account(server.baseUrl());
        ApiClient client(&account);
        int done = 0;
        client.me([&done](const QJsonObject &, const ApiOutcome &) { ++done; });
        QTRY_COMPARE_WITH_TIMEOUT(done, 1, 10000);
        account.setToken(QStringLiteral("fresh"));
        client.me([&done](const QJsonObject &, const ApiOutcome &) { ++done; });
        QTRY_COMPARE_WITH_TIMEOUT(done, 2, 10000);
        // An account without a token sends no Authorization header at all, rather than an empty
        // bearer.
        QVERIFY(!server.requests().at(0).hasHeader("Authorization"));
        QCOMPARE(server.requests().at(1).header("Authorization"), QByteArray("Bearer fresh"));
    }

    // Session's names read and write the current account.
    void sessionWrapsTheCurrentAccount()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // This address is never contacted: the account's own address must win over it.
        qputenv("QUILLMARK_API", "http://unused.example");
        Account account(server.baseUrl());
        Account::setCurrent(&account);
        QCOMPARE(Account::current(), &account);

        // Writing Session::token writes the current account's token, and the account's setter
        // shows through Session::token below.
        Session::token = QStringLiteral("tok-s");
        QCOMPARE(account.token(), QStringLiteral("tok-s"));
        QCOMPARE(Session::token, QStringLiteral("tok-s"));
        QCOMPARE(Session::authReq(QUrl(QStringLiteral("http://x/"))).rawHeader("Authorization"), QByteArray("Bearer tok-s"));
        account.setToken(QStringLiteral("tok-t"));
        QCOMPARE(QString(Session::token), QStringLiteral("tok-t"));

        // A client made without an account is the current account's.
        ApiClient client;
        QCOMPARE(client.account(), &account);
        // address() joins the path to the account's base in the same way requests do.
        QCOMPARE(client.address(QStringLiteral("/api/me")), server.baseUrl() + "/api/me");
        bool answered = false;
        client.me([&answered](const QJsonObject &, const ApiOutcome &) { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        QCOMPARE(server.requests().at(0).header("Authorization"), QByteArray("Bearer tok-t"));

        Session::token.clear();
        QVERIFY(account.token().isEmpty());
        QVERIFY(Session::token.isEmpty());

        // With no account set as current, a fresh signed-out one takes its place.
        Session::token = QStringLiteral("tok-u");
        // Replacing the current account loses the token just written to the old one, and the new
        // one follows the environment.
        Account::setCurrent(nullptr);
        QVERIFY(Account::current() != &account);
        QVERIFY(Session::token.isEmpty());
        QCOMPARE(Account::current()->baseAddress(), QStringLiteral("http://unused.example"));
    }
};

QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
