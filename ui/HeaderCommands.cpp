/*
 * Lays out a row of push buttons, each mirroring an action, followed by a "More" tool button, and
 * hides buttons from the right when the widget is narrower than they need. buttons and actions are
 * parallel lists filled together by addCommand. shownCount is how many leading buttons are
 * visible, and foldedActions returns the rest, which fillMenu loads into the More menu each time
 * it is about to show. event calls arrange after resize, show, layout, font and style changes, and
 * arrange picks the largest count whose width from widthWith fits.
 */
#include "HeaderCommands.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace {

// The layout uses this spacing, and widthWith adds the same value, so computed widths match the
// real row.
constexpr int kSpacing = 6;

} // namespace

HeaderCommands::HeaderCommands(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("headerCommands"));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(kSpacing);

    // Looks as a folded ribbon group does: the caption with a small arrow beside it.
    more = new QToolButton(this);
    more->setObjectName(QStringLiteral("headerMore"));
    more->setText(tr("More"));
    more->setToolTip(tr("More commands"));
    more->setAccessibleName(tr("More commands"));
    more->setAutoRaise(true);
    more->setArrowType(Qt::DownArrow);
    more->setIconSize(QSize(8, 8));
    more->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    more->setPopupMode(QToolButton::InstantPopup);
    // The menu belongs to the More button and is filled only when about to show.
    menu = new QMenu(more);
    menu->setObjectName(QStringLiteral("headerMoreMenu"));
    more->setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, [this] { fillMenu(); });
    h->addWidget(more);
    // Hidden until arrange folds a button.
    more->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QPushButton *HeaderCommands::addCommand(QAction *action)
{
    auto *b = new QPushButton(action->text(), this);
    b->setObjectName(action->objectName());
    b->setToolTip(action->toolTip());
    connect(b, &QPushButton::clicked, action, &QAction::trigger);
    auto *h = static_cast<QHBoxLayout *>(layout());
    // Inserting before More keeps More the last item in the row.
    h->insertWidget(h->indexOf(more), b);
    buttons.append(b);
    actions.append(action);
    // A new button counts as shown until arrange next runs.
    shownCount = int(buttons.size());
    updateGeometry();
    return b;
}

QList<QAction *> HeaderCommands::foldedActions() const
{
    return actions.mid(shownCount);
}

int HeaderCommands::widthWith(int shown) const
{
    int w = 0;
    // For example, with buttons 80 and 60 wide and More 50: widthWith(2) = 80+6+60 = 146, and
    // widthWith(1) = 80+6+50 = 136.
    for (int i = 0; i < shown; ++i)
        w += buttons.at(i)->sizeHint().width() + (i > 0 ? kSpacing : 0);
    // More is counted only when some button is folded, with no spacing before it when shown is 0.
    if (shown < buttons.size())
        w += more->sizeHint().width() + (shown > 0 ? kSpacing : 0);
    return w;
}

QSize HeaderCommands::sizeHint() const
{
    int height = more->sizeHint().height();
    for (const QPushButton *b : buttons)
        height = std::max(height, b->sizeHint().height());
    return {widthWith(int(buttons.size())), height};
}

QSize HeaderCommands::minimumSizeHint() const
{
    // The row may shrink to the More button alone, or to zero width with no buttons.
    return {buttons.isEmpty() ? 0 : widthWith(0), sizeHint().height()};
}

bool HeaderCommands::event(QEvent *e)
{
    // The base class handles the event first, so on a resize width() already holds the new size.
    const bool done = QWidget::event(e);
    switch (e->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        arrange();
        break;
    default:
        break;
    }
    return done;
}

// The same rule as the ribbon's rows: fold from the right until the rest fits.
void HeaderCommands::arrange()
{
    int shown = int(buttons.size());
    // Stops at 0 even when More alone does not fit.
    while (shown > 0 && widthWith(shown) > width())
        --shown;
    // Returns early when the count is unchanged and More already has the right visibility.
    if (shown == shownCount && more->isHidden() == (shown == buttons.size()))
        return;
    shownCount = shown;
    for (int i = 0; i < buttons.size(); ++i)
        buttons.at(i)->setVisible(i < shown);
    more->setVisible(shown < buttons.size());
}

void HeaderCommands::fillMenu()
{
    // The folded set depends on the current width, so the menu is rebuilt each time it opens.
    menu->clear();
    for (QAction *a : foldedActions())
        menu->addAction(a);
}
