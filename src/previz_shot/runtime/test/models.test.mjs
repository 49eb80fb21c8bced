// The built-in models are valid glTF 2.0 and carry the nodes the page uses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const validator = require('gltf-validator');
const models = join(dirname(fileURLToPath(import.meta.url)), '..', 'models');

const nodeNames = (bytes) => {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const length = view.getUint32(12, true);
  const json = JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + length)));
  return (json.nodes || []).map((n) => n.name);
};

for (const name of ['sedan', 'van', 'stall', 'figure-male', 'figure-female']) {
  test(`${name}.glb validates without errors or warnings`, async () => {
    const bytes = new Uint8Array(readFileSync(join(models, `${name}.glb`)));
    const report = await validator.validateBytes(bytes, { uri: `${name}.glb` });
    assert.equal(report.issues.numErrors, 0, JSON.stringify(report.issues.messages));
    assert.equal(report.issues.numWarnings, 0, JSON.stringify(report.issues.messages));
  });
}

test('the vehicles have separable front doors and named wheels', () => {
  for (const name of ['sedan', 'van']) {
    const names = nodeNames(new Uint8Array(readFileSync(join(models, `${name}.glb`))));
    assert.ok(names.includes('car-door-left') && names.includes('car-door-right'), name);
    assert.equal(names.filter((n) => n.startsWith('wheel')).length, 4, name);
  }
});

test('the figures carry every bone the page poses', () => {
  const bones = ['Hips', 'Spine', 'Spine1', 'Neck', 'Head', 'LeftEye', 'RightEye', 'LeftArm', 'RightArm', 'leaf'];
  for (const name of ['figure-male', 'figure-female']) {
    const names = nodeNames(new Uint8Array(readFileSync(join(models, `${name}.glb`))));
    for (const bone of bones) assert.ok(names.includes(bone), `${name}: ${bone}`);
  }
});
