// The saved versions of a canvas workspace, as the history commands answer
// them: pages of entries newest first, named snapshots on their revisions,
// a restore that makes a snapshot the new head, a draft copied from an old
// revision. The page chooses where the history lives (its authority).

export type HistoryAuthority = "private-local" | "team-remote";

export interface SnapshotRecord {
  snapshot_id: string;
  project_id: string;
  workspace_id: string;
  revision: number;
  name: string;
  created_by_user_id: string;
  created_at: string;
}

export interface HistoryEntry {
  project_id: string;
  workspace_id: string;
  revision: number;
  commit_id: string;
  parent_revision: number | null;
  origin: "baseline" | "edit" | "restore";
  restored_from_revision: number | null;
  content_hash: string;
  created_by_user_id: string | null;
  committed_at: string;
  summary: string;
  snapshots: SnapshotRecord[];
}

export interface HistoryDetail extends HistoryEntry {
  document: unknown;
}

export interface HistoryPage {
  items: HistoryEntry[];
  next_before_revision: number | null;
  history_available_from_revision: number;
}

/** Where the list stands: what is shown and the cursor of the next older page. */
export interface HistoryList {
  items: HistoryEntry[];
  nextBefore: number | null;
}

export const EMPTY_LIST: HistoryList = { items: [], nextBefore: null };

/**
 * Adds a page to the list. A first page (`older` false) replaces what was
 * shown; an older page is appended. Either way each revision is shown once
 * (a page fetched again after a restore may repeat revisions), newest first.
 */
export function mergePage(list: HistoryList, page: HistoryPage, older: boolean): HistoryList {
  const byRevision = new Map<number, HistoryEntry>();
  for (const entry of older ? list.items : []) byRevision.set(entry.revision, entry);
  for (const entry of page.items) byRevision.set(entry.revision, entry);
  const items = [...byRevision.values()].sort((a, b) => b.revision - a.revision);
  // The cursor is always the last page's: it names the next older page.
  return { items, nextBefore: page.next_before_revision };
}

/** The head revision as the page last saw it (the newest entry), or null when nothing is listed. */
export function headRevision(list: HistoryList): number | null {
  return list.items.length ? Math.max(...list.items.map((e) => e.revision)) : null;
}

/** The text of one entry's line: its summary, and where a restore came from. */
export function entryLabel(entry: HistoryEntry): string {
  return `Revision ${entry.revision} · ${entry.summary}`;
}

/** A snapshot name as it will be stored, or why it cannot be one (the back end keeps blanks around words). */
export function snapshotNameProblem(name: string): string | null {
  return name.trim() ? null : "Give the version a name";
}

/** A fresh id for a snapshot or a restore commit. */
export function freshId(): string {
  return crypto.randomUUID();
}

/**
 * Of the files something changed in the managed folder, those a reload
 * would read again: the project trash and the storage shelf hold no part of
 * the project document (the trash's own moves land there too).
 */
export function reloadWorthy(paths: readonly string[]): string[] {
  return paths.filter((p) => !/\/\.tavik\/(trash|storage)(\/|$)/.test(p));
}
