#!/usr/bin/env bash
# Installs what is missing, builds, starts the reference document service on
# loopback with a demo account, and runs the client against it.
#   QM_PORT      port of the service (default 8765)
#   QM_DATA      service data folder (default ~/.local/share/quillmark-server)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null

port="${QM_PORT:-8765}"
data="${QM_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/quillmark-server}"
mkdir -p "$data"
log=$(mktemp)
./build/server/quillmark-server --port "$port" --data "$data" --demo >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$log"' EXIT

# The service prints "Listening on http://127.0.0.1:PORT (data: DIR)" once it
# accepts connections, and with --demo a line "Demo account: EMAIL  password: PW".
for _ in $(seq 1 300); do
  grep -q "^Listening on " "$log" && break
  kill -0 "$server" 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
grep -q "^Listening on " "$log" || { echo "The document service did not start:"; cat "$log"; exit 1; }
echo "Document service on http://127.0.0.1:$port (request log: $log)"
grep "^Demo account: " "$log" || true

export QUILLMARK_API="http://127.0.0.1:$port"
export QUILLMARK_ACCOUNT_URL="http://127.0.0.1:$port/account"
./build/quillmark-documents
