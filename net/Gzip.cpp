/*
 * Wraps zlib for gzip bodies. compress deflates the whole input in a single call into a buffer
 * sized by deflateBound. decompress inflates in 64 KiB chunks and gives up once the output passes
 * a byte limit. Each path ends its z_stream before returning.
 */
#include "Gzip.h"

#include <zlib.h>

namespace Gzip {

QByteArray compress(const QByteArray &data)
{
    z_stream zs{};
    // 16 + window bits: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    // deflateBound is the worst case for this input size, so one Z_FINISH call can write the whole
    // stream.
    out.resize(qsizetype(deflateBound(&zs, uLong(data.size()))));
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const qsizetype made = qsizetype(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return QByteArray();
    out.truncate(made);
    return out;
}

std::optional<QByteArray> decompress(const QByteArray &data, qint64 limit)
{
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    QByteArray out;
    char chunk[64 * 1024];
    int rc = Z_OK;
    // Each pass reuses the same chunk and appends only the bytes that inflate produced.
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef *>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        const qsizetype made = qsizetype(sizeof chunk - zs.avail_out);
        // The limit is checked before appending, so the output never grows past limit bytes. Z_OK
        // with no output and no input left means the stream is truncated, and without that check
        // the loop would not end.
        if ((rc != Z_OK && rc != Z_STREAM_END) || out.size() + made > limit
            || (rc == Z_OK && made == 0 && zs.avail_in == 0)) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        out.append(chunk, made);
    }
    inflateEnd(&zs);
    return out;
}

} // namespace Gzip
