// Pieces that can be knocked over, the walkers that push them, and pieces
// that overlap where they stand: asleep, and never thrown apart by it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyedSegments, knockablePieces, knockMass, restingOverlaps } from '../src/pure/knockables.js';
import { Physics } from '../src/physics.js';

const near = (a, b, eps = 1e-9, what = '') => assert.ok(Math.abs(a - b) <= eps, `${what} ${a} != ${b}`);

test('what can be knocked: light kinds near a walked or keyed path, not seats in use', () => {
  const cases = [
    // piece, mass
    [{ kind: 'cup', size: [0.08, 0.1, 0.08] }, 0.3],
    [{ kind: 'plant', size: [0.4, 1, 0.4] }, 4],
    [{ kind: 'lamp', size: [0.4, 1.6, 0.4] }, 4],
    [{ kind: 'chair', size: [0.45, 0.9, 0.45] }, 6],
    [{ size: [0.5, 0.5, 0.5] }, 15],
    [{ kind: 'box', size: [0.2, 0.2, 0.2] }, 1],
    [{ kind: 'box', size: [1, 0.8, 0.6] }, 30],
    [{ kind: 'box', size: [1.2, 0.3, 0.3] }, null],
    [{ kind: 'box', size: [0.5, 0.5, 0.5], parts: [{}] }, null],
    [{ kind: 'table', size: [1.2, 0.75, 0.8] }, null],
    [{ kind: 'sofa', size: [2, 0.8, 0.9] }, null],
  ];
  for (const [piece, mass] of cases) {
    const got = knockMass(piece);
    if (mass === null) assert.equal(got, null, JSON.stringify(piece));
    else near(got, Math.min(30, mass), 1e-12, JSON.stringify(piece));
  }
  const at = (id, x, extra = {}) => ({ id, kind: 'chair', position: [x, 0, 0], size: [0.45, 0.9, 0.45], rotationY: 0, ...extra });
  const set = [
    at('near', 1.9), at('far', 2.0), at('seat', 0.5), at('keyed', 0.5, { marks: [{ t: 0, position: [0.5, 0, 0] }] }),
    at('shown', 0.5, { visible: { start: 1 } }), at('held', 0.5, { held: [{ t: 1, by: 'ana' }] }),
    at('falls', 0.5, { physics: { start: 1, mass: 3 } }),
  ];
  // A walk along z at x = 0; the seat is sat on.
  const knock = knockablePieces(set, [[[0, -5], [0, 5]]], new Set(['seat']));
  assert.deepEqual([...knock.keys()], ['near'], '1.5 m + half its largest side (0.45 m) reaches 1.9 m, not 2 m');
  // A piece keyed from (−3, 4) to (3, 4) passes within reach of what stands at z 2.5.
  const segments = keyedSegments([{ id: 'car', marks: [{ t: 0, position: [-3, 0, 4] }, { t: 2, position: [3, 0, 4] }] }]);
  assert.deepEqual(segments, [[[-3, 4], [3, 4]]]);
  assert.equal(knockablePieces([{ ...at('c', 0), position: [0, 0, 2.5] }], segments, new Set()).size, 1);
  assert.equal(knockablePieces([{ ...at('c', 0), position: [0, 0, 2] }], [], new Set()).size, 0, 'no path, nothing knocked');
  const pendant = { id: 'hung', kind: 'lamp', position: [0, 2.2, 0], size: [0.4, 0.3, 0.4], rotationY: 0 };
  assert.equal(knockablePieces([pendant], [[[0, -5], [0, 5]]], new Set()).size, 0, 'a pendant lamp hangs out of reach');
});

test('a chair tucked under a table overlaps it where it stands; a chair beside it does not', () => {
  const table = { id: 'table', kind: 'table', position: [0, 0, 0], size: [1.2, 0.75, 0.8], rotationY: 0 };
  const tucked = { id: 'tucked', kind: 'chair', position: [0, 0, 0.45], size: [0.45, 0.9, 0.45], rotationY: 180 };
  const beside = { id: 'beside', kind: 'chair', position: [0, 0, 0.7], size: [0.45, 0.9, 0.45], rotationY: 180 };
  const cupOnTable = { id: 'cup', kind: 'cup', position: [0, 0.75, 0], size: [0.08, 0.1, 0.08], rotationY: 0 };
  const knock = new Map([['tucked', 6], ['beside', 6], ['cup', 0.3]]);
  const overlaps = restingOverlaps([table, tucked, beside, cupOnTable], knock);
  assert.ok(overlaps.has('tucked|table') && overlaps.has('table|tucked'));
  assert.ok(!overlaps.has('beside|table'), 'it touches the table edge at most');
  assert.ok(!overlaps.has('cup|table'), 'a cup standing on the top touches it only');
  assert.ok(overlaps.has('tucked|beside'), 'the two chairs stand inside each other');
});

test('a walker pushes a tucked chair a little, and the table it overlaps does not throw it out', () => {
  const table = { id: 'table', kind: 'table', position: [0, 0, 0], size: [1.2, 0.75, 0.8], rotationY: 0 };
  const chair = { id: 'chair', kind: 'chair', position: [0, 0, 0.45], size: [0.45, 0.9, 0.45], rotationY: 180 };
  const set = [table, chair];
  // Ana brushes past the chair's back at 1.4 m/s, then stops at t 4.
  const walkersAt = (t) => [{ id: 'ana', x: -2 + 1.4 * Math.min(t, 4), z: 0.85, height: 1.7, walking: t < 4 }];
  const knock = knockablePieces(set, [[[-2, 0.85], [4, 0.85]]], new Set());
  assert.deepEqual([...knock.keys()], ['chair']);
  const physics = new Physics(set, { knockables: knock, overlaps: restingOverlaps(set, knock), walkersAt });
  const at = (t) => physics.at(t).get('chair').p;
  assert.deepEqual(at(1), [0, 0.45, 0.45], 'asleep until she reaches it');
  const after = at(4);
  assert.ok(Math.hypot(after[0], after[2] - 0.45) > 0.01, 'pushed');
  assert.ok(Math.hypot(after[0], after[2] - 0.45) < 0.3, `only a little: ${after}`);
  near(after[1], 0.45, 0.02, 'still standing');
  // Seeking back gives the same states.
  assert.deepEqual(physics.at(1).get('chair').p, [0, 0.45, 0.45]);
  assert.deepEqual(physics.at(4).get('chair').p, after);
  // Once she has stopped and the chair sleeps, its state holds for good.
  const quiet = new Physics(set, { knockables: knock, overlaps: restingOverlaps(set, knock), walkersAt, quietAfter: 4 });
  const late = quiet.at(60).get('chair').p;
  assert.ok(quiet.step < 20 * 120, `settled after ${quiet.step} steps`);
  assert.deepEqual(quiet.at(10).get('chair').p, late);
  assert.deepEqual(late, after);
  // Without the overlap rule the table throws the woken chair out.
  const loose = new Physics(set, { knockables: knock, overlaps: new Set(), walkersAt });
  const thrown = loose.at(4).get('chair').p;
  assert.ok(Math.hypot(thrown[0], thrown[2] - 0.45) > 0.3, `thrown: ${thrown}`);
});

test('nobody walking: the pieces sleep; a standing person does not push', () => {
  const chair = { id: 'chair', kind: 'chair', position: [0, 0, 0], size: [0.45, 0.9, 0.45], rotationY: 0 };
  const walkersAt = () => [{ id: 'ana', x: 0, z: 0.3, height: 1.7, walking: false }];
  const physics = new Physics([chair], { knockables: new Map([['chair', 6]]), walkersAt });
  assert.deepEqual(physics.at(3).get('chair').p, [0, 0.45, 0]);
  assert.ok(Physics.needed([chair], new Map([['chair', 6]])));
  assert.ok(!Physics.needed([chair]));
});
