// Which set pieces people or moving pieces can knock over: light pieces
// standing near a walked or keyed path, free from the start but asleep
// until something touches them.
import { isPendantLamp, pieceKind } from './pieces.js';
import { penetration } from './scene_audit.js';

// The mass a knockable piece has, or null for pieces that are never
// knocked: 0.3 kg for a cup, 4 kg for a plant or lamp, 6 kg for a chair,
// and for a box no longer than 1 m a side and no larger than 0.5 m³,
// 120 kg/m³ × its volume within 1..30 kg.
export function knockMass(piece) {
  const kind = pieceKind(piece);
  if (kind === 'cup') return 0.3;
  if (kind === 'plant' || kind === 'lamp') return 4;
  if (kind === 'chair') return 6;
  if (kind === 'box' && !(piece.parts && piece.parts.length)) {
    const [w, h, d] = piece.size;
    const volume = w * h * d;
    if (Math.max(w, h, d) <= 1 && volume <= 0.5) return Math.min(30, Math.max(1, 120 * volume));
  }
  return null;
}

// The floor distance from a point to a segment.
function toSegment(p, a, b) {
  const e = [b[0] - a[0], b[1] - a[1]];
  const l2 = e[0] * e[0] + e[1] * e[1];
  const u = l2 > 0 ? Math.max(0, Math.min(1, ((p[0] - a[0]) * e[0] + (p[1] - a[1]) * e[1]) / l2)) : 0;
  return Math.hypot(p[0] - a[0] - e[0] * u, p[1] - a[1] - e[1] * u);
}

// The knockable pieces of a set (Map id -> mass): pieces without marks,
// `physics`, `visible` or holder, of a kind that can be knocked, standing
// within 1.5 m plus half their largest side of a walked or keyed path
// segment ([[x, z], [x, z]] pairs), not counting the seats someone sits on.
export function knockablePieces(set, segments, seats) {
  const out = new Map();
  for (const piece of set || []) {
    if ((piece.marks && piece.marks.length) || piece.physics || piece.visible || (piece.held && piece.held.length)) continue;
    // A lamp hung from above does not stand where anyone could knock it.
    if (seats.has(piece.id) || isPendantLamp(piece)) continue;
    const mass = knockMass(piece);
    if (mass === null) continue;
    const reach = 1.5 + Math.max(...piece.size) / 2;
    const at = [piece.position[0], piece.position[2]];
    if (segments.some(([a, b]) => toSegment(at, a, b) <= reach)) out.set(piece.id, mass);
  }
  return out;
}

// The keyed path segments of the set's moving pieces, mark to mark.
export function keyedSegments(set) {
  const out = [];
  for (const piece of set || []) {
    const marks = (piece.marks || []).slice().sort((a, b) => a.t - b.t);
    for (let i = 1; i < marks.length; i += 1) {
      out.push([[marks[i - 1].position[0], marks[i - 1].position[2]], [marks[i].position[0], marks[i].position[2]]]);
    }
  }
  return out;
}

// Pairs of pieces that already overlap where they stand (deeper than
// 0.01 m), one of them knockable: a chair tucked under a table. They start
// asleep and that overlap never wakes or pushes them; answers a Set of
// "a|b" keys, both orders.
export function restingOverlaps(set, knockables) {
  const keys = new Set();
  const pieces = set || [];
  for (let i = 0; i < pieces.length; i += 1) {
    for (let j = 0; j < pieces.length; j += 1) {
      if (i === j) continue;
      const a = pieces[i];
      const b = pieces[j];
      if (!knockables.has(a.id)) continue;
      const box = (p) => ({ position: p.position, size: p.size, rotationY: p.rotationY || 0 });
      if (penetration(box(a), box(b)) > 0.01) {
        keys.add(`${a.id}|${b.id}`);
        keys.add(`${b.id}|${a.id}`);
      }
    }
  }
  return keys;
}
