// Where a person stands, faces and sits at a scene time, from their marks.
import { alongPath, pathLength } from './paths.js';

export const GAIT_SPEEDS = { stand: 0, walk: 1.4, run: 3.5 };
export const SIT_DOWN_SEC = 1.3;
export const STAND_UP_SEC = 1.03;

const sorted = (actor) => (actor.marks || []).slice().sort((a, b) => a.t - b.t);
const markFacing = (m) => m.facing ?? 0;

// Progress along a leg of `length` metres travelled in `duration` seconds
// at `time` into it, accelerating and decelerating over
// min(0.5 s, half the leg).
export function legProgress(time, duration) {
  if (!(duration > 0)) return 1;
  const ramp = Math.min(0.5, duration / 2);
  const cruise = 1 / (duration - ramp);
  const t = Math.max(0, Math.min(duration, time));
  if (t < ramp) return (0.5 * cruise * t * t) / ramp;
  if (t > duration - ramp) {
    const left = duration - t;
    return 1 - (0.5 * cruise * left * left) / ramp;
  }
  return 0.5 * cruise * ramp + cruise * (t - ramp);
}

// { x, z, facing, seated (0..1), walking, mark } of an actor at s. Legs go
// straight from mark to mark; a curve-less leg leaves as late as lets it
// arrive on time at its gait's speed.
export function actorPlaceAt(actor, s, pathFor = null) {
  const marks = sorted(actor);
  if (marks.length === 0) return { x: 0, z: 0, facing: 0, seated: 0, walking: false, mark: null };
  const sitAt = (m) => (m.pose === 'sit' ? 1 : 0);
  if (s <= marks[0].t || marks.length === 1) {
    const m = marks[0];
    return { x: m.position[0], z: m.position[1], facing: markFacing(m), seated: sitAt(m), walking: false, mark: m };
  }
  let i = 0;
  while (i + 1 < marks.length && marks[i + 1].t <= s) i += 1;
  const a = marks[i];
  if (i === marks.length - 1) {
    return { x: a.position[0], z: a.position[1], facing: markFacing(a), seated: sitAt(a), walking: false, mark: a };
  }
  const b = marks[i + 1];
  const dx = b.position[0] - a.position[0];
  const dz = b.position[1] - a.position[1];
  const path = pathFor ? pathFor(a.position, b.position) : [a.position, b.position];
  const length = pathLength(path);
  const span = b.t - a.t;
  const gait = b.gait && b.gait !== 'stand' ? b.gait : a.gait && a.gait !== 'stand' ? a.gait : 'walk';
  const speed = GAIT_SPEEDS[gait] || GAIT_SPEEDS.walk;
  let leave = a.t;
  let duration = span;
  if (a.curve === 'hold') duration = Infinity;
  else if (a.curve === undefined && length > 0) {
    // The leg takes its length at the gait's speed, ramps included.
    const need = Math.min(span, length / speed);
    leave = b.t - need;
    duration = need;
  }
  // Sitting down and standing up take their time at the seat.
  let seated = sitAt(a);
  if (a.pose === 'sit' && b.pose !== 'sit') {
    const up = Math.min(STAND_UP_SEC, (leave - a.t) || span / 2);
    seated = 1 - Math.max(0, Math.min(1, (s - (leave - up)) / up));
  } else if (a.pose !== 'sit' && b.pose === 'sit') {
    const down = Math.min(SIT_DOWN_SEC, span / 2);
    seated = Math.max(0, Math.min(1, (s - (b.t - down)) / down));
  }
  if (length === 0 || s <= leave) {
    return { x: a.position[0], z: a.position[1], facing: markFacing(a), seated, walking: false, mark: a };
  }
  const u = Number.isFinite(duration) ? legProgress(s - leave, duration) : 0;
  const at = alongPath(path, u * length);
  // It faces a point 0.5 m ahead on its path.
  const ahead = alongPath(path, Math.min(length, u * length + 0.5));
  const heading = Math.hypot(ahead.x - at.x, ahead.z - at.z) > 1e-6
    ? (Math.atan2(ahead.x - at.x, ahead.z - at.z) * 180) / Math.PI
    : (Math.atan2(dx, dz) * 180) / Math.PI;
  return {
    x: at.x,
    z: at.z,
    facing: u >= 1 ? markFacing(b) : heading,
    seated,
    walking: u > 0 && u < 1,
    mark: a,
  };
}

// Seats: a sit mark on a chair (within 0.05 m of its footprint) takes the
// chair's place and turn; else the nearest chair within 1.2 m that no other
// actor sits on, ranked by distance plus half of (1 − cos) of the angle
// between the chair's and the mark's facing. Answers new actors.
export function prepareSeats(actors, set) {
  return seatingPlan(actors, set).actors;
}

// How far outside a piece's footprint a floor point lies (negative inside).
function outsideFootprint(p, x, z) {
  const a = ((p.rotationY || 0) * Math.PI) / 180;
  const dx = x - p.position[0];
  const dz = z - p.position[2];
  const lx = dx * Math.cos(a) - dz * Math.sin(a);
  const lz = dx * Math.sin(a) + dz * Math.cos(a);
  const qx = Math.abs(lx) - p.size[0] / 2;
  const qz = Math.abs(lz) - p.size[2] / 2;
  if (qx <= 0 && qz <= 0) return Math.max(qx, qz);
  return Math.hypot(Math.max(qx, 0), Math.max(qz, 0));
}

// The seats of the actors with the chairs they take drawn back, against
// their facing, until a table or counter in front is at least the sitter's
// knee room (0.085 × height + 0.02 m) from the chair's position; the sit
// marks move with their chair. Answers { actors, chairs: Map id -> [x, z] }.
export function seatingPlan(actors, set) {
  const placed = seatsTaken(actors, set);
  const chairs = new Map();
  const tables = (set || []).filter((p) => ['table', 'counter'].includes(p.kind || 'box'));
  for (const actor of placed) {
    for (const m of actor.marks) {
      if (!m.seat || chairs.has(m.seat)) continue;
      const chair = set.find((p) => p.id === m.seat);
      const f = ((chair.rotationY || 0) * Math.PI) / 180;
      const ahead = [Math.sin(f), Math.cos(f)];
      const knee = 0.085 * (actor.height ?? 1.75) + 0.02;
      let at = [chair.position[0], chair.position[2]];
      for (let step = 0; step < 40; step += 1) {
        const front = tables.filter((t) => (t.position[0] - at[0]) * ahead[0] + (t.position[2] - at[1]) * ahead[1] > 0);
        const nearest = Math.min(Infinity, ...front.map((t) => outsideFootprint(t, at[0], at[1])));
        if (!(nearest < knee)) break;
        at = [at[0] - ahead[0] * 0.025, at[1] - ahead[1] * 0.025];
      }
      chairs.set(chair.id, at);
    }
  }
  return {
    actors: placed.map((actor) => ({
      ...actor,
      marks: actor.marks.map((m) => (m.seat && chairs.has(m.seat) ? { ...m, position: chairs.get(m.seat).slice(), marked: m.marked ?? m.position } : m)),
    })),
    chairs,
  };
}

function seatsTaken(actors, set) {
  const chairs = (set || []).filter((p) => (p.kind || 'box') === 'chair');
  const taken = new Map();
  const onChair = (m, c) => {
    const a = ((c.rotationY || 0) * Math.PI) / 180;
    const dx = m.position[0] - c.position[0];
    const dz = m.position[1] - c.position[2];
    const lx = dx * Math.cos(a) - dz * Math.sin(a);
    const lz = dx * Math.sin(a) + dz * Math.cos(a);
    return Math.abs(lx) <= c.size[0] / 2 + 0.05 && Math.abs(lz) <= c.size[2] / 2 + 0.05;
  };
  return (actors || []).map((actor) => ({
    ...actor,
    marks: (actor.marks || []).map((m) => {
      if (m.pose !== 'sit') return m;
      const free = (c) => !taken.has(c.id) || taken.get(c.id) === actor.id;
      let chair = chairs.find((c) => free(c) && onChair(m, c));
      if (!chair) {
        let best = Infinity;
        for (const c of chairs.filter(free)) {
          const distance = Math.hypot(m.position[0] - c.position[0], m.position[1] - c.position[2]);
          if (distance > 1.2) continue;
          const angle = (((c.rotationY || 0) - (m.facing ?? 0)) * Math.PI) / 180;
          const rank = distance + 0.5 * (1 - Math.cos(angle));
          if (rank < best) {
            best = rank;
            chair = c;
          }
        }
      }
      if (!chair) return m;
      taken.set(chair.id, actor.id);
      return { ...m, position: [chair.position[0], chair.position[2]], facing: chair.rotationY || 0, seat: chair.id, marked: m.position };
    }),
  }));
}

// The eye height of a person standing (0.93 of their height) or seated.
export function eyeHeight(height, seated) {
  const standing = 0.93 * height;
  const sitting = 0.45 + 0.46 * height;
  return standing + (Math.min(standing, sitting) - standing) * seated;
}

export const actorHeight = (actor) => actor.height ?? 1.75;
