// The document service over HTTP, in-process on a free port with its own data folder.
#include "Crypto.h"
#include "DocExport.h"
#include "DocImport.h"
#include "Service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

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

QJsonObject textNode(const QString &text, const QStringList &marks = {})
{
    QJsonObject n{{"type", "text"}, {"text", text}};
    QJsonArray m;
    for (const QString &mark : marks)
        m.append(QJsonObject{{"type", mark}});
    if (!m.isEmpty())
        n.insert("marks", m);
    return n;
}

QJsonObject para(const QJsonArray &content)
{
    return QJsonObject{{"type", "paragraph"}, {"content", content}};
}

QJsonObject heading(int level, const QString &text)
{
    return QJsonObject{{"type", "heading"}, {"attrs", QJsonObject{{"level", level}}},
                       {"content", QJsonArray{textNode(text)}}};
}

QJsonObject list(const QString &kind, const QStringList &items)
{
    QJsonArray out;
    for (const QString &i : items)
        out.append(QJsonObject{{"type", "listItem"}, {"content", QJsonArray{para({textNode(i)})}}});
    return QJsonObject{{"type", kind}, {"content", out}};
}

QJsonObject doc(const QJsonArray &blocks)
{
    return QJsonObject{{"type", "doc"}, {"content", blocks}};
}

QByteArray body(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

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
                            body({{"app", "documents"}, {"title", title}, {"content", tree}}));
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
                s += d.id + full->title + body(full->content) + full->header + full->footer;
                s += QString::number(service->store().snapshots(user, d.id)->size());
            }
            s += QString::number(service->store().files(user, "documents")->size());
        }
        return s;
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
        logLines.clear();
        service = std::make_unique<Service>(Service::Options{dir->path(), QStringLiteral("0.3.7"), false});
        auto c = clock;
        service->setClock([c] { return *c; });
        service->setLogger([this](const QString &line) { logLines.append(line); });
        QString error;
        QVERIFY2(service->open(&error), qPrintable(error));
        QVERIFY(service->listen(QHostAddress::LocalHost, 0) != 0);
        QVERIFY(service->store().addUser("ada@example.com", "Ada Lovelace", passwordHash));
        QVERIFY(service->store().addUser("bob@example.com", "Bob Builder", passwordHash));
        adaId = service->store().userByEmail("ada@example.com")->id;
        bobId = service->store().userByEmail("bob@example.com")->id;
        ada = tokenFor(adaId);
        bob = tokenFor(bobId);
        nam = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        nam.reset();
        service.reset();
        dir.reset();
    }

    void access_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("status");

        const QByteArray login = body({{"email", "ada@example.com"}, {"password", kPassword}});
        const QByteArray docBody = body({{"title", "T"}, {"content", doc({})}});
        const QByteArray meta = body({{"header", "h"}, {"footer", "f"}});
        const QString longTitle(Service::kMaxTitle + 1, QLatin1Char('x'));

        QTest::newRow("sign-in") << QByteArray("POST") << "/api/auth/native-login" << "" << login << 200;
        QTest::newRow("sign-in, email in capitals")
            << QByteArray("POST") << "/api/auth/native-login" << ""
            << body({{"email", " ADA@example.com "}, {"password", kPassword}}) << 200;
        QTest::newRow("sign-in, wrong password")
            << QByteArray("POST") << "/api/auth/native-login" << ""
            << body({{"email", "ada@example.com"}, {"password", "nope"}}) << 401;
        QTest::newRow("sign-in, unknown email")
            << QByteArray("POST") << "/api/auth/native-login" << ""
            << body({{"email", "eve@example.com"}, {"password", kPassword}}) << 401;
        QTest::newRow("sign-in, password not a string")
            << QByteArray("POST") << "/api/auth/native-login" << ""
            << body({{"email", "ada@example.com"}, {"password", 5}}) << 400;
        QTest::newRow("sign-in, not JSON") << QByteArray("POST") << "/api/auth/native-login" << "" << QByteArray("{") << 400;

        QTest::newRow("me, no token") << QByteArray("GET") << "/api/me" << "" << QByteArray() << 401;
        QTest::newRow("me, forged token") << QByteArray("GET") << "/api/me" << "forged" << QByteArray() << 401;
        QTest::newRow("me") << QByteArray("GET") << "/api/me" << "ada" << QByteArray() << 200;
        QTest::newRow("list, no token") << QByteArray("GET") << "/api/documents?app=documents" << "" << QByteArray() << 401;
        QTest::newRow("create, no token") << QByteArray("POST") << "/api/documents" << "" << docBody << 401;
        QTest::newRow("create, content a string")
            << QByteArray("POST") << "/api/documents" << "ada" << body({{"title", "T"}, {"content", "x"}}) << 400;

        QTest::newRow("get own") << QByteArray("GET") << "/api/documents/{doc}" << "ada" << QByteArray() << 200;
        QTest::newRow("get foreign") << QByteArray("GET") << "/api/documents/{doc}" << "bob" << QByteArray() << 404;
        QTest::newRow("get unknown") << QByteArray("GET") << "/api/documents/nope" << "ada" << QByteArray() << 404;
        QTest::newRow("update own") << QByteArray("PUT") << "/api/documents/{doc}" << "ada" << docBody << 200;
        QTest::newRow("update foreign") << QByteArray("PUT") << "/api/documents/{doc}" << "bob" << docBody << 404;
        QTest::newRow("update, no token") << QByteArray("PUT") << "/api/documents/{doc}" << "" << docBody << 401;
        QTest::newRow("update, title a number")
            << QByteArray("PUT") << "/api/documents/{doc}" << "ada" << body({{"title", 1}, {"content", doc({})}}) << 400;
        QTest::newRow("update, no content")
            << QByteArray("PUT") << "/api/documents/{doc}" << "ada" << body({{"title", "T"}}) << 400;
        QTest::newRow("update, title too long")
            << QByteArray("PUT") << "/api/documents/{doc}" << "ada" << body({{"title", longTitle}, {"content", doc({})}}) << 400;
        QTest::newRow("update, array body") << QByteArray("PUT") << "/api/documents/{doc}" << "ada" << QByteArray("[]") << 400;
        QTest::newRow("update, broken JSON") << QByteArray("PUT") << "/api/documents/{doc}" << "ada" << QByteArray("{\"title\":") << 400;
        QTest::newRow("delete foreign") << QByteArray("DELETE") << "/api/documents/{doc}" << "bob" << QByteArray() << 404;
        QTest::newRow("wrong method") << QByteArray("PATCH") << "/api/documents/{doc}" << "ada" << docBody << 405;

        QTest::newRow("versions foreign") << QByteArray("GET") << "/api/documents/{doc}/versions" << "bob" << QByteArray() << 404;
        QTest::newRow("restore foreign")
            << QByteArray("POST") << "/api/documents/{doc}/restore" << "bob" << body({{"ts", 1}}) << 404;
        QTest::newRow("restore, ts a string")
            << QByteArray("POST") << "/api/documents/{doc}/restore" << "ada" << body({{"ts", "1"}}) << 400;
        QTest::newRow("restore, no such snapshot")
            << QByteArray("POST") << "/api/documents/{doc}/restore" << "ada" << body({{"ts", 5}}) << 404;
        QTest::newRow("meta own") << QByteArray("PUT") << "/api/documents/{doc}/meta" << "ada" << meta << 200;
        QTest::newRow("meta foreign") << QByteArray("PUT") << "/api/documents/{doc}/meta" << "bob" << meta << 404;
        QTest::newRow("meta, header missing")
            << QByteArray("PUT") << "/api/documents/{doc}/meta" << "ada" << body({{"footer", "f"}}) << 400;

        QTest::newRow("export own") << QByteArray("GET") << "/api/documents/{doc}/export?fmt=docx" << "ada" << QByteArray() << 200;
        QTest::newRow("export foreign") << QByteArray("GET") << "/api/documents/{doc}/export?fmt=pdf" << "bob" << QByteArray() << 404;
        QTest::newRow("export, forged token")
            << QByteArray("GET") << "/api/documents/{doc}/export?fmt=pdf" << "forged" << QByteArray() << 401;
        QTest::newRow("export, browser without sign-in")
            << QByteArray("GET") << "/api/documents/{doc}/export?fmt=pdf" << "" << QByteArray() << 303;
        QTest::newRow("export, unknown format")
            << QByteArray("GET") << "/api/documents/{doc}/export?fmt=odt" << "ada" << QByteArray() << 400;

        QTest::newRow("files, no token") << QByteArray("GET") << "/api/drive/files?app=documents" << "" << QByteArray() << 401;
        QTest::newRow("import foreign file")
            << QByteArray("POST") << "/api/drive/import" << "bob" << body({{"file_id", "{file}"}}) << 404;
        QTest::newRow("import, id a number")
            << QByteArray("POST") << "/api/drive/import" << "ada" << body({{"file_id", 3}}) << 400;
        QTest::newRow("save foreign document")
            << QByteArray("POST") << "/api/drive/save" << "bob" << body({{"doc_id", "{doc}"}, {"title", "x"}}) << 404;
        QTest::newRow("updates, no token")
            << QByteArray("GET") << "/api/updates?client=qt&app=documents" << "" << QByteArray() << 401;
        QTest::newRow("updates") << QByteArray("GET") << "/api/updates?client=qt&app=documents" << "ada" << QByteArray() << 200;
        QTest::newRow("download, no token") << QByteArray("POST") << "/api/download/qt/documents" << "" << QByteArray() << 401;
        QTest::newRow("unknown endpoint") << QByteArray("GET") << "/api/nothing" << "ada" << QByteArray() << 404;
    }

    void access()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, who);
        QFETCH(QByteArray, payload);
        QFETCH(int, status);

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
                                body({{"email", "ada@example.com"}, {"password", kPassword}}));
        const QByteArray token = login.json().value("token").toString().toUtf8();
        QCOMPARE(QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding).size(), 32);
        const Http me = send("GET", "/api/me", token);
        QCOMPARE(me.status, 200);
        QCOMPARE(me.json().value("user").toObject().value("name").toString(), QString("Ada Lovelace"));
        QCOMPARE(me.json().value("user").toObject().value("email").toString(), QString("ada@example.com"));
        QVERIFY(!me.json().value("plan").toString().isEmpty());
        QVERIFY(!me.json().value("caps").toObject().value("label").toString().isEmpty());
        QVERIFY(me.json().value("quillmark").toObject().value("included").isBool());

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
        send("POST", "/api/documents", ada, body({{"app", "notes"}, {"title", "N"}, {"content", doc({})}}));

        Http got = send("GET", "/api/documents/" + b, ada);
        QCOMPARE(got.json().value("title").toString(), QString("Ünïcode title"));
        QCOMPARE(got.json().value("content").toObject(), tree);

        // Most recently changed first.
        QCOMPARE(send("PUT", "/api/documents/" + a, ada, body({{"title", "First v2"}, {"content", tree}})).status, 200);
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
            return send("PUT", "/api/documents/" + id(), ada, body({{"title", QStringLiteral("t%1").arg(i)},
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
        QCOMPARE(send("POST", "/api/documents/" + id() + "/restore", ada, body({{"ts", double(t0)}})).status, 200);
        Http now = send("GET", "/api/documents/" + id(), ada);
        QCOMPARE(now.json().value("content").toObject(), version(0));
        QCOMPARE(now.json().value("title").toString(), QString("t0"));
        QCOMPARE(versions(), (QList<qint64>{t0 + 311, t0 + 301, t0}));

        QCOMPARE(send("POST", "/api/documents/" + id() + "/restore", ada, body({{"ts", double(t0 + 311)}})).status, 200);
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
        QCOMPARE(send("PUT", "/api/documents/" + id + "/meta", ada, body({{"header", header}, {"footer", footer}})).status, 200);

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
        send("PUT", "/api/documents/" + id + "/meta", ada, body({{"header", "Top <&> line"}, {"footer", "Bottom line"}}));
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

        const Http r = send("POST", "/api/drive/import", ada, body({{"file_id", fileId}}));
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
        QCOMPARE(send("POST", "/api/drive/import", ada, body({{"file_id", fileId}})).status, status);
        QCOMPARE(state(), before);
    }

    void driveSaveReplacesASameNamedFile()
    {
        const QString id = createDoc(ada, "Plan", richTree());
        const Http first = send("POST", "/api/drive/save", ada, body({{"doc_id", id}, {"title", "Plan"}}));
        QCOMPARE(first.status, 201);
        QCOMPARE(first.json().value("title").toString(), QString("Plan.docx"));
        const Http second = send("POST", "/api/drive/save", ada, body({{"doc_id", id}, {"title", "Plan"}}));
        QCOMPARE(second.status, 200);
        QCOMPARE(second.json().value("replaced").toBool(), true);
        QCOMPARE(second.json().value("id"), first.json().value("id"));
        QCOMPARE(send("POST", "/api/drive/save", ada, body({{"doc_id", id}, {"title", ""}})).json().value("title").toString(),
                 QString("Untitled.docx"));

        const QJsonArray files = send("GET", "/api/drive/files?app=documents", ada).json().value("files").toArray();
        QCOMPARE(files.size(), 2);
        // The stored file opens again as the same document.
        const Http imported = send("POST", "/api/drive/import", ada, body({{"file_id", first.json().value("id")}}));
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

        auto post = [&](const QString &email, const QString &password, const QString &next) {
            QUrlQuery q;
            q.addQueryItem("email", QString::fromLatin1(QUrl::toPercentEncoding(email)));
            q.addQueryItem("password", QString::fromLatin1(QUrl::toPercentEncoding(password)));
            q.addQueryItem("next", QString::fromLatin1(QUrl::toPercentEncoding(next)));
            return send("POST", "/signin", {}, q.toString(QUrl::FullyEncoded).toUtf8(),
                        {{"Content-Type", "application/x-www-form-urlencoded"}});
        };
        QCOMPARE(post("ada@example.com", "wrong", exportPath).status, 401);
        QCOMPARE(post("ada@example.com", kPassword, "https://elsewhere.example/api/documents/x/export").status, 400);
        QCOMPARE(post("ada@example.com", kPassword, "/api/me").status, 400);
        QCOMPARE(post("ada@example.com", kPassword, "//elsewhere.example/api/documents/x/export").status, 400);
        QVERIFY(jar->cookiesForUrl(QUrl(base() + exportPath)).isEmpty());

        const Http signedIn = post("ada@example.com", kPassword, exportPath);
        QCOMPARE(signedIn.status, 303);
        QCOMPARE(QString::fromUtf8(signedIn.header("location")), exportPath);
        const QByteArray setCookie = signedIn.header("set-cookie");
        QVERIFY2(setCookie.contains("HttpOnly") && setCookie.contains("SameSite=Lax")
                     && setCookie.contains("Path=/api/documents/"), setCookie);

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
