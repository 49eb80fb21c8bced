// The changes a turn makes, in the forms the panel shows them: what changed
// on the timeline (to highlight it), a staged change list to review before
// it applies, and the files of the turn's history branch.

import type { MediaItem, Sequence } from "../api/records";

/** What a turn did to the timeline, by clip id. */
export interface TimelineChange {
  added: string[];
  changed: string[];
  removed: string[];
  markersChanged: boolean;
}

function clipsById(sequence: Sequence | null): Map<string, string> {
  const clips = new Map<string, string>();
  for (const track of sequence?.tracks ?? []) {
    for (const clip of track.clips) clips.set(clip.id, stableText(clip));
  }
  return clips;
}

/** JSON with sorted keys, so two equal records compare equal whatever their key order. */
export function stableText(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(stableText).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const entries = Object.entries(value as Record<string, unknown>)
      .filter(([, v]) => v !== undefined)
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${stableText(v)}`).join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

export function timelineChange(before: Sequence | null, after: Sequence | null): TimelineChange {
  const was = clipsById(before);
  const now = clipsById(after);
  const added: string[] = [];
  const changed: string[] = [];
  const removed: string[] = [];
  for (const [id, text] of now) {
    const old = was.get(id);
    if (old === undefined) added.push(id);
    else if (old !== text) changed.push(id);
  }
  for (const id of was.keys()) if (!now.has(id)) removed.push(id);
  const markersChanged = stableText(before?.markers ?? []) !== stableText(after?.markers ?? []);
  return { added, changed, removed, markersChanged };
}

export function isEmptyChange(change: TimelineChange): boolean {
  return change.added.length + change.changed.length + change.removed.length === 0 && !change.markersChanged;
}

/** The clips to highlight: what is still there of what the turn touched. */
export function highlightIds(change: TimelineChange): string[] {
  return [...change.added, ...change.changed];
}

export function describeChange(change: TimelineChange): string {
  const parts: string[] = [];
  const count = (n: number, word: string) => `${n} clip${n === 1 ? "" : "s"} ${word}`;
  if (change.added.length) parts.push(count(change.added.length, "added"));
  if (change.changed.length) parts.push(count(change.changed.length, "changed"));
  if (change.removed.length) parts.push(count(change.removed.length, "removed"));
  if (change.markersChanged) parts.push("markers changed");
  return parts.length ? parts.join(", ") : "no timeline changes";
}

/** One staged operation: the agent tool to run and its arguments. */
export interface ChangeOp {
  op: string;
  args: unknown;
}

/** A change list the agent staged with `propose_changes`, as sent back to `agent_apply_changes`. */
export interface ApplyChangesRequest {
  title: string;
  changes: ChangeOp[];
  allow_partial?: boolean;
}

/** The outcome of one operation of an applied list. */
export interface ChangeReceipt {
  index: number;
  op: string;
  ok: boolean;
  verified: boolean | null;
  detail: string;
  error: string | null;
}

export interface ApplyChangesResult {
  ok: boolean;
  rolled_back?: boolean;
  receipts: ChangeReceipt[];
  [key: string]: unknown;
}

/**
 * Reads the arguments of a `propose_changes` call (the array forms of a
 * list and of an operation are accepted as the back end accepts them).
 * Null when they are not a change list.
 */
export function readProposal(args: unknown): ApplyChangesRequest | null {
  let title: unknown;
  let changes: unknown;
  let partial: unknown;
  if (Array.isArray(args)) [title, changes, partial] = args as unknown[];
  else if (args !== null && typeof args === "object") {
    const record = args as Record<string, unknown>;
    title = record.title;
    changes = record.changes;
    partial = record.allow_partial;
  } else return null;
  if (typeof title !== "string" || !Array.isArray(changes)) return null;
  const ops: ChangeOp[] = [];
  for (const entry of changes) {
    if (Array.isArray(entry) && typeof entry[0] === "string") ops.push({ op: entry[0], args: entry[1] ?? null });
    else if (entry !== null && typeof entry === "object" && typeof (entry as ChangeOp).op === "string") {
      ops.push({ op: (entry as ChangeOp).op, args: (entry as ChangeOp).args ?? null });
    } else return null;
  }
  const request: ApplyChangesRequest = { title, changes: ops };
  if (typeof partial === "boolean") request.allow_partial = partial;
  return request;
}

/** One row of the review: what the operation does, in a line, and its arguments. */
export interface ReviewRow {
  index: number;
  op: string;
  summary: string;
  args: string;
  destructive: boolean;
}

const destructiveOps = new Set(["delete_clips", "remove_clips", "delete_media", "write_tavik_file", "execute_sqlite", "ripple_delete"]);

function removesClips(op: ChangeOp): boolean {
  if (destructiveOps.has(op.op)) return true;
  if (op.op !== "edit_timeline") return false;
  const commands = (op.args as { commands?: { type?: unknown }[] } | null)?.commands;
  return Array.isArray(commands) && commands.some((c) => typeof c?.type === "string" && /^(Remove|Delete|Ripple)/.test(c.type));
}

function summarise(op: ChangeOp): string {
  const args = (op.args ?? {}) as Record<string, unknown>;
  if (op.op === "edit_timeline" && Array.isArray(args.commands)) {
    const types = (args.commands as { type?: unknown }[]).map((c) => (typeof c?.type === "string" ? c.type : "?"));
    return `Timeline edit: ${types.join(", ")}`;
  }
  if (op.op === "trim_clip_range") {
    const clip = typeof args.clip_id === "string" ? args.clip_id : "a clip";
    const secs = (v: unknown) => (typeof v === "number" && v !== 0 ? v : null);
    const head = secs(args.head_delta_sec);
    const tail = secs(args.tail_delta_sec);
    const parts: string[] = [];
    if (head !== null) parts.push(head > 0 ? `${head} s off the start` : `${-head} s more at the start`);
    if (tail !== null) parts.push(tail > 0 ? `${tail} s off the end` : `${-tail} s more at the end`);
    return `Trim ${clip}${parts.length ? `: ${parts.join(", ")}` : ""}${args.ripple === true ? " (ripple)" : ""}`;
  }
  return op.op.replace(/_/g, " ");
}

export function reviewRows(request: ApplyChangesRequest): ReviewRow[] {
  return request.changes.map((op, index) => ({
    index,
    op: op.op,
    summary: summarise(op),
    args: JSON.stringify(op.args, null, 2) ?? "null",
    destructive: removesClips(op),
  }));
}

/** What the agent is told once the user decided a staged list. */
export function proposalResult(decision: "accepted" | "rejected", applied: ApplyChangesResult | null): { result: string; isError: boolean } {
  if (decision === "rejected") return { result: JSON.stringify({ status: "rejected", message: "The user rejected these changes." }), isError: false };
  const ok = applied?.ok ?? false;
  return { result: JSON.stringify({ status: ok ? "applied" : "failed", ...applied }), isError: !ok };
}

/** One changed file of the turn's history branch (`agent_branch_diff`). */
export interface BranchFile {
  path: string;
  additions: number;
  deletions: number;
}

export interface BranchSummary {
  files: BranchFile[];
  additions: number;
  deletions: number;
  text: string;
}

export function branchSummary(files: readonly BranchFile[]): BranchSummary {
  const sorted = [...files].sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  const additions = sorted.reduce((n, f) => n + f.additions, 0);
  const deletions = sorted.reduce((n, f) => n + f.deletions, 0);
  const text = sorted.length === 0 ? "No files changed" : `${sorted.length} file${sorted.length === 1 ? "" : "s"} changed, +${additions} −${deletions}`;
  return { files: sorted, additions, deletions, text };
}

/** Where a turn's one undo entry sits, and what undoing it takes with it. */
export interface TurnUndo {
  /** The undo index to go back to (the entries before the turn). */
  target: number;
  /** Entries after the turn's own that the undo also takes back. */
  later: number;
}

/**
 * Finds the turn's entry ("AI Edit: " and its summary) among the entries
 * applied since the turn began. Null when the turn left none (it changed
 * nothing) or it is undone already.
 */
export function turnUndo(history: { entries: { label: string }[]; current: number }, label: string, notBefore: number): TurnUndo | null {
  // The first matching entry after the turn began is the turn's own: a
  // later turn with the same words comes after it.
  for (let i = Math.max(0, notBefore); i < history.current; i++) {
    if (history.entries[i]?.label === label) return { target: i, later: history.current - 1 - i };
  }
  return null;
}

/**
 * The picture the program shows at `playhead`: the media file and the time
 * in it, from the topmost visible video track (the later in the list) with
 * an enabled media clip there. Null over a gap or a clip that is not a file.
 */
export function frameAtPlayhead(sequence: Sequence | null, media: readonly MediaItem[], playhead: number): { path: string; secs: number } | null {
  const secs = (t: { num: number; den: number }) => t.num / t.den;
  const tracks = (sequence?.tracks ?? []).filter((t) => t.track_type === "video" && t.is_visible !== false);
  for (let i = tracks.length - 1; i >= 0; i--) {
    for (const clip of tracks[i]!.clips) {
      if (clip.type !== "media" || clip.is_enabled === false) continue;
      const start = secs(clip.timeline_in);
      const end = secs(clip.timeline_out);
      if (playhead < start || playhead >= end) continue;
      const item = media.find((m) => m.id === clip.media_ref);
      if (!item || item.is_offline) continue;
      const speed = clip.speed?.type === "static" && clip.speed.value > 0 ? clip.speed.value : 1;
      const offset = (playhead - start) * speed;
      const at = clip.reverse ? secs(clip.source_out) - offset : secs(clip.source_in) + offset;
      return { path: item.file_path, secs: Math.max(0, at) };
    }
  }
  return null;
}
