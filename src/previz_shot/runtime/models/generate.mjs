// Writes the five built-in models as GLB files beside this script: a sedan
// and a delivery van (front doors "car-door-left"/"car-door-right", wheels
// named "wheel…"), a market stall, and a male and a female figure whose
// skeletons carry the bones the page poses. Run with `npm run models`; the
// output is committed, so the build never runs this.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Document, NodeIO } from '@gltf-transform/core';

const here = dirname(fileURLToPath(import.meta.url));

// Geometry collected as flat arrays, then turned into one primitive.
class Mesher {
  constructor() {
    this.positions = [];
    this.normals = [];
    this.colours = [];
    this.indices = [];
    this.joints = [];
    this.weights = [];
  }
  vertex(p, n, c, joint = 0) {
    this.positions.push(...p);
    this.normals.push(...n);
    this.colours.push(c[0], c[1], c[2], 1);
    this.joints.push(joint, 0, 0, 0);
    this.weights.push(1, 0, 0, 0);
    return this.positions.length / 3 - 1;
  }
  // An axis-aligned box from its centre and full size.
  box([cx, cy, cz], [w, h, d], colour, joint = 0) {
    const faces = [
      [[1, 0, 0], [0, 1, 0], [0, 0, 1]], [[-1, 0, 0], [0, 1, 0], [0, 0, -1]],
      [[0, 1, 0], [0, 0, 1], [1, 0, 0]], [[0, -1, 0], [0, 0, -1], [1, 0, 0]],
      [[0, 0, 1], [1, 0, 0], [0, 1, 0]], [[0, 0, -1], [-1, 0, 0], [0, 1, 0]],
    ];
    const half = [w / 2, h / 2, d / 2];
    for (const [n, u, v] of faces) {
      const base = this.positions.length / 3;
      for (const [su, sv] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
        const p = [0, 1, 2].map((k) => [cx, cy, cz][k] + (n[k] + su * u[k] + sv * v[k]) * half[k]);
        this.vertex(p, n, colour, joint);
      }
      this.indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
    }
  }
  // A cylinder along x (a wheel) of radius r and width w.
  wheel([cx, cy, cz], r, w, colour, segments = 16) {
    for (const side of [-1, 1]) {
      const centre = this.vertex([cx + (side * w) / 2, cy, cz], [side, 0, 0], colour);
      const ring = [];
      for (let i = 0; i < segments; i += 1) {
        const a = (2 * Math.PI * i) / segments;
        ring.push(this.vertex([cx + (side * w) / 2, cy + r * Math.sin(a), cz + r * Math.cos(a)], [side, 0, 0], colour));
      }
      for (let i = 0; i < segments; i += 1) {
        const a = ring[i];
        const b = ring[(i + 1) % segments];
        this.indices.push(...(side > 0 ? [centre, a, b] : [centre, b, a]));
      }
    }
    const tread = [];
    for (let i = 0; i <= segments; i += 1) {
      const a = (2 * Math.PI * i) / segments;
      const n = [0, Math.sin(a), Math.cos(a)];
      tread.push([
        this.vertex([cx - w / 2, cy + r * n[1], cz + r * n[2]], n, colour),
        this.vertex([cx + w / 2, cy + r * n[1], cz + r * n[2]], n, colour),
      ]);
    }
    for (let i = 0; i < segments; i += 1) {
      const [a, b] = tread[i];
      const [c, d] = tread[i + 1];
      this.indices.push(a, c, b, b, c, d);
    }
  }
  primitive(doc, buffer, skinned = false) {
    const acc = (type, array, t) => doc.createAccessor().setType(t).setArray(array).setBuffer(buffer);
    const prim = doc
      .createPrimitive()
      .setAttribute('POSITION', acc('p', new Float32Array(this.positions), 'VEC3'))
      .setAttribute('NORMAL', acc('n', new Float32Array(this.normals), 'VEC3'))
      .setAttribute('COLOR_0', acc('c', new Float32Array(this.colours), 'VEC4'))
      .setIndices(acc('i', new Uint16Array(this.indices), 'SCALAR'));
    if (skinned) {
      prim.setAttribute('JOINTS_0', acc('j', new Uint16Array(this.joints), 'VEC4'));
      prim.setAttribute('WEIGHTS_0', acc('w', new Float32Array(this.weights), 'VEC4'));
    }
    return prim;
  }
}

const grey = (v) => [v, v, v];

function newDocument() {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const scene = doc.createScene('scene');
  doc.getRoot().setDefaultScene(scene);
  const material = doc.createMaterial('body').setBaseColorFactor([1, 1, 1, 1]).setRoughnessFactor(0.9).setMetallicFactor(0);
  const node = (name, mesher, parent, translation) => {
    const mesh = doc.createMesh(name).addPrimitive(mesher.primitive(doc, buffer).setMaterial(material));
    const n = doc.createNode(name).setMesh(mesh);
    if (translation) n.setTranslation(translation);
    (parent || scene).addChild(n);
    return n;
  };
  return { doc, buffer, scene, material, node };
}

// A vehicle of unit proportions: width 1, height 1, length 1, standing on
// y = 0, front towards +z. The page scales it to the piece's size.
function vehicle(kind) {
  const { doc, scene, node } = newDocument();
  const root = doc.createNode(kind);
  scene.addChild(root);
  const paint = kind === 'van' ? [0.92, 0.92, 0.9] : [0.64, 0.67, 0.69];
  const glass = [0.16, 0.2, 0.24];
  const body = new Mesher();
  if (kind === 'van') {
    body.box([0, 0.55, -0.08], [1, 0.8, 0.84], paint);
    body.box([0, 0.42, 0.4], [1, 0.54, 0.2], paint);
    body.box([0, 0.78, 0.36], [0.94, 0.22, 0.12], glass);
  } else {
    body.box([0, 0.36, 0], [1, 0.36, 1], paint);
    body.box([0, 0.72, -0.06], [0.9, 0.36, 0.52], paint);
    body.box([0, 0.72, 0.22], [0.86, 0.3, 0.05], glass);
    body.box([0, 0.72, -0.33], [0.86, 0.3, 0.05], glass);
  }
  node('body', body, root);
  const doorZ = kind === 'van' ? 0.22 : 0.08;
  const doorH = kind === 'van' ? 0.62 : 0.5;
  for (const [name, side] of [['car-door-left', 1], ['car-door-right', -1]]) {
    // Hinged at its front edge: the node stands at the hinge.
    const door = new Mesher();
    door.box([0, 0, -0.14], [0.03, doorH, 0.28], paint);
    door.box([0.005 * side, doorH * 0.25, -0.14], [0.02, doorH * 0.35, 0.24], glass);
    node(name, door, root, [side * 0.5, 0.2 + doorH / 2, doorZ + 0.14]);
  }
  const radius = kind === 'van' ? 0.19 : 0.22;
  for (const [name, x, z] of [['wheel-front-left', 0.42, 0.32], ['wheel-front-right', -0.42, 0.32],
    ['wheel-rear-left', 0.42, -0.32], ['wheel-rear-right', -0.42, -0.32]]) {
    const wheel = new Mesher();
    wheel.wheel([0, 0, 0], radius, 0.14, grey(0.08));
    node(name, wheel, root, [x, radius, z]);
  }
  return doc;
}

// A market stall of unit proportions: counter, posts and an awning.
function stall() {
  const { doc, scene, node } = newDocument();
  const root = doc.createNode('stall');
  scene.addChild(root);
  const wood = [0.55, 0.4, 0.28];
  const cloth = [0.79, 0.44, 0.31];
  const m = new Mesher();
  m.box([0, 0.22, 0.2], [1, 0.44, 0.5], wood);
  m.box([0, 0.45, 0.2], [1.04, 0.03, 0.54], [0.7, 0.55, 0.38]);
  for (const x of [-0.48, 0.48]) for (const z of [-0.45, 0.45]) m.box([x, 0.45, z], [0.04, 0.9, 0.04], wood);
  for (let i = 0; i < 6; i += 1) {
    const stripe = i % 2 ? [0.95, 0.92, 0.86] : cloth;
    m.box([-0.5 + (i + 0.5) / 6, 0.93, 0], [1 / 6, 0.04, 1.04], stripe);
  }
  node('stall-body', m, root);
  return doc;
}

// The bones of a standing figure 1.75 m tall, eyes at 1.63 m: name, parent,
// position relative to the parent.
const BONES = [
  ['Hips', null, [0, 0.98, 0]],
  ['Spine', 'Hips', [0, 0.12, 0]],
  ['Spine1', 'Spine', [0, 0.16, 0]],
  ['Neck', 'Spine1', [0, 0.2, 0]],
  ['Head', 'Neck', [0, 0.1, 0]],
  ['LeftEye', 'Head', [0.032, 0.07, 0.08]],
  ['RightEye', 'Head', [-0.032, 0.07, 0.08]],
  ['leaf', 'Head', [0, 0.21, 0]],
  ['LeftArm', 'Spine1', [0.19, 0.16, 0]],
  ['RightArm', 'Spine1', [-0.19, 0.16, 0]],
];

function figure(build) {
  const { doc, buffer, scene, material } = newDocument();
  const root = doc.createNode(`figure-${build}`);
  scene.addChild(root);
  const nodes = new Map();
  const world = new Map();
  for (const [name, parent, at] of BONES) {
    const n = doc.createNode(name).setTranslation(at);
    (parent ? nodes.get(parent) : root).addChild(n);
    nodes.set(name, n);
    const p = parent ? world.get(parent) : [0, 0, 0];
    world.set(name, [p[0] + at[0], p[1] + at[1], p[2] + at[2]]);
  }
  const joints = BONES.map(([name]) => nodes.get(name));
  const inverse = new Float32Array(16 * joints.length);
  BONES.forEach(([name], i) => {
    const [x, y, z] = world.get(name);
    inverse.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -x, -y, -z, 1], 16 * i);
  });
  const skin = doc.createSkin('skeleton').setSkeleton(nodes.get('Hips'));
  for (const j of joints) skin.addJoint(j);
  skin.setInverseBindMatrices(doc.createAccessor('ibm').setType('MAT4').setArray(inverse).setBuffer(buffer));
  // A plain stand-in body skinned to its bones; the page draws its own
  // solids on the skeleton and hides this one.
  const shoulders = build === 'female' ? 0.34 : 0.38;
  const m = new Mesher();
  const index = (name) => BONES.findIndex(([n]) => n === name);
  m.box([0, 0.5, 0], [0.3, 0.96, 0.2], grey(0.5), index('Hips'));
  m.box([0, 1.22, 0], [shoulders, 0.5, 0.22], grey(0.6), index('Spine1'));
  m.box([0, 1.63, 0], [0.16, 0.24, 0.2], grey(0.8), index('Head'));
  const mesh = doc.createMesh('figure-body').addPrimitive(m.primitive(doc, buffer, true).setMaterial(material));
  const body = doc.createNode('figure-body').setMesh(mesh).setSkin(skin);
  // A skinned mesh stands at the root: its bones place it.
  scene.addChild(body);
  return doc;
}

const io = new NodeIO();
const outputs = {
  'sedan.glb': vehicle('sedan'),
  'van.glb': vehicle('van'),
  'stall.glb': stall(),
  'figure-male.glb': figure('male'),
  'figure-female.glb': figure('female'),
};
for (const [name, doc] of Object.entries(outputs)) {
  writeFileSync(join(here, name), await io.writeBinary(doc));
}
