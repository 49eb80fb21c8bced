// People coming in and going out through doors: the marks a door pass adds,
// when the figure is hidden beyond the door, and how the leaf swings.
import { pieceKind } from './pieces.js';
import { ease } from './curves.js';

const PASS_CURVE = [0.5, 0, 0.5, 1];

// The time at which an eased leg from t0 to t1 has covered `share` of it.
function easedTime(t0, t1, share) {
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i += 1) {
    const mid = (lo + hi) / 2;
    if (ease(mid, PASS_CURVE) < share) lo = mid;
    else hi = mid;
  }
  return t0 + (t1 - t0) * lo;
}

// The door's centre on the floor and the unit normal pointing to the side
// the point `inside` ([x, z]) lies on.
export function doorFrame(door, inside) {
  const a = ((door.rotationY || 0) * Math.PI) / 180;
  // Built across its width: the normal is its local +z.
  let n = [Math.sin(a), Math.cos(a)];
  if (door.size[2] > door.size[0]) n = [Math.cos(a), -Math.sin(a)];
  const c = [door.position[0], door.position[2]];
  if ((inside[0] - c[0]) * n[0] + (inside[1] - c[1]) * n[1] < 0) n = [-n[0], -n[1]];
  return { c, n };
}

const WALK = 1.4;

// The actor's marks with its door passes spelled out: an `enter` on the
// first mark starts it 0.6 m beyond the door at the mark's time and walks it
// through to 1.2 m inside, arriving 0.6 s + the distance / 1.4 s later; an
// `exit` on the last mark walks it to 0.6 m in front of the door by the
// mark's time and through to 0.6 m beyond. Answers { marks, passes } with
// each pass { door, begin, through, leaving, n, c }.
export function doorPasses(actor, set) {
  const marks = (actor.marks || []).slice().sort((a, b) => a.t - b.t);
  const doors = new Map((set || []).filter((p) => pieceKind(p) === 'door').map((d) => [d.id, d]));
  const passes = [];
  if (!marks.length) return { marks, passes };
  const out = marks.slice();
  const first = marks[0];
  const entering = first.enter && doors.get(first.enter);
  if (entering) {
    const { c, n } = doorFrame(entering, first.position);
    const beyond = [c[0] - n[0] * 0.6, c[1] - n[1] * 0.6];
    const inside = [c[0] + n[0] * 1.2, c[1] + n[1] * 1.2];
    const arrive = first.t + 0.6 + 1.8 / WALK;
    const facing = (Math.atan2(n[0], n[1]) * 180) / Math.PI;
    const rest = { ...first, t: Math.max(arrive, first.t), position: inside, gait: 'walk', curve: undefined };
    delete rest.enter;
    out.splice(0, 1, { t: first.t, position: beyond, facing, curve: PASS_CURVE }, rest);
    const next = marks[1];
    const far = Math.hypot(first.position[0] - inside[0], first.position[1] - inside[1]);
    if (far > 0.05 && (!next || next.t > rest.t + far / WALK)) {
      out.splice(2, 0, { ...rest, t: rest.t + far / WALK, position: first.position, facing: first.facing });
    }
    passes.push({ door: entering.id, begin: first.t, through: easedTime(first.t, rest.t, 0.6 / 1.8), leaving: false, c, n });
  }
  const last = out[out.length - 1];
  const leaving = marks.length > 0 && marks[marks.length - 1].exit && doors.get(marks[marks.length - 1].exit);
  if (leaving) {
    const { c, n } = doorFrame(leaving, last.position);
    const front = [c[0] + n[0] * 0.6, c[1] + n[1] * 0.6];
    const beyond = [c[0] - n[0] * 0.6, c[1] - n[1] * 0.6];
    const facing = (Math.atan2(-n[0], -n[1]) * 180) / Math.PI;
    const reach = { ...last, position: front, facing, gait: last.gait || 'walk' };
    delete reach.exit;
    const out2 = { t: last.t + 1.2 / WALK + 0.3, position: beyond, facing, gait: 'walk' };
    out.splice(out.length - 1, 1, reach, out2);
    passes.push({ door: leaving.id, begin: last.t, through: out2.t - 0.6 / WALK, leaving: true, c, n });
  }
  return { marks: out, passes };
}

// Whether a figure at [x, z] and time s is beyond a door it has not yet
// come in through or has gone out through.
export function hiddenBeyond(passes, x, z, s) {
  for (const p of passes) {
    const side = (x - p.c[0]) * p.n[0] + (z - p.c[1]) * p.n[1];
    if (!p.leaving && s <= p.through + 0.5 && side < 0) return true;
    if (p.leaving && s >= p.begin && side < 0) return true;
  }
  return false;
}

// How far a door's leaf is open (radians, signed away from the walker) at
// s: it opens by 1.45 between 0.1 s before and 0.5 s after a pass begins and
// closes between 0.1 and 1.0 s after the walker is through; the widest
// swing of its walkers wins.
export function leafSwing(doorId, passes, s) {
  let widest = 0;
  const smooth = (u) => (u <= 0 ? 0 : u >= 1 ? 1 : u * u * (3 - 2 * u));
  for (const p of passes) {
    if (p.door !== doorId) continue;
    const open = smooth((s - (p.begin - 0.1)) / 0.6) * (1 - smooth((s - (p.through + 0.1)) / 0.9));
    const swing = 1.45 * open * (p.leaving ? -1 : 1);
    if (Math.abs(swing) > Math.abs(widest)) widest = swing;
  }
  return widest;
}
