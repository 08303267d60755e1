// node check.mjs FILE...
// Builds the web editor's schema (the starter kit, which brings link,
// underline, hard break and horizontal rule) and checks each JSON tree with
// Node.fromJSON(...).check(). Prints "OK FILE" or "FAIL FILE: reason" per file
// and exits with 1 when any file fails, 2 on a usage or setup error.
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
const files = process.argv.slice(2);
if (!files.length) {
  console.error('usage: node check.mjs FILE...');
  process.exit(2);
}

const require = createRequire(path.join(path.resolve(deps), 'package.json'));
const { getSchema } = require('@tiptap/core');
const { StarterKit } = require('@tiptap/starter-kit');
const { Node } = require('@tiptap/pm/model');
const schema = getSchema([StarterKit]);

let ok = true;
for (const file of files) {
  try {
    const node = Node.fromJSON(schema, JSON.parse(readFileSync(file, 'utf8')));
    node.check();
    if (node.type.name !== 'doc')
      throw new RangeError(`root is "${node.type.name}", not "doc"`);
    console.log(`OK ${file}`);
  } catch (e) {
    console.log(`FAIL ${file}: ${e.message}`);
    ok = false;
  }
}
process.exit(ok ? 0 : 1);
