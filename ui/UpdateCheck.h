#pragma once

#include <QString>

class QWidget;

// "Check for updates": asks the service for the latest client version and,
// when it differs and the user agrees, opens the download in the browser.
class UpdateCheck
{
public:
    UpdateCheck() = delete;

    // Returns at once. The requests and message boxes belong to parent; if it
    // is destroyed first, nothing more happens.
    static void start(QWidget *parent, const QString &appSlug, const QString &version);

    // True when url is a path on the service ("/…" but not "//…"), so that
    // base + url cannot name another host.
    static bool isServicePath(const QString &url);
};
