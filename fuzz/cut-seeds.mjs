// node cut-seeds.mjs TREES_DIR OUT_DIR
// Small seeds: runs of a few top-level blocks cut from each corpus tree, so
// the fuzzer starts from valid trees of every kind at a size it mutates fast.
import fs from 'node:fs';
import path from 'node:path';

const [src, dst] = process.argv.slice(2);
fs.mkdirSync(dst, { recursive: true });
for (const name of fs.readdirSync(src).filter((n) => n.endsWith('.json')).sort()) {
  const blocks = JSON.parse(fs.readFileSync(path.join(src, name), 'utf8')).content || [];
  const base = name.replace(/\.json$/, '');
  let kept = 0;
  for (let i = 0; i < blocks.length && kept < 40; i += 4) {
    const text = JSON.stringify({ type: 'doc', content: blocks.slice(i, i + 4) });
    if (Buffer.byteLength(text) > 4000) continue;
    fs.writeFileSync(path.join(dst, `${base}-${String(i / 4).padStart(3, '0')}.json`), text);
    kept++;
  }
}
