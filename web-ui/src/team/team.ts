// Teams, their members, roles and invites, a team project's members and
// grants, and its published files, as the page reads and asks for them. The
// team administration commands hand back the server's own answers, so the
// readers here take the usual shapes (a list, or an object holding one) and
// keep what a row needs.

export interface TeamRow {
  teamId: string;
  name: string;
}
export interface MemberRow {
  userId: string;
  name: string;
  email: string | null;
  role: string;
}
export interface RoleRow {
  roleId: string;
  name: string;
}
export interface InviteRow {
  inviteId: string;
  email: string;
  label: string;
  role: string;
  code: string | null;
}
export interface ProjectMemberRow {
  userId: string;
  name: string;
  email: string | null;
  teamRole: string;
  projectAccess: string;
  progressPercent: number | null;
}

type Obj = Record<string, unknown>;

function text(o: Obj, ...keys: string[]): string | null {
  for (const k of keys) if (typeof o[k] === "string" && o[k] !== "") return o[k] as string;
  return null;
}

/** The rows of an answer: the list itself, or the first list under one of `keys`. */
export function listOf(answer: unknown, ...keys: string[]): Obj[] {
  const rows = Array.isArray(answer)
    ? answer
    : typeof answer === "object" && answer !== null
      ? (keys.map((k) => (answer as Obj)[k]).find(Array.isArray) as unknown[] | undefined) ?? []
      : [];
  return rows.filter((r): r is Obj => typeof r === "object" && r !== null);
}

export function readTeams(answer: unknown): TeamRow[] {
  return listOf(answer, "teams", "items").flatMap((t) => {
    const teamId = text(t, "team_id", "id");
    return teamId ? [{ teamId, name: text(t, "name") ?? teamId }] : [];
  });
}

export function readMembers(answer: unknown): MemberRow[] {
  return listOf(answer, "members", "items").flatMap((m) => {
    const userId = text(m, "user_id", "id");
    return userId ? [{ userId, name: text(m, "name", "display_name") ?? userId, email: text(m, "email"), role: text(m, "role", "team_role") ?? "member" }] : [];
  });
}

export function readRoles(answer: unknown): RoleRow[] {
  return listOf(answer, "roles", "items").flatMap((r) => {
    const roleId = text(r, "role_id", "id", "name");
    return roleId ? [{ roleId, name: text(r, "name") ?? roleId }] : [];
  });
}

export function readInvites(answer: unknown): InviteRow[] {
  return listOf(answer, "invites", "items").flatMap((i) => {
    const inviteId = text(i, "invite_id", "id");
    return inviteId ? [{ inviteId, email: text(i, "email") ?? "", label: text(i, "label") ?? "", role: text(i, "role") ?? "", code: text(i, "code") }] : [];
  });
}

/** A project's access levels, lowest first. */
export const ACCESS_LEVELS = ["none", "view", "edit", "review", "manage"] as const;

/** The project's members; the command answers them in camelCase, the server in snake_case. */
export function readProjectMembers(answer: unknown): ProjectMemberRow[] {
  return listOf(answer, "members", "items").flatMap((m) => {
    const userId = text(m, "userId", "user_id");
    if (!userId) return [];
    const p = m.progressPercent ?? m.progress_percent;
    return [{
      userId,
      name: text(m, "name") ?? userId,
      email: text(m, "email"),
      teamRole: text(m, "teamRole", "team_role") ?? "",
      projectAccess: text(m, "projectAccess", "project_access") ?? "",
      progressPercent: typeof p === "number" ? p : null,
    }];
  });
}

/** Whether a team's project list (`team_projects`) holds the project. */
export function holdsProject(answer: unknown, projectId: string): boolean {
  return listOf(answer, "projects", "items").some((p) => text(p, "project_id", "projectId", "id") === projectId);
}

/** The role names a member may be given: the team's roles, or the usual two when it lists none. */
export function roleChoices(roles: RoleRow[], current: string): string[] {
  const names = roles.length ? roles.map((r) => r.name) : ["admin", "member"];
  return names.includes(current) || !current ? names : [current, ...names];
}

/** What an invite form may send; null with the reason when it may not. */
export function checkInvite(email: string, role: string): string | null {
  const trimmed = email.trim();
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(trimmed)) return "Enter the e-mail address to invite.";
  if (!role.trim()) return "Choose the role the new member gets.";
  return null;
}

// Published files.

export interface PublishedFile {
  published_file_id: string;
  project_id: string;
  display_name: string;
  content_type: string;
  size_bytes: number;
  status: "staged" | "verified" | "ready" | "failed";
  created_by_user_id: string;
  created_at: string;
  updated_at: string;
  trashed_at: string | null;
  local_path: string | null;
  [key: string]: unknown;
}

export function readPublishedFiles(answer: unknown): PublishedFile[] {
  return listOf(answer, "items", "files").filter(
    (f): f is PublishedFile => typeof f.published_file_id === "string" && typeof f.display_name === "string",
  ) as PublishedFile[];
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let v = bytes / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[u]}`;
}

/** A path's last component, for either separator. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** The request publishing one local file; the transfer id is fresh for each publish. */
export function publishRequest(projectId: string, filePath: string, transferId: string) {
  return { expectedProjectId: projectId, transferId, filePath: filePath.trim() };
}

/** Why a publish may not start, or null. The back end reads the file itself; it needs an absolute path. */
export function checkPublishPath(filePath: string): string | null {
  const p = filePath.trim();
  if (!p) return "Enter the path of the file to publish.";
  if (!p.startsWith("/") && !/^[A-Za-z]:[\\/]/.test(p)) return "Enter the file's full path (starting with /).";
  return null;
}

export function renameRequest(projectId: string, publishedFileId: string, displayName: string) {
  return { expectedProjectId: projectId, publishedFileId, displayName: displayName.trim() };
}

/** Where a download lands: the chosen folder and the file's own name. */
export function downloadRequest(projectId: string, file: PublishedFile, folder: string) {
  const dir = folder.trim().replace(/[\\/]+$/, "");
  return { expectedProjectId: projectId, publishedFileId: file.published_file_id, destinationPath: `${dir}/${baseName(file.display_name)}` };
}

/** The link in a download-URL answer (the server's own object, or a bare text). */
export function downloadLink(answer: unknown): string | null {
  if (typeof answer === "string") return answer;
  if (typeof answer !== "object" || answer === null) return null;
  return text(answer as Obj, "url", "download_url", "signed_url");
}
