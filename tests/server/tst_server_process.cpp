// The real quillmark-server binary: what survives a kill -9.
#include "ReferenceService.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

// Each slot builds its own ReferenceService, so no state carries over between the three tests.
class TestServerProcess : public QObject
{
    Q_OBJECT

    QJsonObject call(QNetworkAccessManager &nam, const QByteArray &method, const QString &url,
                     const QString &token, const QJsonObject &payload = {}, int *status = nullptr)
    {
        // Sends any HTTP method with the bearer token; an empty payload sends no body at all
        // rather than the text "{}".
        QNetworkRequest req{QUrl(url)};
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = nam.sendCustomRequest(req, method,
                                                     payload.isEmpty() ? QByteArray() : QJsonDocument(payload).toJson());
        QSignalSpy done(reply, &QNetworkReply::finished);
        // Waits at most 30 s. On a timeout the status reads 0 and the body parses to an empty
        // object, so the caller's checks fail instead of hanging.
        if (!reply->isFinished())
            done.wait(30000);
        // Callers that pass no status pointer only get the parsed body.
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A body that is empty or not a JSON object yields an empty QJsonObject, so a failed
        // create gives an empty "id".
        const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return out;
    }

private slots:
    void acknowledgedUpdateSurvivesKill()
    {
        ReferenceService service;
        QVERIFY(service.start());
        const QString token = service.signIn();
        QVERIFY(!token.isEmpty());
        QNetworkAccessManager nam;
        // The smallest document tree the create call is given here: a doc holding one empty
        // paragraph.
        const QJsonObject empty{{"type", "doc"}, {"content", QJsonArray{QJsonObject{{"type", "paragraph"}}}}};
        const QString id = call(nam, "POST", service.baseUrl() + "/api/documents", token,
                                {{"app", "documents"}, {"title", "Draft"}, {"content", empty}})
                               .value("id").toString();
        QVERIFY(!id.isEmpty());

        const QJsonObject tree{{"type", "doc"},
                               {"content", QJsonArray{QJsonObject{
                                               {"type", "paragraph"},
                                               {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "kept"}}}}}}}};
        int status = 0;
        // The update changes both the title and the content, so after the restart each is checked
        // on its own.
        call(nam, "PUT", service.baseUrl() + "/api/documents/" + id, token, {{"title", "Final"}, {"content", tree}}, &status);
        // A 200 means the server acknowledged the save before the kill, which is the save the
        // restart must keep.
        QCOMPARE(status, 200);
        service.kill();

        // Restarts the same service object; baseUrl() is read again after the restart rather than
        // reused from before.
        QVERIFY(service.start());
        // The token from before the crash is still accepted.
        const QJsonObject got = call(nam, "GET", service.baseUrl() + "/api/documents/" + id, token, {}, &status);
        QCOMPARE(status, 200);
        QCOMPARE(got.value("title").toString(), QString("Final"));
        // Compares the whole tree, so losing even the text node "kept" fails the test.
        QCOMPARE(got.value("content").toObject(), tree);
    }

    void newPasswordSignsOutEveryDevice()
    {
        ReferenceService service;
        QVERIFY(service.start());
        const QString token = service.signIn();
        QVERIFY(!token.isEmpty());
        QNetworkAccessManager nam;
        int status = 0;
        call(nam, "GET", service.baseUrl() + "/api/me", token, {}, &status);
        // This first 200 proves the token works before the password changes, so the later 401 can
        // only come from the change.
        QCOMPARE(status, 200);
        QVERIFY(service.setPassword(service.email(), "a different passphrase"));
        call(nam, "GET", service.baseUrl() + "/api/me", token, {}, &status);
        // The token was issued before the new password, and it is now refused.
        QCOMPARE(status, 401);
        // The new password still signs in, so the 401 above is not a lockout of the whole account.
        QVERIFY(!service.signIn(service.email(), "a different passphrase").isEmpty());
    }

    void driveFileAddedByCommand()
    {
        ReferenceService service;
        QTemporaryDir tmp;
        // The name contains a space, and it must come back unchanged as the listed title.
        QFile f(tmp.filePath("Meeting notes.md"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# Agenda\n");
        f.close();
        QVERIFY(service.start());
        // The file is added while the server is running, and the listing below must show it
        // without a restart.
        QVERIFY(service.addDriveFile(f.fileName()));
        QNetworkAccessManager nam;
        // signIn() is not checked here; if it fails, the call returns no "files" array and the
        // size check fails.
        const QJsonArray files = call(nam, "GET", service.baseUrl() + "/api/drive/files?app=documents", service.signIn())
                                     .value("files").toArray();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].toObject().value("title").toString(), QString("Meeting notes.md"));
    }
};

QTEST_MAIN(TestServerProcess)
#include "tst_server_process.moc"
