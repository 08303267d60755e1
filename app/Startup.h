#pragma once

#include <QString>

namespace Startup {

// The stored bearer token, or an empty string when there is none. Reads the
// keychain; a token still kept under the old settings key "token"
// (organisation "Quillmark", application "Documents") is moved into the
// keychain and the key removed from the settings file. While no keychain can
// be reached the old key is left in place and its token used for this run.
QString restoreToken();

// Puts the stored token into the current account, or runs the sign-in
// dialog when there is none. Returns false when the user closed the dialog instead.
bool ensureSignedIn();

} // namespace Startup
