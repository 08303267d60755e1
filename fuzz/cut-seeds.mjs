// node cut-seeds.mjs TREES_DIR OUT_DIR
// Small seeds cut from each corpus tree, so the fuzzer starts from valid trees
// at a size it mutates fast: runs of a few top-level blocks, and for every kind
// of node, mark and attribute key the runs missed, the first top-level block
// that holds it (cut down to a few list items when large).
import fs from 'node:fs';
import path from 'node:path';

const [src, dst] = process.argv.slice(2);
fs.mkdirSync(dst, { recursive: true });
const kindsSeen = new Set();

// Every kind a node holds: node types, mark types, and attribute keys by owner.
function kindsOf(node, out = new Set()) {
  if (!node || typeof node !== 'object') return out;
  if (typeof node.type === 'string') out.add(`node:${node.type}`);
  for (const key of Object.keys(node.attrs || {})) out.add(`attr:${node.type}.${key}`);
  for (const mark of node.marks || []) {
    if (mark && typeof mark.type === 'string') out.add(`mark:${mark.type}`);
    for (const key of Object.keys((mark && mark.attrs) || {})) out.add(`attr:${mark.type}.${key}`);
  }
  for (const child of Array.isArray(node.content) ? node.content : []) kindsOf(child, out);
  return out;
}

// A long list or quote keeps its first few children, so the seed stays small.
function trimmed(node, depth = 0) {
  if (!node || typeof node !== 'object' || !Array.isArray(node.content)) return node;
  const keep = depth === 0 ? 6 : 4;
  return { ...node, content: node.content.slice(0, keep).map((c) => trimmed(c, depth + 1)) };
}

function write(name, blocks) {
  const text = JSON.stringify({ type: 'doc', content: blocks });
  if (Buffer.byteLength(text) > 4000) return false;
  fs.writeFileSync(path.join(dst, name), text);
  for (const block of blocks) for (const k of kindsOf(block)) kindsSeen.add(k);
  return true;
}

const names = fs.readdirSync(src).filter((n) => n.endsWith('.json')).sort();
const trees = names.map((name) => [name.replace(/\.json$/, ''), JSON.parse(fs.readFileSync(path.join(src, name), 'utf8')).content || []]);
for (const [base, blocks] of trees) {
  let kept = 0;
  for (let i = 0; i < blocks.length && kept < 40; i += 4) {
    if (write(`${base}-${String(i / 4).padStart(3, '0')}.json`, blocks.slice(i, i + 4))) kept++;
  }
}
for (const [base, blocks] of trees) {
  blocks.forEach((block, i) => {
    const missing = [...kindsOf(block)].filter((k) => !kindsSeen.has(k));
    if (missing.length > 0) write(`${base}-kind-${String(i).padStart(4, '0')}.json`, [trimmed(block)]);
  });
}
