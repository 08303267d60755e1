#pragma once

// The service the editor benchmarks talk to: the reference service in a child
// process (as users have it: another process on the machine or beyond), with
// one account signed in and one document holding the bench's mixed content.
// Needs the tests' support library (ReferenceService) and quillmark-server built.

#include "ApiClient.h"
#include "BenchSample.h"
#include "ReferenceService.h"
#include "Session.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <memory>

// "1-minute 5-minute 15-minute" load averages of the machine, as /proc/loadavg tells.
inline QString benchLoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() >= 3 ? QString::fromLatin1(parts[0] + ' ' + parts[1] + ' ' + parts[2]) : QStringLiteral("unknown");
}

// Headings every 50 blocks, paragraphs with marks, a nested list every 40
// blocks, a three-line code block every 60, two small tables, and one numbered
// list of 2,000 items in the middle: about `blocks` blocks in all.
inline QJsonObject benchMixedTree(int blocks, int *listFirstBlock = nullptr)
{
    auto text = [](const QString &t, const char *mark = nullptr) {
        QJsonObject node{{"type", "text"}, {"text", t}};
        if (mark)
            node.insert("marks", QJsonArray{QJsonObject{{"type", mark}}});
        return node;
    };
    auto paragraph = [&](int i) {
        return QJsonObject{{"type", "paragraph"},
                           {"content", QJsonArray{text(QStringLiteral("Paragraph %1 has ").arg(i)), text("bold words", "bold"),
                                                  text(", plain text and an "), text("emphasis", "italic"), text(".")}}};
    };
    auto item = [&](const QString &t, const QJsonArray &more = {}) {
        QJsonArray content{QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{text(t)}}}};
        for (const QJsonValue &m : more)
            content.append(m);
        return QJsonObject{{"type", "listItem"}, {"content", content}};
    };
    auto table = [&](int at) {
        QJsonArray rows;
        for (int r = 0; r < 3; ++r) {
            QJsonArray cells;
            for (int c = 0; c < 3; ++c)
                cells.append(QJsonObject{{"type", "tableCell"},
                                         {"content", QJsonArray{QJsonObject{{"type", "paragraph"},
                                                                            {"content", QJsonArray{text(QStringLiteral("Cell %1.%2.%3").arg(at).arg(r).arg(c))}}}}}});
            rows.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
        }
        return QJsonObject{{"type", "table"}, {"content", rows}};
    };
    constexpr int kListItems = 2000;
    QJsonArray content;
    int made = 0;
    bool listDone = false;
    int tables = 0;
    for (int i = 0; made < blocks; ++i) {
        if (!listDone && made >= (blocks - kListItems) / 2) {
            QJsonArray items;
            for (int k = 0; k < kListItems; ++k)
                items.append(item(QStringLiteral("Numbered item %1 of the long list").arg(k + 1)));
            if (listFirstBlock)
                *listFirstBlock = made;
            content.append(QJsonObject{{"type", "orderedList"}, {"content", items}});
            made += kListItems;
            listDone = true;
        } else if (i % 50 == 0) {
            content.append(QJsonObject{{"type", "heading"}, {"attrs", QJsonObject{{"level", 1 + (i / 50) % 3}}},
                                       {"content", QJsonArray{text(QStringLiteral("Section %1").arg(i / 50))}}});
            ++made;
        } else if (i % 40 == 0) {
            const QJsonObject nested{{"type", "bulletList"},
                                     {"content", QJsonArray{item("Nested one"), item("Nested two")}}};
            content.append(QJsonObject{{"type", "bulletList"},
                                       {"content", QJsonArray{item("Point one", {nested}), item("Point two")}}});
            made += 4;
        } else if (i % 60 == 0) {
            content.append(QJsonObject{{"type", "codeBlock"}, {"attrs", QJsonObject{{"language", "cpp"}}},
                                       {"content", QJsonArray{text("int main()\n{\n    return 0;\n}")}}});
            made += 4;
        } else if (tables < 2 && i % 997 == 0 && i > 0) {
            content.append(table(i));
            made += 9;
            ++tables;
        } else {
            content.append(paragraph(i));
            ++made;
        }
    }
    return QJsonObject{{"type", "doc"}, {"content", content}};
}

// The reference service with the bench document stored; the client talks to
// it through QUILLMARK_API and Session::token.
struct BenchService
{
    std::unique_ptr<ReferenceService> service = std::make_unique<ReferenceService>();
    QString docId;

    bool start(const QJsonObject &tree)
    {
        // A save of 100,000 blocks is about 30 MB.
        service->setServiceArgs({QStringLiteral("--max-body"), QString::number(qint64(1) << 30)});
        if (!service->start()) {
            std::fprintf(stderr, "the reference service did not start: %s\n", service->log().constData());
            return false;
        }
        qputenv("QUILLMARK_API", service->baseUrl().toUtf8());
        Session::token = service->signIn();
        if (Session::token.isEmpty()) {
            std::fprintf(stderr, "could not sign in to the reference service\n");
            return false;
        }
        ApiClient api;
        api.setTransferTimeout(300000); // storing 30 MB on a busy machine
        bool done = false;
        int status = 0;
        api.create(QStringLiteral("Bench"), tree, [&](const QString &id, const ApiOutcome &r) {
            docId = id;
            status = r.httpStatus;
            done = true;
        });
        benchWaitUntil([&] { return done; }, 300000);
        if (docId.isEmpty())
            std::fprintf(stderr, "could not store the bench document (HTTP status %d)\n%s\n", status,
                         service->log().right(2000).constData());
        return !docId.isEmpty();
    }
};
