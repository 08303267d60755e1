#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with an unlocked secrets keyring.
set -euo pipefail
if [ "${QM_IN_KEYRING:-}" != 1 ]; then
  export QM_IN_KEYRING=1
  exec dbus-run-session -- bash "$0" "$@"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Fresh folders every time: a keyring file left from an earlier run stays locked.
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The daemon reads the new keyring's password on stdin and prints the
# variables to export; its chatter goes to a log shown only on failure.
if ! env_lines=$(printf 'quillmark-test\n' | gnome-keyring-daemon --replace --unlock --components=secrets 2>"$scratch/keyring.log") \
   || [[ "$env_lines" != *GNOME_KEYRING_CONTROL=* ]]; then
  echo "with-keyring: gnome-keyring-daemon did not start" >&2
  cat "$scratch/keyring.log" >&2
  exit 1
fi
eval "$env_lines"
export GNOME_KEYRING_CONTROL
"$@"
