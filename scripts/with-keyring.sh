#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with an unlocked secrets keyring.
set -euo pipefail
if [ "${QM_IN_KEYRING:-}" != 1 ]; then
  export QM_IN_KEYRING=1
  exec dbus-run-session -- bash "$0" "$@"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'quillmark-test\n' | gnome-keyring-daemon --replace --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
