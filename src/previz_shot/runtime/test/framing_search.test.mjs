// The framing solver's search for a placement: clearance, crowding, the
// side of a pair's line, over the shoulder, a pair kept in frame and a fast
// subject watched from afar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clearPlacement, fastestTurn, fastRun, overShoulder, personBox, projectX, segmentEntersBox, sideOfPairLine,
  solveFramedPlacement, SHIFTS,
} from '../src/pure/framing_search.js';

const sensor = { width: 36, height: 24 };
const near = (a, b, eps, what = '') => assert.ok(Math.abs(a - b) <= eps, `${what} ${a} != ${b}`);
const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
const wall = (id, x, z, w, d) => ({ id, x, y: 0, z, w, h: 2.6, d, a: 0 });

test('segments enter turned boxes; sideways shifts go 0, ±0.35 … ±3.15 m', () => {
  const box = { id: 'b', x: 0, y: 0, z: 0, w: 2, h: 1, d: 0.2, a: 0 };
  near(segmentEntersBox([0, 0.5, -2], [0, 0.5, 2], box), (2 - 0.1) / 4, 1e-9);
  assert.equal(segmentEntersBox([0, 1.5, -2], [0, 1.5, 2], box), null, 'passes above it');
  // Turned 90°, the thin box lies along z: a line along x at z = 0.9 meets it.
  const turned = { ...box, a: Math.PI / 2 };
  assert.notEqual(segmentEntersBox([-2, 0.5, 0.9], [2, 0.5, 0.9], turned), null);
  assert.equal(segmentEntersBox([0, 0.5, -2], [0, 0.5, -1.5], box), null, 'short of it');
  assert.equal(SHIFTS.length, 19);
  assert.deepEqual(SHIFTS.slice(0, 5), [0, 0.35, -0.35, 0.7, -0.7]);
  near(Math.max(...SHIFTS), 3.15, 1e-9);
});

test('clearance: a camera beyond a wall moves in to just before it, focal shortening, not below 21 mm or 0.4 m', () => {
  const eye = [0, 1.6, 0];
  const placement = { position: [0, 1.6, 5], target: [0, 1.5, 0], focal: 50 };
  const cases = [
    // wall at z, expected distance kept from the eyes, focal, blocked
    { z: 3, kept: 3 - 0.06 - 0.1, blocked: false },
    { z: 0.45, kept: null, blocked: true },
    { z: 8, kept: 5, blocked: false },
  ];
  for (const c of cases) {
    const out = clearPlacement(placement, eye, [wall('w', 0, c.z, 8, 0.12)], new Set());
    assert.equal(out.blocked, c.blocked, `wall at ${c.z}`);
    if (c.kept !== null) {
      near(dist(out.position, eye), c.kept, 1e-6, `wall at ${c.z}`);
      near(out.focal, Math.max(21, 50 * (c.kept / 5)), 1e-6);
    }
  }
  const tight = clearPlacement(placement, eye, [wall('w', 0, 1.3, 8, 0.12)], new Set());
  assert.equal(tight.focal, 21, 'never below 21 mm');
  // The subject's own seat is skipped.
  const seat = { id: 'chair', x: 0, y: 0, z: 2, w: 1, h: 3, d: 1, a: 0 };
  assert.equal(clearPlacement(placement, eye, [seat], new Set(['chair'])).openness, 1);
});

test('the search keeps the camera inside the room and off the crowded side', () => {
  const subject = { id: 'ana', eye: [0, 1.6, 0], height: 1.75, facing: 0 };
  // A wall 1.5 m in front of her: the front placement, 2 m out, would stand
  // beyond it; a clear one inside wins.
  const room = [wall('north', 0, 1.5, 10, 0.12)];
  const solved = solveFramedPlacement({ size: 'medium', angle: 'front' }, { subject, sensor, obstacles: room });
  assert.ok(solved.position[2] < 1.44, `in front of the wall: ${solved.position}`);
  assert.equal(solved.blocked, false);
  const frame = { size: 'medium', angle: 'profile' };
  // In the open both profile sides are free: the left (default) side wins.
  const open = solveFramedPlacement(frame, { subject, sensor, obstacles: [] });
  assert.ok(open.position[0] > 0, `left profile ${open.position}`);
  near(open.shift, 0, 1e-12);
  // A shelf by the left placement crowds it: a placement clear of it wins.
  const shelf = { id: 'shelf', x: open.position[0] + 0.3, y: 0, z: open.position[2], w: 0.3, h: 2, d: 1.5, a: 0 };
  const crowded = solveFramedPlacement(frame, { subject, sensor, obstacles: [shelf] });
  assert.equal(crowded.crowding, 0);
  assert.ok(crowded.openness === 1 && !crowded.blocked);
  assert.ok(Math.abs(crowded.position[0] - open.position[0]) + Math.abs(crowded.position[2] - open.position[2]) > 0.3);
});

test('a pair is always shot from the same side of its line', () => {
  const a = { id: 'a', eye: [-0.6, 1.6, 0], height: 1.7, facing: 90 };
  const b = { id: 'b', eye: [0.6, 1.7, 0], height: 1.8, facing: -90 };
  const one = solveFramedPlacement({ size: 'close-up' }, { subject: a, partner: b, sensor });
  const other = solveFramedPlacement({ size: 'close-up' }, { subject: b, partner: a, sensor });
  assert.equal(sideOfPairLine(a, b, one.position), sideOfPairLine(a, b, other.position));
  assert.equal(sideOfPairLine(a, b, one.position), 1);
  // A side given by the mark is kept even across the line.
  const given = solveFramedPlacement({ size: 'close-up', side: 'right' }, { subject: a, partner: b, sensor });
  assert.equal(given.side, -1);
});

test('over the shoulder: 0.9 m behind and 0.08 m above, offset until the shoulder clears a third of the frame', () => {
  const subject = { id: 'a', eye: [0, 1.6, 0], height: 1.75, facing: 0 };
  const over = { id: 'b', eye: [0, 1.7, 1.4] };
  for (const size of ['close-up', 'medium', 'wide']) {
    const p = overShoulder({ size, over: 'b' }, subject, over, sensor);
    near(p.position[1], 1.78, 1e-9, size);
    near(Math.hypot(p.position[0] - p.offset, p.position[2] - 2.3), 0, 1e-9, size);
    assert.ok(p.offset >= 0.4 - 1e-9 && p.offset <= 1 + 1e-9, size);
    assert.ok(p.focal >= 21 && p.focal <= 135, `${size} ${p.focal}`);
    const shoulder = [0.22, 1.7, 1.4];
    const x = Math.abs(projectX(p.position, p.target, shoulder, sensor, p.focal));
    assert.ok(x >= 1 / 3 || p.offset > 0.99, `${size}: shoulder at ${x}`);
  }
  // The close-up's span of 0.42 m at about 2.3 m away asks for a long lens.
  const close = overShoulder({ size: 'close-up', over: 'b' }, subject, over, sensor);
  near(close.focal, Math.min(135, (24 * close.distance) / 0.42), 1e-9);
});

test('a pair walking apart stays in frame: the focal shortens over the span', () => {
  const a0 = [-0.5, 1.6, 0];
  const pairAt = (t) => [[-0.5 - 0.5 * t, 1.6, 0], [0.5 + 0.5 * t, 1.7, 0]];
  const times = [0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2];
  const subject = { id: 'a', eye: a0, height: 1.7, facing: 0 };
  const partner = { id: 'b', eye: [0.5, 1.7, 0] };
  const still = solveFramedPlacement({ size: 'medium', with: 'b', angle: 'front' }, { subject, partner, sensor, pairAt: () => pairAt(0), times });
  const moving = solveFramedPlacement({ size: 'medium', with: 'b', angle: 'front' }, { subject, partner, sensor, pairAt, times });
  assert.ok(moving.focal < still.focal, `${moving.focal} < ${still.focal}`);
  for (const t of times) {
    const [a, b] = pairAt(t);
    const target = [(a[0] + b[0]) / 2, moving.target[1], (a[2] + b[2]) / 2];
    for (const e of [a, b]) assert.ok(Math.abs(projectX(moving.position, target, e, sensor, moving.focal)) <= 0.8 + 1e-9, `at ${t}`);
  }
});

test('a fast subject followed: watched from where the camera turns at most 45 degrees a second', () => {
  // A car at 20 m/s past a camera 4 m off its line.
  const subjectAt = (t) => [-20 + 20 * t, 1.2, 0];
  assert.ok(fastRun(subjectAt, 0, 2));
  assert.equal(fastRun((t) => [t, 1.2, 0], 0, 2), null, '1 m/s is not fast');
  const times = Array.from({ length: 61 }, (_, i) => i / 30);
  const subject = { id: 'car', eye: subjectAt(1), height: 1.75, facing: 90 };
  const solved = solveFramedPlacement({ size: 'wide', angle: 'profile', side: 'right' }, { subject, sensor, subjectAt, followTimes: times });
  assert.ok(fastestTurn(solved.position, subjectAt, times) <= 45 * 1.01);
  const plain = solveFramedPlacement({ size: 'wide', angle: 'profile', side: 'right' }, { subject, sensor });
  assert.ok(fastestTurn(plain.position, subjectAt, times) > 45);
  const flat = (p) => Math.hypot(p.position[0] - p.target[0], p.position[2] - p.target[2]);
  near(solved.focal / plain.focal, flat(solved) / flat(plain), 1e-6);
});

test('people stand in the way as columns 0.4 m wide', () => {
  const box = personBox('bo', 0, 2, 1.8);
  assert.deepEqual([box.w, box.d, box.y], [0.4, 0.4, 0.25]);
  near(box.h, 1.55, 1e-12);
  const out = clearPlacement({ position: [0, 1.6, 5], target: [0, 1.5, 0], focal: 50 }, [0, 1.6, 0], [box], new Set());
  near(out.position[2], 1.8 - 0.1, 1e-6);
});
