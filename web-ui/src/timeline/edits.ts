// The edit commands the page's gestures ask for. The page never changes the
// sequence itself: a drag, a key or an inspector field becomes one command
// here, `edit_sequence` applies it, and the page draws the answer. Times go
// out on the sequence's frame grid.

import type { AddClip, EditCommand } from "../api/editCommands.gen";
import type { ClipItem, MediaClip, MediaItem, Sequence, Time, Track, TrackType } from "../api/records";
import { addTime, exactRate, frameTime, seconds, snapToFrame, subTime } from "./time";

export type TrimMode = "trim" | "ripple" | "roll";
export type Edge = "start" | "end";

export function isMediaClip(clip: ClipItem): clip is MediaClip {
  return clip.type === "media";
}

/** The clip with `id` and its track, or undefined. */
export function findClip(sequence: Sequence, id: string): { clip: ClipItem; track: Track } | undefined {
  for (const track of sequence.tracks) {
    const clip = track.clips.find((c) => c.id === id);
    if (clip) return { clip, track };
  }
  return undefined;
}

/** The clip on the same track whose start touches `clip`'s end (or end touches its start). */
export function neighbour(track: Track, clip: ClipItem, edge: Edge): ClipItem | undefined {
  const at = seconds(edge === "end" ? clip.timeline_out : clip.timeline_in);
  return track.clips.find(
    (c) => c.id !== clip.id && Math.abs(seconds(edge === "end" ? c.timeline_in : c.timeline_out) - at) < 0.001,
  );
}

function staticSpeed(clip: ClipItem): number {
  if (isMediaClip(clip) && clip.speed?.type === "static") return clip.speed.value || 1;
  return 1;
}

/** A clip moved to `startSecs` on `trackId`. */
export function moveClip(clip: ClipItem, trackId: string, startSecs: number, fps: number): EditCommand {
  return {
    type: "MoveClip",
    clip_id: clip.id,
    target_track_id: trackId,
    target_timeline_in: snapToFrame(Math.max(0, startSecs), fps),
  };
}

/**
 * An edge of `clip` dragged to `toSecs`. A plain trim moves only that edge
 * (its source point follows at the clip's speed); a ripple trim also shifts
 * what follows on the track; a roll moves the cut between `clip` and its
 * neighbour. Null when the drag would leave the clip without length or the
 * roll has no neighbour.
 */
export function trimClip(
  sequence: Sequence,
  clip: ClipItem,
  edge: Edge,
  toSecs: number,
  mode: TrimMode,
  fps: number,
): EditCommand | null {
  const to = snapToFrame(Math.max(0, toSecs), fps);
  const inS = seconds(clip.timeline_in);
  const outS = seconds(clip.timeline_out);
  const toS = seconds(to);
  if (edge === "start" ? toS >= outS : toS <= inS) return null;
  const delta = subTime(to, edge === "start" ? clip.timeline_in : clip.timeline_out);
  if (delta.num === 0) return null;
  if (mode === "roll") {
    const found = findClip(sequence, clip.id);
    const other = found && neighbour(found.track, clip, edge);
    if (!other) return null;
    const [left, right] = edge === "end" ? [clip, other] : [other, clip];
    if (toS <= seconds(left.timeline_in) || toS >= seconds(right.timeline_out)) return null;
    return { type: "RollingTrim", left_clip_id: left.id, right_clip_id: right.id, delta };
  }
  if (mode === "ripple") {
    return edge === "start"
      ? { type: "RippleTrimClipStart", clip_id: clip.id, delta }
      : { type: "RippleTrimClipEnd", clip_id: clip.id, delta };
  }
  // At normal speed the source point moves by exactly the same fraction;
  // at another speed it lands on the nearest frame of the scaled time.
  const speed = staticSpeed(clip);
  const sourceAt = (from: Time, timelineDelta: number): Time =>
    speed === 1 ? addTime(from, delta) : snapToFrame(seconds(from) + timelineDelta * speed, fps);
  if (edge === "start") {
    if (!isMediaClip(clip)) return { type: "TrimClipStart", clip_id: clip.id, new_timeline_in: to, new_source_in: to };
    const sourceIn = sourceAt(clip.source_in, toS - inS);
    if (seconds(sourceIn) < 0) return null;
    return { type: "TrimClipStart", clip_id: clip.id, new_timeline_in: to, new_source_in: sourceIn };
  }
  if (!isMediaClip(clip)) return { type: "TrimClipEnd", clip_id: clip.id, new_timeline_out: to, new_source_out: to };
  return { type: "TrimClipEnd", clip_id: clip.id, new_timeline_out: to, new_source_out: sourceAt(clip.source_out, toS - outS) };
}

/** Splits `clip` at `atSecs`; null unless the instant lies strictly inside it (on the frame grid). */
export function splitClip(clip: ClipItem, atSecs: number, fps: number): EditCommand | null {
  const at = snapToFrame(atSecs, fps);
  const s = seconds(at);
  if (s <= seconds(clip.timeline_in) || s >= seconds(clip.timeline_out)) return null;
  return clip.type === "caption"
    ? { type: "SplitCaption", clip_id: clip.id, at }
    : { type: "SplitClip", clip_id: clip.id, at };
}

export function removeClips(ids: readonly string[], ripple: boolean): EditCommand | null {
  return ids.length ? { type: "RemoveClips", clip_ids: [...ids], ripple } : null;
}

/** A stretch of a source placed at a time of the timeline (a three-point edit's answer). */
export interface SourceRange {
  timeline_in: Time;
  source_in: Time;
  source_out: Time;
}

/** The whole of `media` (or the `range` of it) placed on `trackId` at `atSecs` (or the range's time). */
export function addMediaClip(media: MediaItem, trackId: string, atSecs: number, fps: number, mode: "Insert" | "Overwrite" = "Overwrite", range?: SourceRange): AddClip {
  const duration = media.media_info.duration > 0 ? media.media_info.duration : 5;
  return {
    type: "AddClip",
    track_id: trackId,
    media_ref: media.id,
    timeline_in: range?.timeline_in ?? snapToFrame(Math.max(0, atSecs), fps),
    source_in: range?.source_in ?? { num: 0, den: 1 },
    // The last whole frame inside the file: a rounded-up end would lie past
    // the media and the back end refuses such a range.
    source_out: range?.source_out ?? frameTime(Math.floor(duration * exactRate(fps).num / exactRate(fps).den + 1e-6), fps),
    insert_mode: mode,
  };
}

/** A new id for an item the page names before the back end makes it. */
export function newId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/**
 * The edits that place `media` on `trackId`. A video file with sound put on
 * a video track brings its sound along as a linked clip on the first
 * unlocked audio track (one is added when there is none), as editors place
 * a clip's picture and sound together; the two move and trim as one.
 */
export function placeMedia(sequence: Sequence, media: MediaItem, trackId: string, atSecs: number, fps: number, mode: "Insert" | "Overwrite" = "Overwrite", range?: SourceRange): EditCommand[] {
  const picture = addMediaClip(media, trackId, atSecs, fps, mode, range);
  const onVideo = sequence.tracks.find((t) => t.id === trackId)?.track_type === "video";
  if (!onVideo || !media.media_info.has_audio) return [picture];
  const commands: EditCommand[] = [];
  let audioTrack = firstTrackOf(sequence, "audio")?.id;
  if (!audioTrack) {
    audioTrack = newId();
    commands.push({ type: "AddTrack", track_type: "audio", track_id: audioTrack });
  }
  const videoClip = newId();
  const audioClip = newId();
  commands.push(
    { ...picture, clip_id: videoClip },
    { ...addMediaClip(media, audioTrack, atSecs, fps, mode, range), clip_id: audioClip },
    { type: "LinkClips", video_clip_id: videoClip, audio_clip_id: audioClip },
  );
  return commands;
}

/** How long a new text layer lasts. */
export const NEW_TEXT_SECONDS = 5;

/**
 * A new text layer at the playhead: a text clip on the first unlocked video
 * track that is free there for its whole length, or on a new video track
 * when none is. Answers the edits and the new clip's id.
 */
export function newTextLayer(sequence: Sequence, playheadSecs: number, fps: number): { commands: EditCommand[]; clipId: string } {
  const start = snapToFrame(Math.max(0, playheadSecs), fps);
  const end = snapToFrame(Math.max(0, playheadSecs) + NEW_TEXT_SECONDS, fps);
  const free = (t: Track) => t.clips.every((c) => seconds(c.timeline_out) <= seconds(start) || seconds(c.timeline_in) >= seconds(end));
  const commands: EditCommand[] = [];
  let trackId = sequence.tracks.find((t) => t.track_type === "video" && !t.is_locked && free(t))?.id;
  if (!trackId) {
    trackId = newId();
    commands.push({ type: "AddTrack", track_type: "video", track_id: trackId });
  }
  const clipId = newId();
  commands.push({ type: "AddTextClip", track_id: trackId, timeline_in: start, timeline_out: end, content: "Text", clip_id: clipId });
  return { commands, clipId };
}

export function addTrack(trackType: TrackType): EditCommand {
  return { type: "AddTrack", track_type: trackType };
}

/** The tracks a new media clip may go on: the first unlocked one of its kind. */
export function firstTrackOf(sequence: Sequence, kind: TrackType): Track | undefined {
  return sequence.tracks.find((t) => t.track_type === kind && !t.is_locked);
}

/**
 * Clip ids of the selection, widened to linked partners and group members,
 * as a move or delete of one member takes the others along.
 */
export function widenSelection(sequence: Sequence, ids: readonly string[]): string[] {
  const chosen = new Set(ids);
  const groups = new Set<string>();
  for (const id of ids) {
    const found = findClip(sequence, id);
    if (!found) continue;
    if (found.clip.group_id) groups.add(found.clip.group_id);
    if (isMediaClip(found.clip) && found.clip.linked_clip_id) chosen.add(found.clip.linked_clip_id);
  }
  if (groups.size) {
    for (const track of sequence.tracks)
      for (const clip of track.clips) if (clip.group_id && groups.has(clip.group_id)) chosen.add(clip.id);
  }
  return [...chosen].filter((id) => findClip(sequence, id));
}
