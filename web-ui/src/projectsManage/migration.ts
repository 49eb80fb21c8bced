// Older projects as the project manager offers them: a legacy single-file
// project is converted into a project folder before it opens, and a folder
// of older projects is searched and migrated in one batch.

export type MigrationKind = "workspace" | "legacy-tavik" | "legacy-tavikproj";
export type CandidateStatus = "ready" | "already-migrated" | "invalid" | string;

export interface MigrationCandidate {
  sourcePath: string;
  displayName: string;
  kind: MigrationKind;
  status: CandidateStatus;
  projectId: string | null;
  sizeBytes: number;
  issue: string | null;
}

export interface MigrationItemResult {
  sourcePath: string;
  status: "imported" | "already-migrated" | "failed" | string;
  projectId: string | null;
  targetPath: string | null;
  error: string | null;
}

export interface MigrationReport {
  imported: number;
  alreadyMigrated: number;
  failed: number;
  results: MigrationItemResult[];
}

/** The extensions of a legacy single-file project. */
export const LEGACY_EXTENSIONS = ["tavik", "tavikproj"];

/** Whether a path names a legacy single-file project (not the entry file inside a project folder). */
export function isLegacyProjectPath(path: string): boolean {
  if (/\/\.tavik\/project\.tavik$/.test(path)) return false;
  return /\.(tavik|tavikproj)$/i.test(path);
}

/** Only candidates the batch can take are offered for selection. */
export function isSelectable(candidate: MigrationCandidate): boolean {
  return candidate.status === "ready";
}

/** What the list starts with selected: every candidate that is ready. */
export function defaultSelection(candidates: readonly MigrationCandidate[]): string[] {
  return candidates.filter(isSelectable).map((c) => c.sourcePath);
}

/** Selects or deselects one candidate; candidates that cannot be migrated stay out. */
export function toggleSelection(selected: readonly string[], candidate: MigrationCandidate): string[] {
  if (selected.includes(candidate.sourcePath)) return selected.filter((p) => p !== candidate.sourcePath);
  return isSelectable(candidate) ? [...selected, candidate.sourcePath] : [...selected];
}

/** The candidates' state in words, as the list shows it beside each. */
export function candidateNote(candidate: MigrationCandidate): string {
  switch (candidate.status) {
    case "ready":
      return candidate.kind === "workspace" ? "Project folder" : "Single-file project";
    case "already-migrated":
      return "Already migrated";
    case "invalid":
      return candidate.issue ? `Cannot be migrated: ${candidate.issue}` : "Cannot be migrated";
    default:
      return candidate.status;
  }
}

/** One line for a finished batch. */
export function reportSummary(report: MigrationReport): string {
  const parts = [`${report.imported} migrated`];
  if (report.alreadyMigrated) parts.push(`${report.alreadyMigrated} already migrated`);
  if (report.failed) parts.push(`${report.failed} failed`);
  return parts.join(", ");
}
