#pragma once

#include <QByteArray>
#include <QString>

// Password hashing (Argon2id through libsodium) and bearer tokens. Safe to
// call from any thread; the hashing functions are slow on purpose and belong
// on a worker thread when a request waits for them.
namespace Crypto {

// False when libsodium cannot be initialised; the service must not start then.
bool init();

QString hashPassword(const QByteArray &password);
bool verifyPassword(const QString &hash, const QByteArray &password);
// Spends the same time as a real verification, so an unknown email is not
// told apart from a wrong password by the answer's timing.
void verifyNothing(const QByteArray &password);

// 32 random bytes, base64url without padding: what the client holds.
QByteArray newToken();
// What the store keeps of a token.
QByteArray tokenHash(const QByteArray &token);

// A readable random password (for the demo account).
QString randomPassword();

} // namespace Crypto
