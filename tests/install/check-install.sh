#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what a desktop and a
# package manager see: the desktop entry, the software-centre metadata, the
# icons, the installed client's --version and --help, and, where dpkg-deb
# exists, the Debian package.
#   check-install.sh BUILD_DIR VERSION APP_ID [FILE...]
# FILEs are further paths, relative to the prefix, that must be installed.
set -euo pipefail

build=$1 version=$2 app_id=$3
shift 3
prefix=/usr

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$work/install.log" \
  || { cat "$work/install.log" >&2; fail "cmake --install"; }

for f in \
  bin/quillmark-documents \
  "share/applications/$app_id.desktop" \
  "share/metainfo/$app_id.metainfo.xml" \
  "share/icons/hicolor/scalable/apps/$app_id.svg" \
  "share/icons/hicolor/48x48/apps/$app_id.png" \
  "share/icons/hicolor/256x256/apps/$app_id.png" \
  "$@"; do
  [ -s "$root$prefix/$f" ] || fail "not installed: $prefix/$f"
done
[ -x "$root$prefix/bin/quillmark-documents" ] || fail "the client is not executable"

desktop-file-validate "$root$prefix/share/applications/$app_id.desktop" || fail "desktop entry"
grep -qx "Icon=$app_id" "$root$prefix/share/applications/$app_id.desktop" || fail "desktop entry names another icon"
grep -qx "Exec=quillmark-documents" "$root$prefix/share/applications/$app_id.desktop" || fail "desktop entry runs another program"

metainfo=$root$prefix/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "metainfo"
grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release is not $version"

# --version and --help must work from a terminal with no display.
client=$root$prefix/bin/quillmark-documents
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$client" --version) || fail "--version exit status"
[ "$out" = "Quillmark Documents $version" ] || fail "--version printed '$out'"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$client" --help) || fail "--help exit status"
grep -q -- "--version" <<<"$out" || fail "--help does not list --version"
grep -q "QUILLMARK_API" <<<"$out" || fail "--help does not mention QUILLMARK_API"

if command -v dpkg-deb >/dev/null 2>&1; then
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
  deb=$work/pkg/quillmark-documents_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || { ls "$work/pkg" >&2; fail "no $(basename "$deb")"; }
  dpkg-deb -c "$deb" >"$work/contents"
  for f in bin/quillmark-documents "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
    "share/icons/hicolor/48x48/apps/$app_id.png" "$@"; do
    grep -q " \./usr/$f\$" "$work/contents" || { cat "$work/contents" >&2; fail "package lacks /usr/$f"; }
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
  dpkg-deb -f "$deb" Depends | grep -q "libqt6widgets6" || fail "package dependencies were not worked out"
fi
echo "install check passed"
