// People between their marks: sitting down and standing up with their
// timings, the rise back from a table, the keyed lean, and the body's own
// motion (walk cycle, breathing, the lean into acceleration and turns).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { actorPlaceAt, chairDrawBack, prepareRises, sitPlace, SIT_DOWN_SEC, STAND_UP_SEC } from '../src/pure/people.js';
import { BOB, breathing, leanAndBank, leanLift, walkCycle } from '../src/pure/body_motion.js';

const near = (a, b, eps = 1e-9, what = '') => assert.ok(Math.abs(a - b) <= eps, `${what} ${a} != ${b}`);

test('sitting down takes 1.3 s and standing up 1.03 s, 0.3 m in front of the mark; short times shrink them', () => {
  assert.equal(SIT_DOWN_SEC, 1.3);
  assert.equal(STAND_UP_SEC, 1.03);
  // Walks 3.3 m to sit at x 3.3 (0.3 m in front of a mark at x 3 facing +x).
  const sitter = { id: 'a', marks: [{ t: 0, position: [0, 0], facing: 90 }, { t: 5, position: [3, 0], facing: 90, pose: 'sit' }] };
  const walk = 3.3 / 1.4;
  const cases = [
    // time, x, seated
    [5 - 1.3 - walk - 0.01, 0, 0],
    [5 - 1.3, 3.3, 0],
    [5 - 0.65, 3.3, 0.5],
    [5, 3.3, 1],
    [8, 3.3, 1],
  ];
  for (const [t, x, seated] of cases) {
    const p = actorPlaceAt(sitter, t);
    near(p.x, x, 1e-6, `x at ${t}`);
    near(p.seated, seated, 1e-6, `seated at ${t}`);
  }
  assert.ok(actorPlaceAt(sitter, 5 - 0.65).bend > 0.99, 'the back bends most half way down');
  assert.deepEqual(actorPlaceAt(sitter, 6).seatAt, [3, 0]);
  // Standing up from that seat to walk back: it rises over the 1.03 s before leaving.
  const leaver = { id: 'b', marks: [{ t: 0, position: [3, 0], facing: 90, pose: 'sit' }, { t: 10, position: [0, 0], facing: 90 }] };
  const leave = 10 - 3.3 / 1.4;
  near(actorPlaceAt(leaver, leave - STAND_UP_SEC - 0.01).seated, 1);
  near(actorPlaceAt(leaver, leave - STAND_UP_SEC / 2).seated, 0.5, 1e-6);
  near(actorPlaceAt(leaver, leave).seated, 0);
  near(actorPlaceAt(leaver, 10).x, 0, 1e-9);
  // Sitting down in place with only 1 s: the 1.3 s shrink to 1 s.
  const quick = { id: 'c', marks: [{ t: 0, position: [0, 0], facing: 0 }, { t: 1, position: [0, -0.3], facing: 0, pose: 'sit' }] };
  near(actorPlaceAt(quick, 0.5).seated, 0.5, 1e-6);
  near(actorPlaceAt(quick, 0).seated, 0);
  // Two sit marks less than 0.15 m apart are the same seat: seated throughout.
  const stays = { id: 'd', marks: [{ t: 0, position: [0, 0], pose: 'sit' }, { t: 4, position: [0.1, 0], pose: 'sit' }] };
  for (const t of [0.5, 2, 3.9]) near(actorPlaceAt(stays, t).seated, 1, 0, `at ${t}`);
});

test('a seat tucked at a table gets a rise back to free floor, and the chair draws back while they stand', () => {
  const chair = { id: 'ch', kind: 'chair', position: [0, 0, 0], size: [0.45, 0.9, 0.45], rotationY: 0 };
  const table = { id: 't', kind: 'table', position: [0, 0, 0.55], size: [1.2, 0.75, 0.8], rotationY: 0 };
  const door = { id: 'door', kind: 'door', position: [0, 0, 0.3], size: [0.9, 2.1, 0.1], rotationY: 0 };
  const mark = { t: 0, position: [0, 0], facing: 0, pose: 'sit', seat: 'ch' };
  const cases = [
    // set, height, rise
    [[chair, table], 1.75, 0.45],
    [[chair], 1.75, undefined],
    [[chair, door], 1.75, undefined],
    [[chair, { ...table, position: [0, 0, 1.5] }], 1.75, undefined],
    [[chair, { ...table, position: [0, 0, 0.35] }], 1.75, 0.65],
    [[chair, { ...table, position: [0, 0, 0.1] }], 1.75, 0.7],
  ];
  for (const [set, height, rise] of cases) {
    const [actor] = prepareRises([{ id: 'a', height, marks: [mark] }], set);
    assert.equal(actor.marks[0].rise, rise, JSON.stringify(set.map((p) => p.position)));
  }
  const [actor] = prepareRises([{ id: 'a', height: 1.75, marks: [mark] }], [chair, table]);
  const m = actor.marks[0];
  near(chairDrawBack(m, 1.75, 0.45, 0), 0.45 + (0.155 * 1.75 - (0.3 - 0.225)) + 0.03, 1e-12);
  near(chairDrawBack(m, 1.75, 0.45, 0.5), chairDrawBack(m, 1.75, 0.45, 0) / 2, 1e-12);
  near(chairDrawBack(m, 1.75, 0.45, 1), 0);
  near(chairDrawBack(mark, 1.75, 0.45, 0), 0, 0, 'no rise, no draw');
  // They stand up 0.45 m back from the place they sit at, and leave from there.
  const up = { ...actor, marks: [m, { t: 10, position: [3, -2], facing: 90 }] };
  const leave = actorPlaceAt(up, 10 - 0.01 - Math.hypot(3, 2 - 0.15) / 1.4);
  assert.deepEqual(sitPlace(m), [0, 0.3]);
  near(actorPlaceAt(up, 0).z, 0.3, 1e-12);
  near(leave.z, 0.3 - 0.45, 1e-3);
});

test('the keyed lean and height blend over the last 0.8 s before a mark in place, and along a walk', () => {
  const actor = { id: 'a', marks: [{ t: 0, position: [0, 0] }, { t: 2, position: [0, 0], pitch: 20, elevation: 0.4 }, { t: 6, position: [2.8, 0], roll: -10 }] };
  near(actorPlaceAt(actor, 1.1).pitch, 0);
  near(actorPlaceAt(actor, 1.6).pitch, 10, 1e-9);
  near(actorPlaceAt(actor, 1.6).elevation, 0.2, 1e-9);
  near(actorPlaceAt(actor, 2).pitch, 20);
  // Walking 2.8 m from 4 s to 6 s: half way along, half blended.
  const mid = actorPlaceAt(actor, 5);
  near(mid.x, 1.4, 0.05);
  near(mid.roll, -5, 0.4);
  near(actorPlaceAt(actor, 6).roll, -10);
  // Leaning lifts the figure so its base stays on the floor.
  near(leanLift(0, 0), 0);
  assert.ok(leanLift(0.3, 0) > 0 && leanLift(0, -0.3) > leanLift(0.3, 0));
});

test('the walk cycle bobs twice a stride, more running; breathing and sway stay small', () => {
  const cases = [
    // gait, walked, expected bob
    ['walk', 0, 0],
    ['walk', 0.7 / 4, BOB.walk],
    ['walk', 0.7 / 2, 0],
    ['run', 1.25 / 4, 0.055],
  ];
  for (const [gait, walked, bob] of cases) near(walkCycle({ walking: true, walked, speed: 1.4, gait }).bob, bob, 1e-12, `${gait} ${walked}`);
  near(walkCycle({ walking: true, walked: 0.7 / 4, speed: 1.4, gait: 'walk' }).roll, 0.012, 1e-12);
  near(walkCycle({ walking: true, walked: 1.25 / 4, speed: 3.5, gait: 'run' }).twist, 0.12, 1e-12);
  assert.deepEqual(walkCycle({ walking: false }), { bob: 0, roll: 0, twist: 0 });
  let widest = 0;
  let swayMost = 0;
  for (let s = 0; s < 20; s += 0.05) {
    const b = breathing('ana', s);
    assert.ok(b.swell >= 0 && b.swell <= 0.025);
    widest = Math.max(widest, b.swell);
    swayMost = Math.max(swayMost, Math.abs(b.swayX), Math.abs(b.swayZ));
  }
  assert.ok(widest > 0.024 && swayMost <= 0.01 && swayMost > 0.004);
  assert.notDeepEqual(breathing('ana', 3), breathing('bo', 3), 'phases differ by person');
});

test('people lean into acceleration and bank into turns, a little ahead, at most 0.1 rad', () => {
  // Setting off along +z at 2 m/s² from rest at t 1.
  const starting = (t) => [0, t < 1 ? 0 : Math.min(4, (t - 1) ** 2)];
  const lean = leanAndBank(starting, 1.2).lean;
  assert.ok(lean > 0.02 && lean <= 0.1, `${lean}`);
  // 0.12 s ahead: leaning already just before it sets off.
  assert.ok(leanAndBank(starting, 0.98).lean > 0);
  near(leanAndBank(starting, 0.8).lean, 0, 1e-12);
  // Round a circle of 2 m radius at 3 m/s: setting off from [0, 2]
  // towards -x the centre lies to their right, towards +x to their left.
  const w = 1.5;
  const rightTurn = (t) => [-2 * Math.sin(w * t), 2 * Math.cos(w * t)];
  near(leanAndBank(rightTurn, 5).bank, 0.1, 1e-9, 'limited');
  const leftTurn = (t) => [2 * Math.sin(w * t), 2 * Math.cos(w * t)];
  near(leanAndBank(leftTurn, 5).bank, -0.1, 1e-9);
  // A gentle turn (0.5 m/s on 2 m) banks less than the limit.
  const gentle = (t) => [-2 * Math.sin(0.25 * t), 2 * Math.cos(0.25 * t)];
  const soft = leanAndBank(gentle, 5).bank;
  near(soft, Math.atan((0.5 * 0.25) / 9.81), 0.005);
  // Standing still gives nothing, without reading the path.
  assert.deepEqual(leanAndBank(() => { throw new Error('not read'); }, 3, () => false), { lean: 0, bank: 0 });
});

test('a head turns to a new look like a damped spring, first reaching it at 0.34 s; the chest follows later', async () => {
  const { lookSpring, chestFollow } = await import('../src/pure/looks.js');
  near(lookSpring(0), 0);
  near(lookSpring(0.34), 1, 1e-9, 'first reaches the look');
  assert.ok(lookSpring(0.3) < 1, 'not before');
  let most = 0;
  for (let t = 0; t < 3; t += 0.005) most = Math.max(most, lookSpring(t));
  assert.ok(most > 1.01 && most < 1.06, `a slight overshoot: ${most}`);
  near(lookSpring(3), 1, 1e-3, 'settled');
  near(chestFollow(0.1), 0);
  near(chestFollow(0.45), 0.5, 1e-12);
  near(chestFollow(0.8), 1);
});

test('turning in place takes small steps: the walk cycle bobs while the turn lasts', () => {
  // Arrives walking along +x at t 2, then turns to face -x over 0.5 s.
  const actor = { id: 'a', marks: [{ t: 0, position: [0, 0] }, { t: 2, position: [1.4, 0], facing: -90, gait: 'walk' }] };
  const turning = actorPlaceAt(actor, 2.25);
  assert.equal(turning.stepping, true);
  assert.ok(turning.walked > 0 && turning.walked < 0.25);
  near(Math.abs(turning.facing - 90), 90, 1e-9, 'half way round');
  assert.ok(walkCycle(turning).bob > 0);
  assert.equal(actorPlaceAt(actor, 2.6).stepping, undefined, 'done turning');
  assert.deepEqual(walkCycle(actorPlaceAt(actor, 2.6)), { bob: 0, roll: 0, twist: 0 });
});
