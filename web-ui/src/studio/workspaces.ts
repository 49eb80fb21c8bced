// The studio's pages (workspaces) as the studio lists them: personal drafts
// kept on this device ("private-local"), team workspaces from the server or
// its offline cache, and recovery snapshots saved while a page was edited.

export interface WorkspaceRow {
  workspaceId: string;
  title: string;
  revision: number;
  authority: "local" | "team";
  document: unknown;
}

export interface RecoveryRow {
  workspaceId: string;
  savedAt: string;
  expectedRevision: number;
  document: unknown;
}

function rec(v: unknown): Record<string, unknown> | null {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

function str(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

/** One snapshot of a local answer ({workspace_id, title, revision, document}) or of a team answer. */
export function readWorkspace(v: unknown, authority: "local" | "team"): WorkspaceRow | null {
  const r = rec(v);
  if (!r) return null;
  const workspaceId = str(r.workspace_id) ?? str(r.workspaceId) ?? str(r.id);
  if (!workspaceId) return null;
  const doc = rec(r.document);
  const title = str(r.title) || str(doc?.title) || "Untitled page";
  return { workspaceId, title, revision: num(r.revision ?? r.expected_revision), authority, document: r.document ?? null };
}

/** `project_workspaces_list_local` answers an array; the team form {source, workspaces}. */
export function readWorkspaceList(answer: unknown, authority: "local" | "team"): { rows: WorkspaceRow[]; source: string | null } {
  const r = rec(answer);
  const list = Array.isArray(answer) ? answer : Array.isArray(r?.workspaces) ? (r!.workspaces as unknown[]) : [];
  const rows = list.map((w) => readWorkspace(w, authority)).filter((w): w is WorkspaceRow => w !== null);
  return { rows, source: str(r?.source) };
}

export function readRecoveries(answer: unknown): RecoveryRow[] {
  if (!Array.isArray(answer)) return [];
  const out: RecoveryRow[] = [];
  for (const v of answer) {
    const r = rec(v);
    const workspaceId = r && str(r.workspaceId);
    if (!r || !workspaceId) continue;
    out.push({ workspaceId, savedAt: str(r.savedAt) ?? "", expectedRevision: num(r.expectedRevision), document: r.document ?? null });
  }
  return out;
}

/** The document text as the person edits it; a commit sends it back parsed, or says why it cannot. */
export function parseDocument(text: string): { ok: true; document: unknown } | { ok: false; message: string } {
  try {
    const document = JSON.parse(text);
    if (!rec(document)) return { ok: false, message: "A page document is a JSON object" };
    return { ok: true, document };
  } catch (failure) {
    return { ok: false, message: `The page document is not valid JSON: ${failure instanceof Error ? failure.message : String(failure)}` };
  }
}

/** The commit of an edited page, in the form its authority takes. */
export function commitRequest(projectId: string, row: WorkspaceRow, document: unknown, commitId: string) {
  return row.authority === "local"
    ? { expectedProjectId: projectId, workspaceId: row.workspaceId, expectedRevision: row.revision, document }
    : { expectedProjectId: projectId, workspaceId: row.workspaceId, commitId, expectedRevision: row.revision, title: row.title, document };
}

/** Recovery snapshots newer than what the page holds: offered to put back. */
export function recoverable(rows: WorkspaceRow[], recoveries: RecoveryRow[]): RecoveryRow[] {
  return recoveries.filter((r) => {
    const row = rows.find((w) => w.workspaceId === r.workspaceId);
    return !row || r.expectedRevision >= row.revision;
  });
}
