/*
 * Forwards the Session names to the current Account. Every Token operation reads or writes
 * Account::current()'s token, and authReq and apiBase delegate to Account too, so nothing is
 * cached here.
 */
#include "Session.h"

#include "Account.h"

Session::Token &Session::Token::operator=(const QString &token)
{
    Account::current()->setToken(token);
    return *this;
}

Session::Token::operator QString() const
{
    return Account::current()->token();
}

void Session::Token::clear()
{
    Account::current()->setToken(QString());
}

bool Session::Token::isEmpty() const
{
    return Account::current()->token().isEmpty();
}

QByteArray Session::Token::toUtf8() const
{
    return Account::current()->token().toUtf8();
}

QString Session::apiBase()
{
    return Account::environmentBase();
}

QNetworkRequest Session::authReq(const QUrl &url)
{
    return Account::current()->authorised(url);
}

QUrl Session::endpoint(const QString &path)
{
    return QUrl(apiBase() + path, QUrl::TolerantMode);
}
