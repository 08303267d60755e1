// node check.mjs [--vocabulary=NAME,...] FILE...
// Builds the web editor's schema (the starter kit, which brings link,
// underline, hard break and horizontal rule, plus the formatting extensions
// a service names in its vocabulary: textStyle (the text style kit), textAlign
// (for headings and paragraphs), highlight (multicolour), subscript,
// superscript; table (the table kit) and image; all of them unless
// --vocabulary says otherwise) and checks
// each JSON tree with Node.fromJSON(...).check(). Beyond that check, which
// lets any attribute key through, every node's and mark's attributes must
// be ones its type has, an alignment one the extension allows, and every
// table's cells must fill its grid (no overlaps, holes or spans past the
// end, as the table extension's own map finds them). Prints
// "OK FILE" or "FAIL FILE: reason" per file and exits with 1 when any file
// fails, 2 on a usage or setup error.
//
// The packages live outside the repository, in the folder named by
// QM_SCHEMA_DEPS (scripts/pm-deps.sh fills it); they are loaded through a
// require() rooted there because Node's module loader ignores NODE_PATH.
import { createRequire } from 'node:module';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

const deps = process.env.QM_SCHEMA_DEPS;
if (!deps || !existsSync(path.join(deps, 'node_modules', '@tiptap', 'core'))) {
  console.error('QM_SCHEMA_DEPS must name the folder where scripts/pm-deps.sh installed the packages');
  process.exit(2);
}
const allNames = ['textStyle', 'textAlign', 'highlight', 'subscript', 'superscript', 'table', 'image'];
let vocabulary = allNames;
const files = [];
for (const arg of process.argv.slice(2)) {
  if (arg.startsWith('--vocabulary='))
    vocabulary = arg.slice('--vocabulary='.length).split(',').filter(Boolean);
  else
    files.push(arg);
}
if (!files.length) {
  console.error('usage: node check.mjs [--vocabulary=NAME,...] FILE...');
  process.exit(2);
}

const require = createRequire(path.join(path.resolve(deps), 'package.json'));
const { getSchema } = require('@tiptap/core');
const { StarterKit } = require('@tiptap/starter-kit');
const { Node } = require('@tiptap/pm/model');

const alignments = ['left', 'center', 'right', 'justify'];
const extensions = [StarterKit];
if (vocabulary.includes('textStyle'))
  extensions.push(require('@tiptap/extension-text-style').TextStyleKit);
if (vocabulary.includes('textAlign'))
  extensions.push(require('@tiptap/extension-text-align').TextAlign.configure({ types: ['heading', 'paragraph'], alignments }));
if (vocabulary.includes('highlight'))
  extensions.push(require('@tiptap/extension-highlight').Highlight.configure({ multicolor: true }));
if (vocabulary.includes('subscript'))
  extensions.push(require('@tiptap/extension-subscript').Subscript);
if (vocabulary.includes('superscript'))
  extensions.push(require('@tiptap/extension-superscript').Superscript);
if (vocabulary.includes('table'))
  extensions.push(require('@tiptap/extension-table').TableKit);
if (vocabulary.includes('image'))
  extensions.push(require('@tiptap/extension-image').Image);
const schema = getSchema(extensions);
const { TableMap, tableNodeTypes } = require('@tiptap/pm/tables');
// The node types the table extension plays each table role with.
const tableTypes = tableNodeTypes(schema);

// The first problem the table extension's map finds in a table of the
// document (cells overlapping, missing, or spanning past the last row);
// widths that disagree between the cells of a column the extension mends by
// itself.
function tableError(node) {
  let error = null;
  node.descendants((child, pos) => {
    if (error)
      return false;
    if (child.type === tableTypes.table) {
      const problems = (TableMap.get(child).problems || []).filter(p => p.type !== 'colwidth mismatch');
      if (problems.length)
        error = `table at ${pos}: ${problems.map(p => p.type).join(', ')}`;
    }
    return true;
  });
  return error;
}

// The attributes of every node and mark in the JSON, against their types.
function attrsError(json, where) {
  if (!json || typeof json !== 'object')
    return null;
  const check = (item, type, at) => {
    if (!type || item.attrs === undefined)
      return null;
    if (item.attrs === null || typeof item.attrs !== 'object' || Array.isArray(item.attrs))
      return `${at}: attrs of ${type.name} is not an object`;
    // The attributes the schema defines for this node or mark type.
    const known = type.attrs || {};
    for (const key of Object.keys(item.attrs)) {
      if (!(key in known))
        return `${at}: ${type.name} has no attribute ${JSON.stringify(key)}`;
      const v = item.attrs[key];
      // A cell's widths are the one list of numbers the schema has.
      if (key === 'colwidth' && Array.isArray(v) && v.every(w => typeof w === 'number'))
        continue;
      if (v !== null && typeof v === 'object')
        return `${at}: attribute ${key} of ${type.name} is not a value`;
    }
    if ('textAlign' in item.attrs && item.attrs.textAlign !== null && !alignments.includes(item.attrs.textAlign))
      return `${at}: alignment ${JSON.stringify(item.attrs.textAlign)}`;
    return null;
  };
  const own = check(json, schema.nodes[json.type], where);
  if (own)
    return own;
  for (const [i, m] of (Array.isArray(json.marks) ? json.marks : []).entries()) {
    const err = check(m, schema.marks[m && m.type], `${where}/marks/${i}`);
    if (err)
      return err;
  }
  for (const [i, c] of (Array.isArray(json.content) ? json.content : []).entries()) {
    const err = attrsError(c, `${where}/${i}`);
    if (err)
      return err;
  }
  return null;
}

let ok = true;
for (const file of files) {
  try {
    const json = JSON.parse(readFileSync(file, 'utf8'));
    const node = Node.fromJSON(schema, json);
    node.check();
    if (node.type.name !== 'doc')
      throw new RangeError(`root is "${node.type.name}", not "doc"`);
    const err = attrsError(json, '') || tableError(node);
    if (err)
      throw new RangeError(err);
    console.log(`OK ${file}`);
  } catch (e) {
    console.log(`FAIL ${file}: ${e.message}`);
    ok = false;
  }
}
process.exit(ok ? 0 : 1);
