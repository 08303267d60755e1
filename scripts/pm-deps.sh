#!/usr/bin/env bash
# Installs the npm packages of the document-tree schema checker outside the
# repository (in the user's cache) and prints nothing on success.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tools="$root/../shared/tools/pm"
[ -f "$tools/package.json" ] || { echo "no schema checker at $tools" >&2; exit 1; }
deps="${PM_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-pm-deps}"
mkdir -p "$deps"
if ! cmp -s "$tools/package.json" "$deps/package.json" || [ ! -d "$deps/node_modules" ]; then
  cp "$tools/package.json" "$deps/"
  (cd "$deps" && npm install --no-audit --no-fund --silent >/dev/null)
fi
