#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// One signed-in account on one service: its base address, its bearer token
// and the one network access manager every client of this account sends
// through. The service clients (ApiClient) and the document session are
// handed an account; code that is not handed one uses current(), the
// account of the process. GUI thread only.
class Account : public QObject
{
    Q_OBJECT
public:
    // An account on the service the environment names (environmentBase()),
    // read anew on each baseAddress(): the environment does not change while
    // the client runs, and a test may point each window at another server.
    explicit Account(QObject *parent = nullptr);
    // An account on the service at base (one trailing '/' dropped).
    explicit Account(const QString &base, QObject *parent = nullptr);
    ~Account() override;

    // The service address, with no trailing '/'.
    QString baseAddress() const;
    // The bearer token; empty when signed out. Used as given, never checked.
    QString token() const { return bearer; }
    void setToken(const QString &token) { bearer = token; }

    // base address + path (which starts with '/'), parsed tolerantly.
    QUrl endpoint(const QString &path) const;
    // A request for url carrying "Authorization: Bearer <token>" when the
    // token is non-empty, and nothing else.
    QNetworkRequest authorised(const QUrl &url) const;

    // Sends every request of this account; a child of the account, made on
    // first use. Clients reparent their replies to themselves, so a client's
    // destruction still aborts its own requests.
    QNetworkAccessManager *network();

    // $QUILLMARK_API when set (even if empty), else the built-in origin; one
    // trailing '/' dropped.
    static QString environmentBase();

    // The process's account: the one set with setCurrent(), else one made on
    // first use on the environment's service, owned by the application.
    static Account *current();
    // account must outlive its use as the current one; when it is destroyed,
    // current() makes a fresh one again.
    static void setCurrent(Account *account);

private:
    QString fixedBase;    // null: follow the environment
    QString bearer;
    QNetworkAccessManager *nam = nullptr;
};
