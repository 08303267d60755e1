/*
 * Restores the bearer token at start-up, preferring the keychain and moving a token still held
 * under the old settings key into it, then opens the sign-in dialog only when no token came back.
 */
#include "Startup.h"

#include "Account.h"
#include "LoginDialog.h"
#include "TokenStore.h"

#include <QSettings>

namespace Startup {

QString restoreToken()
{
    QSettings settings(QStringLiteral("Quillmark"), QStringLiteral("Documents"));
    const bool hasLegacy = settings.contains(QStringLiteral("token"));
    const QString legacy = settings.value(QStringLiteral("token")).toString();

    const TokenStore::ReadResult stored = TokenStore::read();
    if (stored.status == TokenStore::Status::Unavailable)
        return legacy;
    if (!hasLegacy)
        return stored.token;

    // The keychain answers: the file copy goes, once the keychain holds a token.
    if (stored.status == TokenStore::Status::Ok && !stored.token.isEmpty()) {
        settings.remove(QStringLiteral("token"));
        return stored.token;
    }
    // An empty old value is removed outright; a real one leaves the settings file only once the
    // keychain has taken it, otherwise it stays for the next run.
    if (legacy.isEmpty() || TokenStore::write(legacy) == TokenStore::Status::Ok)
        settings.remove(QStringLiteral("token"));
    return legacy;
}

bool ensureSignedIn()
{
    Account *account = Account::current();
    account->setToken(restoreToken());
    if (!account->token().isEmpty())
        return true;
    LoginDialog login;
    return login.exec() == QDialog::Accepted;
}

} // namespace Startup
