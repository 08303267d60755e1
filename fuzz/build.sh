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
python3 - "$root/../shared/corpus/peer" "$out/seeds" <<'PY'
import glob, json, os, sys
src, dst = sys.argv[1], sys.argv[2]
for path in sorted(glob.glob(os.path.join(src, "*.json"))):
    blocks = json.load(open(path, encoding="utf-8")).get("content", [])
    base = os.path.splitext(os.path.basename(path))[0]
    kept = 0
    for i in range(0, len(blocks), 4):
        text = json.dumps({"type": "doc", "content": blocks[i:i + 4]}, ensure_ascii=False)
        if len(text.encode()) <= 4000 and kept < 40:
            open(os.path.join(dst, "%s-%03d.json" % (base, i // 4)), "w", encoding="utf-8").write(text)
            kept += 1
PY
cp "$root"/fuzz/seeds/*.json "$out/seeds/" 2>/dev/null || true
echo "built $out/qmdoc_fuzz"
