// A caption cue on the Program monitor: which cues of the sequence's active
// caption document are drawn at a time, where the drawing puts each one (the
// same layout the caption projection uses: the cue's margins before its
// style's, the vertical margin counted up from the bottom), the box the
// monitor draws around the selected one, and the position edit a drag of it
// ends in. Margins are percent of the frame, except in a file read from ASS,
// where they are script pixels of the file's play resolution.

import type { EditCommand } from "../api/editCommands.gen";
import { seconds } from "../timeline/time";
import type { Size } from "../transform/geometry";
import type { AssAlignment, CaptionStyle } from "./styles";
import { activeFile, type CaptionCue, type CaptionDocument, type CaptionFile, type CaptionLayer } from "./documents";

export interface ShownCue {
  doc: CaptionDocument;
  file: CaptionFile;
  layer: CaptionLayer;
  cue: CaptionCue;
}

/** Where a cue's text stands, in percent of the frame, and which point of its box stands there (0..1 across and down). */
export interface CueLayout {
  x: number;
  y: number;
  anchorX: number;
  anchorY: number;
  textAlign: "left" | "center" | "right";
}

/** The selection box as the monitor's caption chrome takes it (percent of the frame). */
export interface CaptionSelection {
  visible: boolean;
  xPercent: number;
  yPercent: number;
  widthPercent: number;
  heightPercent: number;
  horizontalAnchor: number;
  verticalAnchor: number;
  angleDegrees: number;
  rotationXDegrees: number;
  rotationYDegrees: number;
  perspectiveDistancePercent: number;
}

export const HIDDEN_SELECTION: CaptionSelection = {
  visible: false,
  xPercent: 0,
  yPercent: 0,
  widthPercent: 0,
  heightPercent: 0,
  horizontalAnchor: 0.5,
  verticalAnchor: 0,
  angleDegrees: 0,
  rotationXDegrees: 0,
  rotationYDegrees: 0,
  perspectiveDistancePercent: 100,
};

/** The style a cue is drawn with when it names none: the file's first, else the document's first. */
export function styleOf(cue: CaptionCue, file: CaptionFile, doc: CaptionDocument): CaptionStyle | null {
  const fileStyles = Array.isArray(file.styles) ? (file.styles as CaptionStyle[]) : [];
  const pool = Array.isArray(doc.styles) ? (doc.styles as CaptionStyle[]) : [];
  if (cue.style_id) {
    const named = fileStyles.find((s) => s.id === cue.style_id) ?? pool.find((s) => s.id === cue.style_id);
    if (named) return named;
  }
  return fileStyles[0] ?? pool[0] ?? null;
}

/** The cues drawn at `t`: the active document's active file, its shown layers bottom first, dialogue with words only. */
export function shownCues(sequence: { caption_documents?: unknown[]; active_caption_document_id?: unknown } | null, t: number): ShownCue[] {
  const docs = Array.isArray(sequence?.caption_documents) ? (sequence!.caption_documents as CaptionDocument[]) : [];
  const doc = docs.find((d) => d.id === sequence?.active_caption_document_id);
  const file = doc ? activeFile(doc) : null;
  if (!doc || !file) return [];
  const layers = file.layers.filter((l) => l.visible).sort((a, b) => a.z_index - b.z_index);
  return layers.flatMap((layer) =>
    layer.cues
      .filter((cue) => {
        const start = seconds(cue.start);
        const end = seconds(cue.end);
        return end > start && start <= t && t <= end && cue.is_dialogue !== false && cue.text.trim() !== "";
      })
      .map((cue) => ({ doc, file, layer, cue })),
  );
}

/** The words as drawn: ASS override blocks left out, its line breaks and hard spaces turned into text. */
export function drawnText(text: string): string {
  return text
    .replace(/\{[^}]*\}/g, "")
    .replace(/\\[Nn]/g, "\n")
    .replace(/\\h/g, "\u00a0");
}

const COLUMN: Record<string, 0 | 1 | 2> = { left: 0, center: 1, right: 2 };
function placeOf(alignment: AssAlignment | undefined): { column: 0 | 1 | 2; row: "bottom" | "middle" | "top" } {
  const [row, column] = (alignment ?? "bottom_center").split("_") as ["bottom" | "middle" | "top", string];
  return { column: COLUMN[column] ?? 1, row };
}

/** The file's play resolution (ASS files' margin unit); a missing side keeps 4:3. */
export function playResolution(file: CaptionFile): { x: number; y: number } {
  const known = ((file.script_info as { known?: Record<string, string> } | undefined)?.known ?? {}) as Record<string, string>;
  const side = (v: string | undefined) => {
    const n = Number(v);
    return Number.isFinite(n) && n > 0 ? n : null;
  };
  const x = side(known.playResX);
  const y = side(known.playResY);
  if (x && y) return { x, y };
  if (x) return { x, y: (x * 3) / 4 };
  if (y) return { x: (y * 4) / 3, y };
  return { x: 384, y: 288 };
}

const clamp = (v: number) => Math.min(100, Math.max(0, v));
/** A margin and its exact value: the exact one counts while within 0.5 of the whole one. */
const refined = (whole: number | null | undefined, exact: unknown) =>
  typeof exact === "number" && Math.abs(exact - (whole ?? 0)) <= 0.5 ? exact : (whole ?? 0);

export function cueLayout(cue: CaptionCue, style: CaptionStyle | null, file: CaptionFile): CueLayout {
  const { column, row } = placeOf(style?.alignment);
  const ass = file.source_format === "ass";
  const res = ass ? playResolution(file) : { x: 100, y: 100 };
  const styleRes = ass && style && (Array.isArray(file.styles) ? (file.styles as CaptionStyle[]) : []).some((s) => s.id === style.id) ? res : { x: 100, y: 100 };
  let x = [10, 50, 90][column]!;
  let y = { bottom: 85, middle: 50, top: 10 }[row];
  const ml = cue.margin_l as number | null | undefined;
  const mr = cue.margin_r as number | null | undefined;
  const mv = cue.margin_v as number | null | undefined;
  if (ml != null) x = clamp((refined(ml, cue.margin_l_exact) / res.x) * 100);
  else if (mr != null) x = clamp(100 - (mr / res.x) * 100);
  else if (style && column === 0) x = clamp((style.margin_l / styleRes.x) * 100);
  else if (style && column === 2) x = clamp(100 - (style.margin_r / styleRes.x) * 100);
  if (mv != null) y = clamp(100 - (refined(mv, cue.margin_v_exact) / res.y) * 100);
  else if (style && row === "top") y = clamp((style.margin_v / styleRes.y) * 100);
  else if (style && row === "bottom") y = clamp(100 - (style.margin_v / styleRes.y) * 100);
  return {
    x,
    y,
    anchorX: column / 2,
    anchorY: { bottom: 1, middle: 0.5, top: 0 }[row],
    textAlign: (["left", "center", "right"] as const)[column],
  };
}

/** The drawn box in percent of the frame, from the text's measured size in sequence pixels. */
export function cueBox(layout: CueLayout, size: { widthPx: number; heightPx: number }, frame: Size): { left: number; top: number; width: number; height: number } {
  const width = (size.widthPx / frame.width) * 100;
  const height = (size.heightPx / frame.height) * 100;
  return { left: layout.x - width * layout.anchorX, top: layout.y - height * layout.anchorY, width, height };
}

export function selectionOf(layout: CueLayout, box: { width: number; height: number }, style: CaptionStyle | null, moved = { dx: 0, dy: 0 }): CaptionSelection {
  return {
    ...HIDDEN_SELECTION,
    visible: true,
    xPercent: layout.x + moved.dx * 100,
    yPercent: layout.y + moved.dy * 100,
    widthPercent: box.width,
    heightPercent: box.height,
    horizontalAnchor: layout.anchorX,
    verticalAnchor: layout.anchorY,
    angleDegrees: style?.angle ? -style.angle : 0,
  };
}

/**
 * A drag's offset in fractions of the frame, as the monitor moves the
 * dragged caption, held so that the text's anchor stays inside the frame.
 */
export function dragOffset(layout: CueLayout, from: { x: number; y: number }, to: { x: number; y: number }, frame: Size): { dx: number; dy: number } {
  const dx = (to.x - from.x) / frame.width;
  const dy = (to.y - from.y) / frame.height;
  return {
    dx: Math.min(1 - layout.x / 100, Math.max(-layout.x / 100, dx)),
    dy: Math.min(1 - layout.y / 100, Math.max(-layout.y / 100, dy)),
  };
}

/** The edit that leaves the cue where the drag let it go: its left and vertical margins, in the file's unit. */
export function positionCommand(doc: CaptionDocument, file: CaptionFile, cue: CaptionCue, layout: CueLayout, moved: { dx: number; dy: number }): EditCommand {
  const res = file.source_format === "ass" ? playResolution(file) : { x: 100, y: 100 };
  const left = (clamp(layout.x + moved.dx * 100) / 100) * res.x;
  const up = ((100 - clamp(layout.y + moved.dy * 100)) / 100) * res.y;
  return {
    type: "SetCaptionCuePosition",
    document_id: doc.id,
    cue_id: cue.id,
    margin_l: Math.round(left),
    margin_v: Math.round(up),
    margin_r: null,
    margin_l_exact: left,
    margin_v_exact: up,
  };
}
