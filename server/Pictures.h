#pragma once

#include <QByteArray>
#include <QString>

// What the picture store accepts: PNG, JPEG, GIF and WebP whose bytes are
// what their Content-Type says and decode. Any thread may call these.
namespace Pictures {

struct Verdict
{
    int status = 0;   // 0: accepted; otherwise the HTTP status of the refusal
    QString detail;   // why, for the refusal's "detail"
    QByteArray mime;  // the accepted type, as stored and served
};

// Checks an upload's Content-Type header (parameters ignored) and bytes:
// 413 beyond maxBytes, 415 for a type the store does not keep (SVG among
// them) or bytes of another type than claimed, 400 for bytes that do not
// decode or whose picture is too large to decode safely.
Verdict check(const QByteArray &contentType, const QByteArray &data, qint64 maxBytes);

// The picture's id: a hash of the account and the bytes, so that one
// account's same picture is stored once and no id tells another account's
// picture apart.
QString id(qint64 userId, const QByteArray &data);

} // namespace Pictures
