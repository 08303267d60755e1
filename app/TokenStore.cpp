#include "TokenStore.h"

namespace TokenStore {
ReadResult read() { return {}; }
Status write(const QString &) { return Status::Unavailable; }
Status remove() { return Status::Unavailable; }
} // namespace TokenStore
