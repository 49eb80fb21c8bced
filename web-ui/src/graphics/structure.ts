// An HTML graphic as the inspector edits it: the structure the back end
// reads from its document (size, length, timed beats, editable values), the
// patch operations a change of a value or a beat's timing is sent as, and
// where the sequence places each beat of a graphic clip.

export interface GraphicBeat {
  id: string;
  label: string;
  start_secs: number;
  duration_secs: number | null;
  authored_start_secs?: number | null;
  anchor?: string | null;
}

export interface GraphicVariable {
  name: string;
  label: string;
  kind: "text" | "number" | "color";
  value: string;
  source?: string | null;
}

export interface GraphicStructure {
  width: number;
  height: number;
  duration_secs: number;
  beats: GraphicBeat[];
  variables: GraphicVariable[];
  tracks: { name: string; label: string }[];
}

/** What the sequence places of each graphic clip: its beats' times and its tracked paths. */
export type GraphicPlacements = Record<string, { beats?: Record<string, number>; tracks?: Record<string, number[][]> }>;

export type GraphicPatchOp =
  | { op: "set_variable"; name: string; value: string }
  | { op: "retime_beat"; beat: string; start_secs: number; duration_secs?: number };

/** A graphic's media as the bin knows it: an HTML composition. */
export const isGraphicMedia = (item: { media_info?: { codec_video?: string } } | undefined) => item?.media_info?.codec_video === "html-composition";

/** The edit of a value, or why not: a number must read as one; nothing when it does not change. */
export function variableOp(variable: GraphicVariable, value: string): GraphicPatchOp | { error: string } | null {
  if (value === variable.value) return null;
  if (variable.kind === "number" && !Number.isFinite(Number(value.trim() === "" ? Number.NaN : value))) return { error: `${variable.label} needs a number` };
  return { op: "set_variable", name: variable.name, value };
}

/** A beat moved or lengthened, or why not: it starts inside the graphic and lasts more than nothing. */
export function retimeOp(beat: GraphicBeat, startSecs: number, durationSecs: number | null, graphicSecs: number): GraphicPatchOp | { error: string } | null {
  if (!Number.isFinite(startSecs) || startSecs < 0 || startSecs >= graphicSecs) return { error: `${beat.label} must start within the graphic's ${graphicSecs} s` };
  if (durationSecs !== null && !(Number.isFinite(durationSecs) && durationSecs > 0)) return { error: `${beat.label} must last more than nothing` };
  if (startSecs === beat.start_secs && durationSecs === beat.duration_secs) return null;
  return { op: "retime_beat", beat: beat.id, start_secs: startSecs, ...(durationSecs !== null ? { duration_secs: durationSecs } : {}) };
}

/** Where the sequence shows the clip's beats, in seconds, by beat id. */
export function placedBeats(placements: GraphicPlacements | null, clipId: string): Record<string, number> {
  return placements?.[clipId]?.beats ?? {};
}
