#!/usr/bin/env bash
# Installs the npm packages of the document-tree schema checker
# (tools/schema-check) outside the repository, in the user's cache, and
# prints nothing on success. Reinstalls only when package.json changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pkg="$root/tools/schema-check/package.json"
deps="${QM_SCHEMA_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmark-schema-check}"
mkdir -p "$deps"
if ! cmp -s "$pkg" "$deps/package.json" || [ ! -d "$deps/node_modules/@tiptap/core" ]; then
  cp "$pkg" "$deps/"
  (cd "$deps" && npm install --no-audit --no-fund --silent >/dev/null)
fi
