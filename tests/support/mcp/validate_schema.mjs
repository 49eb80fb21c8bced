// Compiles a draft-07 JSON Schema with ajv 8 (unknown keywords and formats
// refused, the standard formats added) and counts the instances of two JSON-lines files it accepts and
// refuses: "<accepted> <of good> <refused> <of bad>". Exits 2 when the
// schema does not compile.
//
//   node validate_schema.mjs schema.json good.jsonl bad.jsonl

import { readFileSync } from 'node:fs';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';

const [schemaPath, goodPath, badPath] = process.argv.slice(2);
const lines = (path) => readFileSync(path, 'utf8').split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l));

const ajv = new Ajv({ strictSchema: true, strictNumbers: true, strictTypes: false, strictTuples: false, strictRequired: false });
addFormats(ajv);
let validate;
try {
  validate = ajv.compile(JSON.parse(readFileSync(schemaPath, 'utf8')));
} catch (error) {
  console.error(`schema does not compile: ${error.message}`);
  process.exit(2);
}
const good = lines(goodPath);
const bad = lines(badPath);
let accepted = 0;
for (const instance of good) {
  if (validate(instance)) accepted += 1;
  else console.error(`refused ${JSON.stringify(instance)}: ${ajv.errorsText(validate.errors)}`);
}
let refused = 0;
for (const instance of bad) {
  if (!validate(instance)) refused += 1;
  else console.error(`accepted ${JSON.stringify(instance)}`);
}
console.log(`${accepted} ${good.length} ${refused} ${bad.length}`);
