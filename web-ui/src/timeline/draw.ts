// Draws the timeline onto its canvas: ruler in timecode, markers, in and out
// points, track rows, clips with their names and trim handles, the selection,
// a dragged clip's ghost and the playhead. Only what lies in the viewport is
// looked at (a binary search per track), so a sequence of many thousands of
// clips draws in the same time as a short one.

import type { ClipItem, MediaClip, MediaItem, Sequence } from "../api/records";
import { peakAt, type Peaks, type Strip, stripCell } from "./clipArt";
import { RULER_HEIGHT, type TrackRow, type Viewport, rulerStep, timeToX, visibleClipRange, xToTime } from "./geometry";
import { seconds, timecode } from "./time";
import { sameTransition, type TransitionKey, type TransitionSpan, transitionBox } from "./transitions";

/** A clip drawn somewhere other than where it stands, while it is dragged. */
export interface Ghost {
  rowTop: number;
  rowHeight: number;
  start: number;
  end: number;
  label: string;
}

export interface DrawInput {
  sequence: Sequence | null;
  rows: TrackRow[];
  viewport: Viewport;
  height: number;
  playhead: number;
  inPoint: number | null;
  outPoint: number | null;
  selection: ReadonlySet<string>;
  mediaNames: ReadonlyMap<string, string>;
  ghost: Ghost | null;
  snapLine: number | null;
  /** Where the ruler is drawn: the rows' scroll offset, so that it stays in view over scrolled rows. */
  rulerTop?: number;
  /** The video transitions, and the one selected. */
  transitions?: readonly TransitionSpan[];
  selectedTransition?: TransitionKey | null;
  /** Filmstrips and waveforms by media id; looking one up asks for it when it is missing. */
  art?: { strip(mediaId: string): Strip | null; levels(mediaId: string): Peaks | null };
}

const COLORS = {
  background: "#15171c",
  ruler: "#1f232b",
  rulerText: "#aab2c0",
  tick: "#3a404c",
  rowEven: "#1a1d23",
  rowOdd: "#1d2027",
  rowLine: "#2a2f39",
  video: "#3b6ea8",
  audio: "#3f8f6b",
  caption: "#a8833b",
  other: "#7a5ea8",
  disabled: "#4b4f57",
  selected: "#f2c94c",
  clipText: "#f4f6fa",
  clipTextShade: "rgba(0,0,0,0.55)",
  wave: "rgba(210,255,230,0.55)",
  handle: "rgba(255,255,255,0.35)",
  playhead: "#ff5c5c",
  inOut: "rgba(120,160,255,0.12)",
  marker: "#ffb347",
  ghost: "rgba(242,201,76,0.35)",
  transition: "rgba(235,240,255,0.78)",
  transitionText: "#1b2333",
  snap: "#7fe0ff",
  locked: "rgba(0,0,0,0.35)",
};

function clipColor(clip: ClipItem, kind: string): string {
  if (clip.type === "media" && clip.is_enabled === false) return COLORS.disabled;
  if (clip.type === "caption" || kind === "caption" || kind === "subtitle") return COLORS.caption;
  if (clip.type !== "media") return COLORS.other;
  return kind === "audio" ? COLORS.audio : COLORS.video;
}

export function clipLabel(clip: ClipItem, mediaNames: ReadonlyMap<string, string>): string {
  if (clip.type === "media") return mediaNames.get(clip.media_ref) ?? "Media";
  if (clip.type === "caption" || clip.type === "text") return String(clip.content ?? "");
  return clip.type;
}

/** The names the bin shows for its media, by id. */
export function mediaNameMap(media: readonly MediaItem[]): Map<string, string> {
  return new Map(media.map((m) => [m.id, m.clip_name ?? m.file_name]));
}

/** The source time shown at timeline time `t` of a clip played at one constant rate. */
function sourceTimeAt(clip: MediaClip, t: number): number {
  const tin = seconds(clip.timeline_in);
  const span = seconds(clip.timeline_out) - tin;
  const sin = seconds(clip.source_in);
  const rate = span > 0 ? (seconds(clip.source_out) - sin) / span : 1;
  return sin + (t - tin) * rate;
}

/** Stills of the clip's source across the visible part of the clip, one cell per tile. */
function drawFilmstrip(ctx: CanvasRenderingContext2D, strip: Strip, clip: MediaClip, vp: Viewport, x0: number, x1: number, y: number, h: number): void {
  const cellHeight = strip.height;
  const tile = Math.max(8, (strip.cellWidth * h) / Math.max(1, cellHeight));
  const from = Math.max(x0, 0);
  const to = Math.min(x1, vp.width);
  // Tiles sit on a grid that starts at the clip's start, so they do not swim while scrolling.
  for (let x = x0 + Math.floor((from - x0) / tile) * tile; x < to; x += tile) {
    const cell = stripCell(strip, sourceTimeAt(clip, xToTime(x + tile / 2, vp)));
    ctx.drawImage(strip.image, cell * strip.cellWidth, 0, strip.cellWidth, cellHeight, x, y, tile, h);
  }
}

/** One bar per pixel column: the source's peak level at that time, around the row's middle. */
function drawWaveform(ctx: CanvasRenderingContext2D, peaks: Peaks, clip: MediaClip, vp: Viewport, x0: number, x1: number, y: number, h: number): void {
  const from = Math.max(Math.floor(x0), 0);
  const to = Math.min(Math.ceil(x1), vp.width);
  const mid = y + h / 2;
  ctx.fillStyle = COLORS.wave;
  for (let x = from; x < to; x++) {
    const level = peakAt(peaks, sourceTimeAt(clip, xToTime(x + 0.5, vp)));
    const bar = Math.max(1, level * (h - 2));
    ctx.fillRect(x, mid - bar / 2, 1, bar);
  }
}

function drawRuler(ctx: CanvasRenderingContext2D, input: DrawInput, fps: number, top: number): void {
  const { viewport: vp } = input;
  ctx.fillStyle = COLORS.ruler;
  ctx.fillRect(0, top, vp.width, RULER_HEIGHT);
  const step = rulerStep(vp.pxPerSecond, fps);
  const t0 = Math.max(0, Math.floor(xToTime(0, vp) / step) * step);
  const t1 = xToTime(vp.width, vp);
  ctx.fillStyle = COLORS.rulerText;
  ctx.strokeStyle = COLORS.tick;
  ctx.font = "11px system-ui, sans-serif";
  ctx.textBaseline = "top";
  ctx.beginPath();
  for (let t = t0; t <= t1 + step; t += step) {
    const x = Math.round(timeToX(t, vp)) + 0.5;
    ctx.moveTo(x, top + RULER_HEIGHT - 10);
    ctx.lineTo(x, top + RULER_HEIGHT);
    ctx.fillText(timecode(t, fps), x + 3, top + 4);
  }
  ctx.stroke();
}

export function drawTimeline(ctx: CanvasRenderingContext2D, input: DrawInput): void {
  const { viewport: vp, height, rows } = input;
  const fps = input.sequence?.fps || 30;
  ctx.fillStyle = COLORS.background;
  ctx.fillRect(0, 0, vp.width, height);

  const t0 = xToTime(0, vp);
  const t1 = xToTime(vp.width, vp);

  // In/out range behind everything.
  if (input.inPoint !== null || input.outPoint !== null) {
    const a = timeToX(input.inPoint ?? 0, vp);
    const b = input.outPoint === null ? vp.width : timeToX(input.outPoint, vp);
    ctx.fillStyle = COLORS.inOut;
    ctx.fillRect(a, 0, Math.max(0, b - a), height);
  }

  ctx.font = "12px system-ui, sans-serif";
  ctx.textBaseline = "middle";
  for (const row of rows) {
    if (row.top > height) break;
    ctx.fillStyle = row.index % 2 ? COLORS.rowOdd : COLORS.rowEven;
    ctx.fillRect(0, row.top, vp.width, row.height);
    ctx.fillStyle = COLORS.rowLine;
    ctx.fillRect(0, row.top + row.height - 1, vp.width, 1);
    const clips = row.track.clips;
    const [first, end] = visibleClipRange(clips, t0, t1);
    for (let i = first; i < end; i++) {
      const clip = clips[i]!;
      const x0 = timeToX(seconds(clip.timeline_in), vp);
      const x1 = timeToX(seconds(clip.timeline_out), vp);
      const left = Math.max(x0, -2);
      const w = Math.min(x1, vp.width + 2) - left;
      if (w <= 0) continue;
      const y = row.top + 2;
      const h = row.height - 5;
      ctx.fillStyle = clipColor(clip, row.track.track_type);
      ctx.fillRect(left, y, Math.max(1, w - 1), h);
      if (input.art && clip.type === "media" && clip.is_enabled !== false && w > 4 && h >= 16) {
        ctx.save();
        ctx.beginPath();
        ctx.rect(left, y, Math.max(1, w - 1), h);
        ctx.clip();
        if (row.track.track_type === "audio") {
          const peaks = input.art.levels(clip.media_ref);
          if (peaks) drawWaveform(ctx, peaks, clip, vp, x0, x1, y, h);
        } else {
          const strip = input.art.strip(clip.media_ref);
          if (strip) drawFilmstrip(ctx, strip, clip, vp, x0, x1, y, h);
        }
        ctx.restore();
      }
      if (input.selection.has(clip.id)) {
        ctx.strokeStyle = COLORS.selected;
        ctx.lineWidth = 2;
        ctx.strokeRect(left + 1, y + 1, Math.max(1, w - 3), h - 2);
        ctx.lineWidth = 1;
      }
      if (w > 24) {
        ctx.fillStyle = COLORS.handle;
        ctx.fillRect(x0, y, 3, h);
        ctx.fillRect(x1 - 4, y, 3, h);
        ctx.save();
        ctx.beginPath();
        ctx.rect(left + 4, y, w - 10, h);
        ctx.clip();
        const label = clipLabel(clip, input.mediaNames);
        const lx = Math.max(x0, 0) + 6;
        ctx.fillStyle = COLORS.clipTextShade;
        ctx.fillRect(lx - 3, y + h / 2 - 8, ctx.measureText(label).width + 6, 16);
        ctx.fillStyle = COLORS.clipText;
        ctx.fillText(label, lx, y + h / 2);
        ctx.restore();
      }
    }
    if (row.track.is_locked) {
      ctx.fillStyle = COLORS.locked;
      ctx.fillRect(0, row.top, vp.width, row.height - 1);
    }
  }

  for (const spanned of input.transitions ?? []) {
    if (spanned.end < t0 || spanned.start > t1) continue;
    const row = rows.find((r) => r.track.id === spanned.track.id);
    if (!row) continue;
    const box = transitionBox(spanned, row, vp);
    ctx.fillStyle = COLORS.transition;
    ctx.fillRect(box.x, box.y, box.w, box.h);
    // The dissolve's sign: a diagonal across the box.
    ctx.strokeStyle = COLORS.transitionText;
    ctx.beginPath();
    ctx.moveTo(box.x, box.y + box.h);
    ctx.lineTo(box.x + box.w, box.y);
    ctx.stroke();
    if (sameTransition(input.selectedTransition ?? null, { clipId: spanned.clip.id, edge: spanned.edge })) {
      ctx.strokeStyle = COLORS.selected;
      ctx.lineWidth = 2;
      ctx.strokeRect(box.x + 1, box.y + 1, box.w - 2, box.h - 2);
      ctx.lineWidth = 1;
    }
  }

  if (input.ghost) {
    const g = input.ghost;
    const x0 = timeToX(g.start, vp);
    const x1 = timeToX(g.end, vp);
    ctx.fillStyle = COLORS.ghost;
    ctx.fillRect(x0, g.rowTop + 2, Math.max(1, x1 - x0), g.rowHeight - 5);
    ctx.strokeStyle = COLORS.selected;
    ctx.strokeRect(x0 + 0.5, g.rowTop + 2.5, Math.max(1, x1 - x0 - 1), g.rowHeight - 6);
  }
  if (input.snapLine !== null) {
    const x = Math.round(timeToX(input.snapLine, vp)) + 0.5;
    ctx.strokeStyle = COLORS.snap;
    ctx.beginPath();
    ctx.moveTo(x, RULER_HEIGHT);
    ctx.lineTo(x, height);
    ctx.stroke();
  }

  const top = input.rulerTop ?? 0;
  drawRuler(ctx, input, fps, top);
  for (const marker of input.sequence?.markers ?? []) {
    const x = timeToX(marker.time_secs, vp);
    if (x < -8 || x > vp.width + 8) continue;
    ctx.fillStyle = marker.color || COLORS.marker;
    ctx.beginPath();
    ctx.moveTo(x - 5, top + RULER_HEIGHT - 12);
    ctx.lineTo(x + 5, top + RULER_HEIGHT - 12);
    ctx.lineTo(x, top + RULER_HEIGHT - 4);
    ctx.fill();
  }

  const px = Math.round(timeToX(input.playhead, vp)) + 0.5;
  if (px >= 0 && px <= vp.width) {
    ctx.strokeStyle = COLORS.playhead;
    ctx.beginPath();
    ctx.moveTo(px, 0);
    ctx.lineTo(px, height);
    ctx.stroke();
  }
}
