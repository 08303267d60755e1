#include "LoginDialog.h"

#include "Account.h"
#include "ApiClient.h"
#include "ApiWait.h"
#include "TokenStore.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The notice that a sign-in lives only as long as this process is shown at
// most once per process, however often the dialog runs.
bool noKeychainNoticeShown = false;

} // namespace

LoginDialog::LoginDialog(QWidget *parent)
    : QDialog(parent),
      emailEdit(new QLineEdit),
      passwordEdit(new QLineEdit),
      messageLabel(new QLabel),
      signInButton(new QPushButton(tr("Sign in")))
{
    setWindowTitle(tr("Sign in - Quillmark Documents"));
    setMinimumWidth(380);

    auto *layout = new QVBoxLayout(this);

    auto *heading = new QLabel(QStringLiteral(
            "<b style='font-size:16px;color:#2B579A'>Quillmark Documents</b><br>"
            "Sign in with your Corvanta organization account"));
    heading->setWordWrap(true);
    layout->addWidget(heading);

    emailEdit->setObjectName(QStringLiteral("emailEdit"));
    emailEdit->setPlaceholderText(tr("Work email"));
    layout->addWidget(emailEdit);

    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setPlaceholderText(tr("Password"));
    layout->addWidget(passwordEdit);

    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    messageLabel->setStyleSheet(QStringLiteral("color:#c62828"));
    messageLabel->setWordWrap(true);
    // The label shows the service's own text; never let it be read as markup.
    messageLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(messageLabel);

    signInButton->setObjectName(QStringLiteral("signInButton"));
    signInButton->setStyleSheet(QStringLiteral("background:#2B579A;color:white;padding:8px;font-weight:600;"));
    // Return in the password field signs in through returnPressed; a default
    // button would start a second attempt from the same key press.
    signInButton->setAutoDefault(false);
    signInButton->setDefault(false);
    layout->addWidget(signInButton);

    connect(signInButton, &QPushButton::clicked, this, [this] { doLogin(); });
    connect(passwordEdit, &QLineEdit::returnPressed, this, [this] { doLogin(); });
}

void LoginDialog::doLogin()
{
    // Return in the password field still works while a request is waiting.
    if (busy)
        return;
    if (emailEdit->text().isEmpty() || passwordEdit->text().isEmpty()) {
        messageLabel->setText(tr("Enter your email and password."));
        return;
    }
    busy = true;
    signInButton->setEnabled(false);
    messageLabel->setText(tr("Signing in..."));

    // A client of its own: destroying it at the end of this attempt aborts a
    // request that is still running.
    ApiClient api;
    ApiWait wait(&api);
    api.signIn(emailEdit->text().trimmed(), passwordEdit->text(), wait.object());

    // Closed (Escape or the close button) while waiting: the user gave up, so
    // a late success must not sign in behind their back.
    connect(this, &QDialog::finished, &wait, [&wait] { wait.cancel(); });
    if (!wait.exec()) {
        busy = false;
        signInButton->setEnabled(true);
        messageLabel->clear();
        return;
    }

    const QJsonObject answer = wait.value().toObject();
    const QString token = wait.outcome().ok ? answer.value(QLatin1String("token")).toString() : QString();
    if (!token.isEmpty()) {
        Account::current()->setToken(token);
        if (TokenStore::write(token) == TokenStore::Status::Unavailable && !noKeychainNoticeShown) {
            noKeychainNoticeShown = true;
            QMessageBox::information(this, tr("Quillmark Documents"),
                                     tr("You are signed in, but no system keychain is available "
                                                    "to keep your sign-in. You will need to sign in again "
                                                    "the next time you start Quillmark Documents."));
        }
        busy = false;
        accept();
        return;
    }

    const QString detail = answer.value(QLatin1String("detail")).toString();
    messageLabel->setText(detail.isEmpty() ? tr("Can't reach the server. Check your connection.") : detail);
    signInButton->setEnabled(true);
    busy = false;
}
