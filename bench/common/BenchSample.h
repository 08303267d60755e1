#pragma once

// The document the editor benchmarks measure, so that their figures compare:
// a heading every 50 blocks, one-item bulleted lists, and paragraphs with marks.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

inline QString benchSampleHtml(int blocks)
{
    QString html;
    html.reserve(blocks * 90);
    for (int i = 0; i < blocks; ++i) {
        if (i % 50 == 0)
            html += QStringLiteral("<h2>Section %1</h2>").arg(i / 50);
        else if (i % 7 == 0)
            html += QStringLiteral("<ul><li>Item %1 with <i>emphasis</i></li></ul>").arg(i);
        else
            html += QStringLiteral("<p>Paragraph %1 has <b>bold words</b>, plain text and a "
                                   "<span style=\"text-decoration: underline\">mark</span>.</p>")
                        .arg(i);
    }
    return html;
}

inline double benchMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the event loop until done() holds or ms have passed; true when it holds.
inline bool benchWaitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}
