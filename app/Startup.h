#pragma once

#include <QString>

namespace Startup {

// The stored bearer token, or an empty string when there is none. Reads the
// keychain; a token still kept under the old settings key "token"
// (organisation "Quillmark", application "Documents") is moved into the
// keychain and the key removed from the settings file. While no keychain can
// be reached the old key is left in place and its token used for this run.
QString restoreToken();

} // namespace Startup
