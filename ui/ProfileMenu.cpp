#include "ProfileMenu.h"

#include <QToolButton>

const ProfileMenu::Accent ProfileMenu::kAccents[7] = {
    {"Blue", "#2F6FED"},   {"Green", "#107C41"}, {"Orange", "#C4581C"}, {"Red", "#C62F22"},
    {"Purple", "#6D3BD1"}, {"Teal", "#0F8F8F"},  {"Slate", "#334155"},
};

QToolButton *ProfileMenu::makeButton(QWidget *parent, const QString &, const QString &, const QString &)
{
    auto *b = new QToolButton(parent);
    b->setText(QStringLiteral("U"));
    return b;
}
