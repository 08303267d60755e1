/*
 * Implements the account. Its service address is either fixed at construction or read from the
 * environment on every call, chosen by whether fixedBase is null. The token is attached by
 * authorised(), and the network manager is made lazily as a child of the account. The process-wide
 * account lives in a function-local QPointer, which current() refills whenever it is empty.
 */
#include "Account.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QtGlobal>

namespace {

QString withoutTrailingSlash(QString base)
{
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// The process's account; cleared by Qt when that account is destroyed.
QPointer<Account> &currentAccount()
{
    static QPointer<Account> account;
    return account;
}

} // namespace

Account::Account(QObject *parent) : QObject(parent) {}

// A null base becomes an empty string, so fixedBase is never null here and this account never
// follows the environment.
Account::Account(const QString &base, QObject *parent)
    : QObject(parent), fixedBase(withoutTrailingSlash(base.isNull() ? QStringLiteral("") : base))
{
}

Account::~Account() = default;

QString Account::baseAddress() const
{
    return fixedBase.isNull() ? environmentBase() : fixedBase;
}

QUrl Account::endpoint(const QString &path) const
{
    return QUrl(baseAddress() + path, QUrl::TolerantMode);
}

QNetworkRequest Account::authorised(const QUrl &url) const
{
    QNetworkRequest req(url);
    if (!bearer.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    return req;
}

QNetworkAccessManager *Account::network()
{
    if (!nam)
        nam = new QNetworkAccessManager(this);
    return nam;
}

QString Account::environmentBase()
{
    return withoutTrailingSlash(qEnvironmentVariable("QUILLMARK_API", QStringLiteral(QUILLMARK_DEFAULT_API)));
}

Account *Account::current()
{
    QPointer<Account> &account = currentAccount();
    // The pointer is null before the first call and again after the current account is destroyed;
    // either way a fresh environment account is made, parented to the application instance.
    if (!account)
        account = new Account(QCoreApplication::instance());
    return account;
}

void Account::setCurrent(Account *account)
{
    currentAccount() = account;
}
