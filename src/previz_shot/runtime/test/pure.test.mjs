// The runtime's DOM-free parts: time, curves, poses, framing, particles and
// the audits' geometry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sceneTime, cameraIdAt, cameraMissingMessage } from '../src/pure/time.js';
import { ease, hermiteSlopes, sampleKeyed } from '../src/pure/curves.js';
import { carModelFor, isPendantLamp, piecePoseAt, alignToWall, isWall } from '../src/pure/pieces.js';
import { shotSpan, shotFocal, cameraHeight, placeFraming, distanceFor } from '../src/pure/framing.js';
import { particlesAt } from '../src/pure/particles.js';
import { cameraPoseAt, shakeAt } from '../src/pure/camera_pose.js';
import { actorPlaceAt, legProgress } from '../src/pure/people.js';
import { projectToFrame, onEdge, sideOfLine, luxAt, isJumpCut } from '../src/pure/audit_geometry.js';
import { collisions, farApart, penetration } from '../src/pure/scene_audit.js';

const near = (a, b, eps = 1e-9, what = '') => assert.ok(Math.abs(a - b) <= eps, `${what} ${a} != ${b}`);

test('page time shows whole frames of the scene rate', () => {
  near(sceneTime(0.02, 3, 24), 3);
  near(sceneTime(0.03, 3, 24), 3 + 1 / 24);
  near(sceneTime(0, 0, 30), 0);
  // A rate left out counts as 30.
  near(sceneTime(0.05, 0, 0), 2 / 30);
});

test('a sequence page shows the first cut before the cuts and the last after them', () => {
  const cuts = [
    { camera_id: 'a', start_sec: 1, end_sec: 2 },
    { camera_id: 'b', start_sec: 2, end_sec: 3 },
    { camera_id: 'ghost', start_sec: 3, end_sec: 4 },
  ];
  const at = (s, over = {}) => cameraIdAt(s, { sequence: true, cuts, cameraIds: ['a', 'b', 'p'], pageCamera: 'p', ...over });
  assert.equal(at(0.5), 'a');
  assert.equal(at(1.5), 'a');
  assert.equal(at(2), 'b');
  assert.equal(at(9), 'p', 'the last cut names no camera of the scene');
  assert.equal(at(9, { cuts: cuts.slice(0, 2) }), 'b');
  assert.equal(at(1.5, { sequence: false }), 'p');
  assert.equal(at(1.5, { cuts: [] }), 'p');
  assert.equal(cameraMissingMessage(null), 'previz shot: camera (none) is not in the scene');
  assert.equal(cameraMissingMessage('X'), 'previz shot: camera X is not in the scene');
});

test('curves: hold, none and a Bézier', () => {
  for (const curve of [undefined, 'hold', [0.42, 0, 0.58, 1]]) {
    assert.equal(ease(0, curve), 0);
    assert.equal(ease(1, curve), 1);
    assert.equal(ease(-3, curve), 0);
    assert.equal(ease(7, curve), 1);
  }
  assert.equal(ease(0.5, 'hold'), 0);
  assert.equal(ease(0.99, 'hold'), 0);
  near(ease(0.25, undefined), 0.25 * 0.25 * (3 - 0.5));
  // The linear Bézier is the identity; a symmetric one passes the middle.
  near(ease(0.3, [0.25, 0.25, 0.75, 0.75]), 0.3, 1e-6);
  near(ease(0.5, [0.42, 0, 0.58, 1]), 0.5, 1e-6);
  assert.ok(ease(0.2, [0.42, 0, 0.58, 1]) < 0.2, 'ease-in-out starts slow');
});

test('monotone Hermite slopes: zero at turns and beside curves, harmonic mean else', () => {
  const slopes = hermiteSlopes([0, 1, 3, 4], [0, 1, 3, 2]);
  assert.equal(slopes[0], 0);
  // Interior: d1 = 1 over h1 = 1, d2 = 1 over h2 = 2: the weighted mean of equal slopes is that slope.
  near(slopes[1], 1);
  assert.equal(slopes[2], 0, 'the values turn at the third key');
  assert.equal(slopes[3], 0);
  const skewed = hermiteSlopes([0, 1, 2], [0, 1, 4]);
  // w1 = 2h2 + h1 = 3, w2 = h2 + 2h1 = 3: 6 / (3 / 1 + 3 / 3) = 1.5.
  near(skewed[1], 1.5);
  assert.equal(hermiteSlopes([0, 1, 2], [0, 1, 4], [true, false])[1], 0, 'a neighbouring curve');
  const under = hermiteSlopes([0, 1, 2], [0, 2, 3], [], { start: true, end: true });
  near(under[0], 2);
  near(under[2], 1);
  // A monotone run never overshoots its keys.
  const keys = [{ t: 0, v: 0 }, { t: 1, v: 1 }, { t: 1.2, v: 5 }, { t: 3, v: 5.2 }];
  let previous = -Infinity;
  for (let s = 0; s <= 3; s += 0.01) {
    const v = sampleKeyed(keys, s);
    assert.ok(v >= previous - 1e-12 && v <= 5.2 + 1e-12, `at ${s}`);
    previous = v;
  }
});

test('a piece under way at its start is already moving before its first mark', () => {
  const piece = {
    position: [0, 0, 0], size: [1, 1, 1], rotationY: 0, underWay: { start: true },
    marks: [{ t: 1, position: [0, 0, 0], size: [1, 1, 1], rotationY: 0 }, { t: 2, position: [0, 0, 2], size: [1, 1, 1], rotationY: 0 }],
  };
  near(piecePoseAt(piece, 0.5).position[2], -1);
  const parked = { ...piece, underWay: undefined };
  near(piecePoseAt(parked, 0.5).position[2], 0);
  near(piecePoseAt(parked, 3).position[2], 2);
  // Turns take the short way round.
  const turning = { ...parked, marks: [{ t: 0, position: [0, 0, 0], size: [1, 1, 1], rotationY: 350, curve: [0.25, 0.25, 0.75, 0.75] },
    { t: 1, position: [0, 0, 0], size: [1, 1, 1], rotationY: 10 }] };
  near(piecePoseAt(turning, 0.5).rotationY, 360, 1e-4);
});

test('pendant lamps, van or sedan by height, doors along walls', () => {
  assert.ok(isPendantLamp({ kind: 'lamp', position: [0, 2.2, 0], size: [0.4, 0.3, 0.4] }));
  assert.ok(!isPendantLamp({ kind: 'lamp', position: [0, 0, 0], size: [0.4, 1.6, 0.4] }));
  assert.equal(carModelFor({ size: [1.8, 2, 4.5] }), 'van');
  assert.equal(carModelFor({ size: [1.8, 1.5, 4.5] }), 'sedan');
  const wall = { id: 'w', position: [0, 0, -3], size: [0.12, 2.6, 8], rotationY: 0 };
  assert.ok(isWall(wall));
  const door = { kind: 'door', position: [0.1, 0, -2], size: [0.9, 2.1, 0.1], rotationY: 0 };
  const along = alignToWall(door, [wall]);
  assert.deepEqual(along.size, [0.9, 2.1, 0.1]);
  assert.equal(along.rotationY, 90, 'a wall along z turns the door by 90 degrees');
  const away = alignToWall({ ...door, position: [3, 0, -2] }, [wall]);
  assert.equal(away.rotationY, 0);
});

test('the framing solver covers the span of the shot size at its focal', () => {
  assert.equal(shotFocal('close-up'), 85);
  assert.equal(shotFocal('close-up', 50), 50);
  near(shotSpan('close-up', 1.75), 0.42);
  near(shotSpan('close-up', 1.4), 0.336);
  near(shotSpan('wide', 1.4), 3.2);
  near(cameraHeight(0.6, 'low'), 0.25);
  near(cameraHeight(1.6, 'low'), 1.05);
  near(cameraHeight(1.6, 'high'), 2.2);
  const subject = { eye: [0, 1.63, 0], height: 1.75, facing: 0 };
  const placed = placeFraming({ size: 'close-up', angle: 'front' }, subject, { width: 36, height: 24 });
  near(placed.focal, 85);
  near(placed.distance, distanceFor(0.42, 24, 85));
  // From the front the camera stands on the side the subject faces.
  assert.ok(placed.position[2] > 0);
  near(placed.position[1], 1.63);
});

test('camera marks: default position, focal and target; aims resolve', () => {
  const camera = { id: 'c', in: 0, out: 5, marks: [{ t: 0 }] };
  const pose = cameraPoseAt(camera, 1);
  assert.deepEqual(pose.position, [0, 1.6, 6]);
  assert.deepEqual(pose.target, [0, 1, 0]);
  assert.equal(pose.focal, 35);
  const aimed = cameraPoseAt({ ...camera, marks: [{ t: 0, aim: 'ana' }] }, 1, { resolveAim: (id) => (id === 'ana' ? [1, 1.6, 2] : null) });
  assert.deepEqual(aimed.target, [1, 1.6, 2]);
  const nothing = cameraPoseAt({ ...camera, marks: [{ t: 0, aim: 'nobody', target: [3, 1, 3] }] }, 1, { resolveAim: () => null });
  assert.deepEqual(nothing.target, [3, 1, 3]);
  // A handheld camera shakes five times as much as an operated one.
  const a = shakeAt('c', 1.3, false);
  const b = shakeAt('c', 1.3, true);
  near(b.yaw, 5 * a.yaw, 1e-12);
});

test('particle states come from the record alone', () => {
  const effect = { id: 'smoke', start: 1, end: 5, position: [0, 1, 0], rate: 10, lifetime: 2, velocity: [0, 1, 0], spread: [0.2, 0, 0.2], extent: [0.5, 0, 0.5] };
  assert.equal(particlesAt(effect, 0.5).length, 0);
  const early = particlesAt(effect, 2);
  const later = particlesAt(effect, 2.5);
  assert.equal(early.length, 11);
  assert.deepEqual(particlesAt(effect, 2), early, 'the same time gives the same particles');
  const kept = later.find((p) => p.index === early[5].index);
  assert.ok(kept && kept.position[1] > early[5].position[1], 'a particle keeps its identity and moves on');
  assert.equal(particlesAt(effect, 8).length, 0);
  const burst = particlesAt({ id: 'pop', start: 0, end: 0.1, position: [0, 0, 0], rate: 0, burst: 50, lifetime: 1 }, 0.5);
  assert.equal(burst.length, 50);
  const seeded = particlesAt({ ...effect, seed: 7 }, 2);
  assert.notDeepEqual(seeded.map((p) => p.position), early.map((p) => p.position));
});

test('people keyed 7 m apart 10 s apart wait 5 s, then walk and arrive on time', () => {
  const actor = { id: 'a', marks: [{ t: 0, position: [0, 0] }, { t: 10, position: [7, 0], gait: 'walk' }] };
  near(actorPlaceAt(actor, 4.99).x, 0);
  assert.ok(actorPlaceAt(actor, 5.1).x > 0);
  near(actorPlaceAt(actor, 10).x, 7);
  near(legProgress(10, 10), 1);
  assert.ok(actorPlaceAt(actor, 9.99).x < 7);
});

test('audit geometry: edges, sides of a line, light on a face, jump cuts', () => {
  const eye = [0, 1.6, 5];
  const target = [0, 1.6, 0];
  const fov = (40 * Math.PI) / 180;
  const centre = projectToFrame([0, 1.6, 0], eye, target, fov, 16 / 9);
  near(centre.x, 0);
  assert.equal(projectToFrame([0, 1.6, 8], eye, target, fov, 16 / 9), null, 'behind the lens');
  assert.ok(onEdge(null));
  const right = projectToFrame([2.9, 1.6, 0], eye, target, fov, 16 / 9);
  assert.ok(right.x > 0.8 && onEdge(right));
  assert.equal(sideOfLine([0, 0], [2, 0], [1, 3]), -sideOfLine([0, 0], [2, 0], [1, -3]));
  assert.equal(sideOfLine([0, 0], [2, 0], [8, 0.1]), 0);
  near(luxAt([0, 1.6, 0], [{ kind: 'directional', intensity: 2000 }]), 2000);
  near(luxAt([0, 2, 0], [{ kind: 'point', position: [0, 0, 0], intensity: 8 }]), 2);
  assert.equal(luxAt([5, 0, 0], [{ kind: 'spot', position: [0, 0, 0], target: [0, -1, 0], intensity: 100, angle: 30 }]), 0);
  assert.ok(isJumpCut(20, 1.0, 1.1));
  assert.ok(!isJumpCut(20, 1.0, 1.5));
  assert.ok(!isJumpCut(35, 1.0, 1.1));
});

test('scene audit: a car keyed through a wall collides; people seated 2 m apart are far apart', () => {
  const wall = { id: 'wall', name: 'Wall', position: [0, 0, 0], size: [0.2, 2.5, 6], rotationY: 0 };
  const car = { id: 'car', name: 'Car', kind: 'car', position: [-5, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 90,
    marks: [{ t: 0, position: [-5, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 90 }, { t: 2, position: [5, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 90 }] };
  const found = collisions({ fps: 24, set: [wall, car] }, 3);
  assert.equal(found.length, 1);
  assert.equal(found[0].kind, 'collision');
  assert.match(found[0].detail, /^Car passes through Wall from t \d+\.\d\d to \d+\.\d\d s, up to \d+\.\d\d m in$/);
  assert.equal(collisions({ fps: 24, set: [{ ...wall, position: [0, 0, 10] }, car] }, 3).length, 0);
  near(penetration({ position: [0, 0, 0], size: [1, 1, 1], rotationY: 0 }, { position: [0.8, 0, 0], size: [1, 1, 1], rotationY: 0 }), 0.2, 1e-9);
  const seated = (id, x, look) => ({ id, name: id, marks: [{ t: 0, position: [x, 0], pose: 'sit', look }] });
  assert.equal(farApart({ actors: [seated('a', 0, 'b'), seated('b', 2, 'a')] }, 2).length, 1);
  assert.equal(farApart({ actors: [seated('a', 0, 'b'), seated('b', 1.4, 'a')] }, 2).length, 0);
});

test('framed moves: push-in closes to 70 %, pull-out backs to 135 %, locked stays', async () => {
  const { framedMovePose } = await import('../src/pure/framing.js');
  const placed = { position: [0, 1.6, 4], target: [0, 1.6, 0], focal: 50 };
  near(framedMovePose(placed, 'push-in', 1).position[2], 2.8);
  near(framedMovePose(placed, 'pull-out', 1).position[2], 5.4);
  near(framedMovePose(placed, 'push-in', 0).position[2], 4);
  assert.deepEqual(framedMovePose(placed, 'locked', 0.5, [1, 1, 1]).target, [0, 1.6, 0]);
  assert.deepEqual(framedMovePose(placed, 'follow', 0.5, [1, 1, 1]).target, [1, 1, 1]);
});

test('a motorcycle or car turns to its travel; a parked one keeps its keyed turn', async () => {
  const { vehicleAttitude } = await import('../src/pure/pieces.js');
  const car = { kind: 'car', position: [0, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 0,
    marks: [{ t: 0, position: [0, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 0, curve: [0.25, 0.25, 0.75, 0.75] },
      { t: 2, position: [10, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 0 }] };
  near(vehicleAttitude(car, 1).rotationY, 90, 1e-6);
  near(vehicleAttitude(car, 5).rotationY, 0, 1e-6);
});

test('set-inside: a chair 0.2 m inside a table, not 0.1 m; a person walking through a wall collides', async () => {
  const { setInside, collisions: hits } = await import('../src/pure/scene_audit.js');
  const table = { id: 'table', name: 'Table', kind: 'table', position: [0, 0, 0], size: [1.2, 0.75, 0.8], rotationY: 0 };
  const chair = (z) => ({ id: 'chair', name: 'Chair', kind: 'chair', position: [0, 0, z], size: [0.45, 0.9, 0.45], rotationY: 0 });
  // The chair's near edge enters the table's footprint by 0.2 m or 0.1 m.
  const deep = setInside({ set: [table, chair(0.4 + 0.225 - 0.2)] });
  assert.equal(deep.length, 1);
  assert.equal(deep[0].text, 'chair / table');
  assert.equal(deep[0].detail, 'Chair (chair) stands 0.20 m inside Table (table) the whole scene');
  assert.equal(setInside({ set: [table, chair(0.4 + 0.225 - 0.1)] }).length, 0);
  const wall = { id: 'wall', name: 'Wall', position: [0, 0, 0], size: [6, 2.5, 0.2], rotationY: 0 };
  const walker = { id: 'bo', name: 'Bo', marks: [{ t: 0, position: [0, -3] }, { t: 5, position: [0, 3], gait: 'walk' }] };
  const found = hits({ fps: 24, set: [wall], actors: [walker] }, 5);
  assert.equal(found.length, 1);
  assert.equal(found[0].text, 'bo / wall');
});

test('a leg across a table goes round it; with nothing in the way it is straight', async () => {
  const { planPath, obstaclesOf, pathLength } = await import('../src/pure/paths.js');
  const table = { id: 't', kind: 'table', position: [0, 0, 0], size: [1.2, 0.75, 0.8], rotationY: 0 };
  const straight = planPath([-2, 0], [2, 0], obstaclesOf([{ ...table, position: [0, 0, 5] }]));
  assert.equal(straight.length, 2);
  const round = planPath([-2, 0], [2, 0], obstaclesOf([table]));
  assert.ok(round.length > 2);
  assert.ok(pathLength(round) > 4.2);
  for (const [x, z] of round) assert.ok(!(Math.abs(x) < 0.6 && Math.abs(z) < 0.4), `a path point inside the table: ${x}, ${z}`);
  const walker = { id: 'w', marks: [{ t: 0, position: [-2, 0] }, { t: 10, position: [2, 0], gait: 'walk' }] };
  const obstacles = obstaclesOf([table]);
  const via = (a, b) => planPath(a, b, obstacles);
  for (let s = 0; s <= 10; s += 0.25) {
    const p = actorPlaceAt(walker, s, via);
    assert.ok(!(Math.abs(p.x) < 0.6 && Math.abs(p.z) < 0.4), `inside the table at ${s}`);
  }
  near(actorPlaceAt(walker, 10, via).x, 2);
});

test('a sit mark 1 m from a free chair moves onto it; a second takes another chair or stays', async () => {
  const { prepareSeats } = await import('../src/pure/people.js');
  const chairs = [
    { id: 'c1', kind: 'chair', position: [1, 0, 0], size: [0.45, 0.9, 0.45], rotationY: 90 },
    { id: 'c2', kind: 'chair', position: [5, 0, 0], size: [0.45, 0.9, 0.45], rotationY: 0 },
  ];
  const sit = (id, x) => ({ id, marks: [{ t: 0, position: [x, 0], facing: 90, pose: 'sit' }] });
  const [a, b] = prepareSeats([sit('a', 0), sit('b', 0.2)], chairs);
  assert.deepEqual(a.marks[0].position, [1, 0]);
  assert.equal(a.marks[0].facing, 90);
  assert.deepEqual(b.marks[0].position, [0.2, 0], 'the only near chair is taken');
});

test('riders sit on their seats; a cup held by someone who sits moves to the lap and lands on the table', async () => {
  const { mountSeat, ridingAt, holdAt, carriedPlace, restingHeight } = await import('../src/pure/holds.js');
  const sedan = { kind: 'car', size: [1.8, 1.5, 4.5] };
  const seat = mountSeat({ piece: 'car' }, sedan);
  near(seat[0], 0.396);
  near(seat[2], 0.225);
  assert.deepEqual(mountSeat({ piece: 'm' }, { kind: 'motorcycle', size: [0.8, 1.2, 2] }), [0, 0.792, -0.24]);
  assert.ok(ridingAt({ on: 1, off: 3 }, 2) && !ridingAt({ on: 1, off: 3 }, 3));
  const cup = { id: 'cup', kind: 'cup', position: [0, 0.75, 0], size: [0.08, 0.1, 0.08], held: [{ t: 1, by: 'ana' }, { t: 4 }] };
  assert.equal(holdAt(cup, 0.5), null);
  assert.equal(holdAt(cup, 2).by, 'ana');
  assert.equal(holdAt(cup, 5).by, null);
  const lap = carriedPlace(cup, { x: 0, z: 0, facing: 0, seated: 1, height: 1.7 });
  near(lap[1], 0.45 + 0.06 * 1.7);
  const table = { id: 't', kind: 'table', position: [0, 0, 0.3], size: [1.2, 0.75, 0.8], rotationY: 0 };
  near(restingHeight([0, 1.0, 0.2], [table, cup], cup), 0.75);
  near(restingHeight([3, 1.0, 0.2], [table, cup], cup), 0);
});

test('a seat backed against a shelf is hemmed in; a car mount of onFor 1 plays at 0.75 of its stages', async () => {
  const { hemmedIn, boarding, boardingSeconds, playedBoarding } = await import('../src/pure/scene_audit.js');
  const chair = { id: 'ch', kind: 'chair', position: [0, 0, 0], size: [0.45, 0.9, 0.45], rotationY: 0 };
  const shelf = (z) => ({ id: 'sh', name: 'Shelf', kind: 'shelf', position: [0, 0, z], size: [1, 1.8, 0.3], rotationY: 0 });
  const sitter = { id: 'ana', name: 'Ana', marks: [{ t: 0, position: [0, 0], pose: 'sit' }] };
  const tight = hemmedIn({ set: [chair, shelf(-0.6)], actors: [sitter] }, 2);
  assert.equal(tight.length, 1);
  assert.match(tight[0].detail, /^Ana sits hemmed in: Shelf \(sh\) is 0\.2\d m behind their chair \(ch\); leave 0\.45 m/);
  assert.equal(hemmedIn({ set: [chair, shelf(-1.2)], actors: [sitter] }, 2).length, 0);
  const car = { id: 'car', name: 'Car', kind: 'car', position: [0, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 0 };
  near(playedBoarding(1, boardingSeconds(car)), 0.75 * 3.4);
  const found = boarding({ fps: 24, set: [car], actors: [{ id: 'bo', name: 'Bo', mount: { piece: 'car', on: 1, off: 8, onFor: 1 }, marks: [] }] });
  assert.equal(found.length, 1);
  assert.equal(found[0].detail, "getting on Car takes Bo at least 2.55 s, quicker would be a jump: the mount's onFor 1.00 plays as 2.55");
});

test('the operator lags a moving subject a little, leaves lead room, and keeps headroom for an aim', async () => {
  const { operatedTarget } = await import('../src/pure/operator.js');
  const still = () => [0, 1.6, 0];
  const eye = [0, 1.6, 5];
  const straight = operatedTarget(eye, [0, 1.6, 0], still, 3, 0.5, 0.33, false);
  near(straight[0], 0, 1e-9);
  near(straight[1], 1.6, 1e-9);
  const aimed = operatedTarget(eye, [0, 1.6, 0], still, 3, 0.5, 0.33, true);
  assert.ok(aimed[1] < 1.6, 'the aim drops for headroom');
  // Walking to +x at 1.4 m/s: the view lags behind (towards -x) and leads
  // ahead (towards +x); both stay within their limits.
  const walking = (t) => [1.4 * (t - 3), 1.6, 0];
  const operated = operatedTarget(eye, [0, 1.6, 0], walking, 3, 0.5, 0.33, false);
  const angle = Math.atan2(operated[0], 5);
  assert.ok(Math.abs(angle) <= Math.atan(0.1 * 0.5) + Math.atan(0.5 / 3) + 1e-9);
  assert.ok(Math.abs(angle) > 1e-3);
});

test('a motorcycle keyed in a circle leans into the turn, a car does not; a wheelie lifts 30 degrees after 0.4 s', async () => {
  const { bankAngle, wheelieAngle } = await import('../src/pure/pieces.js');
  const circle = [];
  for (let i = 0; i <= 16; i += 1) {
    const a = (i / 16) * 2 * Math.PI;
    circle.push({ t: i * 0.5, position: [10 * Math.sin(a), 0, 10 * Math.cos(a)], size: [0.8, 1.2, 2], rotationY: 0 });
  }
  const bike = { kind: 'motorcycle', position: [0, 0, 10], size: [0.8, 1.2, 2], rotationY: 0, marks: circle };
  assert.ok(Math.abs(bankAngle(bike, 4)) > 20, `bank ${bankAngle(bike, 4)}`);
  assert.equal(bankAngle({ ...bike, kind: 'car' }, 4), 0);
  const wheelie = { ...bike, marks: [], wheelie: { start: 1, end: 3 } };
  near(wheelieAngle(wheelie, 1.4), 30);
  near(wheelieAngle(wheelie, 2), 30);
  assert.ok(wheelieAngle(wheelie, 1.2) > 0 && wheelieAngle(wheelie, 1.2) < 30);
  assert.equal(wheelieAngle(wheelie, 3.5), 0);
});

test('an actor entering through a door is hidden beyond it until the mark, then walks in', async () => {
  const { doorPasses, hiddenBeyond, leafSwing } = await import('../src/pure/doors.js');
  const door = { id: 'd', kind: 'door', position: [0, 0, -3], size: [0.9, 2.1, 0.1], rotationY: 0 };
  const actor = { id: 'a', marks: [{ t: 2, position: [0, -1], enter: 'd' }] };
  const { marks, passes } = doorPasses(actor, [door]);
  assert.deepEqual(marks[0].position.map((v) => Math.round(v * 100) / 100), [0, -3.6]);
  assert.equal(marks[0].t, 2);
  near(marks[1].t, 2 + 0.6 + 1.8 / 1.4);
  assert.deepEqual(marks[1].position.map((v) => Math.round(v * 100) / 100), [0, -1.8]);
  const prepared = { ...actor, marks };
  assert.ok(hiddenBeyond(passes, ...[actorPlaceAt(prepared, 1).x, actorPlaceAt(prepared, 1).z], 1));
  const inside = actorPlaceAt(prepared, marks[1].t);
  assert.ok(!hiddenBeyond(passes, inside.x, inside.z, marks[1].t));
  near(inside.z, -1.8, 0.01);
  near(actorPlaceAt(prepared, 6).z, -1, 1e-9);
  assert.equal(leafSwing('d', passes, 0), 0);
  near(leafSwing('d', passes, 2.5), 1.45, 1e-6);
  assert.equal(leafSwing('d', passes, 9), 0);
});

test('heads turn towards a look within their limits, nod and shake, and never look into the lens', async () => {
  const { headTowards, gestureAt, awayFromLens } = await import('../src/pure/looks.js');
  const right = headTowards(0, [0, 1.6, 0], [2, 1.6, 2]);
  near(right.yaw, Math.PI / 4, 1e-9);
  near(headTowards(0, [0, 1.6, 0], [5, 1.6, 0.1]).yaw, 1.3, 1e-9);
  assert.ok(headTowards(0, [0, 1.6, 0], [0, 0.4, 1]).pitch > 0, 'looking down tilts the head down');
  const nod = { t: 1, action: 'nod' };
  assert.ok(gestureAt(nod, 1.2, undefined).pitch > 0);
  assert.equal(gestureAt(nod, 2, undefined).pitch, 0);
  const yaw = awayFromLens(0, 0, [0, 1.6, 0], [0, 1.6, 5]);
  assert.ok(Math.abs(yaw) >= (25 * Math.PI) / 180 - 1e-9);
  near(awayFromLens(0, 1, [0, 1.6, 0], [0, 1.6, 5]), 1);
});

test('a track move travels with the subject, smoothed, at its own height', async () => {
  const { trackOffset } = await import('../src/pure/framing.js');
  const walker = (t) => [1.4 * t, 1.6, 0];
  const at = trackOffset(walker, 0, 5);
  near(at[0], 7, 1e-9);
  assert.equal(at[1], 0);
  near(trackOffset(() => [3, 1.6, 3], 0, 5)[0], 0);
});

test('boarding: a car that drives off while its rider is still getting in', async () => {
  const { boarding } = await import('../src/pure/scene_audit.js');
  const car = { id: 'car', name: 'Car', kind: 'car', position: [0, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 0,
    marks: [{ t: 0, position: [0, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 0 }, { t: 2, position: [0, 0, 0], size: [1.8, 1.5, 4.5], rotationY: 0 },
      { t: 6, position: [0, 0, 40], size: [1.8, 1.5, 4.5], rotationY: 0 }] };
  const rider = { id: 'bo', name: 'Bo', mount: { piece: 'car', on: 1 }, marks: [] };
  const found = boarding({ fps: 24, set: [car], actors: [rider] });
  assert.equal(found.length, 1);
  assert.match(found[0].detail, /^Bo is still getting into Car until t 4\.40 s but it moves off at t 2\.\d\d: key it to stand until then/);
  assert.equal(boarding({ fps: 24, set: [car], actors: [{ ...rider, mount: { piece: 'car', on: 8 } }] }).length, 0);
});

test('a chair someone sits on is drawn back from the table to their knee room', async () => {
  const { seatingPlan } = await import('../src/pure/people.js');
  const table = { id: 't', kind: 'table', position: [0, 0, 0], size: [1.2, 0.75, 0.8], rotationY: 0 };
  // Facing +z towards the table, its position 0.05 m from the table's edge.
  const chair = { id: 'c', kind: 'chair', position: [0, 0, -0.45], size: [0.45, 0.9, 0.45], rotationY: 0 };
  const { actors, chairs } = seatingPlan([{ id: 'a', height: 1.7, marks: [{ t: 0, position: [0, -0.45], facing: 0, pose: 'sit' }] }], [table, chair]);
  const knee = 0.085 * 1.7 + 0.02;
  const at = chairs.get('c');
  assert.ok(-0.4 - at[1] >= knee - 1e-9 && -0.4 - at[1] < knee + 0.03, `${at}`);
  assert.deepEqual(actors[0].marks[0].position, at);
});

test('far-apart says when the marks stood closer than the chairs drawn out of furniture', async () => {
  const { farApart } = await import('../src/pure/scene_audit.js');
  const sat = (id, x, was, look) => ({ id, name: id, marks: [{ t: 0, position: [x, 0], marked: [was, 0], pose: 'sit', look }] });
  const [found] = farApart({ actors: [sat('a', 0, 0.5, 'b'), sat('b', 2, 1.5, 'a')] }, 1);
  assert.equal(found.detail, 'a and b sit 2.00 m apart to talk, further than people sit to talk (1.5 m); marked 1.00 m apart, their chairs stood inside other furniture and were drawn out of it, so clear that first: seat them across a small table, at its corner or side by side, unless the user asked for the distance');
});
