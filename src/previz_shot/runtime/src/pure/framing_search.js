// Where the framing solver stands a camera: candidates round the subject,
// moved in when the set or people block the line to the subject, kept on
// one side of a pair's line, over a shoulder, holding a pair in frame over
// the span and far enough back to follow a fast subject.
import { ANGLES, cameraHeight, distanceFor, frameCentreHeight, leavesLeadRoom, shotFocal, shotSpan } from './framing.js';

export const MIN_FOCAL = 21;
export const MAX_OVER_FOCAL = 135;
export const MIN_CLEARANCE = 0.4;
export const SHIFTS = Array.from({ length: 19 }, (_, k) => (k === 0 ? 0 : (k % 2 ? 1 : -1) * 0.35 * Math.ceil(k / 2)));

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const scale = (a, k) => [a[0] * k, a[1] * k, a[2] * k];
const length = (a) => Math.hypot(a[0], a[1], a[2]);
const toRad = (deg) => (deg * Math.PI) / 180;

// An obstacle is a turned box: { id, x, y (base), z, w, h, d, a (radians) }.
// The entry of the segment p→q into it as a share of the segment, or null.
export function segmentEntersBox(p, q, box) {
  const c = Math.cos(box.a);
  const s = Math.sin(box.a);
  const local = (v) => {
    const dx = v[0] - box.x;
    const dz = v[2] - box.z;
    return [dx * c - dz * s, v[1] - box.y - box.h / 2, dx * s + dz * c];
  };
  const a = local(p);
  const b = local(q);
  const half = [box.w / 2, box.h / 2, box.d / 2];
  let lo = 0;
  let hi = 1;
  for (let k = 0; k < 3; k += 1) {
    const d = b[k] - a[k];
    if (Math.abs(d) < 1e-12) {
      if (Math.abs(a[k]) > half[k]) return null;
      continue;
    }
    let t0 = (-half[k] - a[k]) / d;
    let t1 = (half[k] - a[k]) / d;
    if (t0 > t1) [t0, t1] = [t1, t0];
    lo = Math.max(lo, t0);
    hi = Math.min(hi, t1);
    if (lo > hi) return null;
  }
  return lo;
}

// The distance from a point to a box (0 inside).
export function distanceToBox(v, box) {
  const c = Math.cos(box.a);
  const s = Math.sin(box.a);
  const dx = v[0] - box.x;
  const dz = v[2] - box.z;
  const l = [dx * c - dz * s, v[1] - box.y - box.h / 2, dx * s + dz * c];
  const q = [Math.abs(l[0]) - box.w / 2, Math.abs(l[1]) - box.h / 2, Math.abs(l[2]) - box.d / 2];
  return Math.hypot(Math.max(q[0], 0), Math.max(q[1], 0), Math.max(q[2], 0));
}

// A person as an obstacle: a column 0.4 m wide from 0.25 m up to the top
// of their head.
export const personBox = (id, x, z, height) => ({ id, x, y: 0.25, z, w: 0.4, h: Math.max(0.1, height - 0.25), d: 0.4, a: 0 });

// The nearest obstruction on the line from the subject's eyes (leaving
// their own body) out to the camera: the distance from the eyes at which
// it begins, or Infinity.
export function firstObstruction(eye, position, obstacles, skip = new Set()) {
  const out = sub(position, eye);
  const total = length(out);
  if (!(total > 0.35)) return Infinity;
  const from = add(eye, scale(out, 0.35 / total));
  let nearest = Infinity;
  for (const box of obstacles) {
    if (skip.has(box.id)) continue;
    if (distanceToBox(from, box) === 0) continue;
    const t = segmentEntersBox(from, position, box);
    if (t !== null) nearest = Math.min(nearest, 0.35 + t * (total - 0.35));
  }
  return nearest;
}

// The clearance rule for one placement: moved in along the line to just
// before an obstruction (0.1 m short of it), no closer than 0.4 m, the
// focal shortening in proportion but not below 21 mm. Answers the
// placement with `blocked`, `crowding` (obstacles within 0.5 m of the lens)
// and `openness` (the share of its distance it keeps).
export function clearPlacement(placement, eye, obstacles, skip) {
  const hit = firstObstruction(eye, placement.position, obstacles, skip);
  const out = sub(placement.position, eye);
  const total = length(out);
  let position = placement.position;
  let focal = placement.focal;
  let blocked = false;
  let openness = 1;
  if (Number.isFinite(hit)) {
    const kept = hit - 0.1;
    if (kept < MIN_CLEARANCE) blocked = true;
    else {
      openness = kept / total;
      position = add(eye, scale(out, openness));
      focal = Math.max(MIN_FOCAL, placement.focal * openness);
    }
  }
  const crowding = obstacles.filter((b) => !skip.has(b.id) && distanceToBox(position, b) < 0.5).length;
  return { ...placement, position, focal, distance: length(sub(position, placement.target)), blocked, crowding, openness };
}

// Which placement wins: not blocked, then least crowded, then most open;
// the earlier candidate on a tie.
export function bestPlacement(candidates) {
  let best = null;
  for (const c of candidates) {
    if (!best) best = c;
    else if (c.blocked !== best.blocked) {
      if (!c.blocked) best = c;
    } else if (c.crowding !== best.crowding) {
      if (c.crowding < best.crowding) best = c;
    } else if (c.openness > best.openness + 1e-9) best = c;
  }
  return best;
}

// The side of the line between two people a point lies on, the line drawn
// from the one whose id sorts first, so that every shot of the pair agrees.
export function sideOfPairLine(a, b, point) {
  const [p, q] = a.id <= b.id ? [a.eye, b.eye] : [b.eye, a.eye];
  const cross = (q[0] - p[0]) * (point[2] - p[2]) - (q[2] - p[2]) * (point[0] - p[0]);
  return Math.sign(cross);
}

// The framed placement of one candidate: the subject's span at its focal,
// `angleSide` (+1 left, -1 right) round its facing, shifted sideways.
function placeCandidate(frame, subject, partner, sensor, angleSide, shift) {
  let span = shotSpan(frame.size, subject.height);
  let centre = [subject.eye[0], 0, subject.eye[2]];
  if (partner && frame.with) {
    const apart = Math.hypot(partner.eye[0] - subject.eye[0], partner.eye[2] - subject.eye[2]) + 0.9;
    span = Math.max(span, apart / (sensor.width / sensor.height));
    centre = [(subject.eye[0] + partner.eye[0]) / 2, 0, (subject.eye[2] + partner.eye[2]) / 2];
  }
  const focal = shotFocal(frame.size, frame.focal);
  const distance = distanceFor(span, sensor.height, focal);
  const angle = toRad(subject.facing + angleSide * (ANGLES[frame.angle] ?? 40));
  const target = [centre[0], frameCentreHeight(subject.eye[1], subject.height, span), centre[2]];
  if (leavesLeadRoom(frame)) {
    const f = toRad(subject.facing);
    const lead = (span * (sensor.width / sensor.height)) / 6;
    target[0] += Math.sin(f) * lead * 0.5;
    target[2] += Math.cos(f) * lead * 0.5;
  }
  const dir = [Math.sin(angle), Math.cos(angle)];
  const across = [dir[1], -dir[0]];
  const position = [
    target[0] + dir[0] * distance + across[0] * shift,
    cameraHeight(subject.eye[1], frame.height),
    target[2] + dir[1] * distance + across[1] * shift,
  ];
  // Shifted sideways, the camera keeps its distance from the target.
  const flat = [position[0] - target[0], position[2] - target[2]];
  const k = distance / (Math.hypot(...flat) || 1);
  position[0] = target[0] + flat[0] * k;
  position[2] = target[2] + flat[1] * k;
  return { position, target, focal, span, distance, side: angleSide, shift };
}

// Over the shoulder: 0.9 m behind the `over` person's eyes (away from the
// subject) and 0.08 m above them, offset sideways from 0.4 m in steps of
// 0.05 m up to 1 m until that person's near edge (their shoulder, 0.22 m
// out) lies outside the middle third of the frame; the focal from the
// distance and the span, within 21..135 mm.
export function overShoulder(frame, subject, over, sensor, side = 1) {
  const span = shotSpan(frame.size, subject.height);
  const target = [subject.eye[0], frameCentreHeight(subject.eye[1], subject.height, span), subject.eye[2]];
  const back = [over.eye[0] - subject.eye[0], over.eye[2] - subject.eye[2]];
  const n = Math.hypot(...back) || 1;
  const dir = [back[0] / n, back[1] / n];
  const across = [dir[1] * side, -dir[0] * side];
  let chosen = null;
  for (let offset = 0.4; offset <= 1 + 1e-9; offset += 0.05) {
    const position = [
      over.eye[0] + dir[0] * 0.9 + across[0] * offset,
      over.eye[1] + 0.08,
      over.eye[2] + dir[1] * 0.9 + across[1] * offset,
    ];
    const distance = length(sub(target, position));
    const focal = Math.min(MAX_OVER_FOCAL, Math.max(MIN_FOCAL, (sensor.height * distance) / span));
    chosen = { position, target, focal, span, distance, offset };
    const shoulder = [over.eye[0] + across[0] * 0.22, over.eye[1], over.eye[2] + across[1] * 0.22];
    const x = projectX(position, target, shoulder, sensor, focal);
    if (x !== null && Math.abs(x) >= 1 / 3) break;
  }
  return chosen;
}

// The normalised horizontal place (edges ±1) of a point seen from a camera
// looking at `target`, or null behind it.
export function projectX(position, target, point, sensor, focal) {
  const f = sub(target, position);
  const fl = Math.hypot(f[0], f[2]) || 1;
  const right = [-f[2] / fl, 0, f[0] / fl];
  const fwd = scale(f, 1 / (length(f) || 1));
  const v = sub(point, position);
  const z = v[0] * fwd[0] + v[1] * fwd[1] + v[2] * fwd[2];
  if (z <= 1e-6) return null;
  const x = v[0] * right[0] + v[2] * right[2];
  return x / z / (sensor.width / 2 / focal);
}

// The normalised vertical place of a point (edges ±1), or null behind.
export function projectY(position, target, point, sensor, focal) {
  const f = sub(target, position);
  const fwd = scale(f, 1 / (length(f) || 1));
  const fl = Math.hypot(f[0], f[2]) || 1;
  const right = [-f[2] / fl, 0, f[0] / fl];
  // up = right × forward
  const up = [right[1] * fwd[2] - right[2] * fwd[1], right[2] * fwd[0] - right[0] * fwd[2], right[0] * fwd[1] - right[1] * fwd[0]];
  const v = sub(point, position);
  const z = v[0] * fwd[0] + v[1] * fwd[1] + v[2] * fwd[2];
  if (z <= 1e-6) return null;
  return Math.abs((v[0] * up[0] + v[1] * up[1] + v[2] * up[2]) / z / (sensor.height / 2 / focal));
}

// With `with`: both people stay in frame (within 0.8 of the half-frame)
// over the span, tested every 0.25 s with the camera turned to their
// middle; the focal shortens (not below 21 mm), then the camera steps back.
export function keepPairInFrame(placement, pairAt, times, sensor) {
  const fits = (p) => times.every((t) => {
    const [a, b] = pairAt(t);
    const target = [(a[0] + b[0]) / 2, p.target[1], (a[2] + b[2]) / 2];
    return [a, b].every((e) => {
      const x = projectX(p.position, target, e, sensor, p.focal);
      const y = projectY(p.position, target, e, sensor, p.focal);
      return x !== null && Math.abs(x) <= 0.8 && y <= 0.8;
    });
  });
  let p = { ...placement };
  for (let i = 0; i < 40 && !fits(p); i += 1) {
    if (p.focal > MIN_FOCAL) p = { ...p, focal: Math.max(MIN_FOCAL, p.focal * 0.93) };
    else {
      const out = sub(p.position, p.target);
      const flat = [out[0] * 1.1, out[1], out[2] * 1.1];
      p = { ...p, position: add(p.target, flat), distance: length(flat) };
    }
  }
  return p;
}

// The fastest turn, in degrees per second, of a camera at `position`
// watching a subject at `subjectAt(t)` over the times (1/30 s apart).
export function fastestTurn(position, subjectAt, times) {
  let fastest = 0;
  for (let i = 1; i < times.length; i += 1) {
    const a = sub(subjectAt(times[i - 1]), position);
    const b = sub(subjectAt(times[i]), position);
    const ya = Math.atan2(a[0], a[2]);
    const yb = Math.atan2(b[0], b[2]);
    const turn = Math.abs(Math.atan2(Math.sin(yb - ya), Math.cos(yb - ya)));
    fastest = Math.max(fastest, (turn * 180) / Math.PI / (times[i] - times[i - 1]));
  }
  return fastest;
}

// A fast subject under "follow" is watched from far enough back that the
// camera turns no faster than 45°/s, the focal lengthening in proportion so
// the framing holds.
export function watchFromAfar(placement, subjectAt, times, limit = 45) {
  let p = { ...placement };
  for (let i = 0; i < 6; i += 1) {
    const rate = fastestTurn(p.position, subjectAt, times);
    if (!(rate > limit * 1.001)) break;
    const k = rate / limit;
    const out = sub(p.position, p.target);
    const position = add(p.target, [out[0] * k, out[1], out[2] * k]);
    p = { ...p, position, focal: p.focal * k, distance: length(sub(position, p.target)) };
  }
  return p;
}

// The base placement of a framed mark. `ctx` gives the subject ({ id, eye,
// height, facing }), its `partner` (the `with` person, the `over` person,
// or the one it looks at or that looks at it: { id, eye }), `over` (the
// over person), the `obstacles` (boxes of the set and of the other people),
// the ids to `skip` (the subject's own seat and body), the `sensor`, and for
// checks over the span `pairAt(t)`, `subjectAt(t)` and `times` (every
// 0.25 s) and `followTimes` (every 1/30 s) when a single subject moves fast.
export function solveFramedPlacement(frame, ctx) {
  const { subject, partner, sensor, obstacles = [], skip = new Set() } = ctx;
  const sides = frame.side === 'left' ? [1] : frame.side === 'right' ? [-1] : [1, -1];
  let candidates = [];
  if (frame.over && ctx.over) {
    candidates = sides.map((side) => ({ ...overShoulder(frame, subject, ctx.over, sensor, side), side, shift: 0 }));
  } else {
    for (const side of sides) for (const shift of SHIFTS) candidates.push(placeCandidate(frame, subject, partner, sensor, side, shift));
  }
  if (!frame.side && partner) {
    const kept = candidates.filter((c) => sideOfPairLine(subject, partner, c.position) > 0);
    if (kept.length) candidates = kept;
  }
  const cleared = candidates.map((c) => clearPlacement(c, subject.eye, obstacles, skip));
  let best = bestPlacement(cleared);
  if (frame.with && ctx.pairAt && ctx.times?.length) best = keepPairInFrame(best, ctx.pairAt, ctx.times, sensor);
  if (ctx.followTimes?.length && ctx.subjectAt) best = watchFromAfar(best, ctx.subjectAt, ctx.followTimes);
  return best;
}

// Whether a single subject under "follow" moves faster than 5 m/s on
// average over a span, and the middle of its run then.
export function fastRun(subjectAt, t0, t1) {
  if (!(t1 > t0)) return null;
  let travelled = 0;
  const steps = Math.max(2, Math.ceil((t1 - t0) * 30));
  let previous = subjectAt(t0);
  for (let i = 1; i <= steps; i += 1) {
    const p = subjectAt(t0 + ((t1 - t0) * i) / steps);
    travelled += Math.hypot(p[0] - previous[0], p[2] - previous[2]);
    previous = p;
  }
  return travelled / (t1 - t0) > 5 ? { middle: (t0 + t1) / 2 } : null;
}
