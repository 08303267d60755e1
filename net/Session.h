#pragma once

#include <QByteArray>
#include <QDebug>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

// The sign-in state of the process, as the current Account holds it
// (Account::current()): the names start-up, sign-in, sign-out and the tests
// use. Code that is handed an Account uses that instead. GUI thread only.
class Session
{
public:
    Session() = delete;

    // The current account's bearer token, read and written like a string;
    // it holds nothing itself.
    class Token
    {
    public:
        constexpr Token() = default;
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;

        Token &operator=(const QString &token);
        operator QString() const;
        void clear();
        bool isEmpty() const;
        QByteArray toUtf8() const;

        friend bool operator==(const Token &a, const QString &b) { return QString(a) == b; }
        friend bool operator!=(const Token &a, const QString &b) { return QString(a) != b; }
        friend QDebug operator<<(QDebug d, const Token &t) { return d << QString(t); }
    };

    // The bearer token of the signed-in user; empty when signed out.
    static inline Token token;

    // Service base address: $QUILLMARK_API when set (even if empty), else the
    // built-in origin; one trailing '/' is dropped. Computed anew on each call.
    static QString apiBase();

    // A request for url carrying "Authorization: Bearer <token>" when the token
    // is non-empty, and nothing else.
    static QNetworkRequest authReq(const QUrl &url);

    // Base address joined with an endpoint path (which starts with '/').
    static QUrl endpoint(const QString &path);
};
