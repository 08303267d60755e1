/*
 * An in-memory document service for the workflow tests, served over FakeHttpServer: the
 * constructor starts the clock, listens and routes every request to answer. answer lets the test's
 * fault hook reply first, then serves the profile, the document list, creation, fetch and update.
 * docs holds each document by id while order holds the list order, and both change together in add
 * and on a POST. Each PUT that reaches the store is recorded in puts with its arrival time and
 * Authorization header before its reply, which may be held back by putDelayMs.
 */
#pragma once

#include "FakeHttpServer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

// A document service with a memory for the window's workflow tests, on top of
// the shared FakeHttpServer: it keeps documents, lists, opens, creates and
// stores them. A test scripts faults through `fault`, which sees each request
// first and may answer it instead of the store.
class FakeDocService
{
public:
    using Request = FakeHttpServer::Request;
    using Response = FakeHttpServer::Response;

    struct Doc
    {
        QString title;
        QJsonObject content;
    };

    struct Put
    {
        QString id;
        QString title;
        QJsonObject content;
        // Milliseconds since the service was constructed, so gaps between stores can be compared.
        qint64 atMs; // arrival, on clock
        QByteArray auth;
    };

    FakeHttpServer http;
    QHash<QString, Doc> docs;
    QStringList order;            // list order, newest first
    QList<Put> puts;              // every update that reached the store
    int creates = 0;
    QJsonObject me{{QStringLiteral("plan"), QStringLiteral("Free")}};
    // Runs before any routing; a returned response replaces the store's answer, and nullopt lets
    // normal handling go on.
    std::function<std::optional<Response>(const Request &)> fault;
    int putDelayMs = 0;           // stored on arrival, answered this much later
    QElapsedTimer clock;

    FakeDocService()
    {
        // Started before listening, so every atMs counts from construction.
        clock.start();
        http.listen();
        http.setHandler([this](const Request &r) { return answer(r); });
    }

    QString baseUrl() const { return http.baseUrl(); }

    // An empty string gives a paragraph with no content key at all, not one holding an empty text
    // node.
    static QJsonObject paragraphs(const QStringList &texts)
    {
        QJsonArray blocks;
        for (const QString &t : texts) {
            QJsonObject p{{QStringLiteral("type"), QStringLiteral("paragraph")}};
            if (!t.isEmpty())
                p.insert(QStringLiteral("content"),
                         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                {QStringLiteral("text"), t}}});
            blocks.append(p);
        }
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), blocks}};
    }

    // Appends to order, so seeded documents list in the order added, while a created one goes to
    // the front.
    void add(const QString &id, const QString &title, const QString &text)
    {
        docs.insert(id, Doc{title, paragraphs({text})});
        order.append(id);
    }

    // For example "/api/documents/d2" gives "d2"; a path without the prefix gives an empty id,
    // which answer turns into 404.
    static QString docId(const QString &path)
    {
        const QString prefix = QStringLiteral("/api/documents/");
        return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
    }

    static Response json(int status, const QJsonObject &o)
    {
        return Response::json(status, QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

private:
    std::optional<Response> answer(const Request &r)
    {
        if (fault) {
            if (std::optional<Response> f = fault(r))
                return f;
        }
        const QString path = r.path;
        // Paths are matched whole, query string included, so the list answers only
        // "/api/documents?app=documents".
        if (r.method == "GET" && path == QLatin1String("/api/me"))
            return json(200, me);
        if (r.method == "GET" && path == QLatin1String("/api/documents?app=documents")) {
            QJsonArray list;
            for (const QString &id : std::as_const(order))
                list.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("title"), docs.value(id).title}});
            return json(200, QJsonObject{{QStringLiteral("documents"), list}});
        }
        if (r.method == "POST" && path == QLatin1String("/api/documents")) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            // Ids run n1, n2, … from the creates counter; the body's title and content are stored
            // as sent.
            const QString id = QStringLiteral("n%1").arg(++creates);
            docs.insert(id, Doc{body.value(QStringLiteral("title")).toString(),
                                body.value(QStringLiteral("content")).toObject()});
            order.prepend(id);
            return json(200, QJsonObject{{QStringLiteral("id"), id}});
        }
        const QString id = docId(path);
        // Sub-paths such as "/api/documents/d1/x", unknown ids and unrelated paths all end here
        // with 404.
        if (id.isEmpty() || id.contains(QLatin1Char('/')) || !docs.contains(id))
            return json(404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Not found")}});
        if (r.method == "GET") {
            const Doc &d = docs[id];
            return json(200, QJsonObject{{QStringLiteral("id"), id},
                                         {QStringLiteral("title"), d.title},
                                         {QStringLiteral("content"), d.content}});
        }
        if (r.method == "PUT") {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            // The id was checked above, so this finds the existing entry; a body missing title or
            // content clears that field.
            Doc &d = docs[id];
            d.title = body.value(QStringLiteral("title")).toString();
            d.content = body.value(QStringLiteral("content")).toObject();
            puts.append(Put{id, d.title, d.content, clock.elapsed(), r.header("Authorization")});
            Response ok = json(200, QJsonObject{{QStringLiteral("ok"), true}});
            // The document is already stored and recorded; only the reply waits.
            ok.delayMs = putDelayMs;
            return ok;
        }
        // Any other method on a known document is refused with 405.
        return json(405, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Method not allowed")}});
    }
};
