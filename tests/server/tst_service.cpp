// The document service over HTTP, in-process on a free port with its own data folder.
#include "Crypto.h"
#include "DocExport.h"
#include "DocImport.h"
#include "DocTree.h"
#include "Gzip.h"
#include "NginxProxy.h"
#include "PgCluster.h"
#include "Service.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QEventLoop>
#include <QTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <tuple>

namespace {

const QString kPassword = QStringLiteral("correct horse battery staple");

struct Http
{
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// A tree as the editor writes it, with every feature the exports render.
QJsonObject richTree()
{
    return doc({heading(1, "Quarterly report"),
                para({textNode("Plain, "), textNode("bold", {"bold"}), textNode(" and "),
                      textNode("all four", {"bold", "italic", "underline", "strike"}), textNode(" — ünïcødé 文字")}),
                list("orderedList", {"first", "second"}),
                para({textNode("between the lists")}),
                list("orderedList", {"again one"}),
                list("bulletList", {"dot"}),
                heading(3, "Small heading")});
}

// Small pictures of each kept type, made the way a client's file would be.
QByteArray pictureBytes(const char *format, QColor colour = Qt::red)
{
    if (qstrcmp(format, "gif") == 0) // Qt writes no GIF: the smallest valid one, 1 × 1
        return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Service> service;
    std::unique_ptr<QNetworkAccessManager> nam;
    std::shared_ptr<qint64> clock;
    QStringList logLines;
    QString passwordHash; // computed once: hashing is slow on purpose
    QByteArray ada, bob;  // bearer tokens
    qint64 adaId = 0, bobId = 0;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(service->port()); }

    Http send(const QByteArray &method, const QString &path, const QByteArray &token = {},
              const QByteArray &payload = {}, const QList<QPair<QByteArray, QByteArray>> &extra = {})
    {
        QNetworkRequest req(QUrl(base() + path));
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!token.isEmpty())
            req.setRawHeader("Authorization", "Bearer " + token);
        if (!payload.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        for (const auto &h : extra)
            req.setRawHeader(h.first, h.second);
        QNetworkReply *reply = nam->sendCustomRequest(req, method, payload);
        if (!reply->isFinished()) {
            QSignalSpy done(reply, &QNetworkReply::finished);
            done.wait(60000);
        }
        Http out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        for (const auto &h : reply->rawHeaderPairs())
            out.headers.insert(h.first.toLower(), h.second);
        reply->deleteLater();
        return out;
    }

    QString createDoc(const QByteArray &token, const QString &title, const QJsonObject &tree)
    {
        const Http r = send("POST", "/api/documents", token,
                            compact({{"app", "documents"}, {"title", title}, {"content", tree}}));
        return r.json().value("id").toString();
    }

    QByteArray tokenFor(qint64 user)
    {
        const QByteArray t = Crypto::newToken();
        service->store().addToken(Crypto::tokenHash(t), user, QStringLiteral("bearer"), 0, 0);
        return t;
    }

    // What a refused request must leave untouched.
    QString state()
    {
        QString s;
        for (qint64 user : {adaId, bobId}) {
            const auto docs = service->store().documents(user, "documents");
            for (const Store::Document &d : *docs) {
                const auto full = service->store().document(user, d.id);
                s += d.id + full->title + compact(full->content) + full->header + full->footer;
                s += QString::number(service->store().snapshots(user, d.id)->size());
            }
            s += QString::number(service->store().files(user, "documents")->size());
        }
        return s;
    }

    Service::Options options() const
    {
        Service::Options o;
        o.dataDir = dir->path();
        o.clientVersion = QStringLiteral("0.3.7");
        return o;
    }

    // A fresh service with the accounts ada and bob; with a database URL, on that database.
    bool restart(const Service::Options &o, bool addUsers = true)
    {
        nam->clearConnectionCache();
        service.reset();
        logLines.clear();
        service = std::make_unique<Service>(o);
        auto c = clock;
        service->setClock([c] { return *c; });
        service->setLogger([this](const QString &line) { logLines.append(line); });
        QString error;
        if (!service->open(&error)) {
            qWarning() << error;
            return false;
        }
        if (service->listen(QHostAddress::LocalHost, 0) == 0)
            return false;
        if (addUsers) {
            if (!service->store().addUser("ada@example.com", "Ada Lovelace", passwordHash)
                || !service->store().addUser("bob@example.com", "Bob Builder", passwordHash))
                return false;
        }
        adaId = service->store().userByEmail("ada@example.com")->id;
        bobId = service->store().userByEmail("bob@example.com")->id;
        ada = tokenFor(adaId);
        bob = tokenFor(bobId);
        return true;
    }

    // Moves this test onto a fresh database of the private PostgreSQL cluster.
    // False when the test must stop: skipped where PostgreSQL is not installed,
    // or failed. A skip alone would let the caller go on against SQLite.
    bool usePostgres()
    {
        moveToPostgres();
        return !QTest::currentTestFailed() && service->store().config().isPostgres();
    }

    void moveToPostgres()
    {
        const QString why = PgCluster::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        if (!pg) {
            pg = std::make_unique<PgCluster>();
            QVERIFY2(pg->start(), "the private PostgreSQL cluster did not start");
        }
        Service::Options o = options();
        o.databaseUrl = pg->newDatabase();
        currentDatabaseUrl = o.databaseUrl;
        QVERIFY(!o.databaseUrl.isEmpty());
        QVERIFY(restart(o));
    }

    static void addDatabaseColumn()
    {
        QTest::addColumn<QString>("database");
    }

    std::unique_ptr<PgCluster> pg;
    QString currentDatabaseUrl; // of the PostgreSQL database the test runs on

    // The rows of a table of the service's database.
    int rawCount(const QString &table)
    {
        int count = -1;
        {
            const Store::Config &c = service->store().config();
            QSqlDatabase other = QSqlDatabase::addDatabase(c.driver, "count");
            if (c.isPostgres()) {
                other.setHostName(c.host);
                if (c.port > 0)
                    other.setPort(c.port);
                other.setDatabaseName(c.database);
                other.setUserName(c.user);
                other.setPassword(c.password);
            } else {
                other.setDatabaseName(c.path);
            }
            if (other.open()) {
                QSqlQuery q(other);
                if (q.exec("SELECT COUNT(*) FROM " + table) && q.next())
                    count = q.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase("count");
        return count;
    }

    // One statement on the service's database through a connection of the test's own.
    bool rawSql(const QString &sql)
    {
        bool ok = false;
        {
            const Store::Config &c = service->store().config();
            QSqlDatabase other = QSqlDatabase::addDatabase(c.driver, "raw");
            if (c.isPostgres()) {
                other.setHostName(c.host);
                if (c.port > 0)
                    other.setPort(c.port);
                other.setDatabaseName(c.database);
                other.setUserName(c.user);
                other.setPassword(c.password);
            } else {
                other.setDatabaseName(c.path);
            }
            if (other.open()) {
                QSqlQuery q(other);
                ok = q.exec(sql);
                if (!ok)
                    qWarning() << q.lastError().text();
            }
        }
        QSqlDatabase::removeDatabase("raw");
        return ok;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Crypto::init());
        passwordHash = Crypto::hashPassword(kPassword.toUtf8());
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        clock = std::make_shared<qint64>(1700000000);
        nam = std::make_unique<QNetworkAccessManager>();
        QVERIFY(restart(options()));
    }

    void cleanup()
    {
        nam.reset();
        service.reset();
        dir.reset();
    }

    void cleanupTestCase()
    {
        pg.reset();
    }

    void access_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("status");
        addDatabaseColumn();
        const auto add = [](const char *tag, const QByteArray &method, const QString &path, const QString &who,
                            const QByteArray &payload, int status) {
            for (const char *database : {"sqlite", "postgresql"})
                QTest::addRow("%s, %s", tag, database) << method << path << who << payload << status << QString(database);
        };

        const QByteArray login = compact({{"email", "ada@example.com"}, {"password", kPassword}});
        const QByteArray docBody = compact({{"title", "T"}, {"content", doc({})}});
        const QByteArray meta = compact({{"header", "h"}, {"footer", "f"}});
        const QString longTitle(Service::kMaxTitle + 1, QLatin1Char('x'));

        add("sign-in", QByteArray("POST"), "/api/auth/native-login", "", login, 200);
        add("sign-in, email in capitals", QByteArray("POST"), "/api/auth/native-login", "", compact({{"email", " ADA@example.com "}, {"password", kPassword}}), 200);
        add("sign-in, wrong password", QByteArray("POST"), "/api/auth/native-login", "", compact({{"email", "ada@example.com"}, {"password", "nope"}}), 401);
        add("sign-in, unknown email", QByteArray("POST"), "/api/auth/native-login", "", compact({{"email", "eve@example.com"}, {"password", kPassword}}), 401);
        add("sign-in, password not a string", QByteArray("POST"), "/api/auth/native-login", "", compact({{"email", "ada@example.com"}, {"password", 5}}), 400);
        add("sign-in, not JSON", QByteArray("POST"), "/api/auth/native-login", "", QByteArray("{"), 400);

        add("me, no token", QByteArray("GET"), "/api/me", "", QByteArray(), 401);
        add("me, forged token", QByteArray("GET"), "/api/me", "forged", QByteArray(), 401);
        add("me", QByteArray("GET"), "/api/me", "ada", QByteArray(), 200);
        add("list, no token", QByteArray("GET"), "/api/documents?app=documents", "", QByteArray(), 401);
        add("create, no token", QByteArray("POST"), "/api/documents", "", docBody, 401);
        add("create, content a string", QByteArray("POST"), "/api/documents", "ada", compact({{"title", "T"}, {"content", "x"}}), 400);

        add("get own", QByteArray("GET"), "/api/documents/{doc}", "ada", QByteArray(), 200);
        add("get foreign", QByteArray("GET"), "/api/documents/{doc}", "bob", QByteArray(), 404);
        add("get unknown", QByteArray("GET"), "/api/documents/nope", "ada", QByteArray(), 404);
        add("update own", QByteArray("PUT"), "/api/documents/{doc}", "ada", docBody, 200);
        add("update foreign", QByteArray("PUT"), "/api/documents/{doc}", "bob", docBody, 404);
        add("update, no token", QByteArray("PUT"), "/api/documents/{doc}", "", docBody, 401);
        add("update, title a number", QByteArray("PUT"), "/api/documents/{doc}", "ada", compact({{"title", 1}, {"content", doc({})}}), 400);
        add("update, no content", QByteArray("PUT"), "/api/documents/{doc}", "ada", compact({{"title", "T"}}), 400);
        add("update, title too long", QByteArray("PUT"), "/api/documents/{doc}", "ada", compact({{"title", longTitle}, {"content", doc({})}}), 400);
        add("update, array body", QByteArray("PUT"), "/api/documents/{doc}", "ada", QByteArray("[]"), 400);
        add("update, broken JSON", QByteArray("PUT"), "/api/documents/{doc}", "ada", QByteArray("{\"title\":"), 400);
        add("delete foreign", QByteArray("DELETE"), "/api/documents/{doc}", "bob", QByteArray(), 404);
        add("wrong method", QByteArray("POST"), "/api/documents/{doc}", "ada", docBody, 405); // PATCH: see patch()

        add("versions foreign", QByteArray("GET"), "/api/documents/{doc}/versions", "bob", QByteArray(), 404);
        add("restore foreign", QByteArray("POST"), "/api/documents/{doc}/restore", "bob", compact({{"ts", 1}}), 404);
        add("restore, ts a string", QByteArray("POST"), "/api/documents/{doc}/restore", "ada", compact({{"ts", "1"}}), 400);
        add("restore, no such snapshot", QByteArray("POST"), "/api/documents/{doc}/restore", "ada", compact({{"ts", 5}}), 404);
        add("meta own", QByteArray("PUT"), "/api/documents/{doc}/meta", "ada", meta, 200);
        add("meta foreign", QByteArray("PUT"), "/api/documents/{doc}/meta", "bob", meta, 404);
        add("meta, header missing", QByteArray("PUT"), "/api/documents/{doc}/meta", "ada", compact({{"footer", "f"}}), 400);

        add("export own", QByteArray("GET"), "/api/documents/{doc}/export?fmt=docx", "ada", QByteArray(), 200);
        add("export foreign", QByteArray("GET"), "/api/documents/{doc}/export?fmt=pdf", "bob", QByteArray(), 404);
        add("export, forged token", QByteArray("GET"), "/api/documents/{doc}/export?fmt=pdf", "forged", QByteArray(), 401);
        add("export, browser without sign-in", QByteArray("GET"), "/api/documents/{doc}/export?fmt=pdf", "", QByteArray(), 303);
        add("export, unknown format", QByteArray("GET"), "/api/documents/{doc}/export?fmt=odt", "ada", QByteArray(), 400);

        add("files, no token", QByteArray("GET"), "/api/drive/files?app=documents", "", QByteArray(), 401);
        add("import foreign file", QByteArray("POST"), "/api/drive/import", "bob", compact({{"file_id", "{file}"}}), 404);
        add("import, id a number", QByteArray("POST"), "/api/drive/import", "ada", compact({{"file_id", 3}}), 400);
        add("save foreign document", QByteArray("POST"), "/api/drive/save", "bob", compact({{"doc_id", "{doc}"}, {"title", "x"}}), 404);
        add("updates, no token", QByteArray("GET"), "/api/updates?client=qt&app=documents", "", QByteArray(), 401);
        add("updates", QByteArray("GET"), "/api/updates?client=qt&app=documents", "ada", QByteArray(), 200);
        add("download, no token", QByteArray("POST"), "/api/download/qt/documents", "", QByteArray(), 401);
        add("unknown endpoint", QByteArray("GET"), "/api/nothing", "ada", QByteArray(), 404);
    }

    void access()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, who);
        QFETCH(QByteArray, payload);
        QFETCH(int, status);
        QFETCH(QString, database);
        if (database == QLatin1String("postgresql") && !usePostgres())
            return;

        const QString docId = createDoc(ada, "Ada's", doc({para({textNode("secret")})}));
        const QString fileId = service->store().putFile(adaId, "documents", "notes.txt", "hello", 1, false);
        path.replace("{doc}", docId);
        payload.replace("{doc}", docId.toUtf8()).replace("{file}", fileId.toUtf8());
        const QByteArray token = who == "ada" ? ada : who == "bob" ? bob : who.toUtf8();

        const QString before = state();
        const Http r = send(method, path, token, payload);
        QCOMPARE(r.status, status);
        if (status >= 400)
            QVERIFY2(r.json().value("detail").isString(), r.body);
        if (status == 303)
            QVERIFY(r.header("location").startsWith("/signin?next="));
        if (status >= 400)
            QCOMPARE(state(), before);
        if (status == 404)
            QVERIFY2(!r.body.contains("secret"), r.body);
    }

    void signInTokenWorksAndLogStaysClean()
    {
        const Http login = send("POST", "/api/auth/native-login", {},
                                compact({{"email", "ada@example.com"}, {"password", kPassword}}));
        const QByteArray token = login.json().value("token").toString().toUtf8();
        QCOMPARE(QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding).size(), 32);
        const Http me = send("GET", "/api/me", token);
        QCOMPARE(me.status, 200);
        QCOMPARE(me.json().value("user").toObject().value("name").toString(), QString("Ada Lovelace"));
        QCOMPARE(me.json().value("user").toObject().value("email").toString(), QString("ada@example.com"));
        QVERIFY(!me.json().value("plan").toString().isEmpty());
        QVERIFY(!me.json().value("caps").toObject().value("label").toString().isEmpty());
        QVERIFY(me.json().value("quillmark").toObject().value("included").isBool());
        // The web editor's extensions the service reads: all of them.
        QCOMPARE(me.json().value("vocabulary").toArray(),
                 QJsonArray({"table", "image", "textStyle", "textAlign", "highlight", "subscript", "superscript"}));

        send("GET", "/api/documents?app=documents&secret=hunter2", token);
        const QRegularExpression line(QStringLiteral("^[A-Z]+ /\\S* \\d{3} \\d+\\.\\dms$"));
        QCOMPARE(logLines.size(), 3);
        for (const QString &l : logLines) {
            QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
            QVERIFY(!l.contains(QString::fromUtf8(token)) && !l.contains(kPassword) && !l.contains("hunter2"));
        }
    }

    void documentRoundTrip()
    {
        const QJsonObject tree = richTree();
        const QString a = createDoc(ada, "First", doc({}));
        const QString b = createDoc(ada, "Ünïcode title", tree);
        QVERIFY(!a.isEmpty() && !b.isEmpty() && a != b);
        createDoc(ada, "Notes app document", doc({})); // another app must not show up
        send("POST", "/api/documents", ada, compact({{"app", "notes"}, {"title", "N"}, {"content", doc({})}}));

        Http got = send("GET", "/api/documents/" + b, ada);
        QCOMPARE(got.json().value("title").toString(), QString("Ünïcode title"));
        QCOMPARE(got.json().value("content").toObject(), tree);

        // Most recently changed first.
        QCOMPARE(send("PUT", "/api/documents/" + a, ada, compact({{"title", "First v2"}, {"content", tree}})).status, 200);
        const QJsonArray listed = send("GET", "/api/documents?app=documents", ada).json().value("documents").toArray();
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed[0].toObject().value("id").toString(), a);
        QCOMPARE(listed[0].toObject().value("title").toString(), QString("First v2"));
        QCOMPARE(send("GET", "/api/documents/" + a, ada).json().value("content").toObject(), tree);
        QCOMPARE(send("GET", "/api/documents?app=documents", bob).json().value("documents").toArray().size(), 0);

        QCOMPARE(send("DELETE", "/api/documents/" + b, ada).status, 200);
        QCOMPARE(send("GET", "/api/documents/" + b, ada).status, 404);
        QCOMPARE(send("GET", "/api/documents?app=documents", ada).json().value("documents").toArray().size(), 2);
    }

    void snapshotsAndRestore()
    {
        auto version = [](int i) { return doc({para({textNode(QStringLiteral("v%1").arg(i))})}); };
        auto update = [&](int i) {
            return send("PUT", "/api/documents/" + id(), ada, compact({{"title", QStringLiteral("t%1").arg(i)},
                                                                      {"content", version(i)}})).status;
        };
        auto versions = [&] {
            QList<qint64> out;
            for (const QJsonValue &v : send("GET", "/api/documents/" + id() + "/versions", ada).json().value("versions").toArray())
                out.append(v.toObject().value("ts").toVariant().toLongLong());
            return out;
        };
        currentId = createDoc(ada, "t0", version(0));
        const qint64 t0 = *clock;
        QCOMPARE(versions(), QList<qint64>());

        QCOMPARE(update(1), 200); // no snapshot yet: v0 is kept
        QCOMPARE(versions(), QList<qint64>{t0});
        *clock += 300;
        QCOMPARE(update(2), 200); // exactly five minutes: not older yet
        QCOMPARE(versions(), QList<qint64>{t0});
        *clock += 1;
        QCOMPARE(update(3), 200); // v2 is kept
        QCOMPARE(versions(), (QList<qint64>{t0 + 301, t0}));

        // Restore v0; the replaced v3 becomes a snapshot, so the restore can be undone.
        *clock += 10;
        QCOMPARE(send("POST", "/api/documents/" + id() + "/restore", ada, compact({{"ts", double(t0)}})).status, 200);
        Http now = send("GET", "/api/documents/" + id(), ada);
        QCOMPARE(now.json().value("content").toObject(), version(0));
        QCOMPARE(now.json().value("title").toString(), QString("t0"));
        QCOMPARE(versions(), (QList<qint64>{t0 + 311, t0 + 301, t0}));

        QCOMPARE(send("POST", "/api/documents/" + id() + "/restore", ada, compact({{"ts", double(t0 + 311)}})).status, 200);
        QCOMPARE(send("GET", "/api/documents/" + id(), ada).json().value("content").toObject(), version(3));
    }

    void pdfHasHeaderFooterAndPageNumbersOnEveryPage()
    {
        const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
        if (pdftotext.isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        QJsonArray blocks{heading(1, "Long report")};
        for (int i = 1; i <= 120; ++i)
            blocks.append(para({textNode(QStringLiteral("Paragraph %1 says something long enough to wrap over more "
                                                        "than one line of the page, so that pagination is exercised.")
                                             .arg(i))}));
        const QString id = createDoc(ada, "Report: Q3/Q4", doc(blocks));
        const QString header = QStringLiteral("Quarterly report — draft");
        const QString footer = QStringLiteral("Confidential · ACME").normalized(QString::NormalizationForm_KC);
        QCOMPARE(send("PUT", "/api/documents/" + id + "/meta", ada, compact({{"header", header}, {"footer", footer}})).status, 200);

        const Http r = send("GET", "/api/documents/" + id + "/export?fmt=pdf", ada);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("content-type"), QByteArray("application/pdf"));
        QVERIFY2(r.header("content-disposition").contains("filename=\"Report: Q3_Q4.pdf\""), r.header("content-disposition"));

        QTemporaryDir tmp;
        QFile f(tmp.filePath("out.pdf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(r.body);
        f.close();
        QProcess p;
        p.start(pdftotext, {"-enc", "UTF-8", f.fileName(), "-"});
        QVERIFY(p.waitForFinished(60000));
        // Compatibility normalisation undoes typographic ligatures such as "ﬁ".
        QStringList pages = QString::fromUtf8(p.readAllStandardOutput())
                                .normalized(QString::NormalizationForm_KC)
                                .split(QLatin1Char('\f'));
        if (pages.last().trimmed().isEmpty())
            pages.removeLast();
        const int n = int(pages.size());
        QVERIFY2(n >= 3, qPrintable(QString::number(n)));
        for (int i = 0; i < n; ++i) {
            QVERIFY2(pages[i].contains(header), qPrintable(pages[i].left(300)));
            QVERIFY2(pages[i].contains(footer), qPrintable(pages[i].right(300)));
            QVERIFY2(pages[i].contains(QStringLiteral("Page %1 of %2").arg(i + 1).arg(n)), qPrintable(pages[i].right(300)));
        }
        // Every paragraph is in the file once: no page carries a neighbour's lines.
        const QString all = pages.join(QString());
        for (int i = 1; i <= 120; ++i)
            QCOMPARE(all.count(QStringLiteral("Paragraph %1 says").arg(i)), 1);
    }

    void docxCarriesHeaderFooterAndReadsBack()
    {
        const QString id = createDoc(ada, "Word export", richTree());
        send("PUT", "/api/documents/" + id + "/meta", ada, compact({{"header", "Top <&> line"}, {"footer", "Bottom line"}}));
        const Http r = send("GET", "/api/documents/" + id + "/export?fmt=docx", ada);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("content-type"),
                 QByteArray("application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
        QVERIFY(r.header("content-disposition").contains("filename=\"Word export.docx\""));

        const QByteArray header = DocImport::zipEntry(r.body, "word/header1.xml");
        const QByteArray footer = DocImport::zipEntry(r.body, "word/footer1.xml");
        const QByteArray document = DocImport::zipEntry(r.body, "word/document.xml");
        QVERIFY2(header.contains("Top &lt;&amp;&gt; line"), header);
        QVERIFY2(footer.contains("Bottom line") && footer.contains(" PAGE ") && footer.contains(" NUMPAGES "), footer);
        QVERIFY(document.contains("headerReference") && document.contains("footerReference"));
        // Each numbered list starts again at 1.
        QCOMPARE(DocImport::zipEntry(r.body, "word/numbering.xml").count("<w:startOverride w:val=\"1\"/>"), 2);

        QString error;
        const auto back = DocImport::fromFile("x.docx", r.body, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(*back, richTree());
    }

    void importEachFileType_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QJsonObject>("tree");

        QTest::newRow("txt") << "plain.txt" << QByteArray("First line\nSecond — line\n\nafter a gap")
                             << doc({para({textNode("First line")}), para({textNode("Second — line")}), para({}),
                                     para({textNode("after a gap")})});
        QTest::newRow("md") << "notes.md"
                            << QByteArray("# Title\n\nSome **bold** and *italic*.\n\n- a\n- b\n\n1. one\n2. two\n")
                            << doc({heading(1, "Title"),
                                    para({textNode("Some "), textNode("bold", {"bold"}), textNode(" and "),
                                          textNode("italic", {"italic"}), textNode(".")}),
                                    list("bulletList", {"a", "b"}), list("orderedList", {"one", "two"})});
        QTest::newRow("html") << "page.html"
                              << QByteArray("<html><body><h2>Sub</h2><p><u>under</u> <s>gone</s></p>"
                                            "<ol><li>one</li></ol></body></html>")
                              << doc({heading(2, "Sub"),
                                      para({textNode("under", {"underline"}), textNode(" "), textNode("gone", {"strike"})}),
                                      list("orderedList", {"one"})});
        QTest::newRow("docx") << "Quarterly report.docx" << DocExport::docx(richTree(), "h", "f") << richTree();
    }

    void importEachFileType()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(QJsonObject, tree);
        const QString fileId = service->store().putFile(adaId, "documents", name, data, 1, false);
        const QJsonArray files = send("GET", "/api/drive/files?app=documents", ada).json().value("files").toArray();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].toObject().value("title").toString(), name);
        QCOMPARE(files[0].toObject().value("id").toString(), fileId);

        const Http r = send("POST", "/api/drive/import", ada, compact({{"file_id", fileId}}));
        QCOMPARE(r.status, 201);
        const Http got = send("GET", "/api/documents/" + r.json().value("id").toString(), ada);
        QCOMPARE(got.json().value("title").toString(), QFileInfo(name).completeBaseName());
        QCOMPARE(got.json().value("content").toObject(), tree);
    }

    void importRefusesWhatItCannotRead_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("status");
        QTest::newRow("pdf") << "scan.pdf" << QByteArray("%PDF-1.4") << 415;
        QTest::newRow("not a zip") << "broken.docx" << QByteArray("PK nothing") << 422;
    }

    void importRefusesWhatItCannotRead()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(int, status);
        const QString fileId = service->store().putFile(adaId, "documents", name, data, 1, false);
        const QString before = state();
        QCOMPARE(send("POST", "/api/drive/import", ada, compact({{"file_id", fileId}})).status, status);
        QCOMPARE(state(), before);
    }

    void driveSaveReplacesASameNamedFile()
    {
        const QString id = createDoc(ada, "Plan", richTree());
        const Http first = send("POST", "/api/drive/save", ada, compact({{"doc_id", id}, {"title", "Plan"}}));
        QCOMPARE(first.status, 201);
        QCOMPARE(first.json().value("title").toString(), QString("Plan.docx"));
        const Http second = send("POST", "/api/drive/save", ada, compact({{"doc_id", id}, {"title", "Plan"}}));
        QCOMPARE(second.status, 200);
        QCOMPARE(second.json().value("replaced").toBool(), true);
        QCOMPARE(second.json().value("id"), first.json().value("id"));
        QCOMPARE(send("POST", "/api/drive/save", ada, compact({{"doc_id", id}, {"title", ""}})).json().value("title").toString(),
                 QString("Untitled.docx"));

        const QJsonArray files = send("GET", "/api/drive/files?app=documents", ada).json().value("files").toArray();
        QCOMPARE(files.size(), 2);
        // The stored file opens again as the same document.
        const Http imported = send("POST", "/api/drive/import", ada, compact({{"file_id", first.json().value("id")}}));
        QCOMPARE(send("GET", "/api/documents/" + imported.json().value("id").toString(), ada).json().value("content").toObject(),
                 richTree());
    }

    void browserExportSignIn()
    {
        const QString id = createDoc(ada, "Shared", doc({para({textNode("hello")})}));
        const QString exportPath = "/api/documents/" + id + "/export?fmt=pdf";
        auto *jar = new QNetworkCookieJar;
        nam->setCookieJar(jar);

        const Http first = send("GET", exportPath);
        QCOMPARE(first.status, 303);
        const QString signin = QString::fromUtf8(first.header("location"));
        QVERIFY2(signin.startsWith("/signin?next="), qPrintable(signin));
        const Http form = send("GET", signin);
        QCOMPARE(form.status, 200);
        QVERIFY(form.body.contains("<form") && form.body.contains(exportPath.toHtmlEscaped().toUtf8()));

        QByteArray csrf = csrfOf(form.body);
        QVERIFY(!csrf.isEmpty());
        auto post = [&](const QString &email, const QString &password, const QString &next) {
            const Http r = postSignInForm(email, password, next, csrf);
            if (!csrfOf(r.body).isEmpty())
                csrf = csrfOf(r.body); // a form shown again comes with a fresh value
            return r;
        };
        QCOMPARE(post("ada@example.com", "wrong", exportPath).status, 401);
        QCOMPARE(post("ada@example.com", kPassword, "https://elsewhere.example/api/documents/x/export").status, 400);
        QCOMPARE(post("ada@example.com", kPassword, "/api/me").status, 400);
        QVERIFY(jar->cookiesForUrl(QUrl(base() + exportPath)).isEmpty());

        const Http signedIn = post("ada@example.com", kPassword, exportPath);
        QCOMPARE(signedIn.status, 303);
        QCOMPARE(QString::fromUtf8(signedIn.header("location")), exportPath);
        const QByteArray setCookie = signedIn.header("set-cookie");
        QVERIFY2(setCookie.contains("HttpOnly") && setCookie.contains("SameSite=Lax")
                     && setCookie.contains("Path=/api/documents/"), setCookie);

        // The pictures an export shows open with the same sign-in.
        QVERIFY(!jar->cookiesForUrl(QUrl(base() + "/api/images/x")).isEmpty());

        const Http file = send("GET", exportPath);
        QCOMPARE(file.status, 200);
        QVERIFY(file.body.startsWith("%PDF"));

        // The cookie opens exports only, and only the owner's.
        const QByteArray cookie = jar->cookiesForUrl(QUrl(base() + exportPath)).value(0).toRawForm(QNetworkCookie::NameAndValueOnly);
        QVERIFY(!cookie.isEmpty());
        QCOMPARE(send("GET", "/api/documents/" + id, {}, {}, {{"Cookie", cookie}}).status, 401);
        QCOMPARE(send("GET", "/api/me", {}, {}, {{"Cookie", cookie}}).status, 401);
        const QString bobs = createDoc(bob, "Bob's", doc({}));
        QCOMPARE(send("GET", "/api/documents/" + bobs + "/export?fmt=pdf").status, 404);

        // It is short-lived.
        *clock += Service::kExportCookieLifetime + 1;
        QCOMPARE(send("GET", exportPath).status, 303);
    }

    static QByteArray csrfOf(const QByteArray &page)
    {
        static const QRegularExpression re(QStringLiteral("name=\"csrf\" value=\"([^\"]+)\""));
        return re.match(QString::fromUtf8(page)).captured(1).toUtf8();
    }

    Http postSignInForm(const QString &email, const QString &password, const QString &next, const QByteArray &csrf)
    {
        QUrlQuery q;
        q.addQueryItem("email", QString::fromLatin1(QUrl::toPercentEncoding(email)));
        q.addQueryItem("password", QString::fromLatin1(QUrl::toPercentEncoding(password)));
        q.addQueryItem("next", QString::fromLatin1(QUrl::toPercentEncoding(next)));
        if (!csrf.isNull())
            q.addQueryItem("csrf", QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(csrf))));
        return send("POST", "/signin", {}, q.toString(QUrl::FullyEncoded).toUtf8(),
                    {{"Content-Type", "application/x-www-form-urlencoded"}});
    }

    void signInForm_data()
    {
        QTest::addColumn<QString>("next");    // {doc} stands for the document's id
        QTest::addColumn<QString>("csrf");    // "form": the form's own value
        QTest::addColumn<int>("status");
        const QString exportPath = QStringLiteral("/api/documents/{doc}/export?fmt=pdf");
        QTest::newRow("from the form") << exportPath << "form" << 303;
        QTest::newRow("without the form's value") << exportPath << "" << 403;
        QTest::newRow("with another value") << exportPath << "forged" << 403;
        QTest::newRow("NUL in next") << "/api/documents/a\u0000b/export" << "form" << 400;
        QTest::newRow("control character in next") << "/api/documents/a\u0001b/export" << "form" << 400;
        QTest::newRow("DEL in next") << "/api/documents/a\u007fb/export" << "form" << 400;
        QTest::newRow("C1 control in next") << "/api/documents/a\u0085b/export" << "form" << 400;
        QTest::newRow("another site") << "//elsewhere.example/api/documents/x/export" << "form" << 400;
    }

    void signInForm()
    {
        QFETCH(QString, next);
        QFETCH(QString, csrf);
        QFETCH(int, status);
        const QString id = createDoc(ada, "Shared", doc({para({textNode("hello")})}));
        const QString exportPath = "/api/documents/" + id + "/export?fmt=pdf";
        nam->setCookieJar(new QNetworkCookieJar);
        const Http form = send("GET", "/signin?next=" + QUrl::toPercentEncoding(exportPath));
        QCOMPARE(form.status, 200);
        const QByteArray value = csrf == "form" ? csrfOf(form.body) : csrf.toLatin1();
        const Http r = postSignInForm("ada@example.com", kPassword, next.replace("{doc}", id), value);
        QCOMPARE(r.status, status);
        if (status == 303) {
            QCOMPARE(QString::fromUtf8(r.header("location")), exportPath);
            QCOMPARE(send("GET", exportPath).status, 200);
        } else {
            QVERIFY(r.header("location").isEmpty());
            QVERIFY(r.header("set-cookie").isEmpty() || !r.header("set-cookie").contains("qm_export"));
        }
    }

    void signingOutEndsExportSignIns()
    {
        const QString id = createDoc(ada, "Shared", doc({}));
        const QString exportPath = "/api/documents/" + id + "/export?fmt=docx";
        nam->setCookieJar(new QNetworkCookieJar);
        const Http form = send("GET", "/signin?next=" + QUrl::toPercentEncoding(exportPath));
        QCOMPARE(postSignInForm("ada@example.com", kPassword, exportPath, csrfOf(form.body)).status, 303);
        QCOMPARE(send("GET", exportPath).status, 200);
        const QByteArray token = send("POST", "/api/auth/native-login", {},
                                      compact({{"email", "ada@example.com"}, {"password", kPassword}}))
                                     .json().value("token").toString().toUtf8();
        QCOMPARE(send("POST", "/api/auth/logout", token).status, 200);
        QCOMPARE(send("GET", exportPath).status, 303);
        QCOMPARE(send("GET", "/api/me", bob).status, 200);
    }

    void databaseUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("parsed"); // driver|host|port|database|user|password, or "error"
        QTest::addColumn<QString>("shown");
        QTest::newRow("default") << "" << "QSQLITE||-1|||" << "sqlite:///data/quillmark.sqlite";
        QTest::newRow("sqlite") << "sqlite:///srv/q.sqlite" << "QSQLITE||-1|||" << "sqlite:///srv/q.sqlite";
        QTest::newRow("sqlite, relative") << "sqlite://q.sqlite" << "error" << "";
        QTest::newRow("tcp with password") << "postgresql://qm:s%40cret@db.example:6543/docs"
                                           << "QPSQL|db.example|6543|docs|qm|s@cret" << "postgresql://qm@db.example:6543/docs";
        QTest::newRow("socket") << "postgresql://qm@/docs?host=/run/postgresql"
                                << "QPSQL|/run/postgresql|-1|docs|qm|" << "postgresql://qm@/docs?host=/run/postgresql";
        QTest::newRow("no database") << "postgresql://qm@db.example/" << "error" << "";
        QTest::newRow("other scheme") << "mysql://qm@db.example/docs" << "error" << "";
    }

    void databaseUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, parsed);
        QFETCH(QString, shown);
        QString error;
        const auto c = Store::Config::parse(url, "/data", &error);
        if (parsed == "error") {
            QVERIFY(!c);
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY2(c, qPrintable(error));
        QCOMPARE(QStringList({c->driver, c->host, QString::number(c->port), c->database, c->user, c->password}).join('|'),
                 c->isPostgres() ? parsed : QStringLiteral("QSQLITE||-1|||"));
        if (!c->isPostgres())
            QCOMPARE(c->path, shown.mid(9));
        QCOMPARE(c->describe(), shown); // never the password
    }

    void reconnectsAfterTheDatabaseDroppedIt()
    {
        if (!usePostgres())
            return;
        const QString id = createDoc(ada, "Kept", doc({}));
        QVERIFY(pg->dropConnections(service->store().config().describe()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^store: lost the database connection"));
        QCOMPARE(send("GET", "/api/documents/" + id, ada).status, 200);
        QCOMPARE(send("PUT", "/api/documents/" + id, ada, compact({{"title", "Still here"}, {"content", doc({})}})).status, 200);
    }

    void readFailuresAnswer500_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("path");
        QTest::newRow("list") << "documents" << "/api/documents?app=documents";
        QTest::newRow("document") << "documents" << "/api/documents/{doc}";
        QTest::newRow("versions") << "snapshots" << "/api/documents/{doc}/versions";
        QTest::newRow("files") << "files" << "/api/drive/files?app=documents";
        QTest::newRow("account") << "users" << "/api/me";
        QTest::newRow("token") << "tokens" << "/api/me";
    }

    void readFailuresAnswer500()
    {
        QFETCH(QString, table);
        QFETCH(QString, path);
        const QString id = createDoc(ada, "Kept", doc({}));
        {
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "breaker");
            other.setDatabaseName(dir->filePath("quillmark.sqlite"));
            QVERIFY(other.open());
            QSqlQuery q(other);
            QVERIFY(q.exec(QStringLiteral("PRAGMA foreign_keys=OFF")));
            QVERIFY(q.exec(QStringLiteral("ALTER TABLE %1 RENAME TO gone").arg(table)));
        }
        QSqlDatabase::removeDatabase("breaker");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^store: .*no such table"));
        const Http r = send("GET", QString(path).replace("{doc}", id), ada);
        QCOMPARE(r.status, 500);
        QVERIFY2(!r.json().value("detail").toString().isEmpty(), r.body);
    }

    void revisionsFollowEveryChange()
    {
        const Http created = send("POST", "/api/documents", ada, compact({{"title", "R"}, {"content", doc({})}}));
        QCOMPARE(created.status, 201);
        QCOMPARE(created.json().value("revision").toInt(), 1);
        QCOMPARE(created.header("etag"), QByteArray("\"r1\""));
        const QString id = created.json().value("id").toString();
        const QString path = "/api/documents/" + id;
        auto revisionOf = [&] {
            const Http got = send("GET", path, ada);
            if (got.header("etag") != "\"r" + QByteArray::number(got.json().value("revision").toInt()) + '"')
                return -1;
            return got.json().value("revision").toInt();
        };
        QCOMPARE(revisionOf(), 1);

        // Storing what is already there is no change.
        QCOMPARE(send("PUT", path, ada, compact({{"title", "R"}, {"content", doc({})}})).json().value("revision").toInt(), 1);
        const Http put = send("PUT", path, ada, compact({{"title", "R2"}, {"content", doc({})}}));
        QCOMPARE(put.json().value("revision").toInt(), 2);
        QCOMPARE(put.header("etag"), QByteArray("\"r2\""));
        QCOMPARE(send("PUT", path + "/meta", ada, compact({{"header", "h"}, {"footer", ""}})).json().value("revision").toInt(), 3);
        QCOMPARE(send("PUT", path + "/meta", ada, compact({{"header", "h"}, {"footer", ""}})).json().value("revision").toInt(), 3);
        QCOMPARE(revisionOf(), 3);

        const Http unchanged = send("GET", path, ada, {}, {{"If-None-Match", "\"r3\""}});
        QCOMPARE(unchanged.status, 304);
        QVERIFY(unchanged.body.isEmpty());
        QCOMPARE(unchanged.header("etag"), QByteArray("\"r3\""));
        QCOMPARE(send("GET", path, ada, {}, {{"If-None-Match", "\"r2\""}}).status, 200);

        // The snapshot keeps the revision of the content it holds; a restore is a change.
        const QJsonArray versions = send("GET", path + "/versions", ada).json().value("versions").toArray();
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions[0].toObject().value("revision").toInt(), 1);
        const Http restored = send("POST", path + "/restore", ada, compact({{"ts", versions[0].toObject().value("ts")}}));
        QCOMPARE(restored.json().value("revision").toInt(), 4);
        QCOMPARE(restored.header("etag"), QByteArray("\"r4\""));
        QCOMPARE(send("GET", "/api/documents?app=documents", ada).json().value("documents").toArray()[0].toObject()
                     .value("revision").toInt(), 4);
    }

    void ifMatch_data()
    {
        QTest::addColumn<QByteArray>("endpoint");
        QTest::addColumn<QByteArray>("ifMatch"); // empty: no header
        QTest::addColumn<int>("status");
        addDatabaseColumn();
        // The document stands at revision 2 when the request is sent.
        const QList<std::tuple<const char *, QByteArray, int>> cases = {
            {"no If-Match", QByteArray(), 200},      {"current", "\"r2\"", 200},
            {"current, weak", "W/\"r2\"", 412},      {"any", "*", 200},
            {"stale", "\"r1\"", 412},                {"ahead", "\"r3\"", 412},
            {"not a revision", "\"abc\"", 412},      {"list, current second", "\"r1\", \"r2\"", 200},
            {"list, all stale", "\"r1\", \"r3\"", 412}, {"list, current only weak", "\"r1\", W/\"r2\"", 412},
        };
        for (const char *database : {"sqlite", "postgresql"}) {
            for (const QByteArray endpoint : {"put", "meta", "restore", "delete"}) {
                for (const auto &[tag, header, status] : cases)
                    QTest::addRow("%s, %s, %s", endpoint.constData(), tag, database)
                        << endpoint << header << status << QString(database);
            }
        }
    }

    void ifMatch()
    {
        QFETCH(QByteArray, endpoint);
        QFETCH(QByteArray, ifMatch);
        QFETCH(int, status);
        QFETCH(QString, database);
        if (database == QLatin1String("postgresql") && !usePostgres())
            return;
        const qint64 t0 = *clock;
        const QString id = createDoc(ada, "v0", doc({para({textNode("zero")})}));
        const QString path = "/api/documents/" + id;
        QCOMPARE(send("PUT", path, ada, compact({{"title", "v1"}, {"content", doc({para({textNode("one")})})}})).status, 200);
        *clock += 1;

        const QString before = state();
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!ifMatch.isEmpty())
            headers.append({"If-Match", ifMatch});
        Http r;
        if (endpoint == "put")
            r = send("PUT", path, ada, compact({{"title", "v2"}, {"content", doc({para({textNode("two")})})}}), headers);
        else if (endpoint == "meta")
            r = send("PUT", path + "/meta", ada, compact({{"header", "new header"}, {"footer", ""}}), headers);
        else if (endpoint == "delete")
            r = send("DELETE", path, ada, {}, headers);
        else
            r = send("POST", path + "/restore", ada, compact({{"ts", double(t0)}}), headers);
        QCOMPARE(r.status, status);
        const Http now = send("GET", path, ada);
        if (endpoint == "delete" && status == 200) {
            QCOMPARE(now.status, 404);
            const QJsonArray trash = send("GET", "/api/trash", ada).json().value("documents").toArray();
            QCOMPARE(trash.size(), 1);
            QCOMPARE(trash[0].toObject().value("id").toString(), id);
            return;
        }
        if (status == 412) {
            QCOMPARE(r.json().value("detail").toString(), QString("This document was changed elsewhere."));
            QCOMPARE(r.json().value("revision").toInt(), 2);
            QCOMPARE(r.header("etag"), QByteArray("\"r2\""));
            QCOMPARE(state(), before);
            QCOMPARE(now.json().value("revision").toInt(), 2);
            return;
        }
        QCOMPARE(r.json().value("revision").toInt(), 3);
        QCOMPARE(now.json().value("revision").toInt(), 3);
        if (endpoint == "put")
            QCOMPARE(now.json().value("title").toString(), QString("v2"));
        else if (endpoint == "meta")
            QCOMPARE(now.json().value("header").toString(), QString("new header"));
        else
            QCOMPARE(now.json().value("title").toString(), QString("v0"));
    }

    void ifNoneMatch_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("status");
        // The document stands at revision 2.
        QTest::newRow("current") << QByteArray("\"r2\"") << 304;
        QTest::newRow("current, weak") << QByteArray("W/\"r2\"") << 304;
        QTest::newRow("any") << QByteArray("*") << 304;
        QTest::newRow("list, current second") << QByteArray("\"r1\", \"r2\"") << 304;
        QTest::newRow("stale") << QByteArray("\"r1\"") << 200;
        QTest::newRow("list, none current") << QByteArray("\"r1\", W/\"r3\"") << 200;
        QTest::newRow("not a revision") << QByteArray("\"abc\"") << 200;
    }

    void ifNoneMatch()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, status);
        const QString id = createDoc(ada, "v1", doc({}));
        QCOMPARE(send("PUT", "/api/documents/" + id, ada, compact({{"title", "v2"}, {"content", doc({})}})).status, 200);
        const Http r = send("GET", "/api/documents/" + id, ada, {}, {{"If-None-Match", header}});
        QCOMPARE(r.status, status);
        QCOMPARE(r.header("etag"), QByteArray("\"r2\""));
        QCOMPARE(r.body.isEmpty(), status == 304);
        // A document that is not there is not "any".
        QCOMPARE(send("GET", "/api/documents/nope", ada, {}, {{"If-None-Match", header}}).status, 404);
    }

    void trash_data()
    {
        addDatabaseColumn();
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

    void trash()
    {
        QFETCH(QString, database);
        if (database == QLatin1String("postgresql") && !usePostgres())
            return;
        const QString id = createDoc(ada, "Kept", doc({para({textNode("one")})}));
        const QString path = "/api/documents/" + id;
        *clock += Service::kSnapshotEvery + 1;
        QCOMPARE(send("PUT", path, ada, compact({{"title", "Kept"}, {"content", doc({para({textNode("two")})})}})).status, 200);
        const QJsonArray history = send("GET", path + "/versions", ada).json().value("versions").toArray();
        QCOMPARE(history.size(), 1);
        const qint64 deletedAt = *clock;

        QCOMPARE(send("DELETE", path, ada).status, 200);
        QCOMPARE(send("GET", path, ada).status, 404);
        QCOMPARE(send("GET", path + "/versions", ada).status, 404);
        QCOMPARE(send("PUT", path, ada, compact({{"title", "x"}, {"content", doc({})}})).status, 404);
        QCOMPARE(send("DELETE", path, ada).status, 404);
        QVERIFY(send("GET", "/api/documents?app=documents", ada).json().value("documents").toArray().isEmpty());
        const QJsonArray trash = send("GET", "/api/trash", ada).json().value("documents").toArray();
        QCOMPARE(trash.size(), 1);
        const QJsonObject entry = trash[0].toObject();
        QCOMPARE(entry.value("id").toString(), id);
        QCOMPARE(entry.value("title").toString(), QString("Kept"));
        QCOMPARE(qint64(entry.value("deleted").toDouble()), deletedAt);
        QVERIFY(entry.value("updated").isDouble());

        // Only the owner sees and touches it.
        QVERIFY(send("GET", "/api/trash", bob).json().value("documents").toArray().isEmpty());
        QCOMPARE(send("POST", "/api/trash/" + id + "/restore", bob).status, 404);
        QCOMPARE(send("DELETE", "/api/trash/" + id, bob).status, 404);

        // Back with its history.
        const Http restored = send("POST", "/api/trash/" + id + "/restore", ada);
        QCOMPARE(restored.status, 200);
        QCOMPARE(restored.json().value("revision").toInt(), 2);
        QCOMPARE(send("GET", path, ada).json().value("content").toObject(), doc({para({textNode("two")})}));
        QCOMPARE(send("GET", path + "/versions", ada).json().value("versions").toArray(), history);
        QVERIFY(send("GET", "/api/trash", ada).json().value("documents").toArray().isEmpty());
        QCOMPARE(send("POST", "/api/trash/" + id + "/restore", ada).status, 404);

        // Deleted for good on request, or after 30 days.
        const QString other = createDoc(ada, "Other", doc({}));
        QCOMPARE(send("DELETE", "/api/documents/" + other, ada).status, 200);
        QCOMPARE(send("DELETE", "/api/trash/" + other, ada).status, 200);
        QCOMPARE(send("POST", "/api/trash/" + other + "/restore", ada).status, 404);
        QCOMPARE(send("DELETE", path, ada).status, 200);
        *clock += Service::kTrashLifetime - 10;
        QCOMPARE(send("GET", "/api/trash", ada).json().value("documents").toArray().size(), 1);
        *clock += 20;
        QVERIFY(send("GET", "/api/trash", ada).json().value("documents").toArray().isEmpty());
        QCOMPARE(send("POST", "/api/trash/" + id + "/restore", ada).status, 404);
        QVERIFY(service->store().snapshots(adaId, id).result == Store::Result::NotFound);
    }


    // Uploads: what is kept, and every refusal leaves nothing stored.
    void imageUpload_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("target"); // "own", "foreign", "unknown", "trashed"
        QTest::addColumn<int>("status");
        addDatabaseColumn();
        const QByteArray png = pictureBytes("png");
        const QByteArray tooLarge = png + QByteArray(10 * 1024 * 1024, 'x');
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
        const auto add = [](const char *tag, const QByteArray &type, const QByteArray &bytes, const QString &who,
                            const QString &target, int status) {
            for (const char *database : {"sqlite", "postgresql"})
                QTest::addRow("%s, %s", tag, database) << type << bytes << who << target << status << QString(database);
        };
        add("png", "image/png", png, "ada", "own", 201);
        add("jpeg", "image/jpeg", pictureBytes("jpg"), "ada", "own", 201);
        add("gif", "image/gif", pictureBytes("gif"), "ada", "own", 201);
        add("type with a parameter", "Image/PNG; q=1", png, "ada", "own", 201);
        add("png sent as jpeg", "image/jpeg", png, "ada", "own", 415);
        add("text sent as png", "image/png", "just some text, not a picture", "ada", "own", 400);
        add("png cut short", "image/png", png.left(png.size() / 2), "ada", "own", 400);
        add("svg", "image/svg+xml", svg, "ada", "own", 415);
        add("other type", "application/pdf", "%PDF-1.4", "ada", "own", 415);
        add("json type", "application/json", png, "ada", "own", 415);
        add("over 10 MiB", "image/png", tooLarge, "ada", "own", 413);
        add("empty", "image/png", "", "ada", "own", 400);
        add("another account's document", "image/png", png, "ada", "foreign", 404);
        add("unknown document", "image/png", png, "ada", "unknown", 404);
        add("document in the trash", "image/png", png, "ada", "trashed", 404);
        add("no token", "image/png", png, "", "own", 401);
        add("forged token", "image/png", png, "forged", "own", 401);
    }

    void imageUpload()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, who);
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QString, database);
        if (database == QLatin1String("postgresql") && !usePostgres())
            return;
        const QString own = createDoc(ada, "Ada's", doc({}));
        const QString foreign = createDoc(bob, "Bob's", doc({}));
        const QString trashed = createDoc(ada, "Gone", doc({}));
        QCOMPARE(send("DELETE", "/api/documents/" + trashed, ada).status, 200);
        const QString docId = target == "own" ? own : target == "foreign" ? foreign : target == "trashed" ? trashed
                                                                                                          : QStringLiteral("nope");
        const QByteArray token = who == "ada" ? ada : who.toUtf8();
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!type.isEmpty())
            headers.append({"Content-Type", type});
        const Http r = send("POST", "/api/documents/" + docId + "/images", token, bytes, headers);
        QCOMPARE(r.status, status);
        if (status != 201) {
            QVERIFY2(r.json().value("detail").isString(), r.body);
            QVERIFY(rawCount("images") == 0);
            return;
        }
        const QString src = r.json().value("src").toString();
        QVERIFY2(src.startsWith("/api/images/"), r.body);
        const Http served = send("GET", src, ada);
        QCOMPARE(served.status, 200);
        QCOMPARE(served.body, bytes);
        QCOMPARE(served.header("content-type"), type.split(';').first().toLower());
    }

    // Serving: to the owner only, by token or export cookie, cached for good.
    void imagesAreServedToTheirOwner_data()
    {
        addDatabaseColumn();
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

    void imagesAreServedToTheirOwner()
    {
        QFETCH(QString, database);
        if (database == QLatin1String("postgresql") && !usePostgres())
            return;
        const QByteArray png = pictureBytes("png");
        const QString adaDoc = createDoc(ada, "Ada's", doc({}));
        const QString bobDoc = createDoc(bob, "Bob's", doc({}));
        const auto upload = [&](const QByteArray &token, const QString &docId, const QByteArray &bytes) {
            return send("POST", "/api/documents/" + docId + "/images", token, bytes, {{"Content-Type", "image/png"}})
                .json().value("src").toString();
        };
        const QString src = upload(ada, adaDoc, png);
        QVERIFY(!src.isEmpty());

        const Http got = send("GET", src, ada);
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, png);
        const QByteArray tag = got.header("etag");
        QVERIFY(!tag.isEmpty());
        QVERIFY2(got.header("cache-control").contains("max-age=31536000")
                     && got.header("cache-control").contains("private")
                     && got.header("cache-control").contains("immutable"), got.header("cache-control"));
        const Http again = send("GET", src, ada, {}, {{"If-None-Match", tag}});
        QCOMPARE(again.status, 304);
        QVERIFY(again.body.isEmpty());
        QCOMPARE(send("GET", src, ada, {}, {{"If-None-Match", "\"other\""}}).status, 200);

        // Content-addressed per account: the same bytes are one picture for
        // one account and another picture for another account.
        QCOMPARE(upload(ada, createDoc(ada, "Second", doc({})), png), src);
        QCOMPARE(rawCount("images"), 1);
        const QString bobsSrc = upload(bob, bobDoc, png);
        QVERIFY(!bobsSrc.isEmpty() && bobsSrc != src);
        QCOMPARE(send("GET", src, bob).status, 404);
        QCOMPARE(send("GET", bobsSrc, ada).status, 404);
        QCOMPARE(send("GET", "/api/images/nope", ada).status, 404);
        QCOMPARE(send("GET", src).status, 401);
        QCOMPARE(send("GET", src, "forged").status, 401);
        QCOMPARE(send("DELETE", src, ada).status, 405);

        // The browser of an export shows the pictures with its cookie.
        const QByteArray cookie = Crypto::newToken();
        QVERIFY(service->store().addToken(Crypto::tokenHash(cookie), adaId, QStringLiteral("export"), *clock,
                                          *clock + Service::kExportCookieLifetime));
        QCOMPARE(send("GET", src, {}, {}, {{"Cookie", "qm_export=" + cookie}}).body, png);
        QCOMPARE(send("GET", bobsSrc, {}, {}, {{"Cookie", "qm_export=" + cookie}}).status, 404);
        QCOMPARE(send("GET", src, {}, {}, {{"Cookie", "qm_export=forged"}}).status, 401);

        // A document with the picture saves and exports; the trash and back keep the picture.
        const QJsonObject image{{"type", "image"},
                                {"attrs", QJsonObject{{"src", src}, {"alt", "A red box"}, {"title", "Box"},
                                                      {"width", 6}, {"height", 4}}}};
        const QJsonObject tree = doc({para({textNode("Before")}), image, para({textNode("After")})});
        const QString path = "/api/documents/" + adaDoc;
        QCOMPARE(send("PUT", path, ada, compact({{"title", "Ada's"}, {"content", tree}})).status, 200);
        QCOMPARE(send("GET", path, ada).json().value("content").toObject(), tree);
        for (const char *fmt : {"pdf", "docx"})
            QCOMPARE(send("GET", path + "/export?fmt=" + fmt, ada).status, 200);
        QCOMPARE(send("DELETE", path, ada).status, 200);
        QCOMPARE(send("GET", src, ada).body, png);
        QCOMPARE(send("POST", "/api/trash/" + adaDoc + "/restore", ada).status, 200);
        QCOMPARE(send("GET", path, ada).json().value("content").toObject(), tree);
        QCOMPARE(send("GET", src, ada).body, png);
    }

    void upgradeKeepsDocumentsLive_data()
    {
        addDatabaseColumn();
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

    // A database of the schema before the trash: every document stays where it was.
    void upgradeKeepsDocumentsLive()
    {
        QFETCH(QString, database);
        if (database == QLatin1String("postgresql") && !usePostgres())
            return;
        const QString id = createDoc(ada, "Old", doc({para({textNode("kept")})}));
        for (const char *sql : {"DROP INDEX documents_deleted", "ALTER TABLE documents DROP COLUMN deleted",
                                "DROP INDEX sign_in_failures_by_attempt", "ALTER TABLE sign_in_failures DROP COLUMN attempt",
                                "ALTER TABLE tokens DROP COLUMN seq", "DELETE FROM schema_version WHERE version >= 3"}) {
            QVERIFY2(rawSql(QString::fromLatin1(sql)), sql);
        }
        Service::Options o = options();
        o.databaseUrl = service->store().config().isPostgres() ? currentDatabaseUrl : QString();
        QVERIFY(restart(o, false));
        QCOMPARE(send("GET", "/api/documents/" + id, ada).json().value("content").toObject(), doc({para({textNode("kept")})}));
        QCOMPARE(send("DELETE", "/api/documents/" + id, ada).status, 200);
        QCOMPARE(send("GET", "/api/trash", ada).json().value("documents").toArray().size(), 1);
    }

    // PATCH: block operations on the revision named by If-Match, stored as a
    // full update of the resulting tree would store it.
    void patch_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("ifMatch");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("after"); // paragraph texts when stored
        QTest::addColumn<QString>("title");
        const QStringList abc{"a", "b", "c"};
        QTest::newRow("replace") << QByteArray(R"({"ops":[{"op":"replace","index":1,"nodes":[P_X]}]})")
                                 << QByteArray("\"r1\"") << 200 << QStringList{"a", "x", "c"} << "Doc";
        QTest::newRow("insert, then delete, in order")
            << QByteArray(R"({"title":"New","ops":[{"op":"insert","index":3,"nodes":[P_X,P_Y]},{"op":"delete","index":0,"count":2}]})")
            << QByteArray("\"r1\"") << 200 << QStringList{"c", "x", "y"} << "New";
        QTest::newRow("title only") << QByteArray(R"({"title":"Renamed","ops":[]})") << QByteArray("\"r1\"") << 200 << abc
                                    << "Renamed";
        QTest::newRow("stale revision") << QByteArray(R"({"ops":[{"op":"delete","index":0,"count":1}]})")
                                        << QByteArray("\"r0\"") << 412 << abc << "Doc";
        QTest::newRow("no If-Match") << QByteArray(R"({"ops":[{"op":"delete","index":0,"count":1}]})") << QByteArray()
                                     << 428 << abc << "Doc";
        QTest::newRow("any revision is not a base") << QByteArray(R"({"ops":[]})") << QByteArray("*") << 428 << abc << "Doc";
        QTest::newRow("index past the end") << QByteArray(R"({"ops":[{"op":"insert","index":4,"nodes":[P_X]}]})")
                                            << QByteArray("\"r1\"") << 422 << abc << "Doc";
        QTest::newRow("replace past the end") << QByteArray(R"({"ops":[{"op":"replace","index":2,"nodes":[P_X,P_Y]}]})")
                                              << QByteArray("\"r1\"") << 422 << abc << "Doc";
        QTest::newRow("second operation bad: nothing applied")
            << QByteArray(R"({"ops":[{"op":"delete","index":0,"count":1},{"op":"move","index":0}]})")
            << QByteArray("\"r1\"") << 422 << abc << "Doc";
        QTest::newRow("node not an object") << QByteArray(R"({"ops":[{"op":"insert","index":0,"nodes":[1]}]})")
                                            << QByteArray("\"r1\"") << 422 << abc << "Doc";
        QTest::newRow("fractional index") << QByteArray(R"({"ops":[{"op":"delete","index":0.5,"count":1}]})")
                                          << QByteArray("\"r1\"") << 422 << abc << "Doc";
        QTest::newRow("no ops") << QByteArray(R"({"title":"x"})") << QByteArray("\"r1\"") << 400 << abc << "Doc";
        QTest::newRow("title too long") << QByteArray(R"({"title":")" + QByteArray(600, 'x') + R"(","ops":[]})")
                                        << QByteArray("\"r1\"") << 400 << abc << "Doc";
    }
    void patch()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, ifMatch);
        QFETCH(int, status);
        QFETCH(QStringList, after);
        QFETCH(QString, title);
        auto paragraphs = [](const QStringList &texts) {
            QJsonArray blocks;
            for (const QString &t : texts)
                blocks.append(para({textNode(t)}));
            return blocks;
        };
        body.replace("P_X", compact(para({textNode("x")}))).replace("P_Y", compact(para({textNode("y")})));
        const QString id = createDoc(ada, "Doc", doc(paragraphs({"a", "b", "c"})));
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!ifMatch.isEmpty())
            headers.append({"If-Match", ifMatch});
        const QString before = state();
        const Http r = send("PATCH", "/api/documents/" + id, ada, body, headers);
        QCOMPARE(r.status, status);
        const Http now = send("GET", "/api/documents/" + id, ada);
        QCOMPARE(now.json().value("title").toString(), title);
        QCOMPARE(now.json().value("content").toObject(), doc(paragraphs(after)));
        if (status != 200) {
            QCOMPARE(state(), before);
            if (status == 412)
                QCOMPARE(r.header("etag"), QByteArray("\"r1\""));
            return;
        }
        QCOMPARE(r.json().value("revision").toInt(), 2);
        QCOMPARE(r.header("etag"), QByteArray("\"r2\""));
        // The same bytes as a full update to the same tree.
        const QString other = createDoc(ada, "Other", doc(paragraphs({"a", "b", "c"})));
        QCOMPARE(send("PUT", "/api/documents/" + other, ada, compact({{"title", title}, {"content", doc(paragraphs(after))}})).status,
                 200);
        QCOMPARE(compact(service->store().document(adaId, id)->content),
                 compact(service->store().document(adaId, other)->content));
        // Only its owner patches a document.
        QCOMPARE(send("PATCH", "/api/documents/" + id, bob, body, {{"If-Match", "\"r2\""}}).status, 404);
    }

    // Bodies may come gzip-compressed; the size limit holds for what they inflate to.
    void compressedBodies_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<int>("inflated"); // bytes of padding in the title... of the JSON text
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<int>("status");
        QTest::newRow("gzip") << QByteArray("gzip") << 0 << false << 200;
        QTest::newRow("gzip, case-insensitive") << QByteArray("GZip") << 0 << false << 200;
        QTest::newRow("identity") << QByteArray("identity") << 0 << false << 200;
        QTest::newRow("inflates past the limit") << QByteArray("gzip") << 200000 << false << 413;
        QTest::newRow("not gzip") << QByteArray("gzip") << 0 << true << 400;
        QTest::newRow("unknown encoding") << QByteArray("br") << 0 << false << 415;
    }
    void compressedBodies()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(int, inflated);
        QFETCH(bool, corrupt);
        QFETCH(int, status);
        Service::Options o = options();
        o.maxBody = 64 * 1024;
        QVERIFY(restart(o, false));
        const QString id = createDoc(ada, "Small", doc({}));
        const QJsonObject tree = doc({para({textNode(QString(inflated, QLatin1Char(' ')) + "packed")})});
        const QByteArray json = compact({{"title", "Packed"}, {"content", tree}});
        QByteArray body = encoding == "identity" ? json : Gzip::compress(json);
        if (inflated)
            QVERIFY(body.size() < o.maxBody / 10); // small on the wire, large inflated
        if (corrupt)
            body = "not gzip at all";
        const QString before = state();
        const Http r = send("PUT", "/api/documents/" + id, ada, body, {{"Content-Encoding", encoding}});
        QCOMPARE(r.status, status);
        if (status != 200) {
            QCOMPARE(state(), before);
            return;
        }
        QCOMPARE(send("GET", "/api/documents/" + id, ada).json().value("content").toObject(), tree);
        // A compressed create, too.
        const Http created = send("POST", "/api/documents", ada,
                                  Gzip::compress(compact({{"app", "documents"}, {"title", "Made"}, {"content", tree}})),
                                  {{"Content-Encoding", "gzip"}});
        QCOMPARE(created.status, 201);
    }

    void concurrentIfMatchHasOneWinner_data()
    {
        addDatabaseColumn();
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

    void concurrentIfMatchHasOneWinner()
    {
        QFETCH(QString, database);
        if (database == QLatin1String("postgresql") && !usePostgres())
            return;
        const QString id = createDoc(ada, "Race", doc({}));
        QUrl url(base() + "/api/documents/" + id);
        for (int round = 1; round <= 100; ++round) {
            QList<QNetworkReply *> replies;
            for (const char *side : {"left", "right"}) {
                QNetworkRequest req(url);
                req.setRawHeader("Authorization", "Bearer " + ada);
                req.setRawHeader("If-Match", "\"r" + QByteArray::number(round) + '"');
                req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
                replies.append(nam->put(req, compact({{"title", QStringLiteral("%1 %2").arg(side).arg(round)}, {"content", doc({})}})));
            }
            QList<int> statuses;
            for (QNetworkReply *reply : replies) {
                if (!reply->isFinished())
                    QVERIFY(QSignalSpy(reply, &QNetworkReply::finished).wait(20000));
                statuses.append(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
                reply->deleteLater();
            }
            std::sort(statuses.begin(), statuses.end());
            QCOMPARE(statuses, (QList<int>{200, 412}));
        }
        QCOMPARE(send("GET", "/api/documents/" + id, ada).json().value("revision").toInt(), 101);
    }

    void hostileInputsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("status");
        const QByteArray content = "\"content\":{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"x\"}]}]}";
        QTest::newRow("escaped NUL in a title") << QByteArray("PUT") << "/api/documents/{doc}"
                                                << QByteArray("{\"title\":\"a\\u0000b\"," + content + "}") << 400;
        QTest::newRow("raw NUL in a title") << QByteArray("PUT") << "/api/documents/{doc}"
                                            << QByteArray("{\"title\":\"a\0b\",", 15) + content + "}" << 400;
        QTest::newRow("lone high surrogate in text")
            << QByteArray("PUT") << "/api/documents/{doc}"
            << QByteArray("{\"title\":\"t\",\"content\":{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"\\ud800\"}]}]}}") << 400;
        QTest::newRow("lone low surrogate in a key")
            << QByteArray("PUT") << "/api/documents/{doc}" << QByteArray("{\"title\":\"t\",\"content\":{\"type\":\"doc\",\"\\udc00\":1}}") << 400;
        QTest::newRow("surrogates in the wrong order")
            << QByteArray("PUT") << "/api/documents/{doc}" << QByteArray("{\"title\":\"\\udc00\\ud800\"," + content + "}") << 400;
        QTest::newRow("NUL in a new document") << QByteArray("POST") << "/api/documents"
                                               << QByteArray("{\"title\":\"\\u0000\"," + content + "}") << 400;
        QTest::newRow("NUL in a header") << QByteArray("PUT") << "/api/documents/{doc}/meta"
                                         << QByteArray("{\"header\":\"h\\u0000\",\"footer\":\"\"}") << 400;
        QTest::newRow("NUL in a sign-in") << QByteArray("POST") << "/api/auth/native-login"
                                          << QByteArray("{\"email\":\"ada@example.com\\u0000\",\"password\":\"x\"}") << 400;
        QTest::newRow("nested beyond any document") << QByteArray("PUT") << "/api/documents/{doc}"
                                                    << QByteArray("{\"title\":\"t\",\"content\":") + QByteArray(5000, '[') << 400;
        QTest::newRow("SQL in an id") << QByteArray("GET") << "/api/documents/x'%20OR%20'1'='1" << QByteArray() << 404;
        QTest::newRow("SQL in a title, stored as text")
            << QByteArray("PUT") << "/api/documents/{doc}" << QByteArray("{\"title\":\"'); DROP TABLE documents;--\"," + content + "}") << 200;
    }

    void hostileInputsAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, payload);
        QFETCH(int, status);
        const QString id = createDoc(ada, "Target", doc({para({textNode("secret")})}));
        const QString before = state();
        const Http r = send(method, QString(path).replace("{doc}", id), ada, payload);
        QCOMPARE(r.status, status);
        if (status >= 400) {
            QVERIFY2(r.json().value("detail").isString(), r.body);
            QCOMPARE(state(), before);
        }
        QCOMPARE(send("GET", "/api/me", ada).status, 200);
    }

    // Pieces of a raw request: the head, then the body in pieces.
    static QByteArray putHead(const QString &id, const QByteArray &token, const QByteArray &framing)
    {
        return "PUT /api/documents/" + id.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token
            + "\r\nContent-Type: application/json\r\n" + framing + "\r\n\r\n";
    }

    static QByteArray chunk(const QByteArray &data)
    {
        return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    }

    // A document body padded with spaces (still valid JSON) to `size` bytes.
    static QByteArray paddedBody(int size)
    {
        QByteArray body = compact({{"title", "Padded"}, {"content", doc({para({textNode("x")})})}});
        return body + QByteArray(qMax(0, size - int(body.size())), ' ');
    }

    static QList<QByteArray> split(const QByteArray &data, int pieceSize)
    {
        QList<QByteArray> out;
        for (qsizetype i = 0; i < data.size(); i += pieceSize)
            out.append(data.mid(i, pieceSize));
        return out;
    }

    // Sends a request as raw pieces, one every gapMs, and returns the status
    // of the answer (0 when none came within 15 s) once it is complete or
    // the service closed the connection.
    int sendRaw(const QList<QByteArray> &pieces, int gapMs, QByteArray *whole = nullptr, quint16 port = 0)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port ? port : service->port());
        if (!socket.waitForConnected(10000))
            return -1;
        QByteArray answer;
        QEventLoop loop;
        const auto complete = [&answer] {
            const qsizetype end = answer.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            const QByteArray head = answer.left(end).toLower();
            const qsizetype at = head.indexOf("content-length:");
            const qint64 length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            return answer.size() - end - 4 >= length;
        };
        connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
            answer += socket.readAll();
            if (complete())
                loop.quit();
        });
        connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        qsizetype next = 0;
        QTimer writer;
        connect(&writer, &QTimer::timeout, &socket, [&] {
            if (next < pieces.size() && socket.state() == QAbstractSocket::ConnectedState)
                socket.write(pieces[next++]);
        });
        writer.start(gapMs);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        if (!complete())
            loop.exec();
        answer += socket.readAll();
        if (whole)
            *whole = answer;
        if (!answer.startsWith("HTTP/1.1 "))
            return 0;
        return answer.mid(9, 3).toInt();
    }

    void bodyLimit_data()
    {
        QTest::addColumn<QString>("request"); // head, then the body in pieces
        QTest::addColumn<int>("status");
        QTest::newRow("length over the limit, only the head sent") << "length-over" << 413;
        QTest::newRow("length under the limit") << "length-under" << 200;
        QTest::newRow("chunked, past the limit and still sending") << "chunked-over" << 413;
        QTest::newRow("chunked, under the limit") << "chunked-under" << 200;
        QTest::newRow("no length, chunk sizes that lie") << "chunked-lying" << 413;
        QTest::newRow("a head that never ends") << "endless-head" << 431;
    }

    void bodyLimit()
    {
        QFETCH(QString, request);
        QFETCH(int, status);
        Service::Options o = options();
        o.maxBody = 64 * 1024;
        QVERIFY(restart(o, false));
        const QString id = createDoc(ada, "Small", doc({}));
        QList<QByteArray> pieces;
        if (request == "length-over") {
            pieces = {putHead(id, ada, "Content-Length: 100000000")};
        } else if (request == "length-under") {
            const QByteArray body = paddedBody(60 * 1024);
            pieces = {putHead(id, ada, "Content-Length: " + QByteArray::number(body.size()))};
            pieces += split(body, 8 * 1024);
        } else if (request == "chunked-over" || request == "chunked-under") {
            const QByteArray body = paddedBody(request == "chunked-over" ? 1024 * 1024 : 60 * 1024);
            pieces = {putHead(id, ada, "Transfer-Encoding: chunked")};
            for (const QByteArray &part : split(body, 8 * 1024))
                pieces.append(chunk(part));
            // The over-long body is never finished: the answer cannot wait for its end.
            if (request == "chunked-under")
                pieces.append("0\r\n\r\n");
        } else if (request == "chunked-lying") {
            pieces = {putHead(id, ada, "Transfer-Encoding: chunked"), "fffffff\r\n"};
            pieces += split(QByteArray(512 * 1024, ' '), 16 * 1024);
        } else {
            pieces = {"GET /api/me HTTP/1.1\r\nHost: localhost\r\n"};
            for (int i = 0; i < 80; ++i)
                pieces.append("X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'x') + "\r\n");
        }
        const QString before = state();
        QCOMPARE(sendRaw(pieces, 0), status);
        if (status != 200)
            QCOMPARE(state(), before);
        else
            QCOMPARE(send("GET", "/api/documents/" + id, ada).json().value("title").toString(), QString("Padded"));
        QCOMPARE(send("GET", "/api/me", ada).status, 200);
    }

    void pathSpellingsThroughNginx_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("direct"); // the service's own answer to a wrong password
        QTest::newRow("sign-in") << QByteArray("/api/auth/native-login") << 401;
        QTest::newRow("sign-in, trailing slash") << QByteArray("/api/auth/native-login/") << 404;
        QTest::newRow("sign-in, leading double slash") << QByteArray("//api/auth/native-login") << 404;
        QTest::newRow("sign-in, inner double slash") << QByteArray("/api/auth//native-login") << 404;
        QTest::newRow("sign-in, dot segment") << QByteArray("/api/./auth/native-login") << 404;
        QTest::newRow("sign-in, escaped letter") << QByteArray("/api/auth/%6eative-login") << 401;
        QTest::newRow("form") << QByteArray("/signin") << 403;
        QTest::newRow("form, trailing slash") << QByteArray("/signin/") << 404;
        QTest::newRow("form, double slash") << QByteArray("//signin") << 404;
    }

    // nginx with the repository's site file: no spelling of a sign-in path
    // gets past its rate limit, and the service refuses the odd spellings.
    void pathSpellingsThroughNginx()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, direct);
        if (nginxBinary().isEmpty())
            QSKIP("nginx is not installed (scripts/install-deps.sh installs it)");
        Service::Options o = options();
        o.behindProxy = true;
        QVERIFY(restart(o, false));
        const bool form = path.contains("signin");
        const QByteArray body = form ? QByteArray("email=ada%40example.com&password=wrong&next=%2Fapi%2Fdocuments%2Fx%2Fexport")
                                     : compact({{"email", "ada@example.com"}, {"password", "wrong"}});
        const QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: "
            + (form ? "application/x-www-form-urlencoded" : "application/json") + "\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        QCOMPARE(sendRaw({request}, 0), direct);

        Nginx proxy;
        QVERIFY(proxy.startSite(QStringLiteral(QM_DEPLOY_DIR "/nginx-quillmark.conf"), {service->port()}));
        const quint16 port = QUrl(proxy.baseUrl()).port();
        int byService = 0, byProxy = 0;
        for (int i = 0; i < 20; ++i) {
            QByteArray answer;
            const int status = sendRaw({request}, 0, &answer, port);
            if (status == 429 && answer.contains("nginx"))
                ++byProxy;
            else if (status == direct || status == 429)
                ++byService;
            else
                QFAIL(answer.constData());
        }
        // The limit lets a burst of 10 through at once, and one more.
        QVERIFY2(byService <= 11, qPrintable(QString::number(byService)));
        QCOMPARE(byService + byProxy, 20);
    }

    void slowRequests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("status");
        // Deadline 1 s for the head, then 1 KiB/s on average for the body.
        QTest::newRow("head in one piece") << "length" << 1 << 0 << 200;
        QTest::newRow("head trickled within the deadline") << "head" << 40 << 60 << 200;
        QTest::newRow("head a byte at a time, too slow") << "head" << 1 << 60 << 408;
        QTest::newRow("body fast enough") << "length" << 1000 << 50 << 200;
        QTest::newRow("body too slow") << "length" << 50 << 100 << 408;
        QTest::newRow("chunked body too slow") << "chunked" << 50 << 100 << 408;
    }

    void slowRequests()
    {
        QFETCH(QString, request);
        QFETCH(int, pieceSize);
        QFETCH(int, gapMs);
        QFETCH(int, status);
        Service::Options o = options();
        o.headTimeoutMs = 1000;
        o.minBodyRate = 1024;
        o.idleTimeoutSecs = 30;
        QVERIFY(restart(o, false));
        const QString id = createDoc(ada, "Slow", doc({}));
        const QByteArray body = paddedBody(4000);
        QList<QByteArray> pieces;
        if (request == "head") {
            pieces = split(putHead(id, ada, "Content-Length: " + QByteArray::number(body.size())), pieceSize);
            pieces.append(body);
        } else if (request == "length") {
            pieces = {putHead(id, ada, "Content-Length: " + QByteArray::number(body.size()))};
            pieces += split(body, pieceSize == 1 ? body.size() : pieceSize);
        } else {
            pieces = {putHead(id, ada, "Transfer-Encoding: chunked")};
            for (const QByteArray &part : split(body, pieceSize))
                pieces.append(chunk(part));
            pieces.append("0\r\n\r\n");
        }
        QCOMPARE(sendRaw(pieces, gapMs), status);
        QCOMPARE(send("GET", "/api/me", ada).status, 200);
    }

    void idleConnectionIsClosed()
    {
        Service::Options o = options();
        o.idleTimeoutSecs = 1;
        QVERIFY(restart(o, false));
        QTcpSocket socket;
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        socket.connectToHost(QHostAddress::LocalHost, service->port());
        QVERIFY(socket.waitForConnected(10000));
        QVERIFY(closed.wait(20000));
    }

    void connectionsPerAddressAreCapped()
    {
        Service::Options o = options();
        o.maxConnectionsPerAddress = 3;
        o.idleTimeoutSecs = 0;
        QVERIFY(restart(o, false));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, service->port());
            QVERIFY(held.back()->waitForConnected(10000));
        }
        QTcpSocket extra;
        extra.connectToHost(QHostAddress::LocalHost, service->port());
        QVERIFY(extra.waitForConnected(10000));
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += extra.readAll()).contains("\r\n\r\n{"), 20000);
        QVERIFY2(answer.startsWith("HTTP/1.1 503"), answer);
        held.clear();
        QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/api/me", ada).status, 200, 20000);
    }

    void dataFolderIsPrivate()
    {
        Service::Options o = options();
        o.dataDir = dir->filePath("private");
        QVERIFY(restart(o));
        createDoc(ada, "Secret", doc({}));
        const auto owner = QFile::ReadOwner | QFile::WriteOwner;
        const int ownerGroupOther = 0x7077;
        QCOMPARE(QFileInfo(o.dataDir).permissions() & ownerGroupOther, QFile::Permissions(owner | QFile::ExeOwner));
        for (const char *file : {"quillmark.sqlite", "quillmark.sqlite-wal"}) {
            const QString path = QDir(o.dataDir).filePath(file);
            QVERIFY2(QFileInfo::exists(path), file);
            QCOMPARE(QFileInfo(path).permissions() & ownerGroupOther, QFile::Permissions(owner));
        }
    }

    void backgroundJobsAnswerWhenTheyFail_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("sign-in") << QByteArray("POST") << "/api/auth/native-login"
                                 << compact({{"email", "ada@example.com"}, {"password", kPassword}});
        QTest::newRow("export") << QByteArray("GET") << "/api/documents/{doc}/export?fmt=pdf" << QByteArray();
        QTest::newRow("import") << QByteArray("POST") << "/api/drive/import" << compact({{"file_id", "{file}"}});
        QTest::newRow("save to drive") << QByteArray("POST") << "/api/drive/save" << compact({{"doc_id", "{doc}"}, {"title", "x"}});
    }

    void backgroundJobsAnswerWhenTheyFail()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, payload);
        const QString docId = createDoc(ada, "Doc", doc({para({textNode("text")})}));
        const QString fileId = service->store().putFile(adaId, "documents", "notes.txt", "hello", 1, false);
        service->setJobHook([](const char *) { throw std::runtime_error("injected failure"); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("job failed: injected failure"));
        const QString before = state();
        const Http r = send(method, QString(path).replace("{doc}", docId), ada,
                            payload.replace("{doc}", docId.toUtf8()).replace("{file}", fileId.toUtf8()));
        QCOMPARE(r.status, 500);
        QVERIFY2(!r.json().value("detail").toString().isEmpty(), r.body);
        QCOMPARE(state(), before);
    }

    void signInIsNotQueuedBehindExports()
    {
        auto entered = std::make_shared<QSemaphore>();
        auto release = std::make_shared<QSemaphore>();
        const auto unblock = qScopeGuard([release] { release->release(100); });
        service->setJobHook([entered, release](const char *job) {
            if (qstrcmp(job, "export") == 0) {
                entered->release();
                release->acquire();
            }
        });
        QList<QNetworkReply *> exports;
        for (const QByteArray &token : {ada, bob}) {
            const QString id = createDoc(token, "Slow", doc({}));
            QNetworkRequest req(QUrl(base() + "/api/documents/" + id + "/export?fmt=docx"));
            req.setRawHeader("Authorization", "Bearer " + token);
            exports.append(nam->get(req));
        }
        QTRY_COMPARE_WITH_TIMEOUT(entered->available(), 2, 20000); // every export thread is busy
        const Http login = send("POST", "/api/auth/native-login", {},
                                compact({{"email", "ada@example.com"}, {"password", kPassword}}));
        QCOMPARE(login.status, 200);
        release->release(4);
        for (QNetworkReply *reply : exports) {
            if (!reply->isFinished())
                QVERIFY(QSignalSpy(reply, &QNetworkReply::finished).wait(60000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
        }
    }

    void workLimits_data()
    {
        // While ada's export is held on the only work thread:
        QTest::addColumn<QString>("who");     // who asks next
        QTest::addColumn<QString>("what");    // export, import or save
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("a second export of the account") << "ada" << "export" << 429 << "An export is already running";
        QTest::newRow("a save to the file store of the account") << "ada" << "save" << 429 << "An export is already running";
        QTest::newRow("an import of the account") << "ada" << "import" << 429 << "An export is already running";
        QTest::newRow("another account, queued") << "bob" << "export" << 200 << "";
        QTest::newRow("a third account, queue full") << "cy" << "export" << 503 << "The service is busy. Try again in a moment.";
        QTest::newRow("the held export itself, past its deadline") << "held" << "export" << 503 << "This export took too long";
    }

    void workLimits()
    {
        QFETCH(QString, who);
        QFETCH(QString, what);
        QFETCH(int, status);
        QFETCH(QString, detail);
        Service::Options o = options();
        o.workThreads = 1;
        o.workQueue = 1;
        o.workTimeoutMs = who == "held" ? 500 : 60000;
        QVERIFY(restart(o, false));
        QVERIFY(service->store().addUser("cy@example.com", "Cy", passwordHash));
        const QByteArray cy = tokenFor(service->store().userByEmail("cy@example.com")->id);
        auto entered = std::make_shared<QSemaphore>();
        auto release = std::make_shared<QSemaphore>();
        const auto unblock = qScopeGuard([release] { release->release(100); });
        service->setJobHook([entered, release](const char *) {
            entered->release();
            release->acquire();
        });
        const QString held = createDoc(ada, "Held", doc({}));
        QNetworkRequest req(QUrl(base() + "/api/documents/" + held + "/export?fmt=pdf"));
        req.setRawHeader("Authorization", "Bearer " + ada);
        QNetworkReply *first = nam->get(req);
        QTRY_COMPARE_WITH_TIMEOUT(entered->available(), 1, 20000);

        Http r;
        if (who == "held") {
            QVERIFY(QSignalSpy(first, &QNetworkReply::finished).wait(20000));
            r.status = first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            r.body = first->readAll();
        } else {
            const QByteArray token = who == "ada" ? ada : who == "bob" ? bob : cy;
            const QString id = createDoc(token, "Mine", doc({para({textNode("text")})}));
            const QString fileId = service->store().putFile(who == "ada" ? adaId : bobId, "documents", "n.txt", "hi", 1, false);
            QNetworkReply *queued = nullptr;
            if (who == "cy") { // bob waits in the one queue place
                const QString bobs = createDoc(bob, "Bob's", doc({}));
                QNetworkRequest wait(QUrl(base() + "/api/documents/" + bobs + "/export?fmt=docx"));
                wait.setRawHeader("Authorization", "Bearer " + bob);
                queued = nam->get(wait);
                QTRY_VERIFY_WITH_TIMEOUT(logLines.join('\n').contains("GET /api/documents/" + bobs) || !queued->isFinished(), 20000);
                QVERIFY(!queued->isFinished());
            }
            if (status == 200)
                release->release(100); // the held export ends, the queued one runs
            if (what == "export")
                r = send("GET", "/api/documents/" + id + "/export?fmt=docx", token);
            else if (what == "save")
                r = send("POST", "/api/drive/save", token, compact({{"doc_id", id}, {"title", "x"}}));
            else
                r = send("POST", "/api/drive/import", token, compact({{"file_id", fileId}}));
            if (queued) {
                release->release(100);
                QVERIFY(queued->isFinished() || QSignalSpy(queued, &QNetworkReply::finished).wait(20000));
                QCOMPARE(queued->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
                queued->deleteLater();
            }
        }
        QCOMPARE(r.status, status);
        if (!detail.isEmpty())
            QCOMPARE(r.json().value("detail").toString(), detail);
        release->release(100);
        if (!first->isFinished())
            QVERIFY(QSignalSpy(first, &QNetworkReply::finished).wait(20000));
        first->deleteLater();
        // Once the held job has really ended, the account may export again.
        QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/api/documents/" + held + "/export?fmt=docx", ada).status, 200, 20000);
    }

    void exportOfALongWordIsLinear()
    {
        // One word of a million letters: the line breaker once took minutes on such a paragraph.
        Service::Options o = options();
        o.workTimeoutMs = 30000;
        QVERIFY(restart(o, false));
        const QString id = createDoc(ada, "Word", doc({para({textNode(QString(1000000, QLatin1Char('w')))}),
                                                       list("bulletList", {QString(500, QLatin1Char('x'))})}));
        const Http r = send("GET", "/api/documents/" + id + "/export?fmt=pdf", ada);
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.startsWith("%PDF"));
    }

    void tokensExpireRenewAndRevoke()
    {
        const QByteArray login = compact({{"email", "ada@example.com"}, {"password", kPassword}});
        const QByteArray used = send("POST", "/api/auth/native-login", {}, login).json().value("token").toString().toUtf8();
        const QByteArray idle = send("POST", "/api/auth/native-login", {}, login).json().value("token").toString().toUtf8();
        const qint64 day = 24 * 3600;
        *clock += 20 * day;
        QCOMPARE(send("GET", "/api/me", used).status, 200); // renewed for another 30 days
        *clock += 20 * day;
        QCOMPARE(send("GET", "/api/me", used).status, 200);
        QCOMPARE(send("GET", "/api/me", idle).status, 401); // unused for 40 days

        QCOMPARE(send("POST", "/api/auth/logout", used).status, 200);
        QCOMPARE(send("GET", "/api/me", used).status, 401);
        QCOMPARE(send("POST", "/api/auth/logout", used).status, 401);
        QCOMPARE(send("GET", "/api/me", bob).status, 200); // only the calling token

        const QByteArray again = send("POST", "/api/auth/native-login", {}, login).json().value("token").toString().toUtf8();
        QCOMPARE(send("GET", "/api/me", again).status, 200);
        QCOMPARE(service->store().setPasswordHash("ada@example.com", passwordHash), Store::Result::Ok);
        QCOMPARE(send("GET", "/api/me", again).status, 401);
        QCOMPARE(send("GET", "/api/me", ada).status, 401);
        QCOMPARE(send("GET", "/api/me", bob).status, 200);
    }

    Http signInFrom(const QString &email, const QString &password, const QByteArray &from)
    {
        return send("POST", "/api/auth/native-login", {}, compact({{"email", email}, {"password", password}}),
                    {{"X-Real-IP", from}});
    }

    void signInBurst_data()
    {
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<bool>("oneAddress");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("maxChecked"); // password hashes computed, at most
        QTest::addColumn<int>("maxAccepted");
        QTest::newRow("wrong passwords, one address") << false << true << 30 << 10 << 0;
        QTest::newRow("right passwords, one address") << true << true << 40 << 40 << 30;
        QTest::newRow("right passwords, forty addresses") << true << false << 40 << 40 << 30;
    }

    // Simultaneous sign-ins: every one is counted before its password is checked.
    void signInBurst()
    {
        QFETCH(bool, rightPassword);
        QFETCH(bool, oneAddress);
        QFETCH(int, attempts);
        QFETCH(int, maxChecked);
        QFETCH(int, maxAccepted);
        Service::Options o = options();
        o.behindProxy = true;
        QVERIFY(restart(o, false));
        auto checked = std::make_shared<QAtomicInt>(0);
        service->setJobHook([checked](const char *job) {
            if (qstrcmp(job, "hash") == 0)
                checked->ref();
        });
        QList<QNetworkReply *> replies;
        for (int i = 0; i < attempts; ++i) {
            QNetworkRequest req(QUrl(base() + "/api/auth/native-login"));
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            req.setRawHeader("X-Real-IP", oneAddress ? QByteArray("192.0.2.1") : "192.0.2." + QByteArray::number(i + 1));
            replies.append(nam->post(req, compact({{"email", "ada@example.com"},
                                                   {"password", rightPassword ? kPassword : QStringLiteral("wrong")}})));
        }
        int accepted = 0, refused = 0;
        QList<QByteArray> tokens;
        for (QNetworkReply *reply : replies) {
            if (!reply->isFinished())
                QVERIFY(QSignalSpy(reply, &QNetworkReply::finished).wait(60000));
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
            QVERIFY2(status == 200 || status == 401 || status == 429, qPrintable(QString::number(status)));
            if (status == 200) {
                ++accepted;
                tokens.append(body.value("token").toString().toUtf8());
            }
            if (status == 429) {
                ++refused;
                QVERIFY(reply->hasRawHeader("Retry-After"));
            }
            reply->deleteLater();
        }
        QVERIFY2(checked->loadRelaxed() <= maxChecked, qPrintable(QString::number(checked->loadRelaxed())));
        QVERIFY2(accepted <= maxAccepted, qPrintable(QString::number(accepted)));
        QVERIFY(refused > 0);
        // The account keeps only its newest tokens.
        int valid = 0;
        for (const QByteArray &token : tokens)
            valid += send("GET", "/api/me", token).status == 200;
        QVERIFY2(valid <= Service::kMaxTokens, qPrintable(QString::number(valid)));
        if (!tokens.isEmpty())
            QVERIFY(valid > 0);
    }

    void lockout_data()
    {
        // Steps "who password address status"; "later" moves past the window.
        QTest::addColumn<QStringList>("steps");
        const QString fail3 = QStringLiteral("ada wrong A 401,ada wrong A 401,ada wrong A 401");
        QTest::newRow("the sending address is limited")
            << (fail3 + ",ada wrong A 429,ada right A 429").split(',');
        QTest::newRow("the owner still gets in from another address")
            << (fail3 + ",ada right B 200,ada wrong A 429").split(',');
        QTest::newRow("failures from many addresses only slow the account")
            << QStringLiteral("ada wrong A 401,ada wrong B 401,ada wrong C 401,ada wrong D 401,ada wrong E 401,"
                              "ada wrong F 401,ada right G 200,ada right A 200").split(',');
        QTest::newRow("an address failing on several accounts")
            << QStringLiteral("x wrong D 401,y wrong D 401,z wrong D 401,bob right D 429,bob right E 200").split(',');
        QTest::newRow("the window passes") << (fail3 + ",ada right A 429,later,ada right A 200").split(',');
    }

    void lockout()
    {
        QFETCH(QStringList, steps);
        Service::Options o = options();
        o.behindProxy = true; // the client address comes from X-Real-IP
        o.signInFailures = 3;
        o.signInDelayCapMs = 100;
        QVERIFY(restart(o, false));
        for (const QString &step : steps) {
            if (step == "later") {
                *clock += o.signInWindowSecs + 1;
                continue;
            }
            const QStringList p = step.split(' ');
            const Http r = signInFrom(p[0] + "@example.com", p[1] == "right" ? kPassword : QStringLiteral("nope"),
                                      "192.0.2." + QByteArray::number(p[2].at(0).unicode()));
            QVERIFY2(r.status == p[3].toInt(), qPrintable(step + " answered " + QString::number(r.status)));
            if (r.status == 429) {
                QVERIFY(!r.json().value("detail").toString().isEmpty());
                const int retry = r.header("retry-after").toInt();
                QVERIFY2(retry > 0 && retry <= o.signInWindowSecs, r.header("retry-after"));
            }
        }
    }

    void signInLimitsAreShared()
    {
        Service::Options o = options();
        o.behindProxy = true;
        o.signInFailures = 3;
        QVERIFY(restart(o, false));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(signInFrom("ada@example.com", "wrong", "192.0.2.1").status, 401);
        // The count lives in the database: another process on it refuses too.
        Service other(o);
        QVERIFY(other.open(nullptr));
        other.setClock([c = clock] { return *c; });
        other.setLogger([](const QString &) {});
        const quint16 port = other.listen(QHostAddress::LocalHost, 0);
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/api/auth/native-login").arg(port)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        req.setRawHeader("X-Real-IP", "192.0.2.1");
        QNetworkReply *reply = nam->post(req, compact({{"email", "ada@example.com"}, {"password", kPassword}}));
        QVERIFY(QSignalSpy(reply, &QNetworkReply::finished).wait(30000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 429);
        reply->deleteLater();
    }

    void updatesAndPages()
    {
        QCOMPARE(send("GET", "/api/updates?client=qt&app=documents", ada).json().value("version").toString(), QString("0.3.7"));
        const Http dl = send("POST", "/api/download/qt/documents", ada);
        QCOMPARE(dl.status, 200);
        const QString url = dl.json().value("url").toString();
        QVERIFY(url.startsWith('/'));
        for (const QString &page : {url, QStringLiteral("/account")}) {
            const Http r = send("GET", page);
            QCOMPARE(r.status, 200);
            QVERIFY(r.header("content-type").startsWith("text/html"));
        }
    }

private:
    QString currentId;
    QString id() const { return currentId; }
};

QTEST_MAIN(TestService)
#include "tst_service.moc"
