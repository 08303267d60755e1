#pragma once

#include <QByteArray>

#include <optional>

// gzip (RFC 1952) bodies for "Content-Encoding: gzip". Pure functions; any thread.
namespace Gzip {

// Compressed for speed: a save's body is compressed on every pause in typing.
QByteArray compress(const QByteArray &data);
// nullopt when data is not one complete gzip stream or inflates past limit bytes.
std::optional<QByteArray> decompress(const QByteArray &data, qint64 limit);

} // namespace Gzip
