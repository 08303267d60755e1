#pragma once

#include <QString>

// Keeps the bearer token in the system keychain (service "Quillmark Documents",
// key "token"); never in a file. Each call waits for the keychain in a local
// event loop. GUI thread only.
namespace TokenStore {

enum class Status {
    Ok,
    NotFound,    // the keychain answered, and holds no token
    Unavailable  // no keychain could be reached
};

struct ReadResult
{
    Status status = Status::NotFound;
    QString token;
};

ReadResult read();
Status write(const QString &token);
Status remove();

} // namespace TokenStore
