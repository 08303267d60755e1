#pragma once

#include "FakeHttpServer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QStringList>

#include <functional>
#include <optional>

// A document service with a memory for the window tests, on top of the shared
// FakeHttpServer: it keeps documents, lists, opens, creates, deletes and stores
// them, keeps their version history (restore) and header and footer, and
// answers exports. A test scripts faults through `fault`, which sees each
// request first and may answer it instead of the store, or through
// answerWith() and delay() for one method and path. With `revisions` set it
// keeps a revision per document, sends it (as "revision" and as an ETag
// "r<n>") and honours If-Match on updates and deletes (412) and If-None-Match on reads (304).
class FakeDocService
{
public:
    using Request = FakeHttpServer::Request;
    using Response = FakeHttpServer::Response;

    struct Doc
    {
        QString title;
        QJsonObject content;
        qint64 revision = 1;
        QJsonArray versions;                   // listed as they are, newest first
        QHash<qint64, QJsonObject> snapshots;  // content by whole second
        QString header;
        QString footer;
        qint64 updated = 0; // seconds since the epoch; listed when set
    };

    struct Put
    {
        QString id;
        QString title;
        QJsonObject content;
        qint64 atMs; // arrival, on clock
        QByteArray auth;
        QByteArray ifMatch;
    };

    FakeHttpServer http;
    QHash<QString, Doc> docs;
    QStringList order;            // list order, newest first
    QList<Put> puts;              // every update that reached the store
    int creates = 0;
    int conflicts = 0;            // updates refused with 412
    QJsonObject me{{QStringLiteral("plan"), QStringLiteral("Free")}};
    std::function<std::optional<Response>(const Request &)> fault;
    int putDelayMs = 0;           // stored on arrival, answered this much later
    bool revisions = false;
    bool revisionInBody = true;   // false: the revision travels in the ETag only
    QElapsedTimer clock;

    FakeDocService()
    {
        clock.start();
        http.listen();
        http.setHandler([this](const Request &r) { return answer(r); });
    }

    QString baseUrl() const { return http.baseUrl(); }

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

    void add(const QString &id, const QString &title, const QString &text)
    {
        docs.insert(id, Doc{title, paragraphs({text})});
        order.append(id);
    }

    // A version in id's history, listed with ts as given (a number, or any
    // JSON value a broken service might send); restoring its whole second
    // brings back content.
    void addVersion(const QString &id, const QJsonValue &ts, const QJsonObject &content = {})
    {
        Doc &d = docs[id];
        d.versions.append(QJsonObject{{QStringLiteral("ts"), ts}});
        d.snapshots.insert(qint64(ts.toDouble()), content);
    }

    // Every request with this method and path (query included) gets r
    // instead of the store's answer.
    void answerWith(const QByteArray &method, const QString &path, const Response &r)
    {
        scripted.insert(key(method, path), r);
    }
    // The store's answers to this method and path go out ms later.
    void delay(const QByteArray &method, const QString &path, int ms) { delays.insert(key(method, path), ms); }

    // Another device's change: the stored document moves on to a new revision.
    void storeElsewhere(const QString &id, const QString &title, const QJsonObject &content)
    {
        Doc &d = docs[id];
        d.title = title;
        d.content = content;
        ++d.revision;
    }

    // Stores an update body as the store would, without answering anyone.
    void storeBody(const QString &id, const QByteArray &body)
    {
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        storeElsewhere(id, o.value(QStringLiteral("title")).toString(), o.value(QStringLiteral("content")).toObject());
    }

    // About one request to the documents API in three fails the way a flaky
    // network or a busy service fails: an error status, a connection dropped
    // or left hanging, or an update stored with its answer lost. The rest get
    // nullopt. Soak tests pass their own seeded rng so that a seed replays a run.
    std::optional<Response> flakyAnswer(const Request &r, QRandomGenerator &rng)
    {
        if (!r.path.startsWith(QLatin1String("/api/documents")) || rng.bounded(100) >= 35)
            return std::nullopt;
        switch (rng.bounded(7)) {
        case 0:
            return Response::json(500, "{}");
        case 1: {
            Response busy = Response::json(503, "{}");
            busy.headers.append({QByteArray("Retry-After"), QByteArray("0")});
            return busy;
        }
        case 2:
            return Response::json(429, "{}");
        case 3:
            return Response::of(Response::DropBeforeReply);
        case 4:
            return Response::of(Response::NeverAnswer);
        case 5:
            return Response::of(Response::DropMidReply);
        default: {
            // Stored, but the answer is lost: sending it again must do no harm.
            const QString id = docId(r.path);
            const bool current = !r.hasHeader("If-Match") || r.header("If-Match") == tag(docs.value(id).revision);
            if (r.method == "PUT" && docs.contains(id) && current)
                storeBody(id, r.body);
            return Response::of(Response::DropMidReply);
        }
        }
    }

    static QByteArray tag(qint64 revision) { return "\"r" + QByteArray::number(revision) + '"'; }

    // The document a path is about: "/api/documents/<id>" and its sub-resources.
    static QString docId(const QString &path)
    {
        const QString prefix = QStringLiteral("/api/documents/");
        return path.startsWith(prefix) ? path.mid(prefix.size()).section(QLatin1Char('/'), 0, 0) : QString();
    }

    static Response json(int status, const QJsonObject &o)
    {
        return Response::json(status, QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

private:
    static QString key(const QByteArray &method, const QString &path) { return QString::fromLatin1(method) + QLatin1Char(' ') + path; }

    // If-Match names another revision than d's.
    bool stale(const Request &r, const Doc &d) const
    {
        return revisions && r.hasHeader("If-Match") && r.header("If-Match") != tag(d.revision);
    }

    Response changedElsewhere(const Doc &d)
    {
        ++conflicts;
        return withRevision(412,
                            QJsonObject{{QStringLiteral("detail"), QStringLiteral("This document was changed elsewhere.")}},
                            d);
    }

    // Adds the revision to a reply about document d, when revisions are on.
    Response withRevision(int status, QJsonObject o, const Doc &d) const
    {
        if (revisions && revisionInBody)
            o.insert(QStringLiteral("revision"), double(d.revision));
        Response res = json(status, o);
        if (revisions)
            res.headers.append({"ETag", tag(d.revision)});
        return res;
    }

    std::optional<Response> answer(const Request &r)
    {
        if (fault) {
            if (std::optional<Response> f = fault(r))
                return f;
        }
        const QString k = key(r.method, r.path);
        if (const auto it = scripted.constFind(k); it != scripted.constEnd())
            return *it;
        std::optional<Response> res = store(r);
        if (res && delays.contains(k))
            res->delayMs = delays.value(k);
        return res;
    }

    std::optional<Response> store(const Request &r)
    {
        const QString path = r.path;
        if (r.method == "GET" && path == QLatin1String("/api/me"))
            return json(200, me);
        if (r.method == "GET" && path == QLatin1String("/api/documents?app=documents")) {
            QJsonArray list;
            for (const QString &id : std::as_const(order)) {
                const Doc &d = docs[id];
                QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("title"), d.title}};
                if (d.updated > 0)
                    o.insert(QStringLiteral("updated"), double(d.updated));
                if (revisions)
                    o.insert(QStringLiteral("revision"), double(d.revision));
                list.append(o);
            }
            return json(200, QJsonObject{{QStringLiteral("documents"), list}});
        }
        if (r.method == "POST" && path == QLatin1String("/api/documents")) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            const QString id = QStringLiteral("n%1").arg(++creates);
            docs.insert(id, Doc{body.value(QStringLiteral("title")).toString(),
                                body.value(QStringLiteral("content")).toObject()});
            order.prepend(id);
            return withRevision(200, QJsonObject{{QStringLiteral("id"), id}}, docs[id]);
        }
        const QString id = docId(path);
        const QString sub = path.mid(QStringLiteral("/api/documents/").size() + id.size());
        const Response notFound = json(404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Not found")}});
        if (id.isEmpty() || !docs.contains(id))
            return notFound;
        if (!sub.isEmpty())
            return subResource(r, id, sub);
        if (r.method == "GET") {
            const Doc &d = docs[id];
            if (revisions && r.hasHeader("If-None-Match") && r.header("If-None-Match") == tag(d.revision)) {
                Response same = Response::json(304, QByteArray());
                same.headers.append({"ETag", tag(d.revision)});
                return same;
            }
            return withRevision(200,
                                QJsonObject{{QStringLiteral("id"), id},
                                            {QStringLiteral("title"), d.title},
                                            {QStringLiteral("content"), d.content}},
                                d);
        }
        if (r.method == "PUT") {
            Doc &d = docs[id];
            if (stale(r, d))
                return changedElsewhere(d);
            storeBody(id, r.body);
            puts.append(Put{id, d.title, d.content, clock.elapsed(), r.header("Authorization"), r.header("If-Match")});
            Response ok = withRevision(200, QJsonObject{{QStringLiteral("ok"), true}}, d);
            ok.delayMs = putDelayMs;
            return ok;
        }
        if (r.method == "DELETE") {
            if (revisions && r.hasHeader("If-Match") && r.header("If-Match") != tag(docs[id].revision))
                return withRevision(412,
                                    QJsonObject{{QStringLiteral("detail"),
                                                 QStringLiteral("This document was changed elsewhere.")}},
                                    docs[id]);
            docs.remove(id);
            order.removeAll(id);
            return json(200, QJsonObject{{QStringLiteral("ok"), true}});
        }
        return json(405, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Method not allowed")}});
    }

    // The history, restore, header/footer and export of document id.
    std::optional<Response> subResource(const Request &r, const QString &id, const QString &sub)
    {
        Doc &d = docs[id];
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        if (r.method == "GET" && sub == QLatin1String("/versions"))
            return json(200, QJsonObject{{QStringLiteral("versions"), d.versions}});
        if (r.method == "POST" && sub == QLatin1String("/restore")) {
            const qint64 ts = qint64(body.value(QStringLiteral("ts")).toDouble());
            if (!d.snapshots.contains(ts))
                return json(404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("No such version")}});
            if (stale(r, d))
                return changedElsewhere(d);
            d.content = d.snapshots.value(ts);
            ++d.revision;
            return withRevision(200, QJsonObject{{QStringLiteral("ok"), true}}, d);
        }
        if (r.method == "PUT" && sub == QLatin1String("/meta")) {
            if (stale(r, d))
                return changedElsewhere(d);
            d.header = body.value(QStringLiteral("header")).toString();
            d.footer = body.value(QStringLiteral("footer")).toString();
            ++d.revision;
            return withRevision(200, QJsonObject{{QStringLiteral("ok"), true}}, d);
        }
        if (r.method == "GET" && sub.startsWith(QLatin1String("/export?fmt="))) {
            return Response::json(200, "exported as " + sub.section(QLatin1Char('='), 1).toUtf8());
        }
        return json(404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Not found")}});
    }

    QHash<QString, Response> scripted;
    QHash<QString, int> delays;
};
