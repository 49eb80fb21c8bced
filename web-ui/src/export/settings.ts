// The export settings record as the back end reads it, and the choices the
// export dialog offers over it. The back end validates a job when it is
// queued; the dialog shows its refusal as it stands.

import type { Sequence } from "../api/records";

export type VideoCodec = "H264" | "H265" | "ProRes" | "DnxHR" | "Exr";
export type AudioCodec = "Aac" | "Wav" | "Flac";
export type QualityMode = "crf" | "bitrate";
export type ExportRange =
  | { type: "full_sequence" }
  | { type: "in_out" }
  | { type: "custom"; start_secs: number; end_secs: number };
export type CaptionExportMode = "none" | "sidecar" | "burn_in" | "embedded";
export type CaptionFormat = "srt" | "vtt" | "ass" | "sbv";

export interface ExportSettings {
  width: number;
  height: number;
  fps: number;
  video_codec: VideoCodec;
  quality_mode: QualityMode;
  video_bitrate_kbps: number;
  crf: number;
  audio_codec: AudioCodec;
  audio_bitrate_kbps: number;
  preset: string | null;
  range: ExportRange;
  subtitles: { mode: CaptionExportMode; format: CaptionFormat; language?: string };
  /** Absent: the export keeps the programme's loudness. */
  loudness: { target?: string };
  in_point_secs?: number;
  out_point_secs?: number;
}

/** The file extension each codec's container takes. */
export const CONTAINER: Record<VideoCodec, string> = { H264: "mp4", H265: "mp4", ProRes: "mov", DnxHR: "mov", Exr: "exr" };

export const VIDEO_CODECS: { value: VideoCodec; label: string }[] = [
  { value: "H264", label: "H.264 (MP4)" },
  { value: "H265", label: "H.265 (MP4)" },
  { value: "ProRes", label: "ProRes (MOV)" },
  { value: "DnxHR", label: "DNxHR (MOV)" },
  { value: "Exr", label: "OpenEXR frames" },
];

export const AUDIO_CODECS: { value: AudioCodec; label: string }[] = [
  { value: "Aac", label: "AAC" },
  { value: "Wav", label: "PCM (WAV)" },
  { value: "Flac", label: "FLAC" },
];

/** The delivery loudness labels the back end knows; "" keeps the programme as it is. */
export const LOUDNESS_TARGETS: { value: string; label: string }[] = [
  { value: "", label: "As mixed" },
  { value: "youtube", label: "Streaming (−14 LUFS)" },
  { value: "podcast", label: "Podcast (−16 LUFS)" },
  { value: "broadcast", label: "Broadcast, EBU R128 (−23 LUFS)" },
];

export const CAPTION_MODES: { value: CaptionExportMode; label: string }[] = [
  { value: "none", label: "No captions" },
  { value: "sidecar", label: "Caption file beside the video" },
  { value: "burn_in", label: "Burned into the picture" },
  { value: "embedded", label: "Subtitle track in the file" },
];

/** Whether the preview shows captions: a visible caption or subtitle track with a cue on it. */
export function showsCaptions(sequence: Partial<Pick<Sequence, "tracks">>): boolean {
  return (sequence.tracks ?? []).some((t) => (t.track_type === "caption" || t.track_type === "subtitle") && t.is_visible !== false && t.clips.length > 0);
}

/**
 * A job for the whole sequence at its own size and rate, H.264 at CRF 23
 * with AAC sound, and the captions the preview shows burned into the
 * picture: an export left at its defaults looks as the preview did.
 */
export function defaultExportSettings(sequence: Pick<Sequence, "width" | "height" | "fps"> & Partial<Pick<Sequence, "tracks">>): ExportSettings {
  return {
    width: sequence.width,
    height: sequence.height,
    fps: sequence.fps,
    video_codec: "H264",
    quality_mode: "crf",
    video_bitrate_kbps: 0,
    crf: 23,
    audio_codec: "Aac",
    audio_bitrate_kbps: 192,
    preset: null,
    range: { type: "full_sequence" },
    subtitles: { mode: showsCaptions(sequence) ? "burn_in" : "none", format: "srt" },
    loudness: {},
  };
}

/**
 * The settings with the range the dialog chose: the in and out marks of the
 * timeline travel as the in/out range's points.
 */
export function withRange(settings: ExportSettings, range: ExportRange["type"], marks: { inPoint: number | null; outPoint: number | null }): ExportSettings {
  const { in_point_secs: _in, out_point_secs: _out, ...rest } = settings;
  if (range === "full_sequence") return { ...rest, range: { type: "full_sequence" } };
  if (range === "custom") {
    const start = marks.inPoint ?? 0;
    return { ...rest, range: { type: "custom", start_secs: start, end_secs: marks.outPoint ?? start } };
  }
  return {
    ...rest,
    range: { type: "in_out" },
    ...(marks.inPoint !== null ? { in_point_secs: marks.inPoint } : {}),
    ...(marks.outPoint !== null ? { out_point_secs: marks.outPoint } : {}),
  };
}

/** `path` with the codec's extension in place of its own (EXR frames go into a folder). */
export function outputPathFor(path: string, codec: VideoCodec): string {
  if (codec === "Exr") return path.replace(/\.[A-Za-z0-9]+$/, "");
  const slash = path.lastIndexOf("/");
  const dot = path.lastIndexOf(".");
  const stem = dot > slash ? path.slice(0, dot) : path;
  return `${stem}.${CONTAINER[codec]}`;
}
