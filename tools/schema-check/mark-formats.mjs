// node mark-formats.mjs IN.json OUT.json (with QM_SCHEMA_DEPS set as for check.mjs)
// Made tests/data/formats from tests/data/trees. Puts the formatting extensions' marks on every third word of a tree and an
// alignment on every fifth paragraph/heading, then writes the tree as the web
// editor serialises it (Node.fromJSON(...).toJSON()).
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
const deps = process.env.QM_SCHEMA_DEPS;
if (!deps) { console.error('QM_SCHEMA_DEPS must name the folder where scripts/pm-deps.sh installed the packages'); process.exit(2); }
const require = createRequire(path.join(path.resolve(deps), 'package.json'));
const { getSchema } = require('@tiptap/core');
const { StarterKit } = require('@tiptap/starter-kit');
const { TextStyleKit } = require('@tiptap/extension-text-style');
const { TextAlign } = require('@tiptap/extension-text-align');
const { Highlight } = require('@tiptap/extension-highlight');
const { Subscript } = require('@tiptap/extension-subscript');
const { Superscript } = require('@tiptap/extension-superscript');
const { Node } = require('@tiptap/pm/model');
const schema = getSchema([StarterKit, TextStyleKit, TextAlign.configure({types:['heading','paragraph']}), Highlight.configure({multicolor:true}), Subscript, Superscript]);
const [,, input, output] = process.argv;
const tree = JSON.parse(readFileSync(input, 'utf8'));
const styles = [
  [{type:'textStyle', attrs:{color:'#958DF1'}}],
  [{type:'textStyle', attrs:{fontSize:'18px'}}],
  [{type:'highlight', attrs:{color:'#FFC078'}}],
  [{type:'textStyle', attrs:{fontFamily:'Inter', color:'#F98181'}}],
  [{type:'subscript'}],
  [{type:'textStyle', attrs:{fontSize:'14pt', lineHeight:'1.5'}}],
  [{type:'highlight'}],
  [{type:'superscript'}],
  [{type:'textStyle', attrs:{backgroundColor:'#FAF594', color:'rgb(0, 128, 0)'}}],
];
let word = 0, block = 0;
const aligns = ['center', 'right', 'justify'];
function walk(node, inCode) {
  if (node.type === 'paragraph' || node.type === 'heading') {
    if (block++ % 5 === 4) node.attrs = { ...(node.attrs || {}), textAlign: aligns[block % 3] };
  }
  if (!Array.isArray(node.content) || node.type === 'codeBlock') return;
  const out = [];
  for (const child of node.content) {
    if (child.type !== 'text' || inCode || (child.marks || []).some(m => m.type === 'code')) {
      walk(child, inCode || node.type === 'codeBlock');
      out.push(child);
      continue;
    }
    const parts = child.text.split(/(\s+)/);
    for (const part of parts) {
      if (!part) continue;
      let marks = child.marks ? [...child.marks] : [];
      if (!/^\s+$/.test(part) && word++ % 3 === 0)
        marks = marks.concat(styles[Math.floor(word / 3) % styles.length]);
      out.push(marks.length ? { type: 'text', text: part, marks } : { type: 'text', text: part });
    }
  }
  node.content = out;
}
walk(tree, false);
const doc = Node.fromJSON(schema, tree);
doc.check();
writeFileSync(output, JSON.stringify(doc.toJSON()));
