// Getting on and off vehicles in stages, the walk off that plays late, and
// vehicles following ramps and hills.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boardingLengths, boardingPlace, boardingStretch, doorNameFor, mountedMarks, mountedPlace, naturalBoarding,
} from '../src/pure/boarding.js';
import { boarding } from '../src/pure/scene_audit.js';
import { piecePoseAt, profiledHeight, surfaceHeight, surfaceProfile } from '../src/pure/pieces.js';

const near = (a, b, eps = 1e-9, what = '') => assert.ok(Math.abs(a - b) <= eps, `${what} ${a} != ${b}`);
const sedan = { id: 'car', name: 'Car', kind: 'car', position: [0, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 0 };
const bike = { id: 'bike', kind: 'motorcycle', position: [0, 0, 0], size: [0.8, 1.2, 2], rotationY: 0 };

test('stages: a car takes 3.4 s, a motorcycle 1.4 s, stretched by onFor but never below 0.75', () => {
  near(naturalBoarding(sedan), 3.4);
  near(naturalBoarding(bike), 1.4);
  const cases = [
    // onFor, stretch
    [undefined, 1],
    [1, 0.75],
    [3.4 * 0.75, 0.75],
    [6.8, 2],
  ];
  for (const [onFor, stretch] of cases) near(boardingStretch(onFor, 3.4), stretch, 1e-12, `onFor ${onFor}`);
  near(boardingLengths(sedan, { onFor: 1, offFor: 5 }).on, 2.55, 1e-12);
  near(boardingLengths(sedan, { onFor: 1, offFor: 5 }).off, 5, 1e-12);
  assert.equal(doorNameFor([0.4, 0, 0]), 'car-door-left');
  assert.equal(doorNameFor([-0.4, 0, 0]), 'car-door-right');
});

test('getting into a car: from beside and behind the door, in, down, swung round and the door shut', () => {
  const mount = { piece: 'car', on: 2, off: 20 };
  const cases = [
    // time, x, z, seated, door
    [2, 0.9 + 0.32, -0.06 * 4.5 - 0.4, 0, 0],
    [2.5, 0.9 + 0.32, -0.06 * 4.5 - 0.4, 0, 90],
    [2.9, 0.9 + 0.32, 0.05 * 4.5, 0, 90],
    [3.3, 0.85, 0.05 * 4.5, 0, 90],
    [4.3, 0.396, 0.225, 1, 90],
    [5.4, 0.396, 0.225, 1, 0],
    [10, 0.396, 0.225, 1, 0],
  ];
  for (const [t, x, z, seated, door] of cases) {
    const at = mountedPlace(sedan, mount, t);
    near(at.position[0], x, 1e-9, `x at ${t}`);
    near(at.position[2], z, 1e-9, `z at ${t}`);
    near(at.seated, seated, 1e-9, `seated at ${t}`);
    near(at.door, door, 1e-9, `door at ${t}`);
  }
  near(mountedPlace(sedan, mount, 2).facing, -25, 1e-12, 'turned 25 degrees towards the car');
  near(mountedPlace(sedan, mount, 3.8).pitch, 28, 1e-9, 'dipping forward half way down');
  assert.equal(mountedPlace(sedan, mount, 1.9), null);
  assert.equal(mountedPlace(sedan, mount, 20), null);
  // Getting off plays the stages backwards, ending where getting on began.
  const leaving = mountedPlace(sedan, mount, 20 - 1e-9);
  near(leaving.position[0], 0.9 + 0.32, 1e-6);
  near(mountedPlace(sedan, mount, 20 - 3.4 + 0.25).door, 90 * 0.5, 1e-9, 'the door opens first');
  assert.equal(mountedPlace(sedan, mount, 16).phase, 'riding');
  assert.equal(mountedPlace(sedan, mount, 17).phase, 'off');
  // A right-hand seat gets on from the right, turned towards the car.
  const right = boardingPlace(sedan, { piece: 'car', position: [-0.4, 0.4, 0.2] }, 0);
  assert.ok(right.position[0] < -0.9 && right.facing > 0);
});

test('onto a motorcycle: ready beside it, then over, rolling and rising on the way', () => {
  const mount = { piece: 'bike', on: 0, off: 9 };
  const ready = mountedPlace(bike, mount, 0.2);
  near(ready.position[0], 0.4 + 0.3, 1e-12);
  const half = mountedPlace(bike, mount, 0.9);
  near(Math.abs(half.roll), 30, 1e-9);
  near(half.pitch, 10, 1e-9);
  near(half.rise, 0.15, 1e-9);
  const on = mountedPlace(bike, mount, 1.4);
  assert.deepEqual(on.position, [0, 0.792, -0.24]);
});

test('walking off from the vehicle plays the next mark late when it cannot reach it', () => {
  const actor = {
    id: 'ana', name: 'Ana', mount: { piece: 'car', on: 2, off: 8 },
    marks: [{ t: 0, position: [3, -3] }, { t: 5, position: [0, 0], look: 'bo' }, { t: 9, position: [1.22, -0.06 * 4.5 - 0.4 + 14] },
      { t: 12, position: [0, 20] }],
  };
  const { marks, late, walkOff } = mountedMarks(actor, sedan, (t) => piecePoseAt(sedan, t));
  near(late, 14 / 1.4 - 1, 1e-9);
  near(walkOff.arrival, 18, 1e-9);
  assert.deepEqual(marks.map((m) => m.t), [0, 2, 5, 8, 9 + late, 12 + late]);
  assert.equal(marks[1].look, 'car', 'reaching for the car and looking at it');
  assert.equal(marks[2].look, 'bo', 'a mark while riding keeps its look');
  assert.deepEqual(marks[2].position, marks[1].position);
  const findings = boarding({ fps: 24, set: [sedan], actors: [actor] });
  const lateOne = findings.find((f) => f.detail.includes('walking off'));
  assert.equal(lateOne.detail,
    'Ana is out of Car at t 8.00 s and walking off reaches the mark at t 9.00 s only at t 18.00: it and the marks after it play that late; give it a later time or the mount an earlier off');
  // With time enough, no finding and nothing late.
  const relaxed = { ...actor, marks: actor.marks.map((m) => (m.t === 9 ? { ...m, t: 30 } : m.t === 12 ? { ...m, t: 40 } : m)) };
  assert.equal(mountedMarks(relaxed, sedan, (t) => piecePoseAt(sedan, t)).late, 0);
  assert.equal(boarding({ fps: 24, set: [sedan], actors: [relaxed] }).length, 0);
});

test('ramps and hills: the surface under a point, and a car driving up a ramp flies off its end', () => {
  const ramp = { id: 'r', kind: 'ramp', position: [0, 0, 0], size: [3, 1, 4], rotationY: 0 };
  const hill = { id: 'h', kind: 'hill', position: [10, 0, 0], size: [8, 2, 8], rotationY: 0 };
  const grounds = [ramp, hill];
  const cases = [
    [0, -2, 0], [0, 0, 0.5], [0, 1.99, 0.9975], [0, 2.5, 0], [2, 0, 0],
    [10, 0, 2], [12, 0, 1], [14.5, 0, 0],
  ];
  for (const [x, z, h] of cases) near(surfaceHeight(x, z, grounds), h, 1e-9, `at ${x}, ${z}`);
  // Turned 90°, the ramp rises towards +x.
  near(surfaceHeight(1, 0, [{ ...ramp, rotationY: 90 }]), 0.75, 1e-9);
  const car = { ...sedan, marks: [{ t: 0, position: [0, 0, -8], size: sedan.size, rotationY: 0 }, { t: 2, position: [0, 0, 8], size: sedan.size, rotationY: 0 }] };
  car.marks[0].curve = [0, 0, 1, 1];
  const profile = surfaceProfile(car, grounds);
  assert.ok(profile);
  const speed = 8;
  const at = (z) => profiledHeight(profile, (z + 8) / speed);
  near(at(-5), 0, 1e-9, 'before the ramp');
  near(at(0), 0.5, 0.01, 'half way up');
  // Leaving the top at 2 m/s upwards it rises on before gravity brings it down.
  near(at(2.8), 1 + 2 * 0.1 - 0.5 * 9.81 * 0.01, 0.01, 'flying past the end');
  assert.ok(at(6) > 0 && at(6) < at(2.8), 'still in the air, coming down');
  near(at(7.9), 0, 1e-9, 'landed');
  assert.equal(surfaceProfile({ ...car, kind: 'drone' }, grounds), null, 'drones fly their own marks');
  assert.equal(surfaceProfile(car, []), null);
  // The pose takes the profiled height once the world has attached it.
  near(piecePoseAt({ ...car, surface: profile }, 1).position[1], 0.5, 0.01);
});
