/*
 * Builds a strip that starts hidden, with a wrapped plain-text label and a close button.
 * showNotice fills the label, shows the strip and restarts a single-shot timer. Both the button
 * and the timer only hide the strip, so text() still returns the last message after it is gone.
 */
#include "NoticeBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

NoticeBar::NoticeBar(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("noticeBar"));
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(QStringLiteral("#noticeBar{background:#FFF8E1;border:1px solid #E8D9A8;}"));

    message = new QLabel(this);
    message->setObjectName(QStringLiteral("noticeText"));
    // Texts carry document titles: never markup, and wrapped rather than cut.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    closer = new QToolButton(this);
    closer->setObjectName(QStringLiteral("noticeClose"));
    closer->setText(QStringLiteral("\u2715"));
    closer->setAutoRaise(true);
    closer->setToolTip(tr("Dismiss"));
    closer->setAccessibleName(tr("Dismiss"));
    connect(closer, &QToolButton::clicked, this, &QWidget::hide);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 2, 2);
    layout->addWidget(message, 1);
    layout->addWidget(closer, 0, Qt::AlignTop);

    expiry = new QTimer(this);
    expiry->setSingleShot(true);
    expiry->setInterval(10000);
    connect(expiry, &QTimer::timeout, this, &QWidget::hide);
    // Nothing shows until the first showNotice.
    hide();
}

void NoticeBar::showNotice(const QString &text)
{
    message->setText(text);
    setAccessibleDescription(text);
    show();
    // start() on a running timer restarts it, so each newer message gets the full interval.
    expiry->start();
}

QString NoticeBar::text() const
{
    return message->text();
}

void NoticeBar::setTimeout(int ms)
{
    // A negative value becomes 0, which hides a notice on the next pass of the event loop.
    expiry->setInterval(std::max(0, ms));
}

int NoticeBar::timeout() const
{
    return expiry->interval();
}
