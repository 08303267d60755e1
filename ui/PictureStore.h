#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class ApiClient;
class QNetworkAccessManager;

// The pictures of the service's picture store for the window's account:
// uploads for the open document, and fetches of the pictures a document
// shows. A fetched picture is kept in the user's cache folder under its
// address, which names its bytes for good, so a picture is fetched once per
// machine. The window owns it; the editor asks it.
class PictureStore : public QObject
{
    Q_OBJECT
public:
    // api must outlive the store (both are the window's).
    explicit PictureStore(ApiClient *api, QObject *parent = nullptr);

    // The open document, which an upload is for.
    void setDocumentLookup(std::function<QString()> lookup);
    // Where fetched pictures are kept; QStandardPaths::CacheLocation/pictures
    // unless changed.
    void setCacheFolder(const QString &folder);
    QString cacheFolder() const { return folder; }

    // An address of the service's picture store ("/api/images/...").
    static bool isStorePicture(const QString &src);
    // A picture of another site (http or https).
    static bool isRemotePicture(const QString &src);

    // Uploads a picture (PNG, JPEG, GIF or WebP bytes; any other picture Qt
    // reads is sent as PNG). done gets the picture's address, or an empty one
    // and the reason in the user's words; unsupported is set when the service
    // has no picture store. done runs once, on the GUI thread, unless the
    // store is destroyed first.
    using UploadDone = std::function<void(const QString &src, const QString &error, bool unsupported)>;
    void upload(const QByteArray &bytes, UploadDone done);

    // Fetches a picture of the store (from the cache folder when it is there):
    // pictureReady or pictureFailed follows, also when the cache had it. A
    // picture of another site is fetched from there, without the account's
    // token; only call it once the user allowed that.
    void fetch(const QString &src);

Q_SIGNALS:
    void pictureReady(const QString &src, const QByteArray &bytes);
    void pictureFailed(const QString &src);

private:
    QString cachePath(const QString &src) const;
    void fetchRemote(const QString &src);
    void keep(const QString &src, const QByteArray &bytes);

    ApiClient *api;
    QNetworkAccessManager *web; // for pictures of other sites: no token, no cookies
    std::function<QString()> documentOf;
    QString folder;
    QSet<QString> fetching; // addresses asked of the service and not answered yet
};
