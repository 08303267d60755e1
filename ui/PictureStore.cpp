/*
 * Loads and uploads the pictures a document shows, caching their bytes under a file name hashed
 * from the picture's full address. fetch answers from that cache when it can. Otherwise it starts
 * one request per address: through the ApiClient for the service's /api/images/ paths, or as a
 * plain network request for http(s) ones. Results arrive later as pictureReady or pictureFailed.
 * upload turns kinds the service does not keep into PNG and sends them for the document given by
 * the lookup. On success it caches the bytes under the returned address, so a later fetch needs no
 * download.
 */
#include "PictureStore.h"

#include "ApiClient.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

namespace {

// 20 MiB is 20,971,520 bytes. A remote download whose received count passes that is aborted.
constexpr qint64 kMaxRemoteBytes = 20 * 1024 * 1024;

// The type the service keeps the bytes as, from their signature; empty for
// none it keeps.
QString keptType(const QByteArray &d)
{
    if (d.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("image/png");
    if (d.startsWith("\xff\xd8\xff"))
        return QStringLiteral("image/jpeg");
    if (d.startsWith("GIF87a") || d.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    // The WEBP tag sits at bytes 8 to 11, after the RIFF tag and a 4-byte size.
    if (d.size() >= 16 && d.startsWith("RIFF") && d.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return QString();
}

} // namespace

PictureStore::PictureStore(ApiClient *api, QObject *parent)
    : QObject(parent), api(api), web(new QNetworkAccessManager(this)),
      folder(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/pictures"))
{
}

void PictureStore::setDocumentLookup(std::function<QString()> lookup)
{
    documentOf = std::move(lookup);
}

void PictureStore::setCacheFolder(const QString &f)
{
    folder = f;
}

bool PictureStore::isStorePicture(const QString &src)
{
    return src.startsWith(QLatin1String("/api/images/"));
}

bool PictureStore::isRemotePicture(const QString &src)
{
    return src.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || src.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

void PictureStore::keep(const QString &src, const QByteArray &bytes)
{
    QDir().mkpath(folder);
    // QSaveFile replaces the cache file only on commit, so a failed or short write leaves no
    // partial picture behind.
    QSaveFile f(cachePath(src));
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size())
        f.commit();
}

void PictureStore::fetchRemote(const QString &src)
{
    QNetworkRequest req{QUrl(src)};
    req.setTransferTimeout(ApiClient::kDefaultTransferTimeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = web->get(req);
    // A picture is not a download of any size.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        // An aborted reply still emits finished with an error, so the handler below reports the
        // picture as failed.
        if (received > kMaxRemoteBytes)
            reply->abort();
    });
    // The reply belongs to web; this handler is its one owner once finished.
    connect(reply, &QNetworkReply::finished, this, [this, reply, src] {
        reply->deleteLater();
        // Dropping the address lets a later fetch try again after a failure.
        fetching.remove(src);
        const QByteArray bytes = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        // Bytes that do not decode as an image are not cached. This includes the empty array of a
        // failed reply.
        if (QImage::fromData(bytes).isNull()) {
            emit pictureFailed(src);
            return;
        }
        keep(src, bytes);
        emit pictureReady(src, bytes);
    });
}

QString PictureStore::cachePath(const QString &src) const
{
    // The file name says nothing of the address; the service's address is in
    // the key, so two services' pictures never meet.
    const QString address = isRemotePicture(src) ? src : api->address(src);
    const QByteArray key = QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QLatin1Char('/') + QString::fromLatin1(key);
}

void PictureStore::upload(const QByteArray &bytes, UploadDone done)
{
    const QString docId = documentOf ? documentOf() : QString();
    const auto fail = [this, &done](const QString &why) {
        // Answered as later as a real upload is, so callers have one path.
        QTimer::singleShot(0, this, [done, why] { done(QString(), why, false); });
    };
    if (docId.isEmpty()) {
        fail(tr("No document is open"));
        return;
    }
    QByteArray data = bytes;
    QString type = keptType(data);
    if (type.isEmpty()) {
        // Another kind of picture (BMP, a pasted image) goes as PNG.
        const QImage image = QImage::fromData(bytes);
        if (image.isNull()) {
            fail(tr("The file is not a picture"));
            return;
        }
        data.clear();
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        // The PNG bytes replace the caller's, so the service receives them and the cache keeps
        // them.
        image.save(&buffer, "PNG");
        type = QStringLiteral("image/png");
    }
    QPointer<PictureStore> self(this);
    api->uploadImage(docId, data, type, [self, done, data](const QString &src, const ApiOutcome &out) {
        // If the store is gone by the time the service answers, done is not called.
        if (!self)
            return;
        if (out.ok && isStorePicture(src)) {
            // What was uploaded is what the address names: kept already.
            self->keep(src, data);
            done(src, QString(), false);
            return;
        }
        // These statuses mean the service has no picture endpoint. Here done gets true, unlike any
        // other failure in this method.
        if (out.httpStatus == 404 || out.httpStatus == 405) {
            done(QString(), tr("This service can't keep pictures"), true);
            return;
        }
        if (out.ok) {
            done(QString(), tr("The service did not answer with the picture's address"), false);
            return;
        }
        QString why = out.detail;
        // The service's own message wins. Otherwise 413 gets a size message, and any other status
        // is named by its code.
        if (why.isEmpty())
            why = out.httpStatus == 413 ? tr("The picture is too large") : tr("The service refused it (%1)").arg(out.httpStatus);
        done(QString(), why, false);
    });
}

void PictureStore::fetch(const QString &src)
{
    if (!isStorePicture(src) && !isRemotePicture(src)) {
        // An address of neither kind fails at once, but still on a later turn of the event loop,
        // like every other answer.
        QTimer::singleShot(0, this, [this, src] { emit pictureFailed(src); });
        return;
    }
    QFile cached(cachePath(src));
    if (cached.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = cached.readAll();
        // An empty cache file counts as a miss and is fetched again.
        if (!bytes.isEmpty()) {
            QTimer::singleShot(0, this, [this, src, bytes] { emit pictureReady(src, bytes); });
            return;
        }
    }
    // A second request for an address already on its way starts nothing. The one pictureReady or
    // pictureFailed for that address answers both.
    if (fetching.contains(src))
        return;
    fetching.insert(src);
    if (isRemotePicture(src)) {
        fetchRemote(src);
        return;
    }
    QPointer<PictureStore> self(this);
    api->fetchImage(src, [self, src](const QByteArray &bytes, const ApiOutcome &out) {
        if (!self)
            return;
        self->fetching.remove(src);
        if (!out.ok || bytes.isEmpty()) {
            emit self->pictureFailed(src);
            return;
        }
        self->keep(src, bytes);
        emit self->pictureReady(src, bytes);
    });
}
