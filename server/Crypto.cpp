/*
 * Password hashing and tokens on top of libsodium. Passwords become its self-describing hash
 * string, which holds the salt and parameters, and are later checked against that string. A token
 * is random bytes sent as base64url, and tokenHash gives its SHA-256 digest.
 */
#include "Crypto.h"

#include <QCryptographicHash>

#include <sodium.h>

namespace Crypto {

bool init()
{
    return sodium_init() >= 0;
}

QString hashPassword(const QByteArray &password)
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.constData(), static_cast<unsigned long long>(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return QString();
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString &hash, const QByteArray &password)
{
    const QByteArray h = hash.toLatin1();
    // A string of STRBYTES or more leaves no room for the terminating NUL the verify call reads,
    // so it is refused first.
    if (h.isEmpty() || h.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(h.constData(), password.constData(),
                                    static_cast<unsigned long long>(password.size())) == 0;
}

void verifyNothing(const QByteArray &password)
{
    // The dummy hash is computed once, on the first call, and reused after that.
    static const QString dummy = hashPassword(QByteArrayLiteral("not a password of anyone"));
    verifyPassword(dummy, password);
}

QByteArray newToken()
{
    QByteArray raw(32, '\0');
    randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
    // 32 bytes encode to 43 characters without padding.
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray tokenHash(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

QString randomPassword()
{
    static const char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString out;
    for (int i = 0; i < 16; ++i) {
        if (i > 0 && i % 4 == 0)
            out += QLatin1Char('-');
        // randombytes_uniform picks without modulo bias, and the minus one leaves out the string's
        // NUL. Sixteen picks in groups of four give the form xxxx-xxxx-xxxx-xxxx.
        out += QLatin1Char(alphabet[randombytes_uniform(sizeof(alphabet) - 1)]);
    }
    return out;
}

} // namespace Crypto
