// Where a person stands, faces and sits at a scene time, from their marks.
import { alongPath, pathLength } from './paths.js';
import { ease, shortAngle } from './curves.js';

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

const smooth = (u) => (u <= 0 ? 0 : u >= 1 ? 1 : u * u * (3 - 2 * u));
const ahead = (deg) => [Math.sin((deg * Math.PI) / 180), Math.cos((deg * Math.PI) / 180)];
const headingOf = (from, to) => (Math.atan2(to[0] - from[0], to[1] - from[1]) * 180) / Math.PI;
const turnTowards = (from, to, u) => from + shortAngle(from, to) * u;

// A sitting figure sits, and stands up, 0.3 m in front of its mark's
// position along its facing.
export function sitPlace(mark) {
  const f = ahead(markFacing(mark));
  return [mark.position[0] + 0.3 * f[0], mark.position[1] + 0.3 * f[1]];
}

// Where a figure stands at a mark: a sit mark's place, `rise` further back.
export function standPoint(mark) {
  if (mark.pose !== 'sit') return mark.position;
  const p = sitPlace(mark);
  const f = ahead(markFacing(mark));
  const r = mark.rise || 0;
  return [p[0] - r * f[0], p[1] - r * f[1]];
}

// Two consecutive sit marks less than 0.15 m apart are the same seat.
const sameSeat = (a, b) =>
  a.pose === 'sit' && b.pose === 'sit' && Math.hypot(a.position[0] - b.position[0], a.position[1] - b.position[1]) < 0.15;

const gaitOf = (a, b) => (b.gait && b.gait !== 'stand' ? b.gait : a.gait && a.gait !== 'stand' ? a.gait : 'walk');

// The timing of a leg from mark a to mark b: standing up from a seat
// (1.03 s), walking its path at the gait's speed, sitting down (1.3 s); all
// three shrink in proportion when the marks leave less time. Without a
// curve it leaves as late as lets it arrive on time, with one at a's time.
export function legPlan(a, b, pathFor = null) {
  const from = standPoint(a);
  const to = standPoint(b);
  const same = sameSeat(a, b);
  const path = same ? [from, from] : pathFor ? pathFor(from, to) : [from, to];
  const length = same ? 0 : pathLength(path);
  const span = b.t - a.t;
  const speed = GAIT_SPEEDS[gaitOf(a, b)] || GAIT_SPEEDS.walk;
  let up = a.pose === 'sit' && !same ? STAND_UP_SEC : 0;
  let down = b.pose === 'sit' && !same ? SIT_DOWN_SEC : 0;
  let walk = length / speed;
  const need = up + walk + down;
  if (need > span && need > 0) {
    const k = Math.max(0, span) / need;
    up *= k;
    down *= k;
    walk *= k;
  }
  const hold = a.curve === 'hold';
  let upStart;
  let leave;
  if (a.curve === undefined || hold) {
    leave = b.t - down - walk;
    upStart = leave - up;
  } else {
    upStart = a.t;
    leave = a.t + up;
    walk = Math.max(0, span - up - down);
  }
  const arrive = leave + walk;
  const departing = length > 0 ? alongPath(path, Math.min(length, 0.5)) : null;
  const arriving = length > 0 ? alongPath(path, Math.max(0, length - 0.5)) : null;
  return {
    a, b, from, to, path, length, up, down, walk, upStart, leave, arrive, hold, speed, gait: gaitOf(a, b),
    depart: departing ? headingOf(from, [departing.x, departing.z]) : markFacing(a),
    arrival: arriving ? headingOf([arriving.x, arriving.z], to) : markFacing(b),
  };
}

// A person at rest at a mark: its place, facing and lean.
function atRest(m, arrivedBy, s) {
  const place = m.pose === 'sit' ? sitPlace(m) : m.position;
  let facing = markFacing(m);
  let stepping = null;
  // Having walked in, it turns from its arrival direction over 0.5 s, in
  // small steps.
  if (arrivedBy && arrivedBy.length > 0 && m.pose !== 'sit') {
    const u = (s - arrivedBy.arrive) / 0.5;
    facing = turnTowards(arrivedBy.arrival, facing, smooth(u));
    if (u > 0 && u < 1) stepping = turnSteps(shortAngle(arrivedBy.arrival, markFacing(m)), u);
  }
  return {
    x: place[0], z: place[1], facing, seated: m.pose === 'sit' ? 1 : 0, walking: false, mark: m,
    seat: m.pose === 'sit' ? m.seat ?? null : null, seatAt: m.pose === 'sit' ? m.position.slice() : null,
    walked: 0, speed: 0, gait: m.gait ?? 'stand', bend: 0, ...leanOf(m), ...(stepping ?? {}),
  };
}

// Turning in place over 0.5 s by `degrees`, `u` of the way: small steps,
// 0.25 m of stride for a half turn, as the walk cycle reads them.
function turnSteps(degrees, u) {
  const stride = (Math.abs(degrees) / 180) * 0.25;
  const k = smooth(u);
  const rate = (6 * u * (1 - u)) / 0.5;
  return { stepping: true, walked: stride * k, speed: stride * rate };
}

const leanOf = (m) => ({ pitch: m.pitch ?? 0, roll: m.roll ?? 0, elevation: m.elevation ?? 0 });
const mixLean = (a, b, u) => {
  const la = leanOf(a);
  const lb = leanOf(b);
  return { pitch: la.pitch + (lb.pitch - la.pitch) * u, roll: la.roll + (lb.roll - la.roll) * u, elevation: la.elevation + (lb.elevation - la.elevation) * u };
};

// { x, z, facing, seated (0..1), walking, mark, seat, seatAt, walked,
// speed, gait, bend, pitch, roll, elevation } of an actor at s: legs walked
// along their paths, sitting down and standing up at the seats, turns at
// the ends of legs, and the keyed lean blended between marks (over the
// last 0.8 s before a mark it stays in place for, along the path when it
// walks). `bend` is how far the back bends (0..1) sitting down or up.
export function actorPlaceAt(actor, s, pathFor = null) {
  const marks = sorted(actor);
  if (marks.length === 0) {
    return { x: 0, z: 0, facing: 0, seated: 0, walking: false, mark: null, seat: null, seatAt: null, walked: 0, speed: 0, gait: 'stand', bend: 0, pitch: 0, roll: 0, elevation: 0 };
  }
  if (s <= marks[0].t || marks.length === 1) return atRest(marks[0], null, s);
  let i = 0;
  while (i + 1 < marks.length && marks[i + 1].t <= s) i += 1;
  const a = marks[i];
  const previous = i > 0 ? legPlan(marks[i - 1], a, pathFor) : null;
  if (i === marks.length - 1) return atRest(a, previous, s);
  const b = marks[i + 1];
  const leg = legPlan(a, b, pathFor);
  const rest = atRest(a, previous, s);
  if (leg.hold || sameSeat(a, b)) return rest;
  const fa = ahead(markFacing(a));
  const fb = ahead(markFacing(b));
  if (s < leg.upStart) {
    // Waiting; before leaving it turns towards where it goes over 0.5 s.
    if (leg.length > 0 && a.pose !== 'sit') {
      const u = (s - (leg.leave - 0.5)) / 0.5;
      const from = rest.facing;
      rest.facing = turnTowards(from, leg.depart, smooth(u));
      if (u > 0 && u < 1) Object.assign(rest, turnSteps(shortAngle(from, leg.depart), u));
    }
    const u = leg.length > 0 ? 0 : smooth((s - (b.t - 0.8)) / 0.8);
    return { ...rest, ...mixLean(a, b, u) };
  }
  if (s < leg.leave) {
    // Standing up, and back by the mark's rise.
    const k = leg.up > 0 ? smooth((s - leg.upStart) / leg.up) : 1;
    const p = sitPlace(a);
    const r = (a.rise || 0) * k;
    return { ...rest, x: p[0] - r * fa[0], z: p[1] - r * fa[1], seated: 1 - k, bend: Math.sin(Math.PI * k), facing: markFacing(a) };
  }
  if (s < leg.arrive && leg.length > 0) {
    const share = leg.walk > 0 ? (a.curve === undefined ? legProgress(s - leg.leave, leg.walk) : ease((s - leg.leave) / leg.walk, a.curve)) : 1;
    const d = share * leg.length;
    // Smoothed over seven points within ±min(0.3 m, walked, left).
    const reach = Math.min(0.3, d, leg.length - d);
    let x = 0;
    let z = 0;
    for (let k = -3; k <= 3; k += 1) {
      const q = alongPath(leg.path, d + (reach * k) / 3);
      x += q.x / 7;
      z += q.z / 7;
    }
    const at = alongPath(leg.path, d);
    const front = alongPath(leg.path, Math.min(leg.length, d + 0.5));
    let facing = Math.hypot(front.x - at.x, front.z - at.z) > 1e-6 ? headingOf([at.x, at.z], [front.x, front.z]) : leg.arrival;
    // At the ends of the leg it turns from and to the marks' facings.
    const t0 = s - leg.leave;
    if (a.pose !== 'sit' && t0 < 0.5 && leg.leave - leg.upStart < 1e-9 && s - a.t < 0.5) facing = turnTowards(markFacing(a), facing, smooth(t0 / 0.5));
    const near = 1e-3;
    const speed = leg.walk > 0 ? (alongPathDistance(leg, s + near) - alongPathDistance(leg, s - near)) / (2 * near) : 0;
    return {
      x, z, facing, seated: 0, walking: true, mark: a, seat: null, seatAt: null, walked: d, speed: Math.abs(speed), gait: leg.gait,
      bend: 0, ...mixLean(a, b, share),
    };
  }
  // Sitting down at b's seat, forward from the stand point by its rise.
  const k = leg.down > 0 ? smooth((s - leg.arrive) / leg.down) : b.pose === 'sit' ? 1 : 0;
  const to = leg.to;
  const r = (b.rise || 0) * k;
  const arrivedFacing = leg.length > 0 ? turnTowards(leg.arrival, markFacing(b), smooth((s - leg.arrive) / 0.5)) : markFacing(b);
  return {
    x: to[0] + r * fb[0], z: to[1] + r * fb[1], facing: b.pose === 'sit' ? arrivedFacing : arrivedFacing, seated: b.pose === 'sit' ? k : 0,
    walking: false, mark: a, seat: b.pose === 'sit' ? b.seat ?? null : null, seatAt: b.pose === 'sit' ? b.position.slice() : null,
    walked: leg.length, speed: 0, gait: leg.gait, bend: b.pose === 'sit' ? Math.sin(Math.PI * k) : 0, ...mixLean(a, b, 1),
  };
}

// The distance walked along a leg at s.
function alongPathDistance(leg, s) {
  if (s <= leg.leave) return 0;
  if (s >= leg.arrive) return leg.length;
  const u = leg.a.curve === undefined ? legProgress(s - leg.leave, leg.walk) : ease((s - leg.leave) / leg.walk, leg.a.curve);
  return u * leg.length;
}

// The rise of each sit mark: when the place it sits at (0.3 m in front of
// the mark) lies within the sitter's body margin (0.155 × height) of
// another piece standing on the floor (not a door or window), the distance,
// in steps of 0.05 m up to 0.7 m, straight back to the first free point.
export function prepareRises(actors, set) {
  const floorPieces = (set || []).filter((p) => (p.position?.[1] ?? 0) < 0.05 && !['door', 'window'].includes(p.kind || 'box'));
  return (actors || []).map((actor) => {
    const margin = 0.155 * actorHeight(actor);
    const crowded = (x, z, seat) => floorPieces.some((p) => p.id !== seat && outsideFootprint(p, x, z) < margin);
    return {
      ...actor,
      marks: (actor.marks || []).map((m) => {
        if (m.pose !== 'sit') return m;
        const place = sitPlace(m);
        if (!crowded(place[0], place[1], m.seat)) return m;
        const f = ahead(markFacing(m));
        let rise = 0.7;
        for (let k = 1; k <= 14; k += 1) {
          const d = 0.05 * k;
          if (!crowded(place[0] - d * f[0], place[1] - d * f[1], m.seat)) {
            rise = d;
            break;
          }
        }
        return { ...m, rise: Math.round(rise * 100) / 100 };
      }),
    };
  });
}

// How far a chair is drawn back (against its facing) while its sitter with
// a rise is not seated: the rise plus what the body needs beyond the seat's
// front, plus 0.03 m; in proportion to how far they have risen.
export function chairDrawBack(mark, height, chairDepth, seated) {
  if (!(mark?.rise > 0)) return 0;
  const full = mark.rise + Math.max(0, 0.155 * height - (0.3 - chairDepth / 2)) + 0.03;
  return full * (1 - seated);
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
