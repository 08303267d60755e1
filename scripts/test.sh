#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh            (from anywhere; build tree in ./build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
bash scripts/build.sh

# The schema checker for document trees (tools/schema-check) needs its npm packages, kept outside the repo.
bash scripts/pm-deps.sh || echo "warning: schema checker packages unavailable; its test will fail"

# Tests talk to a real keychain: a private session bus with an unlocked gnome-keyring,
# in fresh data and config folders (a leftover keyring file would stay locked).
export QT_QPA_PLATFORM=offscreen
exec bash scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j2 "$@"
