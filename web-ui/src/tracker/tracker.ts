// The production tracker board as the page shows and edits it: reading the
// board and the commit answers, building each change request with the
// revisions it was made against, and following the changes that wait on
// this device while the tracker is out of reach. The back end keeps and
// replays those changes; the page only shows their state as the answers and
// the sync status give it.

export interface Shot {
  shot_id: string;
  code: string;
  sequence?: string | null;
  description: string;
  status: string;
  priority: string;
  entity_revision: number;
  field_revisions: Record<string, number>;
  trashed_at?: string | null;
  [key: string]: unknown;
}
export interface Task {
  task_id: string;
  shot_id: string;
  name: string;
  step: string;
  status: string;
  assignee_user_id?: string | null;
  due_date?: string | null;
  field_revisions: Record<string, number>;
  [key: string]: unknown;
}
export interface Version {
  version_id: string;
  shot_id: string;
  task_id?: string | null;
  published_file_id: string;
  code: string;
  title?: string | null;
  review_status: string;
  review_status_revision: number;
  [key: string]: unknown;
}
export interface Note {
  note_id: string;
  shot_id: string;
  version_id?: string | null;
  task_id?: string | null;
  body: string;
  body_revision: number;
  status: string;
  status_revision: number;
  author_user_id?: string;
  [key: string]: unknown;
}
export interface PlaylistItem {
  item_id: string;
  version_id: string;
  order_key: string;
}
export interface Playlist {
  playlist_id: string;
  name: string;
  description: string;
  items: PlaylistItem[];
  entity_revision: number;
  field_revisions: Record<string, number>;
  [key: string]: unknown;
}
export interface DeliveryPackage {
  delivery_package_id: string;
  playlist_id: string;
  name: string;
  state: string;
  items: PlaylistItem[];
  [key: string]: unknown;
}
export interface VocabularyOption {
  id: string;
  name: string | null;
  color?: string | null;
}
export interface Board {
  project_id: string;
  revision: number;
  state: {
    shots: Shot[];
    tasks: Task[];
    versions: Version[];
    notes: Note[];
    playlists: Playlist[];
    delivery_packages: DeliveryPackage[];
    vocabulary: { statuses: VocabularyOption[]; priorities: VocabularyOption[]; milestones: VocabularyOption[] };
    [key: string]: unknown;
  };
  [key: string]: unknown;
}
export interface CommitResult {
  revision: number;
  applied: boolean;
  rebased: boolean;
  snapshot: Board;
  pending_on_device: boolean;
}

/** The commands may answer compact JSON text or the value itself. */
function value(answer: unknown): unknown {
  if (typeof answer === "string") {
    try {
      return JSON.parse(answer);
    } catch {
      return answer;
    }
  }
  return answer;
}

function isBoard(v: unknown): v is Board {
  const b = v as Board;
  return typeof b === "object" && b !== null && typeof b.revision === "number" && typeof b.state === "object" && b.state !== null && Array.isArray(b.state.shots);
}

export function readBoard(answer: unknown): Board {
  const v = value(answer);
  if (!isBoard(v)) throw new Error("The tracker answered something that is not a board.");
  const s = v.state;
  s.tasks ??= [];
  s.versions ??= [];
  s.notes ??= [];
  s.playlists ??= [];
  s.delivery_packages ??= [];
  s.vocabulary ??= { statuses: [], priorities: [], milestones: [] };
  return v;
}

export function readCommit(answer: unknown): CommitResult {
  const v = value(answer) as CommitResult;
  if (typeof v !== "object" || v === null) throw new Error("The tracker answered something that is not a commit result.");
  return { revision: v.revision, applied: v.applied === true, rebased: v.rebased === true, snapshot: readBoard(v.snapshot), pending_on_device: v.pending_on_device === true };
}

/** The board's live shots (trashed ones are left out). */
export function liveShots(board: Board): Shot[] {
  return board.state.shots.filter((s) => !s.trashed_at);
}

export function shotParts(board: Board, shotId: string) {
  const s = board.state;
  return {
    tasks: s.tasks.filter((t) => t.shot_id === shotId),
    versions: s.versions.filter((v) => v.shot_id === shotId),
    notes: s.notes.filter((n) => n.shot_id === shotId),
  };
}

export function optionName(options: VocabularyOption[], id: string): string {
  return options.find((o) => o.id === id)?.name ?? id;
}

export const TASK_STATUSES = ["not_started", "ready", "in_progress", "pending_review", "changes_requested", "on_hold", "complete"] as const;

// Requests. Every change names the board revision it was made against and
// a fresh commit and operation id; a field change names that field's revision.

export type IdMaker = (kind: string) => string;
export const randomIds: IdMaker = (kind) => `${kind}-${crypto.randomUUID()}`;

function commitKeys(board: Board, ids: IdMaker) {
  return { expectedProjectId: board.project_id, commitId: ids("commit"), operationId: ids("op"), expectedRevision: board.revision };
}

/** camelCase patch key → the snake_case JSON key whose revision the shot keeps. */
export function snakeKey(key: string): string {
  return key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
}

/** Fields that were never changed since creation are at their first revision. */
function fieldRevisions(revisions: Record<string, number>, patch: Record<string, unknown>): Record<string, number> {
  return Object.fromEntries(Object.keys(patch).map((k) => [k, revisions[snakeKey(k)] ?? 1]));
}

export function shotUpdate(board: Board, shotId: string, patch: Record<string, unknown>, ids: IdMaker = randomIds) {
  const shot = board.state.shots.find((s) => s.shot_id === shotId);
  if (!shot) throw new Error(`No shot ${shotId} on the board.`);
  if (Object.keys(patch).length === 0) throw new Error("Nothing to change.");
  return { ...commitKeys(board, ids), shotId, patch, expectedFieldRevisions: fieldRevisions(shot.field_revisions ?? {}, patch) };
}

export function shotCreate(board: Board, code: string, ids: IdMaker = randomIds) {
  const voc = board.state.vocabulary;
  const status = voc.statuses[0]?.id;
  const priority = voc.priorities[0]?.id;
  if (!code.trim()) throw new Error("Give the shot a code.");
  if (!status || !priority) throw new Error("The board has no statuses or priorities to give a new shot.");
  return {
    ...commitKeys(board, ids),
    shot: {
      shotId: ids("shot"),
      code: code.trim(),
      description: "",
      status,
      dueTarget: { dueDate: null, milestoneId: null, milestoneName: null },
      priority,
      linkedWorkspaceIds: [],
      assignment: { mode: "direct", assignees: [] },
    },
  };
}

export function taskCreate(board: Board, shotId: string, name: string, step: string, ids: IdMaker = randomIds) {
  if (!name.trim() || !step.trim()) throw new Error("Give the task a name and a step.");
  return { ...commitKeys(board, ids), task: { taskId: ids("task"), shotId, name: name.trim(), step: step.trim(), status: "not_started" } };
}

export function taskUpdate(board: Board, taskId: string, patch: Record<string, unknown>, ids: IdMaker = randomIds) {
  const task = board.state.tasks.find((t) => t.task_id === taskId);
  if (!task) throw new Error(`No task ${taskId} on the board.`);
  return { ...commitKeys(board, ids), taskId, patch, expectedFieldRevisions: fieldRevisions(task.field_revisions ?? {}, patch) };
}

export function versionCreate(board: Board, shotId: string, publishedFileId: string, taskId: string | null, ids: IdMaker = randomIds) {
  if (!publishedFileId) throw new Error("Choose the published file that holds the version.");
  const n = board.state.versions.filter((v) => v.shot_id === shotId).length + 1;
  return { ...commitKeys(board, ids), version: { versionId: ids("version"), shotId, taskId, publishedFileId, code: `v${String(n).padStart(3, "0")}` } };
}

export function versionReview(board: Board, version: Version, reviewStatus: "approved" | "changes_requested", ids: IdMaker = randomIds) {
  return { ...commitKeys(board, ids), versionId: version.version_id, reviewStatus, expectedReviewStatusRevision: version.review_status_revision };
}

export function noteCreate(board: Board, shotId: string, body: string, about: { versionId?: string | null; taskId?: string | null } = {}, ids: IdMaker = randomIds) {
  if (!body.trim()) throw new Error("Write the note first.");
  return { ...commitKeys(board, ids), note: { noteId: ids("note"), shotId, versionId: about.versionId ?? null, taskId: about.taskId ?? null, body } };
}

export function noteResolve(board: Board, note: Note, ids: IdMaker = randomIds) {
  return { ...commitKeys(board, ids), noteId: note.note_id, expectedStatusRevision: note.status_revision };
}

export function playlistCreate(board: Board, name: string, versionIds: string[], ids: IdMaker = randomIds) {
  if (!name.trim()) throw new Error("Give the playlist a name.");
  return {
    ...commitKeys(board, ids),
    playlist: {
      playlistId: ids("playlist"),
      name: name.trim(),
      description: "",
      items: versionIds.map((versionId, i) => ({ itemId: ids("item"), versionId, orderKey: `a${String(i).padStart(4, "0")}` })),
    },
  };
}

/** The playlist's revision a package is prepared against: its own entity revision. */
export function deliveryPackageCreate(board: Board, playlist: Playlist, name: string, ids: IdMaker = randomIds) {
  if (!name.trim()) throw new Error("Give the delivery package a name.");
  const ordered = [...playlist.items].sort((a, b) => (a.order_key < b.order_key ? -1 : a.order_key > b.order_key ? 1 : 0));
  if (ordered.length === 0) throw new Error("The playlist has no items to deliver.");
  return {
    ...commitKeys(board, ids),
    deliveryPackage: {
      deliveryPackageId: ids("delivery"),
      playlistId: playlist.playlist_id,
      name: name.trim(),
      expectedPlaylistRevision: playlist.entity_revision,
      expectedOrderedItemIds: ordered.map((i) => i.item_id),
    },
  };
}

export function activityRequest(projectId: string, cursor: string | null = null, limit = 50) {
  return { expectedProjectId: projectId, cursor, limit };
}

export interface ActivityEntry {
  [key: string]: unknown;
}
export function readActivity(answer: unknown): { items: ActivityEntry[]; next_cursor: string | null; has_more: boolean } {
  const v = value(answer) as { items?: unknown; next_cursor?: unknown; has_more?: unknown };
  return {
    items: Array.isArray(v?.items) ? (v.items as ActivityEntry[]) : [],
    next_cursor: typeof v?.next_cursor === "string" ? v.next_cursor : null,
    has_more: v?.has_more === true,
  };
}

export function activityText(e: ActivityEntry): string {
  const who = typeof e.actor_user_id === "string" ? e.actor_user_id : "someone";
  const what = typeof e.kind === "string" ? e.kind : "a change";
  const on = typeof e.entity_id === "string" ? ` on ${e.entity_id}` : "";
  const when = typeof e.created_at === "string" ? `${e.created_at}: ` : "";
  return `${when}${who} — ${what}${on}`;
}

// Changes waiting on this device.

export interface WaitingEdit {
  operation: string;
  label: string;
  madeAgainst: number;
}

/**
 * After one change: the waiting list with it added when the back end kept it
 * on the device, as it was otherwise (the tracker took it at once).
 */
export function afterCommit(waiting: WaitingEdit[], result: CommitResult, edit: Omit<WaitingEdit, "madeAgainst">, madeAgainst: number): WaitingEdit[] {
  return result.pending_on_device ? [...waiting, { ...edit, madeAgainst }] : waiting;
}

/**
 * The waiting changes the back end has since sent: once the sync status
 * counts nothing pending and the board the tracker answers is past the
 * revision a change was made against, the tracker has it. While anything is
 * still pending, everything stays listed (the back end sends them in order).
 */
export function settleWaiting(waiting: WaitingEdit[], boardRevision: number, syncPending: number | null): WaitingEdit[] {
  if (waiting.length === 0 || syncPending === null || syncPending > 0) return waiting;
  return waiting.filter((w) => w.madeAgainst >= boardRevision);
}

export function waitingText(waiting: WaitingEdit[]): string | null {
  if (waiting.length === 0) return null;
  return waiting.length === 1 ? "1 change waits on this device for the tracker" : `${waiting.length} changes wait on this device for the tracker`;
}
