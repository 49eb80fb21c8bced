// What the page shows of a project's sync with the product server: the one
// status record the back end answers and sends ("project-sync-state-changed"),
// the two sides of a conflict, and a personal project's copy into a team.
// Plain logic only; the views in this folder render it.

/** The status record of the project open in the window. */
export interface ProjectSyncStatus {
  projectId: string | null;
  mode: SyncMode;
  scope: string;
  pendingChanges: number;
  failedChanges: number;
  lastError: string | null;
  documentsChanged: boolean;
  authorityEpoch: number | null;
  transfer?: { direction: string; done: number; total: number; current?: string | null };
  media?: Record<string, unknown>;
  fontsArriving?: number;
  fontsFailed?: number;
}

export type SyncMode = "local-only" | "conflict" | "view-only" | "failed" | "pending" | "synced";

const MODES: readonly SyncMode[] = ["local-only", "conflict", "view-only", "failed", "pending", "synced"];

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0;
}

/**
 * Reads a status the back end sent. A value that is not a status (an older
 * event, a failure text) gives null, so the page keeps the status it had
 * rather than showing made-up counts.
 */
export function readSyncStatus(value: unknown): ProjectSyncStatus | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.mode !== "string" || !MODES.includes(v.mode as SyncMode)) return null;
  const status: ProjectSyncStatus = {
    projectId: typeof v.projectId === "string" ? v.projectId : null,
    mode: v.mode as SyncMode,
    scope: typeof v.scope === "string" ? v.scope : "project-wide",
    pendingChanges: count(v.pendingChanges),
    failedChanges: count(v.failedChanges),
    lastError: typeof v.lastError === "string" ? v.lastError : null,
    documentsChanged: v.documentsChanged === true,
    authorityEpoch: typeof v.authorityEpoch === "number" ? v.authorityEpoch : null,
  };
  const t = v.transfer as Record<string, unknown> | undefined;
  if (t && typeof t === "object" && typeof t.direction === "string") {
    status.transfer = { direction: t.direction, done: count(t.done), total: count(t.total), current: typeof t.current === "string" ? t.current : null };
  }
  if (v.media && typeof v.media === "object") status.media = v.media as Record<string, unknown>;
  if (count(v.fontsArriving)) status.fontsArriving = count(v.fontsArriving);
  if (count(v.fontsFailed)) status.fontsFailed = count(v.fontsFailed);
  return status;
}

const ERROR_WORDS: Record<string, string> = {
  conflict: "the server's copy and this device's copy both changed",
  "authority-unverified": "the team's copy could not be checked yet",
  "activation-required": "sync must be switched on again for this project",
  offline: "the server cannot be reached",
  "account-mismatch": "the project belongs to another account",
  "server-mismatch": "the project belongs to another server",
  "signed-out": "you are signed out",
  "view-only": "you may only view this project",
  "authority-flight-superseded": "a newer team change arrived; try again",
};

/** The failure code in words (an unknown message is shown as it came). */
export function errorWords(lastError: string | null): string | null {
  if (!lastError) return null;
  return ERROR_WORDS[lastError] ?? lastError;
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** The short line always shown in the editor bar. */
export function syncLine(status: ProjectSyncStatus | null): string {
  if (!status) return "Sync: unknown";
  switch (status.mode) {
    case "local-only":
      return "Sync: off (this device only)";
    case "synced":
      return status.transfer ? `Sync: up to date, media ${transferText(status.transfer)}` : "Sync: up to date";
    case "pending":
      return `Sync: ${plural(status.pendingChanges, "change", "changes")} waiting to be sent`;
    case "failed": {
      const why = errorWords(status.lastError);
      return `Sync failed: ${plural(status.failedChanges, "change", "changes")} not sent${why ? ` (${why})` : ""}`;
    }
    case "view-only":
      return "Sync: view only";
    case "conflict":
      return "Sync stopped: a conflict needs your decision";
  }
}

function transferText(t: NonNullable<ProjectSyncStatus["transfer"]>): string {
  const way = t.direction === "up" || t.direction === "upload" ? "sending" : "receiving";
  return `${way} ${t.done} of ${t.total}`;
}

/** Which controls the sync bar offers for a status. */
export function syncActions(status: ProjectSyncStatus | null): { canEnable: boolean; canDisable: boolean; canFlush: boolean; mustResolve: boolean } {
  const known = status !== null && status.projectId !== null;
  const on = known && status.mode !== "local-only";
  return {
    canEnable: known && !on,
    canDisable: on,
    canFlush: on && status.mode !== "conflict" && status.mode !== "view-only",
    mustResolve: on && status.mode === "conflict",
  };
}

/** One side of a conflict as the decision shows it. */
export interface ConflictSide {
  strategy: "keep-local" | "use-remote";
  title: string;
  holds: string;
  outcome: string;
  /** False when the project's kind does not allow this choice; `outcome` then says why. */
  offered: boolean;
}

/**
 * Whether the status is a team project's. Only a team project has a team
 * authority epoch (the back end starts one at its first team sync), so a
 * personal project never shows one.
 */
export function isTeamStatus(status: ProjectSyncStatus): boolean {
  return status.authorityEpoch !== null;
}

/**
 * The two sides of a conflict: what this device holds and what the server
 * holds, each with what choosing it does, so the person decides knowing what
 * the other copy loses. A team project keeps the server's timeline, so there
 * this device's copy is shown but not offered: the back end would refuse it.
 */
export function conflictSides(status: ProjectSyncStatus): [ConflictSide, ConflictSide] {
  const unsent = status.pendingChanges + status.failedChanges;
  const team = isTeamStatus(status);
  return [
    {
      strategy: "keep-local",
      title: "This device's copy",
      holds: unsent > 0 ? `Your edits here, with ${plural(unsent, "change", "changes")} the server has not taken.` : "Your edits here.",
      outcome: team
        ? "Not offered: a team project keeps the server's timeline, so this copy cannot replace it."
        : "Keep it: your copy is sent and becomes the server's copy.",
      offered: !team,
    },
    {
      strategy: "use-remote",
      title: "The server's copy",
      holds: team ? `The copy others sent (team copy ${status.authorityEpoch}).` : "The copy last sent to the server.",
      outcome: "Use it: this device takes the server's copy in place of yours.",
      offered: true,
    },
  ];
}

/** Progress of a personal project's copy into a team ("tavik://project-copy-progress"). */
export interface CopyProgress {
  projectId: string;
  userId: string;
  serverOrigin: string;
  phase: "preparing" | "uploading" | "finalizing";
  bytesSent: number;
  totalBytes: number;
  completedFiles: number;
  totalFiles: number;
}

export function copyProgressText(p: CopyProgress): string {
  if (p.phase === "preparing") return "Preparing the copy…";
  if (p.phase === "finalizing") return "The server is making the team project…";
  const pct = p.totalBytes > 0 ? Math.min(100, Math.round((p.bytesSent / p.totalBytes) * 100)) : 100;
  return `Sending files: ${p.completedFiles} of ${p.totalFiles} (${pct}%)`;
}

/** The copy source status of `get_personal_project_copy_status` in words, and whether a copy may start. */
export function copySourceText(status: string): { text: string; canCopy: boolean } {
  switch (status) {
    case "ready":
      return { text: "The server holds this project: the copy is made from it.", canCopy: true };
    case "local_snapshot":
      return { text: "Only this device holds this project: its saved copy is sent.", canCopy: true };
    case "different_account":
      return { text: "This project is synced for another account: this device's copy is sent.", canCopy: true };
    case "different_server":
      return { text: "This project is synced with another server: this device's copy is sent.", canCopy: true };
    case "team_project":
      return { text: "This project already belongs to a team and cannot be copied.", canCopy: false };
    default:
      return { text: `Unknown copy status "${status}".`, canCopy: false };
  }
}
