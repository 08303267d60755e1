// Two quillmark-server processes on one PostgreSQL database behind nginx, all
// on loopback: any instance answers any request, concurrent saves have one
// winner across instances, and killing one instance loses no acknowledged save.
#include "NginxProxy.h"
#include "PgCluster.h"
#include "ReferenceService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <numeric>

#include <unistd.h>

namespace {

// Builds a doc with one paragraph holding one text node. The kill test reads that text back as a
// number.
QJsonObject tree(const QString &text)
{
    return QJsonObject{{"type", "doc"},
                       {"content", QJsonArray{QJsonObject{
                                       {"type", "paragraph"},
                                       {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}}}};
}

} // namespace

// initTestCase builds one fixture that every slot shares: a database, two server instances and
// nginx in front of them. Each slot sets token again before it sends anything.
class TestServerScale : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgCluster> pg;
    // Both instances use the same database URL; a is killed in the last test while b must keep
    // running.
    std::unique_ptr<ReferenceService> a, b;
    std::unique_ptr<Nginx> proxy;
    QNetworkAccessManager nam;
    // Sent as the bearer token by every start() call.
    QString token;

    QNetworkReply *start(const QByteArray &method, const QString &url, const QJsonObject &payload = {},
                         const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest req{QUrl(url)};
        // Redirects are not followed, so a 3xx status reaches the caller as it is.
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        if (!payload.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // setRawHeader replaces a header of the same name, so a caller's header can override the
        // defaults set above.
        for (const auto &h : headers)
            req.setRawHeader(h.first, h.second);
        return nam.sendCustomRequest(req, method, payload.isEmpty() ? QByteArray()
                                                                    : QJsonDocument(payload).toJson(QJsonDocument::Compact));
    }

    // Waits for the reply; its status (0 for a transport failure) and JSON body.
    static int finish(QNetworkReply *reply, QJsonObject *out = nullptr)
    {
        if (!reply->isFinished())
            QSignalSpy(reply, &QNetworkReply::finished).wait(60000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (out)
            *out = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return status;
    }

    int call(const QByteArray &method, const QString &url, const QJsonObject &payload = {}, QJsonObject *out = nullptr,
             const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        // Blocks until the reply ends. The race test calls start() directly instead, so that two
        // requests are in flight at once.
        return finish(start(method, url, payload, headers), out);
    }

private slots:
    void initTestCase()
    {
        const QString why = PgCluster::unavailable();
        // Skips every test when PostgreSQL is not usable, giving the reason returned by
        // unavailable().
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        if (QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")}).isEmpty())
            QSKIP("nginx is not installed (scripts/install-deps.sh installs it)");
        pg = std::make_unique<PgCluster>();
        QVERIFY(pg->start());
        const QString url = pg->newDatabase(true);
        QVERIFY(!url.isEmpty());
        a = std::make_unique<ReferenceService>();
        b = std::make_unique<ReferenceService>();
        a->useDatabase(url, false);
        b->useDatabase(url, true);
        for (ReferenceService *s : {a.get(), b.get()})
            s->setServiceArgs({QStringLiteral("--behind-proxy")});
        QVERIFY(a->start());
        QVERIFY(b->start());
        proxy = std::make_unique<Nginx>();
        // nginx gets both instances' ports, taken from their base URLs.
        QVERIFY(proxy->start({quint16(QUrl(a->baseUrl()).port()), quint16(QUrl(b->baseUrl()).port())}));
    }

    void cleanupTestCase()
    {
        // Tears down in reverse order of startup: nginx, then both servers, and the database last,
        // so no server outlives its database.
        proxy.reset();
        a.reset();
        b.reset();
        pg.reset();
    }

    void anyInstanceAnswersAnyRequest()
    {
        // The token comes from a but is used against b and the proxy, so a session must hold
        // across instances.
        token = a->signIn();
        QVERIFY(!token.isEmpty());
        QJsonObject created;
        // Created on b, updated on a and read through nginx; revision 2 is the create plus one
        // update.
        QCOMPARE(call("POST", b->baseUrl() + "/api/documents", {{"app", "documents"}, {"title", "Shared"}, {"content", tree("one")}},
                      &created), 201);
        const QString id = created.value("id").toString();
        QCOMPARE(call("PUT", a->baseUrl() + "/api/documents/" + id, {{"title", "Shared"}, {"content", tree("two")}}), 200);
        QJsonObject got;
        QCOMPARE(call("GET", proxy->baseUrl() + "/api/documents/" + id, {}, &got), 200);
        QCOMPARE(got.value("content").toObject(), tree("two"));
        QCOMPARE(got.value("revision").toInt(), 2);

        // The browser signs in for the export on one instance and downloads from the other.
        auto *jar = new QNetworkCookieJar;
        QNetworkAccessManager browser;
        browser.setCookieJar(jar);
        const QString exportPath = "/api/documents/" + id + "/export?fmt=pdf";
        // The export path is percent-encoded into next, so its own "?fmt=pdf" stays part of the
        // next value.
        QNetworkRequest page(QUrl(a->baseUrl() + "/signin?next=" + QUrl::toPercentEncoding(exportPath)));
        QNetworkReply *shown = browser.get(page);
        QSignalSpy(shown, &QNetworkReply::finished).wait(30000);
        static const QRegularExpression csrfField(QStringLiteral("name=\"csrf\" value=\"([^\"]+)\""));
        // The CSRF value is scraped from the form that a serves; an empty capture means the page
        // lacked the field.
        const QString csrf = csrfField.match(QString::fromUtf8(shown->readAll())).captured(1);
        shown->deleteLater();
        QVERIFY(!csrf.isEmpty());
        QUrlQuery form;
        form.addQueryItem("csrf", QString::fromLatin1(QUrl::toPercentEncoding(csrf)));
        form.addQueryItem("email", QString::fromLatin1(QUrl::toPercentEncoding(a->email())));
        form.addQueryItem("password", QString::fromLatin1(QUrl::toPercentEncoding(a->password())));
        form.addQueryItem("next", QString::fromLatin1(QUrl::toPercentEncoding(exportPath)));
        QNetworkRequest post(QUrl(a->baseUrl() + "/signin"));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        post.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // 303 is the redirect after a successful sign-in, and it is checked here rather than
        // followed.
        QCOMPARE(finish(browser.post(post, form.toString(QUrl::FullyEncoded).toUtf8())), 303);
        // Takes only the name=value of the first cookie that a set; an empty jar gives an empty
        // value and fails below.
        const QByteArray cookie = jar->cookiesForUrl(QUrl(a->baseUrl() + exportPath)).value(0).toRawForm(QNetworkCookie::NameAndValueOnly);
        QVERIFY(!cookie.isEmpty());
        // The session cookie issued by a is presented to b, which must accept a browser session
        // created on the other instance.
        QNetworkRequest get(QUrl(b->baseUrl() + exportPath));
        get.setRawHeader("Cookie", cookie);
        QNetworkReply *file = browser.get(get);
        QSignalSpy(file, &QNetworkReply::finished).wait(60000);
        QCOMPARE(file->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // A real PDF body starts with the "%PDF" magic bytes.
        QVERIFY(file->readAll().startsWith("%PDF"));
        file->deleteLater();
    }

    void concurrentIfMatchAcrossInstancesHasOneWinner()
    {
        token = a->signIn();
        QJsonObject created;
        QCOMPARE(call("POST", proxy->baseUrl() + "/api/documents", {{"app", "documents"}, {"title", "Race"}, {"content", tree("0")}},
                      &created), 201);
        const QString path = "/api/documents/" + created.value("id").toString();
        // Round n sends If-Match "rn" from both instances. The document is at revision n, so
        // exactly one PUT wins and moves it to n+1. For example, in round 1 the winner makes
        // revision 2 and the loser gets 412.
        for (int round = 1; round <= 100; ++round) {
            const QList<QPair<QByteArray, QByteArray>> match{{"If-Match", "\"r" + QByteArray::number(round) + '"'}};
            QNetworkReply *left = start("PUT", a->baseUrl() + path, {{"title", "Race"}, {"content", tree(QStringLiteral("a%1").arg(round))}}, match);
            QNetworkReply *right = start("PUT", b->baseUrl() + path, {{"title", "Race"}, {"content", tree(QStringLiteral("b%1").arg(round))}}, match);
            // Both PUTs are started before either is awaited, so they overlap on the two
            // instances.
            QList<int> statuses{finish(left), finish(right)};
            // Which instance wins is not fixed, so the statuses are sorted before the comparison.
            std::sort(statuses.begin(), statuses.end());
            QCOMPARE(statuses, (QList<int>{200, 412}));
        }
        QJsonObject got;
        QCOMPARE(call("GET", proxy->baseUrl() + path, {}, &got), 200);
        // One winning save per round over 100 rounds, on top of the revision 1 from the create,
        // makes 101.
        QCOMPARE(got.value("revision").toInt(), 101);
    }

    void killingOneInstanceLosesNoAcknowledgedSave()
    {
        token = a->signIn();
        const int writers = 8;
        QStringList ids;
        for (int i = 0; i < writers; ++i) {
            QJsonObject created;
            QCOMPARE(call("POST", proxy->baseUrl() + "/api/documents",
                          {{"app", "documents"}, {"title", QStringLiteral("Load %1").arg(i)}, {"content", tree("0")}}, &created), 201);
            ids.append(created.value("id").toString());
        }
        // Each writer saves its document again and again through nginx, one save at a time.
        QList<int> acknowledged(writers, 0), sent(writers, 0);
        int total = 0;
        bool killed = false;
        QObject scope; // ends the handlers below with this test
        // Instance a is killed when the 150th reply arrives. No new save is sent once 400 replies
        // have come in.
        const int killAfter = 150, stopAfter = 400;
        // Sends one PUT for writer w. Its finished handler calls next(w) again, so each writer has
        // exactly one save in flight.
        std::function<void(int)> next = [&](int w) {
            if (total >= stopAfter)
                return;
            // n counts this writer's sends, and it becomes the saved text, so the stored text
            // tells which save landed last.
            const int n = ++sent[w];
            QNetworkReply *reply = start("PUT", proxy->baseUrl() + "/api/documents/" + ids[w],
                                         {{"title", QStringLiteral("Load %1").arg(w)}, {"content", tree(QString::number(n))}});
            connect(reply, &QNetworkReply::finished, &scope, [&, reply, w, n] {
                // Only a 200 counts as acknowledged; saves that fail during the kill still chain
                // on to the next one.
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                    acknowledged[w] = std::max(acknowledged[w], n);
                reply->deleteLater();
                // The killed flag makes the kill happen only once.
                if (++total == killAfter && !killed) {
                    killed = true;
                    a->kill();
                }
                next(w);
            });
        };
        for (int w = 0; w < writers; ++w)
            next(w);
        // Waits up to 240 s for 400 replies in total.
        QTRY_VERIFY_WITH_TIMEOUT(total >= stopAfter, 240000);
        // Every save sent has its answer.
        QTRY_COMPARE_WITH_TIMEOUT(std::accumulate(sent.begin(), sent.end(), 0), total, 60000);
        QVERIFY(killed);

        int saves = 0;
        for (int w = 0; w < writers; ++w) {
            QJsonObject got;
            QCOMPARE(call("GET", proxy->baseUrl() + "/api/documents/" + ids[w], {}, &got), 200);
            // Digs the text out of the shape built by tree(); missing or non-numeric text reads as
            // 0.
            const int stored = got.value("content").toObject().value("content").toArray()[0].toObject()
                                   .value("content").toArray()[0].toObject().value("text").toString().toInt();
            // Stored may exceed acknowledged when a later save landed but its reply was lost; only
            // a lower value is a lost save.
            QVERIFY2(stored >= acknowledged[w], qPrintable(QStringLiteral("writer %1: stored %2, acknowledged %3")
                                                                .arg(w).arg(stored).arg(acknowledged[w])));
            // Each writer's highest acknowledged n also counts its acknowledged saves up to that
            // point, so the sum measures progress.
            saves += acknowledged[w];
        }
        QVERIFY(saves > killAfter); // saves went on after the kill
        // nginx still answers with a dead, through b.
        QCOMPARE(call("GET", proxy->baseUrl() + "/api/me"), 200);
        // Only a was killed, so b must still be running.
        QVERIFY(b->isRunning());
    }
};

QTEST_MAIN(TestServerScale)
#include "tst_server_scale.moc"
