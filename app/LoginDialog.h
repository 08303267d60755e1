#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Modal sign-in: posts the email and password to the service, and on success
// puts the token into the current account and the keychain and closes Accepted.
// Used at start-up and again by the main window when the service stops
// accepting the token; the caller owns the dialog and runs exec().
class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoginDialog(QWidget *parent = nullptr);

    // One sign-in attempt; returns when it is over.
    void doLogin();

private:
    QLineEdit *emailEdit;
    QLineEdit *passwordEdit;
    QLabel *messageLabel;
    QPushButton *signInButton;
    bool busy = false;
};
