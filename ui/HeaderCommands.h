#pragma once

#include <QList>
#include <QWidget>

class QAction;
class QMenu;
class QPushButton;
class QToolButton;

// The header bar's command buttons in one row. The row never asks for more
// width than its "More" button: when it is narrower than its buttons need,
// they fold into the "More" menu from the right until the rest fits, and come
// back as it grows, as the ribbon's groups fold into their captions.
class HeaderCommands : public QWidget
{
public:
    explicit HeaderCommands(QWidget *parent = nullptr);

    // Adds a button showing action (its object name, text and tooltip).
    QPushButton *addCommand(QAction *action);

    QToolButton *moreButton() const { return more; }
    // The actions whose buttons are folded now, left to right.
    QList<QAction *> foldedActions() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *e) override;

private:
    // The row's width with the first `shown` buttons and, when any is
    // folded, the "More" button.
    int widthWith(int shown) const;
    void arrange();
    void fillMenu();

    QList<QPushButton *> buttons;
    QList<QAction *> actions;
    QToolButton *more = nullptr;
    QMenu *menu = nullptr;
    int shownCount = 0;
};
