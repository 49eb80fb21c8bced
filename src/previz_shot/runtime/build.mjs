// Bundles the page runtime into one strict-mode script: a first line naming
// the sources' BLAKE3, the two libraries' licence notices, then the code
// with the five models inside it. Runs from the installed node_modules only
// (scripts/setup runs `npm ci` here), so building never fetches.
//
//   node build.mjs --out <file.js>
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', '.package-lock.json'))) {
  console.error('src/previz_shot/runtime/node_modules is missing: run scripts/setup (it runs `npm ci` there)');
  process.exit(1);
}
const { build } = await import('esbuild');
const { blake3 } = await import('@noble/hashes/blake3');
const at = process.argv.indexOf('--out');
if (at < 0 || !process.argv[at + 1]) {
  console.error('usage: node build.mjs --out <file.js>');
  process.exit(2);
}
const out = process.argv[at + 1];

const filesUnder = (folder) =>
  readdirSync(folder)
    .flatMap((name) => {
      const path = join(folder, name);
      return statSync(path).isDirectory() ? filesUnder(path) : [path];
    })
    .sort();

// The identity of the script's source: the runtime's own files, its models
// and the locked library versions.
function sourceId() {
  const files = [...filesUnder(join(here, 'src')), ...filesUnder(join(here, 'models')).filter((f) => f.endsWith('.glb')),
    join(here, 'package-lock.json')];
  const hasher = blake3.create({});
  for (const file of files) {
    const name = new TextEncoder().encode(relative(here, file));
    const bytes = readFileSync(file);
    const sizes = new Uint8Array(new BigUint64Array([BigInt(name.length), BigInt(bytes.length)]).buffer);
    hasher.update(sizes).update(name).update(bytes);
  }
  return Buffer.from(hasher.digest()).toString('hex').slice(0, 16);
}

const notice = (pkg) => {
  const text = readFileSync(join(here, 'node_modules', pkg, 'LICENSE'), 'utf8').trim();
  const version = JSON.parse(readFileSync(join(here, 'node_modules', pkg, 'package.json'), 'utf8')).version;
  return `/*! ${pkg} ${version}\n${text.replaceAll('*/', '* /')}\n*/`;
};

const result = await build({
  entryPoints: [join(here, 'src', 'main.js')],
  bundle: true,
  write: false,
  format: 'iife',
  platform: 'browser',
  target: ['chrome120'],
  minify: true,
  legalComments: 'none',
  loader: { '.glb': 'base64' },
  logLevel: 'warning',
});
const code = result.outputFiles[0].text.trim();
if (/<\/script/i.test(code) || /<!--/.test(code)) {
  console.error('the bundle holds text that would end its inline <script>');
  process.exit(1);
}
const script = [
  `/* tavik previz shot runtime, source ${sourceId()} */`,
  notice('three'),
  notice('cannon-es'),
  `(function(){"use strict";${code}})();`,
  '',
].join('\n');
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, script);
