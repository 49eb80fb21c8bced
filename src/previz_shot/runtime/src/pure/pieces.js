// What a set piece is drawn as and where it stands at a scene time.
import { ease, sampleKeyed, keyIndex, unwind, shortAngle } from './curves.js';

export const KIND_COLOURS = {
  box: '#ece8e1', table: '#cfae8a', chair: '#c09a74', sofa: '#93a1b5', counter: '#cfae8a', door: '#c09a74',
  window: '#ece8e1', shelf: '#cfae8a', plant: '#ece8e1', lamp: '#ece4d2', cup: '#f4f1ec', motorcycle: '#a3aab0',
  car: '#a3aab0', ramp: '#cfae8a', drone: '#a3aab0', hill: '#b4ad98', building: '#d8d2c6', tree: '#8a7560',
  streetlight: '#8f969c', fence: '#b9b4aa', water: '#4f7387', stall: '#c96f4f', sign: '#e8c76a',
  festoon: '#2e2b28', crowd: '#8a8f96', cart: '#a3aab0',
};

export const pieceKind = (piece) => piece.kind || 'box';

// A lamp hung from above: its base stands 1.8 m or higher.
export const isPendantLamp = (piece) => pieceKind(piece) === 'lamp' && (piece.position?.[1] ?? 0) >= 1.8;

// Which built-in model draws a car of this size.
export const carModelFor = (piece) => ((piece.size?.[1] ?? 0) >= 1.9 ? 'van' : 'sedan');

// Base, dark and light tones of a colour (0xrrggbb) at a shade.
export function tones(colour, shade = 1) {
  const scale = (k) => {
    const f = 0.45 + 0.75 * k;
    const c = (shift) => Math.min(255, Math.round(((colour >> shift) & 255) * f));
    return (c(16) << 16) | (c(8) << 8) | c(0);
  };
  return { base: scale(shade), dark: scale(0.72 * shade), light: scale(Math.min(1, 1.18 * shade + 0.05)) };
}

export const parseColour = (text, fallback) => {
  const m = /^#([0-9a-f]{6})$/i.exec(text || '');
  return m ? parseInt(m[1], 16) : parseInt(fallback.slice(1), 16);
};

// Depth offset for small pieces so that those in contact with larger ones
// do not flicker.
export function depthOffsetUnits(size) {
  const largest = Math.max(...size.map(Math.abs));
  if (!(largest > 0) || largest > 16) return 0;
  return Math.min(6, Math.floor(Math.log2(32 / largest)));
}

// A wall: a plain box at least 2 m tall, at most 0.3 m thin and 1.5 m long.
export function isWall(piece) {
  if (pieceKind(piece) !== 'box' || (piece.parts && piece.parts.length)) return false;
  const [w, h, d] = piece.size;
  return h >= 2 && Math.min(w, d) <= 0.3 && Math.max(w, d) >= 1.5;
}

export const isInterior = (set) => set.filter(isWall).length >= 3;

// Turns a door or window whose centre lies on a wall so that it lies along
// the wall. Answers a new piece, or the same one when it is not on a wall.
export function alignToWall(piece, walls) {
  const kind = pieceKind(piece);
  if (kind !== 'door' && kind !== 'window') return piece;
  for (const wall of walls) {
    const alongX = wall.size[0] >= wall.size[2];
    const length = alongX ? wall.size[0] : wall.size[2];
    const thickness = alongX ? wall.size[2] : wall.size[0];
    const a = ((wall.rotationY || 0) * Math.PI) / 180;
    const dx = piece.position[0] - wall.position[0];
    const dz = piece.position[2] - wall.position[2];
    // Into the wall's own frame (the inverse of its turn).
    const lx = dx * Math.cos(a) - dz * Math.sin(a);
    const lz = dx * Math.sin(a) + dz * Math.cos(a);
    const along = alongX ? lx : lz;
    const across = alongX ? lz : lx;
    if (Math.abs(along) <= length / 2 && Math.abs(across) <= thickness / 2 + 0.35) {
      const [w, h, d] = piece.size;
      return {
        ...piece,
        size: [Math.max(w, d), h, Math.min(w, d)],
        rotationY: (wall.rotationY || 0) + (alongX ? 0 : 90),
      };
    }
  }
  return piece;
}

const sortedMarks = (piece) => (piece.marks || []).slice().sort((a, b) => a.t - b.t);

// The keyed pose of a piece at s: position, size, rotationY, pitch, roll.
// Without marks, the piece's own values.
export function piecePoseAt(piece, s) {
  const marks = sortedMarks(piece);
  const own = {
    position: piece.position.slice(),
    size: piece.size.slice(),
    rotationY: piece.rotationY || 0,
    pitch: piece.pitch || 0,
    roll: piece.roll || 0,
  };
  if (marks.length === 0) return own;
  const under = { start: Boolean(piece.underWay?.start), end: Boolean(piece.underWay?.end) };
  const turns = unwind(marks.map((m) => m.rotationY ?? 0));
  const component = (pick, u = {}) => sampleKeyed(marks.map((m, i) => ({ t: m.t, v: pick(m, i), curve: m.curve })), s, u);
  const position = [0, 1, 2].map((k) => component((m) => m.position[k], under));
  const size = [0, 1, 2].map((k) => component((m) => m.size[k]));
  const i = keyIndex(marks.map((m) => m.t), s);
  let rotationY;
  if (i >= 0 && i + 1 < marks.length && marks[i].curve !== undefined) {
    const u = ease((s - marks[i].t) / (marks[i + 1].t - marks[i].t), marks[i].curve);
    rotationY = marks[i].rotationY + shortAngle(marks[i].rotationY, marks[i + 1].rotationY) * u;
  } else {
    rotationY = component((m, k) => turns[k]);
  }
  // Over ramps and hills the height follows the surface (see surfaceProfile).
  if (piece.surface) position[1] = profiledHeight(piece.surface, s);
  return {
    position,
    size,
    rotationY,
    pitch: component((m) => m.pitch ?? piece.pitch ?? 0),
    roll: component((m) => m.roll ?? piece.roll ?? 0),
  };
}

// Whether a piece shows at s by its `visible` window.
export function visibleAt(piece, s) {
  const v = piece.visible;
  if (!v) return true;
  return s >= v.start && (v.end === undefined || v.end === null || s < v.end);
}

export const isVehicle = (piece) => ['car', 'motorcycle', 'drone'].includes(pieceKind(piece));

// A vehicle's heading and pitch from its keyed motion at s: moving faster,
// up to 1 m/s, it turns from its keyed rotationY to its direction of travel
// and pitches with the slope of its travel (at most 45°); a drone pitches
// forward by atan(0.016 × speed² / 9.81) instead.
export function vehicleAttitude(piece, s) {
  const a = piecePoseAt(piece, s - 0.05);
  const b = piecePoseAt(piece, s + 0.05);
  const own = piecePoseAt(piece, s);
  const dx = b.position[0] - a.position[0];
  const dy = b.position[1] - a.position[1];
  const dz = b.position[2] - a.position[2];
  const flat = Math.hypot(dx, dz);
  const speed = Math.hypot(dx, dy, dz) / 0.1;
  const x = Math.min(1, Math.max(0, speed));
  const weight = x * x * (3 - 2 * x);
  if (weight === 0) return { rotationY: own.rotationY, pitch: own.pitch };
  const travel = (Math.atan2(dx, dz) * 180) / Math.PI;
  const rotationY = own.rotationY + shortAngle(own.rotationY, travel) * weight;
  let pitch;
  if (pieceKind(piece) === 'drone') pitch = (Math.atan((0.016 * speed * speed) / 9.81) * 180) / Math.PI;
  else pitch = Math.max(-45, Math.min(45, (-Math.atan2(dy, flat) * 180) / Math.PI)) * weight;
  return { rotationY, pitch: own.pitch + pitch };
}

// A motorcycle's or drone's bank into a turn, in degrees (positive leans
// towards +x of its own frame): atan(speed × turn rate / 9.81), at most
// 50°, speed and turn rate measured over ±0.25 s. Cars do not lean.
export function bankAngle(piece, s) {
  const kind = pieceKind(piece);
  if (kind !== 'motorcycle' && kind !== 'drone') return 0;
  const a = piecePoseAt(piece, s - 0.25).position;
  const m = piecePoseAt(piece, s).position;
  const b = piecePoseAt(piece, s + 0.25).position;
  const h1 = Math.atan2(m[0] - a[0], m[2] - a[2]);
  const h2 = Math.atan2(b[0] - m[0], b[2] - m[2]);
  const l1 = Math.hypot(m[0] - a[0], m[2] - a[2]);
  const l2 = Math.hypot(b[0] - m[0], b[2] - m[2]);
  if (l1 < 1e-6 || l2 < 1e-6) return 0;
  const speed = (l1 + l2) / 0.5;
  const turn = Math.atan2(Math.sin(h2 - h1), Math.cos(h2 - h1)) / 0.25;
  const bank = (Math.atan((speed * turn) / 9.81) * 180) / Math.PI;
  return Math.max(-50, Math.min(50, bank));
}

// The lift of a motorcycle's front in a wheelie at s, in degrees: `angle`
// (30 when absent) between `start` and `end`, ramping in and out over
// min(0.4 s, half the wheelie) with smoothstep.
export function wheelieAngle(piece, s) {
  const w = piece.wheelie;
  if (!w || pieceKind(piece) !== 'motorcycle' || (piece.parts && piece.parts.length)) return 0;
  const angle = w.angle ?? 30;
  const ramp = Math.min(0.4, (w.end - w.start) / 2);
  if (s <= w.start || s >= w.end || !(ramp > 0)) return 0;
  const up = Math.min(1, (s - w.start) / ramp, (w.end - s) / ramp);
  return angle * up * up * (3 - 2 * up);
}

// The height of the scene's ramps and hills at a floor point (0 off them):
// a ramp rises from 0 at its −z edge to its height at +z; a hill is an
// elliptical mound, h × cos²(π r / 2) at normalised radius r.
export function surfaceHeight(x, z, grounds) {
  let best = 0;
  for (const p of grounds) {
    const a = ((p.rotationY || 0) * Math.PI) / 180;
    const dx = x - p.position[0];
    const dz = z - p.position[2];
    const lx = dx * Math.cos(a) - dz * Math.sin(a);
    const lz = dx * Math.sin(a) + dz * Math.cos(a);
    const [w, h, d] = p.size;
    const base = p.position[1] ?? 0;
    let top = null;
    if (pieceKind(p) === 'ramp') {
      if (Math.abs(lx) <= w / 2 && Math.abs(lz) <= d / 2) top = (h * (lz + d / 2)) / d;
    } else {
      const r = Math.hypot((2 * lx) / w, (2 * lz) / d);
      if (r <= 1) top = h * Math.cos((Math.PI * r) / 2) ** 2;
    }
    if (top !== null) best = Math.max(best, base + top);
  }
  return best;
}

const GRAVITY = 9.81;
const SURFACE_STEP = 1 / 240;

// The heights a car or motorcycle with two or more marks takes over the
// scene's ramps and hills: the keyed height plus the surface under it,
// sampled every 1/240 s over its marks (5 s beyond them when under way);
// where the ground falls away faster than it can fall it flies under
// gravity until it meets the ground again. Answers { t0, dt, heights } or
// null when there is nothing to follow.
export function surfaceProfile(piece, grounds) {
  const kind = pieceKind(piece);
  const marks = sortedMarks(piece);
  if (!['car', 'motorcycle'].includes(kind) || marks.length < 2 || !grounds.length) return null;
  const t0 = marks[0].t - (piece.underWay?.start ? 5 : 0);
  const t1 = marks[marks.length - 1].t + (piece.underWay?.end ? 5 : 0);
  const n = Math.ceil((t1 - t0) / SURFACE_STEP);
  const heights = new Float64Array(n + 1);
  const keyed = { ...piece, surface: undefined };
  let y = 0;
  let vy = 0;
  for (let k = 0; k <= n; k += 1) {
    const p = piecePoseAt(keyed, t0 + k * SURFACE_STEP).position;
    const ground = p[1] + surfaceHeight(p[0], p[2], grounds);
    if (k === 0) y = ground;
    else {
      const falling = y + vy * SURFACE_STEP - GRAVITY * SURFACE_STEP * SURFACE_STEP;
      if (ground < falling) {
        vy -= GRAVITY * SURFACE_STEP;
        y = falling;
      } else {
        vy = (ground - y) / SURFACE_STEP;
        y = ground;
      }
    }
    heights[k] = y;
  }
  return { t0, dt: SURFACE_STEP, heights };
}

// The profiled height at s, held beyond its ends.
export function profiledHeight(profile, s) {
  const f = (s - profile.t0) / profile.dt;
  const last = profile.heights.length - 1;
  if (f <= 0) return profile.heights[0];
  if (f >= last) return profile.heights[last];
  const k = Math.floor(f);
  return profile.heights[k] + (profile.heights[k + 1] - profile.heights[k]) * (f - k);
}
