// Small sequences in the back end's own JSON form, for the page's tests.

import type { ClipItem, MediaClip, Sequence, Track } from "../src/api/records";
import { makeTime } from "../src/timeline/time";

let next = 0;
export function id(prefix = "id"): string {
  next += 1;
  return `${prefix}-${next}`;
}

/** A media clip from `inS` to `outS` (seconds as n/den) with its source starting at `srcS`. */
export function clip(track: string, inS: number, outS: number, options: Partial<MediaClip> = {}, den = 30): MediaClip {
  const t = (s: number) => makeTime(Math.round(s * den), den);
  return {
    type: "media",
    id: options.id ?? id("clip"),
    track_id: track,
    media_ref: "media-1",
    timeline_in: t(inS),
    timeline_out: t(outS),
    source_in: options.source_in ?? t(0),
    source_out: options.source_out ?? t(outS - inS),
    speed: { type: "static", value: 1 },
    reverse: false,
    opacity: { type: "static", value: 1 },
    audio_volume: { type: "static", value: 1 },
    spatial: {},
    is_enabled: true,
    linked_clip_id: null,
    is_linked: false,
    effects: [],
    label_color: null,
    ...options,
  };
}

export function track(trackId: string, kind: Track["track_type"], clips: ClipItem[], extra: Partial<Track> = {}): Track {
  return {
    id: trackId,
    name: trackId,
    track_type: kind,
    clips,
    is_locked: false,
    is_muted: false,
    is_visible: true,
    height: 56,
    color: null,
    ...extra,
  };
}

export function sequence(tracks: Track[], fps = 30): Sequence {
  return { id: "seq-1", name: "Sequence 1", width: 1920, height: 1080, fps, sample_rate: 48000, tracks, markers: [] };
}
