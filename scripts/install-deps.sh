#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libqt6sql6-sqlite libqt6opengl6-dev
  qt6-httpserver-dev qt6-websockets-dev
  qt6-tools-dev qt6-l10n-tools
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus dbus-x11 libpam-gnome-keyring
  libquazip1-qt6-dev zlib1g-dev
  libsodium-dev
  libhunspell-dev hunspell-en-us hunspell-en-gb hunspell-de-de hunspell-fr hunspell-es
  libgl-dev libxkbcommon-dev
  fonts-dejavu-core fonts-noto-cjk
  poppler-utils unzip pandoc
  libqt6sql6-psql postgresql nginx
  libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-utils
  desktop-file-utils appstream help2man dpkg-dev file librsvg2-bin
)

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

missing=()
# The schema checker runs on Node; use the one the machine has, else Debian's.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
