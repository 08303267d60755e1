#pragma once

// Drives a LoginDialog through its widgets, and answers the message boxes
// that open while it works.

#include "LoginDialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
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

// Accepts every message box that becomes the active modal widget and keeps
// its text. It polls from the event loop because a box opens only after the
// sign-in request, inside the dialog's own wait.
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            titles << box->windowTitle();
            texts << box->text();
            box->accept();
        });
        timer.start();
    }

    QTimer timer;
    QStringList titles;
    QStringList texts;
};

} // namespace LoginHarness
