// Getting on and off a vehicle in stages, the door that swings for it, and
// the marks a mounted person walks: to the vehicle at `on`, and from it
// after `off`, playing late when the walk off cannot reach the next mark.
import { carModelFor, pieceKind } from './pieces.js';
import { mountSeat } from './holds.js';
import { GAIT_SPEEDS } from './people.js';

export const CAR_STAGES = [['open', 0.5], ['along', 0.4], ['in', 0.4], ['sit', 1], ['swing', 0.6], ['shut', 0.5]];
export const MOTORCYCLE_STAGES = [['ready', 0.4], ['over', 1]];

const smooth = (u) => (u <= 0 ? 0 : u >= 1 ? 1 : u * u * (3 - 2 * u));
const lerp = (a, b, u) => a + (b - a) * u;

export const naturalBoarding = (vehicle) =>
  (pieceKind(vehicle) === 'motorcycle' ? MOTORCYCLE_STAGES : CAR_STAGES).reduce((sum, [, d]) => sum + d, 0);

// How much the stages stretch for a given onFor or offFor: given / natural,
// but never below 0.75; 1 when none is given.
export const boardingStretch = (given, natural) => (Number.isFinite(given) ? Math.max(0.75, given / natural) : 1);

// The side a rider gets on from: the seat's side (x below 0 is the right).
export const boardingSide = (seat) => (seat[0] < 0 ? -1 : 1);
export const doorNameFor = (seat) => (boardingSide(seat) > 0 ? 'car-door-left' : 'car-door-right');

// The rear edge of the front doors of the two car models (hinged at their
// front edge, 0.28 of the depth long), from the car's centre.
const doorRear = (vehicle) => ((carModelFor(vehicle) === 'van' ? 0.22 : 0.08) - 0.14) * vehicle.size[2];

// The rider's place in the vehicle's own frame (origin at the centre of its
// base, front towards +z) a time `into` the getting on, whose stages last
// `stretch` × their natural lengths: { position [x, y, z] of the feet or
// seat, facing (degrees, 0 = the vehicle's front), seated (0..1), pitch and
// roll (degrees), door (degrees open), rise (metres) }.
export function boardingPlace(vehicle, mount, into, stretch = 1) {
  const seat = mountSeat(mount, vehicle);
  const side = boardingSide(seat);
  const [w] = vehicle.size;
  if (pieceKind(vehicle) === 'motorcycle') {
    const beside = [side * (w / 2 + 0.3), 0, seat[2]];
    const ready = 0.4 * stretch;
    const over = 1 * stretch;
    if (into < ready) return { position: beside, facing: 0, seated: 0, pitch: 0, roll: 0, door: 0, rise: 0 };
    const u = smooth((into - ready) / over);
    const arc = Math.sin(Math.PI * u);
    return {
      position: [lerp(beside[0], seat[0], u), lerp(0, seat[1], u), seat[2]],
      facing: 0, seated: u, pitch: 10 * arc, roll: -side * 30 * arc, door: 0, rise: 0.15 * arc,
    };
  }
  const rear = doorRear(vehicle);
  const out = side * (w / 2 + 0.32);
  const start = [out, 0, rear - 0.4];
  const beside = [out, 0, seat[2]];
  const sill = [side * (w / 2 - 0.05), 0, seat[2]];
  let t = into;
  const stage = (k) => CAR_STAGES[k][1] * stretch;
  const towards = -side * 25;
  const outward = side * 90;
  // open
  if (t < stage(0)) return { position: start, facing: towards, seated: 0, pitch: 0, roll: 0, door: 90 * smooth(t / stage(0)), rise: 0 };
  t -= stage(0);
  if (t < stage(1)) {
    const u = smooth(t / stage(1));
    return { position: [out, 0, lerp(start[2], beside[2], u)], facing: towards, seated: 0, pitch: 0, roll: 0, door: 90, rise: 0 };
  }
  t -= stage(1);
  if (t < stage(2)) {
    const u = smooth(t / stage(2));
    return { position: [lerp(out, sill[0], u), 0, seat[2]], facing: lerp(towards, outward, u), seated: 0, pitch: 0, roll: 0, door: 90, rise: 0 };
  }
  t -= stage(2);
  if (t < stage(3)) {
    // Down onto the seat, dipping forward as they go.
    const u = smooth(t / stage(3));
    return {
      position: [lerp(sill[0], seat[0], u), seat[1] * u, seat[2]], facing: outward, seated: u,
      pitch: 28 * Math.sin(Math.PI * u), roll: 0, door: 90, rise: 0,
    };
  }
  t -= stage(3);
  if (t < stage(4)) {
    const u = smooth(t / stage(4));
    return { position: seat, facing: lerp(outward, 0, u), seated: 1, pitch: 0, roll: 0, door: 90, rise: 0 };
  }
  t -= stage(4);
  const u = smooth(t / stage(5));
  return { position: seat, facing: 0, seated: 1, pitch: 0, roll: 0, door: 90 * (1 - u), rise: 0 };
}

// The lengths the mount plays getting on and off.
export function boardingLengths(vehicle, mount) {
  const natural = naturalBoarding(vehicle);
  return { on: natural * boardingStretch(mount.onFor, natural), off: natural * boardingStretch(mount.offFor, natural), natural };
}

// Where a mounted person is at s in the vehicle's frame, or null when they
// are not on it: getting on from `on`, riding, getting off until `off`
// (the stages played backwards).
export function mountedPlace(vehicle, mount, s) {
  if (!vehicle || !mount || !(s >= (mount.on ?? -Infinity)) || !(s < (mount.off ?? Infinity))) return null;
  const { on, off, natural } = boardingLengths(vehicle, mount);
  const seat = mountSeat(mount, vehicle);
  const riding = { position: seat, facing: 0, seated: 1, pitch: 0, roll: 0, door: 0, rise: 0, phase: 'riding' };
  // Getting on finishes before getting off begins, even when the mount
  // leaves too little time for both.
  if (Number.isFinite(mount.on) && s < mount.on + on) {
    return { ...boardingPlace(vehicle, mount, s - mount.on, on / natural), phase: 'on' };
  }
  if (Number.isFinite(mount.off) && s > mount.off - off) {
    return { ...boardingPlace(vehicle, mount, mount.off - s, off / natural), phase: 'off' };
  }
  return riding;
}

// A point of the vehicle's frame in the world, for a keyed vehicle pose.
export function vehicleToWorld(pose, local) {
  const a = ((pose.rotationY || 0) * Math.PI) / 180;
  return [
    pose.position[0] + local[0] * Math.cos(a) + local[2] * Math.sin(a),
    pose.position[1] + local[1],
    pose.position[2] - local[0] * Math.sin(a) + local[2] * Math.cos(a),
  ];
}

// A mounted actor's marks for walking: their marks before `on`, a mark at
// `on` where getting on begins (reaching for the vehicle and looking at it),
// a mark at `off` where getting off ends, and the marks after `off`, late
// by as much as the walk off from the vehicle cannot make in time; marks
// between on and off keep only their looks and actions. `poseAt(t)` is the
// vehicle's keyed pose. Answers { marks, late, walkOff }.
export function mountedMarks(actor, vehicle, poseAt) {
  const mount = actor.mount;
  const marks = (actor.marks || []).slice().sort((a, b) => a.t - b.t);
  if (!mount || !vehicle) return { marks, late: 0, walkOff: null };
  const mark = (t, local, facing, extra = {}) => {
    const pose = poseAt(t);
    const p = vehicleToWorld(pose, local);
    return { t, position: [p[0], p[2]], facing: (pose.rotationY || 0) + facing, gait: 'walk', ...extra };
  };
  const on = Number.isFinite(mount.on) ? mount.on : -Infinity;
  const off = Number.isFinite(mount.off) ? mount.off : Infinity;
  const out = marks.filter((m) => m.t < on);
  let riding = null;
  if (Number.isFinite(on)) {
    const start = boardingPlace(vehicle, mount, 0);
    riding = mark(on, start.position, start.facing, { look: vehicle.id, action: 'reach' });
    out.push(riding);
  }
  // Marks while riding: their looks and actions only.
  for (const m of marks.filter((x) => x.t >= on && x.t < off)) {
    const at = riding ?? (out.length ? out[out.length - 1] : null);
    out.push({ ...m, position: at ? at.position.slice() : m.position, pose: undefined, gait: 'stand', curve: undefined, enter: undefined, exit: undefined });
  }
  let late = 0;
  let walkOff = null;
  if (Number.isFinite(off)) {
    const end = boardingPlace(vehicle, mount, 0);
    const alight = mark(off, end.position, end.facing);
    out.push(alight);
    const next = marks.find((m) => m.t >= off);
    if (next) {
      const speed = GAIT_SPEEDS[next.gait && next.gait !== 'stand' ? next.gait : 'walk'] || GAIT_SPEEDS.walk;
      const arrival = off + Math.hypot(next.position[0] - alight.position[0], next.position[1] - alight.position[1]) / speed;
      late = Math.max(0, arrival - next.t);
      walkOff = { out: off, markT: next.t, arrival };
    }
    for (const m of marks.filter((x) => x.t >= off)) out.push({ ...m, t: m.t + late });
  }
  return { marks: out.sort((a, b) => a.t - b.t), late, walkOff };
}
