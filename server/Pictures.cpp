/*
 * Validates uploaded pictures and serves them back by a content-derived id. check tests, in order,
 * the claimed type, the byte size, the leading signature, and whether claim and signature agree.
 * Where Qt has a reader for the format, it then tests the pixel count and does a full decode.
 * uploadImage stores only what passes, under an id hashed from the account and the bytes.
 * imageEntry serves a picture only to the account that stored it, with a strong ETag equal to that
 * id and year-long private caching.
 */
#include "Pictures.h"

#include "Service.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>

namespace {

// Decoding a picture takes width × height × 4 bytes whatever its file size:
// more pixels than this are refused before anything is allocated.
constexpr qint64 kMaxPixels = qint64(50) * 1000 * 1000;

// The type the bytes start like, from their signature; empty for none we keep.
QByteArray sniff(const QByteArray &d)
{
    if (d.startsWith("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (d.startsWith("\xff\xd8\xff"))
        return "image/jpeg";
    if (d.startsWith("GIF87a") || d.startsWith("GIF89a"))
        return "image/gif";
    // WebP needs at least 16 bytes: a RIFF container with WEBP at offset 8 and one of the three
    // VP8 chunk kinds at offset 12.
    if (d.size() >= 16 && d.startsWith("RIFF") && d.mid(8, 4) == "WEBP"
        && (d.mid(12, 4) == "VP8 " || d.mid(12, 4) == "VP8L" || d.mid(12, 4) == "VP8X"))
        return "image/webp";
    return QByteArray();
}

QByteArray readerFormat(const QByteArray &mime)
{
    // Drops the six characters of "image/": "image/jpeg" gives "jpeg", the name QImageReader uses.
    // It is meaningful only for the four kept types.
    return mime.mid(6); // "png", "jpeg", "gif", "webp"
}

} // namespace

namespace Pictures {

Verdict check(const QByteArray &contentType, const QByteArray &data, qint64 maxBytes)
{
    Verdict v;
    // Parameters and case are dropped: "Image/PNG; q=1" becomes "image/png".
    const QByteArray claimed = contentType.split(';').value(0).trimmed().toLower();
    static const QList<QByteArray> kept = {"image/png", "image/jpeg", "image/gif", "image/webp"};
    if (claimed == "image/svg+xml") {
        // A drawing carries scripts and links to other sites: not a picture we serve.
        v.status = 415;
        v.detail = QStringLiteral("SVG drawings are not accepted; upload a PNG, JPEG, GIF or WebP picture.");
        return v;
    }
    if (!kept.contains(claimed)) {
        v.status = 415;
        v.detail = QStringLiteral("Upload a PNG, JPEG, GIF or WebP picture (Content-Type image/png, image/jpeg, "
                                  "image/gif or image/webp).");
        return v;
    }
    // Size is checked before any parsing, so an oversize body costs no decode. The message rounds
    // down to whole MB: a 10,485,760-byte limit reads "10 MB".
    if (data.size() > maxBytes) {
        v.status = 413;
        v.detail = QStringLiteral("The picture is too large (at most %1 MB).").arg(maxBytes / (1024 * 1024));
        return v;
    }
    const QByteArray actual = sniff(data);
    if (actual.isEmpty()) {
        v.status = 400;
        v.detail = QStringLiteral("The file is not a picture that can be read.");
        return v;
    }
    // Claim and bytes must agree, so a PNG sent as image/jpeg is refused rather than stored under
    // the wrong type.
    if (actual != claimed) {
        v.status = 415;
        v.detail = QStringLiteral("The file is a %1 picture, not %2.").arg(QString::fromLatin1(actual),
                                                                            QString::fromLatin1(claimed));
        return v;
    }
    const QByteArray format = readerFormat(actual);
    if (QImageReader::supportedImageFormats().contains(format)) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        // size() reads only the header; when the size is unknown, this test is skipped and the
        // full decode follows. 8000 × 7000 = 56 million pixels is refused, while 7000 × 7000 = 49
        // million passes.
        const QSize size = reader.size();
        if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) {
            v.status = 400;
            v.detail = QStringLiteral("The picture has too many pixels (%1 × %2).").arg(size.width()).arg(size.height());
            return v;
        }
        // The full decode catches bytes that have a valid signature but a broken body.
        if (reader.read().isNull()) {
            v.status = 400;
            v.detail = QStringLiteral("The picture could not be read: %1").arg(reader.errorString());
            return v;
        }
    }
    // A type this machine cannot decode (WebP without its plugin) passes on
    // its signature alone; the client decodes what it shows.
    v.mime = actual;
    return v;
}

QString id(qint64 userId, const QByteArray &data)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    // The newline separates the account from the bytes: account 1 with bytes starting "2" and
    // account 12 never hash the same input.
    h.addData(QByteArray::number(userId) + '\n');
    h.addData(data);
    // SHA-256 as 64 lowercase hex characters, which need no escaping in a URL path or an ETag.
    return QString::fromLatin1(h.result().toHex());
}

} // namespace Pictures

// ---------------------------------------------------------------------------
// The routes

namespace {

QByteArray pictureTag(const QString &id)
{
    return '"' + id.toLatin1() + '"';
}

} // namespace

Service::Reply Service::uploadImage(qint64 u, const QString &docId, const Request &r)
{
    // The document must exist for this account, but the picture itself is stored per account, not
    // per document.
    const auto d = db->document(u, docId);
    if (d.failed())
        return Reply::error(500, QStringLiteral("The service could not read its data. Try again."));
    if (!d)
        return Reply::error(404, QStringLiteral("No such document."));
    const Pictures::Verdict v = Pictures::check(r.header("content-type"), r.body, opts.maxImage);
    if (v.status != 0)
        return Reply::error(v.status, v.detail);
    // The same bytes from the same account always give the same id.
    const QString id = Pictures::id(u, r.body);
    if (!db->putImage(u, id, QString::fromLatin1(v.mime), r.body, now()))
        return Reply::error(500, QStringLiteral("The change could not be stored. Try again."));
    // 201 with the path to fetch the picture by its id.
    return Reply::json(201, QJsonObject{{QStringLiteral("src"), QStringLiteral("/api/images/") + id}});
}

Service::Reply Service::imageEntry(const Request &r, const QString &id)
{
    // A browser showing an export carries the export cookie instead of the token.
    const bool bearer = !r.header("authorization").isEmpty();
    // Any non-empty Authorization header selects the token path; a bad token then answers 401,
    // even if a cookie would have passed.
    const Store::Read<qint64> user = bearer ? bearerUser(r) : cookieUser(r);
    if (user.failed())
        return Reply::error(500, QStringLiteral("The service could not read its data. Try again."));
    if (!user)
        return Reply::error(401, QStringLiteral("Sign in to continue."));
    // Sign-in is checked before the method, so an unauthenticated non-GET request gets 401, not
    // 405.
    if (r.method != "GET")
        return Reply::error(405, QStringLiteral("Method not allowed."));
    // The lookup uses both account and id, so another account's id finds nothing and answers 404.
    const auto image = db->image(*user, id);
    if (image.failed())
        return Reply::error(500, QStringLiteral("The service could not read its data. Try again."));
    if (!image)
        return Reply::error(404, QStringLiteral("No such picture."));
    // The id names the bytes: a picture never changes, so a cache may keep it
    // for good (privately: it is the account's).
    Reply reply;
    const QByteArray tag = pictureTag(id);
    // An absent header splits into one empty tag, which matches nothing.
    const QList<QByteArray> asked = r.header("if-none-match").split(',');
    bool unchanged = false;
    for (QByteArray t : asked) {
        t = t.trimmed();
        // If-None-Match compares weakly, so a W/ prefix is dropped; "*" matches any picture that
        // exists.
        if (t.startsWith("W/"))
            t = t.mid(2);
        unchanged = unchanged || t == tag || t == "*";
    }
    if (unchanged) {
        // A 304 sends no body or type, but still sends the ETag and caching headers below.
        reply.status = 304;
        reply.contentType = QByteArray();
    } else {
        reply.contentType = image->mime.toLatin1();
        reply.body = image->data;
    }
    reply.headers.append({QByteArray("ETag"), tag});
    reply.headers.append({QByteArray("Cache-Control"), QByteArray("private, max-age=31536000, immutable")});
    // Tells browsers to take the stored type as given rather than guess from the bytes.
    reply.headers.append({QByteArray("X-Content-Type-Options"), QByteArray("nosniff")});
    return reply;
}
