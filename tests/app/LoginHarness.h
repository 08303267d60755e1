#pragma once

// Drives a LoginDialog through its widgets; ModalAnswerer.h answers the
// message boxes that open while it works.

#include "LoginDialog.h"
#include "ModalAnswerer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace LoginHarness {

inline QLineEdit *emailEdit(QDialog &d) { return d.findChild<QLineEdit *>(QStringLiteral("emailEdit")); }
inline QLineEdit *passwordEdit(QDialog &d) { return d.findChild<QLineEdit *>(QStringLiteral("passwordEdit")); }
inline QLabel *messageLabel(QDialog &d) { return d.findChild<QLabel *>(QStringLiteral("messageLabel")); }
inline QPushButton *signInButton(QDialog &d) { return d.findChild<QPushButton *>(QStringLiteral("signInButton")); }

// Types both fields; the click returns once the attempt is over.
inline void signIn(QDialog &d, const QString &email, const QString &password)
{
    QTest::keyClicks(emailEdit(d), email);
    QTest::keyClicks(passwordEdit(d), password);
    QTest::mouseClick(signInButton(d), Qt::LeftButton);
}

// Runs act once on the first T that becomes the active modal widget. Polls,
// because the dialog may open only after local event loops have run.
template<typename T, typename Act>
void whenModal(QObject *context, Act act)
{
    auto *poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, act] {
        if (auto *w = qobject_cast<T *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(w);
        }
    });
    poll->start(10);
}

} // namespace LoginHarness
