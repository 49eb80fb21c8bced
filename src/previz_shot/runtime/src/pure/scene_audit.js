// The scene audit's geometry over time: pieces passing through each other
// and seated pairs sitting too far apart to talk.
import { piecePoseAt, pieceKind, visibleAt } from './pieces.js';
import { actorPlaceAt } from './people.js';
import { mountedMarks } from './boarding.js';

const nameOf = (x) => x.name || x.id;

// Footprint corners of a pose turned by its rotationY.
function corners(pose) {
  const [w, , d] = pose.size;
  const a = (pose.rotationY * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  return [[-w / 2, -d / 2], [w / 2, -d / 2], [w / 2, d / 2], [-w / 2, d / 2]].map(([x, z]) => [
    pose.position[0] + x * c + z * s,
    pose.position[2] - x * s + z * c,
  ]);
}

// How deep two posed boxes interpenetrate, by separating axes of their
// footprints and their heights (0 when apart).
export function penetration(a, b) {
  const ya = [a.position[1], a.position[1] + a.size[1]];
  const yb = [b.position[1], b.position[1] + b.size[1]];
  const vertical = Math.min(ya[1], yb[1]) - Math.max(ya[0], yb[0]);
  if (vertical <= 0) return 0;
  const ca = corners(a);
  const cb = corners(b);
  let depth = vertical;
  for (const poly of [ca, cb]) {
    for (let i = 0; i < 2; i += 1) {
      const e = [poly[i + 1][0] - poly[i][0], poly[i + 1][1] - poly[i][1]];
      const n = Math.hypot(...e) || 1;
      const axis = [-e[1] / n, e[0] / n];
      const project = (pts) => pts.map((p) => p[0] * axis[0] + p[1] * axis[1]);
      const pa = project(ca);
      const pb = project(cb);
      const overlap = Math.min(Math.max(...pa), Math.max(...pb)) - Math.max(Math.min(...pa), Math.min(...pb));
      if (overlap <= 0) return 0;
      depth = Math.min(depth, overlap);
    }
  }
  return depth;
}

const fixed = (x, n) => x.toFixed(n);

const FLOOR_SHAPES = ['ramp', 'hill', 'water'];
const NEVER_INSIDE = ['door', 'window', 'sign', 'lamp', 'festoon', 'plant', 'tree'];
const movesAtAll = (p) => Boolean((p.marks && p.marks.length > 1) || p.physics || p.held?.length);
const auditable = (p) => p.size[1] >= 0.3 && !FLOOR_SHAPES.includes(pieceKind(p));

// "set-inside": two pieces that never move standing more than 0.15 m inside
// each other, the one with the smaller footprint first.
export function setInside(scene) {
  const still = (scene.set || []).filter((p) => auditable(p) && !movesAtAll(p) && !NEVER_INSIDE.includes(pieceKind(p)));
  const out = [];
  for (let i = 0; i < still.length; i += 1) {
    for (let j = i + 1; j < still.length; j += 1) {
      const pose = (p) => ({ position: p.position, size: p.size, rotationY: p.rotationY || 0 });
      const depth = penetration(pose(still[i]), pose(still[j]));
      if (depth <= 0.15) continue;
      const area = (p) => p.size[0] * p.size[2];
      const [a, b] = area(still[i]) <= area(still[j]) ? [still[i], still[j]] : [still[j], still[i]];
      out.push({
        kind: 'set-inside',
        text: `${a.id} / ${b.id}`,
        detail: `${nameOf(a)} (${a.id}) stands ${fixed(depth, 2)} m inside ${nameOf(b)} (${b.id}) the whole scene`,
      });
    }
  }
  return out;
}

// A standing or walking person as a column 0.4 m wide from 0.25 m up.
function personColumn(actor, s) {
  const place = actorPlaceAt(actor, s);
  if (place.seated > 0) return null;
  const height = actor.height ?? 1.75;
  return { position: [place.x, 0.25, place.z], size: [0.4, height - 0.25, 0.4], rotationY: place.facing };
}

// "collision": any moving piece or standing person passing more than
// 0.08 m into a piece or another person for at least 2 frames (gaps of up
// to 3 frames joined), ordered by start.
export function collisions(scene, until) {
  const fps = scene.fps > 0 ? scene.fps : 30;
  const set = (scene.set || []).filter(auditable);
  const movers = [
    ...set.filter((p) => p.marks && p.marks.length > 1).map((p) => ({ id: p.id, name: nameOf(p), pose: (s) => (visibleAt(p, s) ? piecePoseAt(p, s) : null), piece: p })),
    ...(scene.actors || []).filter((a) => !a.mount).map((a) => ({ id: a.id, name: nameOf(a), pose: (s) => personColumn(a, s), person: a })),
  ];
  const targets = [
    ...set.filter((p) => !['door', 'window'].includes(pieceKind(p))).map((p) => ({ id: p.id, name: nameOf(p), pose: (s) => (visibleAt(p, s) ? piecePoseAt(p, s) : null), piece: p })),
    ...movers.filter((m) => m.person),
  ];
  const out = [];
  for (const a of movers) {
    for (const b of targets) {
      if (a.id === b.id) continue;
      // A pair of movers is tested once, from the earlier of the two.
      const other = movers.findIndex((m) => m.id === b.id);
      if (other >= 0 && other < movers.indexOf(a)) continue;
      const runs = [];
      let run = null;
      for (let f = 0; f <= Math.round(until * fps); f += 1) {
        const s = f / fps;
        const pa = a.pose(s);
        const pb = b.pose(s);
        const depth = pa && pb ? penetration(pa, pb) : 0;
        if (depth > 0.08) {
          if (run && f - run.last <= 4) {
            run.last = f;
            run.depth = Math.max(run.depth, depth);
          } else {
            run = { first: f, last: f, depth };
            runs.push(run);
          }
        }
      }
      for (const r of runs) {
        if (r.last - r.first + 1 < 2) continue;
        out.push({
          kind: 'collision',
          text: `${a.id} / ${b.id}`,
          detail: `${a.name} passes through ${b.name} from t ${fixed(r.first / fps, 2)} to ${fixed(r.last / fps, 2)} s, up to ${fixed(r.depth, 2)} m in`,
          start: r.first / fps,
        });
      }
    }
  }
  return out.sort((x, y) => x.start - y.start).map(({ kind, text, detail }) => ({ kind, text, detail }));
}

// "far-apart": two seated people, one looking at the other, more than 1.5 m
// apart, tested every 0.5 s and reported once per pair at the widest.
export function farApart(scene, until) {
  const actors = scene.actors || [];
  const out = [];
  for (let i = 0; i < actors.length; i += 1) {
    for (let j = i + 1; j < actors.length; j += 1) {
      const a = actors[i];
      const b = actors[j];
      let widest = 0;
      let marked = 0;
      for (let s = 0; s <= until + 1e-9; s += 0.5) {
        const pa = actorPlaceAt(a, s);
        const pb = actorPlaceAt(b, s);
        const looks = pa.mark?.look === b.id || pb.mark?.look === a.id;
        if (pa.seated < 1 || pb.seated < 1 || !looks) continue;
        // Measured between their seats, the marks' places.
        const sa = pa.seatAt ?? [pa.x, pa.z];
        const sb = pb.seatAt ?? [pb.x, pb.z];
        const apart = Math.hypot(sa[0] - sb[0], sa[1] - sb[1]);
        if (apart > widest) {
          widest = apart;
          // Where their marks stood before their chairs were drawn back.
          const ma = pa.mark.marked || pa.mark.position;
          const mb = pb.mark.marked || pb.mark.position;
          marked = Math.hypot(ma[0] - mb[0], ma[1] - mb[1]);
        }
      }
      if (widest > 1.5) {
        const moved = widest - marked > 0.3
          ? `; marked ${fixed(marked, 2)} m apart, their chairs stood inside other furniture and were drawn out of it, so clear that first`
          : '';
        out.push({
          kind: 'far-apart',
          text: `${a.id} / ${b.id}`,
          detail: `${nameOf(a)} and ${nameOf(b)} sit ${fixed(widest, 2)} m apart to talk, further than people sit to talk (1.5 m)${moved}: seat them across a small table, at its corner or side by side, unless the user asked for the distance`,
        });
      }
    }
  }
  return out;
}

const NOT_CROWDING = ['door', 'window', 'sign', 'lamp', 'festoon', 'plant', 'tree', 'ramp', 'hill', 'water', 'chair'];

// The points of a piece's footprint every 0.05 m, in another piece's frame.
function footprintIn(piece, frame) {
  const out = [];
  const a = ((piece.rotationY || 0) * Math.PI) / 180;
  const b = ((frame.rotationY || 0) * Math.PI) / 180;
  const [w, , d] = piece.size;
  const nx = Math.max(1, Math.ceil(w / 0.05));
  const nz = Math.max(1, Math.ceil(d / 0.05));
  for (let i = 0; i <= nx; i += 1) {
    for (let j = 0; j <= nz; j += 1) {
      const lx = -w / 2 + (i * w) / nx;
      const lz = -d / 2 + (j * d) / nz;
      const x = piece.position[0] + lx * Math.cos(a) + lz * Math.sin(a) - frame.position[0];
      const z = piece.position[2] - lx * Math.sin(a) + lz * Math.cos(a) - frame.position[2];
      out.push([x * Math.cos(b) - z * Math.sin(b), x * Math.sin(b) + z * Math.cos(b)]);
    }
  }
  return out;
}

// "hemmed-in": a seated person whose chair has a piece within 0.45 m behind
// it, or (for pieces under 2 m tall) within 0.3 m beside the rear half of
// its seat; the nearest, once per person.
export function hemmedIn(scene, until) {
  const set = scene.set || [];
  const chairs = set.filter((p) => pieceKind(p) === 'chair');
  const crowding = set.filter((p) => p.size[1] >= 0.3 && (p.position[1] ?? 0) <= 1.2 && !NOT_CROWDING.includes(pieceKind(p)));
  const out = [];
  for (const actor of scene.actors || []) {
    let nearest = null;
    for (let s = 0; s <= until + 1e-9; s += 1) {
      const place = actorPlaceAt(actor, s);
      if (place.seated < 1) continue;
      const seat = place.seatAt ?? [place.x, place.z];
      const chair = chairs
        .map((c) => ({ c, d: Math.hypot(c.position[0] - seat[0], c.position[2] - seat[1]) }))
        .filter((x) => x.d <= 0.6)
        .sort((x, y) => x.d - y.d)[0]?.c;
      if (!chair) continue;
      const [w, , d] = chair.size;
      for (const piece of crowding) {
        for (const [x, z] of footprintIn(piece, chair)) {
          let gap = null;
          let where = null;
          if (Math.abs(x) <= w / 2 && z < -d / 2 && z >= -d / 2 - 0.45) {
            gap = -d / 2 - z;
            where = 'behind';
          } else if (piece.size[1] < 2 && z <= 0 && z >= -d / 2 && Math.abs(x) > w / 2 && Math.abs(x) <= w / 2 + 0.3) {
            gap = Math.abs(x) - w / 2;
            where = 'beside';
          }
          if (gap !== null && (!nearest || gap < nearest.gap)) nearest = { gap, where, piece, chair };
        }
      }
    }
    if (nearest) {
      out.push({
        kind: 'hemmed-in',
        text: `${actor.id} / ${nearest.piece.id}`,
        detail: `${nameOf(actor)} sits hemmed in: ${nameOf(nearest.piece)} (${nearest.piece.id}) is ${fixed(nearest.gap, 2)} m ${nearest.where} their chair (${nearest.chair.id}); leave 0.45 m behind a seat to push it back and stand and 0.3 m beside it, by moving the table and its chairs or what crowds them, unless the user asked for it`,
      });
    }
  }
  return out;
}

// The natural length of getting on or off a vehicle, and the least a mount
// may stretch it to.
export function boardingSeconds(vehicle) {
  return pieceKind(vehicle) === 'motorcycle' ? 1.4 : 0.5 + 0.4 + 0.4 + 1 + 0.6 + 0.5;
}
export const playedBoarding = (given, natural) => (Number.isFinite(given) ? Math.max(given, 0.75 * natural) : natural);

// "boarding": a mount's onFor or offFor shorter, by more than a frame, than
// getting on or off can take.
export function boarding(scene) {
  const fps = scene.fps > 0 ? scene.fps : 30;
  const out = [];
  for (const actor of scene.actors || []) {
    const mount = actor.mount;
    const vehicle = mount && (scene.set || []).find((p) => p.id === mount.piece);
    if (!vehicle) continue;
    const natural = boardingSeconds(vehicle);
    // The vehicle must stand while its rider gets in (from `on`) and out
    // (until `off`).
    const windows = [];
    if (Number.isFinite(mount.on)) windows.push({ way: 'on', from: mount.on, to: mount.on + playedBoarding(mount.onFor, natural) });
    if (Number.isFinite(mount.off)) windows.push({ way: 'off', from: mount.off - playedBoarding(mount.offFor, natural), to: mount.off });
    for (const w of windows) {
      const start = piecePoseAt(vehicle, w.from).position;
      for (let f = Math.ceil(w.from * fps); f <= Math.floor(w.to * fps); f += 1) {
        const at = piecePoseAt(vehicle, f / fps).position;
        if (Math.hypot(at[0] - start[0], at[2] - start[2]) <= 0.05) continue;
        const detail = w.way === 'on'
          ? `${nameOf(actor)} is still getting into ${nameOf(vehicle)} until t ${fixed(w.to, 2)} s but it moves off at t ${fixed(f / fps, 2)}: key it to stand until then, or give the mount an earlier on`
          : `${nameOf(actor)} is getting out of ${nameOf(vehicle)} from t ${fixed(w.from, 2)} to ${fixed(w.to, 2)} s but it is still moving at t ${fixed(f / fps, 2)}: key it to stop before the mount's off, or give the off a later time`;
        out.push({ kind: 'boarding', text: `${actor.id} / ${vehicle.id}`, detail });
        break;
      }
    }
    // Walking off from the vehicle to the next mark, late by more than a frame.
    const { walkOff, late } = mountedMarks(actor, vehicle, (t) => piecePoseAt(vehicle, t));
    if (walkOff && late > 1 / fps) {
      out.push({
        kind: 'boarding',
        text: `${actor.id} / ${vehicle.id}`,
        detail: `${nameOf(actor)} is out of ${nameOf(vehicle)} at t ${fixed(walkOff.out, 2)} s and walking off reaches the mark at t ${fixed(walkOff.markT, 2)} s only at t ${fixed(walkOff.arrival, 2)}: it and the marks after it play that late; give it a later time or the mount an earlier off`,
      });
    }
    for (const [way, given] of [['on', mount.onFor], ['off', mount.offFor]]) {
      if (!Number.isFinite(given) || given >= 0.75 * natural - 1 / fps) continue;
      out.push({
        kind: 'boarding',
        text: `${actor.id} / ${vehicle.id}`,
        detail: `getting ${way} ${nameOf(vehicle)} takes ${nameOf(actor)} at least ${fixed(0.75 * natural, 2)} s, quicker would be a jump: the mount's ${way}For ${fixed(given, 2)} plays as ${fixed(playedBoarding(given, natural), 2)}`,
      });
    }
  }
  return out;
}
