/*
 * Checks how Session builds the service address and its authorised requests. apiBase is driven
 * through the QUILLMARK_API environment variable, which is set or removed per data row just before
 * the call. endpoint is expected to append a path to whatever apiBase returns. authReq is checked
 * by writing the static Session::token directly and expecting an Authorization header only for a
 * non-empty token.
 */
#include "Session.h"

#include <QtTest>

class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void apiBase_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("base");

        // With the variable absent, the compiled-in QUILLMARK_DEFAULT_API is used.
        QTest::newRow("unset") << false << QByteArray() << QStringLiteral(QUILLMARK_DEFAULT_API);
        QTest::newRow("plain") << true << QByteArray("http://127.0.0.1:8080") << "http://127.0.0.1:8080";
        QTest::newRow("trailing slash") << true << QByteArray("https://docs.example/") << "https://docs.example";
        // Only one trailing slash is dropped, so "//" ends as "/".
        QTest::newRow("double slash loses one") << true << QByteArray("https://docs.example//") << "https://docs.example/";
        QTest::newRow("path kept") << true << QByteArray("https://docs.example/v2/") << "https://docs.example/v2";
        // A variable that is set but empty yields an empty base rather than the default.
        QTest::newRow("empty, no fallback") << true << QByteArray("") << "";
        // Nothing is trimmed, so the last character is a space and the slash before it stays.
        QTest::newRow("untrimmed") << true << QByteArray(" https://docs.example/ ") << " https://docs.example/ ";
    }

    void apiBase()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, value);
        QFETCH(QString, base);

        if (set)
            qputenv("QUILLMARK_API", value);
        else
            qunsetenv("QUILLMARK_API");
        QCOMPARE(Session::apiBase(), base);
        // endpoint must equal the base with the path appended, even when the base is empty.
        QCOMPARE(Session::endpoint(QStringLiteral("/api/me")).toString(), QUrl(base + "/api/me").toString());
    }

    void builtInDefaultIsAnHttpsOrigin()
    {
        const QUrl url(QStringLiteral(QUILLMARK_DEFAULT_API));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY(!url.host().isEmpty());
        // An empty path lets endpoint append "/api/me" without a doubled slash.
        QVERIFY(url.path().isEmpty());
    }

    void authReq_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("authorization"); // empty: no header at all

        QTest::newRow("empty token") << QString() << QByteArray();
        QTest::newRow("token") << "abc.def" << QByteArray("Bearer abc.def");
        // A one-space token is non-empty, so the header is sent with two spaces after "Bearer".
        QTest::newRow("single space counts") << " " << QByteArray("Bearer  ");
        // The character ö is sent as its two UTF-8 bytes.
        QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("t\u00f6k") << QByteArray("Bearer t\xc3\xb6k");
    }

    void authReq()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, authorization);

        Session::token = token;
        const QUrl url(QStringLiteral("http://127.0.0.1:1/api/me"));
        const QNetworkRequest req = Session::authReq(url);
        QCOMPARE(req.url(), url);
        QCOMPARE(req.hasRawHeader("Authorization"), !authorization.isEmpty());
        QCOMPARE(req.rawHeader("Authorization"), authorization);
        // Nothing else: callers with a body set their own content type.
        QCOMPARE(req.rawHeaderList().size(), authorization.isEmpty() ? 0 : 1);
        QVERIFY(!req.header(QNetworkRequest::ContentTypeHeader).isValid());
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
