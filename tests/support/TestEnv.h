#pragma once

// Process-wide set-up that several test programs share. Core only.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace QmTest {

// Points HOME and the XDG config and data folders at a private temporary
// folder for as long as it lives, so settings, keychain files and dialog state
// never touch the user's. Create it in main() before the application.
struct IsolatedHome
{
    QTemporaryDir dir;
    IsolatedHome()
    {
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
    }
};

// Writes an executable shell script at program that creates marker when run:
// it stands in for the client that signing out starts again.
inline bool writeTouchScript(const QString &program, const QString &marker)
{
    QFile f(program);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return true;
}

} // namespace QmTest
