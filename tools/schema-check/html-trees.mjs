// node html-trees.mjs IN.html OUT.json (with QM_SCHEMA_DEPS set as for check.mjs)
// Made tests/data/tables: reads an HTML page with the web editor's own HTML
// parser (generateJSON with the starter kit, the table kit and images) and
// writes the tree as the web editor serialises it.
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
const deps = process.env.QM_SCHEMA_DEPS;
if (!deps) { console.error('QM_SCHEMA_DEPS must name the folder where scripts/pm-deps.sh installed the packages'); process.exit(2); }
const require = createRequire(path.join(path.resolve(deps), 'package.json'));
const { generateJSON } = require('@tiptap/html/server');
const { getSchema } = require('@tiptap/core');
const { StarterKit } = require('@tiptap/starter-kit');
const { TableKit } = require('@tiptap/extension-table');
const { Image } = require('@tiptap/extension-image');
const { Node } = require('@tiptap/pm/model');
const extensions = [StarterKit, TableKit, Image];
const [,, input, output] = process.argv;
// Only the page's body: scripts and styles are no content.
let html = readFileSync(input, 'utf8');
const body = /<body[^>]*>([\s\S]*)<\/body>/i.exec(html);
if (body)
  html = body[1];
html = html.replace(/<(script|style)[\s\S]*?<\/\1>/gi, '');
const json = generateJSON(html, extensions);
const doc = Node.fromJSON(getSchema(extensions), json);
doc.check();
writeFileSync(output, JSON.stringify(doc.toJSON()));
