#!/usr/bin/env bash
# Builds the document-tree fuzzer with clang (libFuzzer, ASan, UBSan) apart
# from the normal build, and prepares its seed folder.
# Usage: fuzz/build.sh            -> build-fuzz/qmdoc_fuzz, build-fuzz/seeds/
# Run:   cd build-fuzz && ./qmdoc_fuzz -dict=../fuzz/qmdoc.dict -max_len=8192 -jobs=1 \
#            -max_total_time=600 corpus seeds        (log in fuzz-0.log, crashes as crash-*)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$root/build-fuzz}"
mkdir -p "$out/seeds" "$out/corpus"

qt_cflags=$(pkg-config --cflags Qt6Gui)
qt_libs=$(pkg-config --libs Qt6Gui)
clang++ -std=c++17 -g -O1 -fPIC -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -DQM_SOURCE_DIR="\"$root\"" \
  -I"$root/doc" -I"$root/tests/doc" $qt_cflags \
  "$root/fuzz/qmdoc_fuzz.cpp" "$root/doc/Qmdoc.cpp" "$root/tests/doc/DocTreeCheck.cpp" \
  $qt_libs -o "$out/qmdoc_fuzz"

# Small seeds: runs of a few top-level blocks cut from each corpus tree, so
# the fuzzer starts from valid trees of every kind at a size it mutates fast.
node - "$root/../shared/corpus/peer" "$out/seeds" <<'JS'
const fs = require('fs'), path = require('path');
const [src, dst] = process.argv.slice(2);
if (!fs.existsSync(src)) { console.error(`no corpus at ${src}: seeds are fuzz/seeds only`); process.exit(0); }
for (const name of fs.readdirSync(src).filter(n => n.endsWith('.json')).sort()) {
  const blocks = JSON.parse(fs.readFileSync(path.join(src, name), 'utf8')).content || [];
  const base = name.replace(/\.json$/, '');
  let kept = 0;
  for (let i = 0; i < blocks.length && kept < 40; i += 4) {
    const text = JSON.stringify({type: 'doc', content: blocks.slice(i, i + 4)});
    if (Buffer.byteLength(text) > 4000) continue;
    fs.writeFileSync(path.join(dst, `${base}-${String(i / 4).padStart(3, '0')}.json`), text);
    kept++;
  }
}
JS
cp "$root"/fuzz/seeds/*.json "$out/seeds/" 2>/dev/null || true
echo "built $out/qmdoc_fuzz"
