#pragma once

#include <QString>

class QJsonObject;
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

    // The button, its menu and the menu's widgets belong to parent (the main
    // window). The button fetches the account itself, once; showAccount shows
    // it again whenever it is read afresh.
    static QToolButton *makeButton(QWidget *parent, const QString &appName, const QString &appSlug,
                                   const QString &version);

    // Shows the account of an /api/me reply on a button makeButton made: its
    // initials, and the name, email and plan in its menu.
    static void showAccount(QToolButton *button, const QJsonObject &me);

    // Two letters for the account disc: from name, or from the part of email
    // before its '@' when name is blank; "U" when there is nothing to take.
    static QString initials(const QString &name, const QString &email);

    // The profile page: $QUILLMARK_ACCOUNT_URL when set and not empty, else the
    // address configured at build time.
    static QString accountUrl();

    // Settles window's unsaved edits (when it is the main window); if that
    // fails the user stays signed in and this returns false. Otherwise asks
    // the service to revoke the token (waiting briefly, ignoring failures),
    // forgets it everywhere it is kept, starts program detached and quits.
    static bool signOut(QWidget *window, const QString &program);
};
