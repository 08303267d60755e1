#pragma once

// The service and the main window a window test works on. Header-only, like
// WidgetTestKit.h: qm_testsupport itself does not link the window; the
// programs that include this do.

#include "FakeDocService.h"
#include "MainWindow.h"
#include "Session.h"

#include <QJsonObject>
#include <QLabel>
#include <QString>
#include <QTest>

#include <memory>

namespace QmTest {

// A window on svc, shown offscreen, with the given retry back-off and its
// journal under journalRoot when given. The caller waits for what it needs.
inline std::unique_ptr<MainWindow> showWindow(FakeDocService &svc, int retryBaseMs, int retryCapMs,
                                              const QString &journalRoot = QString())
{
    qputenv("QUILLMARK_API", svc.baseUrl().toUtf8());
    auto w = std::make_unique<MainWindow>();
    if (!journalRoot.isEmpty())
        w->setJournalRoot(journalRoot);
    w->setRetryDelays(retryBaseMs, retryCapMs);
    w->show();
    return w;
}

// Per test function: a fresh service holding one document "d1" titled "Doc",
// and the window a test opens on it. Tests derive from it (beside QObject) and
// call init() and cleanup() from their own.
class WindowFixture
{
public:
    inline static const QString kDocId = QStringLiteral("d1");

    void init(const QString &text = QString())
    {
        svc = std::make_unique<FakeDocService>();
        svc->add(kDocId, QStringLiteral("Doc"), text);
    }

    void cleanup()
    {
        w.reset();
        svc.reset();
        Session::token.clear();
    }

    // What the service holds as d1's content; a test sets it before opening.
    QJsonObject &stored() { return svc->docs[kDocId].content; }

    // Opens a (new) window on the service. With waitForDocument, waits until
    // d1 is open and saved; retries are slow, so a test sees a first failure
    // as it is.
    bool openWindow(bool waitForDocument = true)
    {
        w.reset();
        w = showWindow(*svc, 60000, 60000);
        if (!waitForDocument)
            return true;
        return QTest::qWaitFor(
            [this] { return w->currentId() == kDocId && w->statusLabel->text() == QLatin1String("All changes saved"); },
            20000);
    }

    std::unique_ptr<FakeDocService> svc;
    std::unique_ptr<MainWindow> w;
};

} // namespace QmTest
