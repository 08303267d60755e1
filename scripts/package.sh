#!/usr/bin/env bash
# Builds the Debian package quillmark-documents_<version>_<arch>.deb in ./build-package
# (a release build of the client and the service, without tests or benchmarks).
# Install it with: sudo apt install ./build-package/quillmark-documents_<version>_<arch>.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUILLMARK_BUILD_TESTS=OFF -DQUILLMARK_BUILD_BENCH=OFF "$@"
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB)
ls -1 "$root"/build-package/quillmark-documents_*.deb
