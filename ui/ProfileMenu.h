#pragma once

#include <QString>

class QToolButton;
class QWidget;

// The account button at the right end of the header bar, with its menu.
class ProfileMenu
{
public:
    ProfileMenu() = delete;

    struct Accent
    {
        const char *name;
        const char *colour;
    };
    static const Accent kAccents[7];

    static QToolButton *makeButton(QWidget *parent, const QString &appName, const QString &appSlug,
                                   const QString &version);
};
