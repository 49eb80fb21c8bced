// The sequence's caption documents as the caption panel edits them: their
// files, layers and cues as the back end writes them, and the edits of a
// cue (text, retiming by a drag, splitting at the playhead, merging with
// the next cue). Every edit is one of the caption commands; a split or a
// merge is a group of them.

import type { EditCommand } from "../api/editCommands.gen";
import type { Time } from "../api/records";
import { seconds, snapToFrame } from "../timeline/time";

export interface CaptionCue {
  id: string;
  start: Time;
  end: Time;
  text: string;
  style_id?: string | null;
  [key: string]: unknown;
}

export interface CaptionLayer {
  id: string;
  name: string;
  z_index: number;
  visible: boolean;
  locked: boolean;
  cues: CaptionCue[];
}

export interface CaptionImportWarning {
  kind?: string;
  detail?: string;
  line?: number | null;
  [key: string]: unknown;
}

export interface CaptionFile {
  id: string;
  name: string;
  language?: string | null;
  layers: CaptionLayer[];
  source_format: CaptionFormat;
  import_warnings?: CaptionImportWarning[];
  [key: string]: unknown;
}

export interface CaptionDocument {
  id: string;
  name: string;
  files: CaptionFile[];
  active_file_id?: string | null;
  styles?: unknown[];
}

export type CaptionFormat = "srt" | "vtt" | "ass" | "sbv";
export const CAPTION_FORMATS: readonly { format: CaptionFormat; label: string; extensions: string[] }[] = [
  { format: "srt", label: "SubRip (.srt)", extensions: ["srt"] },
  { format: "vtt", label: "WebVTT (.vtt)", extensions: ["vtt"] },
  { format: "ass", label: "Advanced SubStation (.ass)", extensions: ["ass", "ssa"] },
  { format: "sbv", label: "YouTube (.sbv)", extensions: ["sbv"] },
];

export function documentsOf(sequence: { caption_documents?: unknown[] } | null): CaptionDocument[] {
  return Array.isArray(sequence?.caption_documents) ? (sequence!.caption_documents as CaptionDocument[]) : [];
}

/** The file a document shows: its active one, else its first. */
export function activeFile(doc: CaptionDocument): CaptionFile | null {
  return doc.files.find((f) => f.id === doc.active_file_id) ?? doc.files[0] ?? null;
}

/** Every cue of a file, with its layer, in time order. */
export function cuesOf(file: CaptionFile): { cue: CaptionCue; layer: CaptionLayer }[] {
  return file.layers
    .flatMap((layer) => layer.cues.map((cue) => ({ cue, layer })))
    .sort((a, b) => seconds(a.cue.start) - seconds(b.cue.start));
}

/** A warning of an import in a line a person reads. */
export function describeWarning(w: CaptionImportWarning): string {
  const text = w.detail ?? w.kind ?? JSON.stringify(w);
  return typeof w.line === "number" ? `Line ${w.line}: ${text}` : text;
}

export type CueGrip = "move" | "start" | "end";

/**
 * The cue's times after a drag of `grip` by `deltaSecs`: the body moves
 * both ends, an edge moves its end; on the frame grid, never before 0 and
 * never shorter than one frame.
 */
export function retimed(cue: CaptionCue, grip: CueGrip, deltaSecs: number, fps: number): { start: Time; end: Time } {
  const frame = 1 / fps;
  let start = seconds(cue.start);
  let end = seconds(cue.end);
  if (grip === "move") {
    const shift = Math.max(-start, deltaSecs);
    start += shift;
    end += shift;
  } else if (grip === "start") {
    start = Math.min(Math.max(0, start + deltaSecs), end - frame);
  } else {
    end = Math.max(end + deltaSecs, start + frame);
  }
  return { start: snapToFrame(start, fps), end: snapToFrame(end, fps) };
}

export function retimeCommand(documentId: string, cue: CaptionCue, times: { start: Time; end: Time }): EditCommand {
  return { type: "UpdateCaptionCueRange", document_id: documentId, cue_id: cue.id, start: times.start, end: times.end };
}

/** The cue cut in two at `atSecs`: its first part keeps the cue, the second is a new cue of the same text. */
export function splitCue(documentId: string, fileId: string, layerId: string, cue: CaptionCue, atSecs: number, fps: number): EditCommand[] | null {
  const at = snapToFrame(atSecs, fps);
  if (!(seconds(at) > seconds(cue.start) && seconds(at) < seconds(cue.end))) return null;
  return [
    { type: "UpdateCaptionCueRange", document_id: documentId, cue_id: cue.id, start: cue.start, end: at },
    {
      type: "AddCaptionCue",
      document_id: documentId,
      file_id: fileId,
      layer_id: layerId,
      start: at,
      end: cue.end,
      text: cue.text,
      ...(cue.style_id ? { style_id: cue.style_id } : {}),
    },
  ];
}

/** A cue and the one after it as one: from the first's start to the second's end, their texts on two lines. */
export function mergeCues(documentId: string, first: CaptionCue, second: CaptionCue): EditCommand[] {
  return [
    { type: "UpdateCaptionCueRange", document_id: documentId, cue_id: first.id, start: first.start, end: second.end },
    { type: "UpdateCaptionCueText", document_id: documentId, cue_id: first.id, text: `${first.text}\n${second.text}` },
    { type: "RemoveCaptionCue", document_id: documentId, cue_id: second.id },
  ];
}

/** The file ready for the import edit: the editor keeps no warnings, the page has shown them. */
export function importCommand(documentId: string, file: CaptionFile): EditCommand {
  return { type: "ImportCaptionFile", document_id: documentId, file: file as unknown as Record<string, unknown> };
}

/** The format a file name asks for by its extension, as the back end reads it; null for none. */
export function formatOfPath(path: string): CaptionFormat | null {
  const ext = path.split(".").pop()?.toLowerCase() ?? "";
  if (ext === "webvtt") return "vtt";
  if (ext === "ssa") return "ass";
  return CAPTION_FORMATS.find((f) => f.extensions[0] === ext)?.format ?? null;
}
