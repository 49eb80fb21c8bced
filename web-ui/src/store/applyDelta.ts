// Applies the tracks an edit changed (the edit answer's `delta`) to the
// page's copy of the sequence, so that an edit on a long timeline does not
// send the whole sequence back. A delta that does not follow the copy's
// revision is refused, and the page reads the sequence again.

import type { ClipItem, Sequence, Track, Uuid } from "../api/records";

/** One touched track: its fields, the clips that are new or changed, and the full order when it changed. */
export interface TrackPatch {
  track: Track;
  clips: ClipItem[];
  order?: Uuid[] | null;
}

export interface SequenceTracksDelta {
  sequence_id: Uuid;
  base_revision: number;
  revision: number;
  tracks: Track[];
  track_patches?: TrackPatch[];
}

export function isDelta(value: unknown): value is SequenceTracksDelta {
  const d = value as SequenceTracksDelta | null;
  return !!d && typeof d === "object" && typeof d.sequence_id === "string" && typeof d.base_revision === "number" && Array.isArray(d.tracks);
}

function patched(before: Track | undefined, patch: TrackPatch): Track | null {
  const changed = new Map(patch.clips.map((c) => [c.id, c]));
  let clips: ClipItem[];
  if (patch.order) {
    const old = new Map((before?.clips ?? []).map((c) => [c.id, c]));
    clips = [];
    for (const id of patch.order) {
      const clip = changed.get(id) ?? old.get(id);
      if (!clip) return null; // a clip neither sent nor known: the copy is not what the delta expects
      clips.push(clip);
    }
  } else {
    if (!before) return null;
    clips = before.clips.map((c) => changed.get(c.id) ?? c);
    if (clips.filter((c) => changed.has(c.id)).length !== changed.size) return null;
  }
  return { ...patch.track, clips };
}

/**
 * The sequence after `delta`, or null when the delta does not apply to
 * `sequence` at `revision` (another sequence, another revision, a clip it
 * does not know).
 */
export function applyDelta(sequence: Sequence, revision: number | null, delta: SequenceTracksDelta): Sequence | null {
  if (revision === null || delta.sequence_id !== sequence.id || delta.base_revision !== revision) return null;
  const replaced = new Map<Uuid, Track>();
  for (const t of delta.tracks) replaced.set(t.id, t);
  for (const p of delta.track_patches ?? []) {
    const next = patched(sequence.tracks.find((t) => t.id === p.track.id), p);
    if (!next) return null;
    replaced.set(next.id, next);
  }
  const known = new Set(sequence.tracks.map((t) => t.id));
  // A track the delta names that the copy lacks was added: without its place
  // in the order, the page cannot put it; it reads the sequence again.
  for (const id of replaced.keys()) if (!known.has(id)) return null;
  return { ...sequence, tracks: sequence.tracks.map((t) => replaced.get(t.id) ?? t) };
}
