#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

// Process-wide sign-in state shared by every network caller. GUI thread only.
class Session
{
public:
    Session() = delete;

    // The bearer token of the signed-in user; empty when signed out.
    static inline QString token;

    // Service base address: $QUILLMARK_API when set (even if empty), else the
    // built-in origin; one trailing '/' is dropped. Computed anew on each call.
    static QString apiBase();

    // A request for url carrying "Authorization: Bearer <token>" when the token
    // is non-empty, and nothing else.
    static QNetworkRequest authReq(const QUrl &url);

    // Base address joined with an endpoint path (which starts with '/').
    static QUrl endpoint(const QString &path);
};
