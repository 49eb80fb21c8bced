// Riders and carried pieces: where a mounted person sits on a vehicle and
// where a held piece is at a scene time.
import { carModelFor, pieceKind } from './pieces.js';

// The seat of a mount in the vehicle's own frame (origin at the centre of
// its base, front towards +z).
export function mountSeat(mount, vehicle) {
  if (Array.isArray(mount.position)) return mount.position.slice();
  const [w, h, d] = vehicle.size;
  if (pieceKind(vehicle) === 'motorcycle') return [0, 0.66 * h, -0.12 * d];
  return [0.22 * w, 0.26 * h, (carModelFor(vehicle) === 'van' ? 0.22 : 0.05) * d];
}

// Whether the mount holds its rider at s.
export const ridingAt = (mount, s) =>
  Boolean(mount) && s >= (mount.on ?? -Infinity) && s < (mount.off ?? Infinity);

// The hold in force at s: { by, since, previous } or null before the first.
export function holdAt(piece, s) {
  const holds = (piece.held || []).slice().sort((a, b) => a.t - b.t);
  let current = null;
  let previous = null;
  for (const h of holds) {
    if (h.t <= s) {
      previous = current;
      current = h;
    }
  }
  return current ? { by: current.by ?? null, since: current.t, previous: previous?.by ?? null } : null;
}

// Where a carried piece hangs from its holder: at the side (0.12 × height
// plus half its width out, its top at 0.43 × height), a cup in front at
// 0.63 × height, a cart pushed in front on the ground; in the lap when
// seated. Answers [x, y, z] of the piece's base centre.
export function carriedPlace(piece, holder) {
  const { x, z, facing, seated, height } = holder;
  const f = (facing * Math.PI) / 180;
  const ahead = [Math.sin(f), Math.cos(f)];
  const side = [Math.cos(f), -Math.sin(f)];
  const [w, h, d] = piece.size;
  const kind = pieceKind(piece);
  if (seated >= 0.5) return [x + ahead[0] * 0.1, 0.45 + 0.06 * height, z + ahead[1] * 0.1];
  if (kind === 'cup') return [x + ahead[0] * 0.3, 0.63 * height - h / 2, z + ahead[1] * 0.3];
  if (kind === 'cart') {
    const out = 0.2 * height + d / 2;
    return [x + ahead[0] * out, 0, z + ahead[1] * out];
  }
  const out = 0.12 * height + w / 2;
  return [x + side[0] * out, Math.max(0, 0.43 * height - h), z + side[1] * out];
}

// Where a released piece comes to rest below a point: the highest top of a
// supporting piece under it no higher than the point, else the floor.
export function restingHeight(point, set, self) {
  let best = 0;
  for (const p of set) {
    if (p === self || !['table', 'counter', 'shelf', 'stall', 'sofa', 'chair', 'box'].includes(pieceKind(p))) continue;
    const a = ((p.rotationY || 0) * Math.PI) / 180;
    const dx = point[0] - p.position[0];
    const dz = point[2] - p.position[2];
    const lx = dx * Math.cos(a) - dz * Math.sin(a);
    const lz = dx * Math.sin(a) + dz * Math.cos(a);
    const top = p.position[1] + p.size[1];
    if (Math.abs(lx) <= p.size[0] / 2 && Math.abs(lz) <= p.size[2] / 2 && top <= point[1] + 1e-6) best = Math.max(best, top);
  }
  return best;
}
