// Search by meaning in the bin: the state of the local index, walking media
// through it one window per call, the progress the back end announces, the
// search itself (the agent's read-only `find_media`, which fuses the index
// with the bin's keyword search), and the speech and scene marks of a clip.

export const INDEX_PROGRESS_EVENT = "media-index-progress";

/** The answer of `media_embedding_status`. */
export type EmbeddingStatus = {
  ready: boolean;
  model: string;
  revision: string;
  unindexed_media_ids: string[];
  speech_ready: boolean;
  indexing_paused: boolean;
  active_analysis: unknown;
};

/** The answer of one `index_media_semantic` call. */
export type IndexAnswer = {
  cached: boolean;
  complete: boolean;
  segments: number;
  completed_windows: number;
  total_windows: number;
  model: string;
  device?: unknown;
  seconds?: number;
};

/** The payload of "media-index-progress". */
export type IndexProgressEvent =
  | { mediaId: string; phase: "preparing" }
  | { mediaId: string; phase: "indexing"; completed: number; total: number };

export type ItemProgress = { phase: "preparing" | "indexing" | "done" | "failed"; completed: number; total: number; error?: string };
export type ProgressMap = Record<string, ItemProgress>;

/** Folds one announced step into the shown progress; a stale "indexing" count never goes backwards. */
export function applyProgress(map: ProgressMap, event: IndexProgressEvent): ProgressMap {
  if (!event || typeof event !== "object" || typeof event.mediaId !== "string") return map;
  const shown = map[event.mediaId];
  if (event.phase === "preparing") {
    return { ...map, [event.mediaId]: { phase: "preparing", completed: shown?.completed ?? 0, total: shown?.total ?? 0 } };
  }
  if (event.phase === "indexing" && Number.isFinite(event.completed) && Number.isFinite(event.total)) {
    const completed = Math.max(event.completed, shown && shown.total === event.total ? shown.completed : 0);
    return { ...map, [event.mediaId]: { phase: completed >= event.total && event.total > 0 ? "done" : "indexing", completed, total: event.total } };
  }
  return map;
}

export function progressText(progress: ItemProgress | undefined): string | null {
  if (!progress) return null;
  switch (progress.phase) {
    case "preparing":
      return "Preparing…";
    case "indexing":
      return progress.total > 0 ? `Indexing ${progress.completed} of ${progress.total}` : "Indexing…";
    case "done":
      return "Indexed";
    case "failed":
      return progress.error ? `Indexing failed: ${progress.error}` : "Indexing failed";
  }
}

export type IndexCall = (args: { mediaId: string; path: string; force: boolean; prepare: boolean }) => Promise<IndexAnswer>;

/** Calls a step that answers without storing a window this many times in a row before giving up. */
export const MAX_IDLE_STEPS = 5;

/**
 * Brings one media item's index to complete, one window per call. The first
 * call may also prepare the speech model (`prepare`); the later ones do not.
 * Stops when `stopped()` says so, and gives up when the back end answers
 * several steps in a row without storing anything, so a stuck item never
 * keeps the page calling.
 */
export async function indexUntilComplete(
  call: IndexCall,
  item: { id: string; file_path: string },
  options: { prepare: boolean; stopped?: () => boolean },
): Promise<IndexAnswer> {
  let prepare = options.prepare;
  let idle = 0;
  let last: IndexAnswer | null = null;
  for (;;) {
    if (options.stopped?.()) throw new Error("Indexing stopped");
    const answer = await call({ mediaId: item.id, path: item.file_path, force: false, prepare });
    prepare = false;
    if (answer.complete) return answer;
    idle = last && answer.completed_windows <= last.completed_windows ? idle + 1 : 0;
    if (idle >= MAX_IDLE_STEPS) throw new Error(`Indexing made no progress at window ${answer.completed_windows} of ${answer.total_windows}`);
    last = answer;
  }
}

/**
 * What the bin's Index button does: the unindexed media when the runtime
 * and its speech model are ready; otherwise one item, whose first call
 * prepares what is missing (the others follow once it is there).
 */
export function indexPlan<T extends { id: string; is_offline: boolean }>(status: EmbeddingStatus, media: T[]): { items: T[]; prepare: boolean; label: string } {
  if (!status.ready || !status.speech_ready) {
    const first = media.find((m) => !m.is_offline);
    return { items: first ? [first] : [], prepare: true, label: status.ready ? "Prepare speech search…" : "Prepare search by meaning…" };
  }
  const items = media.filter((m) => status.unindexed_media_ids.includes(m.id));
  return { items, prepare: false, label: `Index ${items.length} media` };
}

/** What the bin says of search by meaning before anything is searched. */
export function statusText(status: EmbeddingStatus | null, mediaCount: number): string {
  if (!status) return "Checking search by meaning…";
  if (!status.ready) return "Search by meaning needs the local model, which is not prepared on this machine: searches match names and descriptions only.";
  const waiting = status.unindexed_media_ids.length;
  if (status.indexing_paused && waiting > 0) return `Indexing is paused until more memory is free; ${waiting} of ${mediaCount} media wait.`;
  if (waiting > 0) return `${mediaCount - waiting} of ${mediaCount} media indexed for search by meaning.`;
  return mediaCount > 0 ? "All media indexed for search by meaning." : "Import media to search them by meaning.";
}

// ---- the search ----

export type SearchHit = {
  mediaId: string;
  fileName: string | null;
  /** The best window in source seconds, when the index found it. */
  window: { start: number; end: number } | null;
  modality: string | null;
  transcript: string | null;
  /** How it was found: "meaning", "meaning-and-name" or "name". */
  foundBy: "meaning" | "meaning-and-name" | "name";
};

export type SearchAnswer = {
  hits: SearchHit[];
  retrieval: "local-semantic" | "legacy-keyword" | string;
  indexedMedia: number;
  totalMedia: number;
  omitted: number;
  note: string | null;
};

function num(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function str(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function readHit(raw: unknown): SearchHit | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const mediaId = str(r.media_id);
  if (!mediaId) return null;
  const start = num(r.source_in);
  const end = num(r.source_out);
  const transcript = r.generated_transcript && typeof r.generated_transcript === "object" ? str((r.generated_transcript as Record<string, unknown>).text) : null;
  const match = str(r.match);
  return {
    mediaId,
    fileName: str(r.file_name) ?? str(r.clip_name) ?? str(r.name),
    window: start !== null && end !== null ? { start, end } : null,
    modality: str(r.modality),
    transcript,
    foundBy: match === "legacy-keyword" ? "name" : match === "semantic-and-keyword" ? "meaning-and-name" : "meaning",
  };
}

/** Reads the text `find_media` answers; the keyword-only answer's items are all found by name. */
export function readSearchAnswer(text: string): SearchAnswer {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(`The search answered something unreadable: ${text.slice(0, 200)}`);
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new Error("The search answered something unreadable");
  const v = value as Record<string, unknown>;
  const retrieval = str(v.retrieval) ?? "legacy-keyword";
  const hits = (Array.isArray(v.results) ? v.results : [])
    .map(readHit)
    .filter((h): h is SearchHit => h !== null)
    .map((h) => (retrieval === "legacy-keyword" ? { ...h, foundBy: "name" as const } : h));
  return {
    hits,
    retrieval,
    indexedMedia: num(v.indexed_media) ?? 0,
    totalMedia: num(v.total_media) ?? hits.length,
    omitted: num(v.omitted) ?? 0,
    note: str(v.note),
  };
}

/** The error text of a failed tool result: its `error` when it is a JSON object with one, else the text. */
export function toolErrorText(text: string): string {
  try {
    const value = JSON.parse(text) as unknown;
    if (value && typeof value === "object" && typeof (value as { error?: unknown }).error === "string") return (value as { error: string }).error;
    if (typeof value === "string") return value;
  } catch {
    // Plain text already.
  }
  return text;
}

export type ReadonlyToolCall = (args: { name: string; arguments: unknown }) => Promise<{ result: string; isError: boolean }>;

export async function searchByMeaning(run: ReadonlyToolCall, query: string): Promise<SearchAnswer> {
  const trimmed = query.trim();
  if (!trimmed) throw new Error("Type what the media show or say.");
  const answer = await run({ name: "find_media", arguments: { query: trimmed } });
  if (answer.isError) throw new Error(toolErrorText(answer.result));
  return readSearchAnswer(answer.result);
}

export function retrievalText(answer: SearchAnswer): string {
  const found = answer.hits.length === 0 ? "Nothing found" : `${answer.hits.length + answer.omitted} found${answer.omitted > 0 ? `, ${answer.hits.length} shown` : ""}`;
  if (answer.retrieval === "local-semantic") return `${found} by meaning in ${answer.indexedMedia} indexed of ${answer.totalMedia} media.`;
  return `${found} by name and description: no media is indexed for search by meaning yet.`;
}

// ---- a clip's speech and scene marks ----

/** One item of `analyze_speech_segments`. */
export type SpeechSegment = { start_secs: number; end_secs: number; peak_dbfs: number };

export type ClipMark =
  | { kind: "speech"; start: number; end: number; left: number; width: number; label: string }
  | { kind: "scene"; at: number; left: number; label: string };

function clock(seconds: number): string {
  const whole = Math.max(0, seconds);
  const m = Math.floor(whole / 60);
  const s = whole - m * 60;
  return `${m}:${s.toFixed(1).padStart(4, "0")}`;
}

/**
 * The marks drawn on a clip of `duration` seconds, as percentages of its
 * width: speech as spans, scene changes as ticks. Marks outside the clip are
 * dropped and spans are clipped to it.
 */
export function clipMarks(duration: number, speech: SpeechSegment[], scenes: number[]): ClipMark[] {
  if (!(duration > 0)) return [];
  const pct = (t: number) => (Math.min(Math.max(t, 0), duration) / duration) * 100;
  const marks: ClipMark[] = [];
  for (const s of speech) {
    if (!Number.isFinite(s.start_secs) || !Number.isFinite(s.end_secs) || s.end_secs <= s.start_secs) continue;
    if (s.end_secs <= 0 || s.start_secs >= duration) continue;
    const left = pct(s.start_secs);
    marks.push({ kind: "speech", start: s.start_secs, end: s.end_secs, left, width: pct(s.end_secs) - left, label: `Speech ${clock(s.start_secs)}–${clock(s.end_secs)}` });
  }
  for (const at of scenes) {
    if (!Number.isFinite(at) || at < 0 || at > duration) continue;
    marks.push({ kind: "scene", at, left: pct(at), label: `Scene change at ${clock(at)}` });
  }
  return marks;
}

export function windowText(window: { start: number; end: number } | null): string | null {
  return window ? `${clock(window.start)}–${clock(window.end)}` : null;
}
