// The records the back end answers with and the page reads, with the keys
// exactly as the back end writes them (snake_case inside records). Only the
// fields the page uses are spelled out; the rest are carried as they come.

export type Uuid = string;

/** Exact timeline time: num/den seconds (den > 0). */
export interface Time {
  num: number;
  den: number;
}

export type EasingType = string | Record<string, unknown>;

export interface Keyframe<T> {
  time: Time;
  value: T;
  easing?: EasingType;
}

export interface KeyframeTrack<T> {
  keyframes: Keyframe<T>[];
}

export type AnimatableValue<T> = { type: "static"; value: T } | { type: "animated"; keyframes: Keyframe<T>[] };

export type InsertMode = "Insert" | "Overwrite";
export type ClipEdge = "In" | "Out";
export type KeyframeProp =
  | "Opacity"
  | "Volume"
  | "Speed"
  | "PositionX"
  | "PositionY"
  | "ScaleWidth"
  | "ScaleHeight"
  | "Rotation";
export type KeyframeValue = { kind: "Float"; value: number } | { kind: "Dimension"; value: unknown };
export type TrackType = "video" | "audio" | "caption" | "subtitle";

export const BLEND_MODES = [
  "Normal",
  "Dissolve",
  "Darken",
  "Multiply",
  "ColorBurn",
  "LinearBurn",
  "DarkerColor",
  "Lighten",
  "Screen",
  "ColorDodge",
  "Add",
  "LighterColor",
  "Overlay",
  "SoftLight",
  "HardLight",
  "VividLight",
  "LinearLight",
  "PinLight",
  "HardMix",
  "Difference",
  "Exclusion",
  "Subtract",
  "Hue",
  "Saturation",
  "Color",
  "Luminosity",
] as const;
export type BlendMode = (typeof BLEND_MODES)[number] | string;

export interface TimeRange {
  start: Time;
  end: Time;
}

/** A video effect on a clip: its kind (under `params.effect_type`), its parameters and their animations. */
export interface VideoEffectRecord {
  id: Uuid;
  enabled?: boolean;
  params: { effect_type: string; [name: string]: unknown };
  /** Keyed by parameter name; absent when nothing is animated. */
  animations?: Record<string, AnimatableValue<number>>;
  [key: string]: unknown;
}

/** Fields every kind of item on a track has. */
interface ItemBase {
  id: Uuid;
  track_id: Uuid;
  timeline_in: Time;
  timeline_out: Time;
  group_id?: Uuid | null;
  [key: string]: unknown;
}

export interface MediaClip extends ItemBase {
  type: "media";
  media_ref: Uuid;
  source_in: Time;
  source_out: Time;
  speed: AnimatableValue<number>;
  reverse: boolean;
  opacity: AnimatableValue<number>;
  audio_volume: AnimatableValue<number>;
  spatial: Record<string, unknown>;
  is_enabled: boolean;
  linked_clip_id: Uuid | null;
  is_linked: boolean;
  effects: VideoEffectRecord[];
  blend_mode?: BlendMode;
  label_color: string | null;
  /** The clip's colour grade (see color/grade.ts); absent members are null. */
  color_ops?: Record<string, unknown>;
  /** The clip's own masks (see masks/shapes.ts), which gate where it shows. */
  masks?: unknown[];
}

export interface CaptionItem extends ItemBase {
  type: "caption";
  content: string;
}

export type TextAlign = "left" | "center" | "right";

export interface TextItem extends ItemBase {
  type: "text";
  content?: string;
  font_family?: string;
  font_size?: number;
  font_color?: string;
  bold?: boolean;
  italic?: boolean;
  text_align?: TextAlign;
}

export interface OtherItem extends ItemBase {
  type: "colormatte" | "adjustment" | "nested";
}

export type ClipItem = MediaClip | CaptionItem | TextItem | OtherItem;

export interface Track {
  id: Uuid;
  name: string;
  track_type: TrackType;
  clips: ClipItem[];
  is_locked: boolean;
  is_muted: boolean;
  is_visible: boolean;
  height: number;
  height_override?: number | null;
  color: string | null;
  volume?: number;
  pan?: number;
  is_solo?: boolean;
  [key: string]: unknown;
}

export interface Marker {
  id: Uuid;
  time_secs: number;
  name: string;
  color: string;
  comment?: string;
  duration_secs?: number;
}

export interface Sequence {
  id: Uuid;
  name: string;
  width: number;
  height: number;
  fps: number;
  sample_rate: number;
  tracks: Track[];
  markers: Marker[];
  caption_documents?: unknown[];
  [key: string]: unknown;
}

export interface MediaInfo {
  duration: number;
  width: number;
  height: number;
  fps: number;
  codec_video: string;
  codec_audio: string;
  has_audio: boolean;
  channels: number;
  sample_rate: number;
}

export interface MediaItem {
  id: Uuid;
  file_path: string;
  file_name: string;
  clip_name: string | null;
  media_info: MediaInfo;
  thumbnail_path: string | null;
  is_offline: boolean;
  folder_id: Uuid | null;
  [key: string]: unknown;
}

/** A file an import could not take: its path as sent and the back end's reason, in words. */
export interface ImportFailure {
  path: string;
  reason: string;
}

/** What an import of a selection of files brought in: the items, one per imported path, and the files it refused. */
export interface ImportOutcome {
  items: MediaItem[];
  failures: ImportFailure[];
}

export interface ProjectInfo {
  name: string;
  file_path: string | null;
  created_at: string;
  modified_at: string;
}

export interface ProjectSettings {
  default_sequence_width: number;
  default_sequence_height: number;
  default_fps: number;
  scratch_disk_path: string | null;
}

/** The open project as the commands that open or read it answer it. */
export interface ProjectState {
  project_info: ProjectInfo;
  media_items: MediaItem[];
  media_folders: { id: Uuid; name: string; parent_id: Uuid | null }[];
  project_settings: ProjectSettings;
  sequences: Sequence[];
  active_sequence_id: Uuid | null;
}

export interface RecentProject {
  project_id?: Uuid | null;
  path: string;
  name: string;
  last_opened: string;
  server_linked?: boolean;
  kind?: string | null;
  available?: boolean;
  [key: string]: unknown;
}

/** The answer of `edit_sequence`, `undo` and `redo`. */
export interface EditResult {
  success: boolean;
  sequence: Sequence | null;
  sequence_revision?: number;
  affected_clips: Uuid[];
  media_items?: MediaItem[];
  delta?: unknown;
}

export interface UndoHistory {
  entries: { label: string; timestamp_ms: number }[];
  current: number;
}

export interface AutoSaveStatus {
  enabled: boolean;
  interval_secs: number;
  last_saved_at: string | null;
  is_dirty: boolean;
}

/** An auto-save newer than the project's saved files, offered after a crash. */
export interface AutosaveRecoveryInfo {
  path: string;
  /** RFC 3339 in UTC. */
  saved_at: string;
  /** The live workspace is damaged; recovering is the way back. */
  workspace_corrupt: boolean;
}

/** One of the fixed sequence formats as `list_sequence_presets` lists it. */
export interface SequencePreset {
  /** The preset's spelling, what `create_sequence_from_preset` takes. */
  key: string;
  label: string;
  width: number;
  height: number;
  fps: number;
  [key: string]: unknown;
}

/** A file filter of the open and save dialogs. */
export interface FileFilter {
  name: string;
  extensions: string[];
}

/** A team on the product server, as it answers one. */
export interface Team {
  team_id: string;
  name: string;
  [key: string]: unknown;
}

/** A `.cube` LUT file as the LUT commands describe it. */
export interface LutFileInfo {
  title: string | null;
  lut_type: "1d" | "3d";
  size: number;
  path: string;
}
