// The team tab of the editor: the signed-in person's teams, a team's
// members (role, removal), roles and invites, the open team project's
// members with their access grants, and the project's published files
// (publish a file from disk, download, rename). The server keeps all of it;
// the panel shows what it answered.

import { useCallback, useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import { ErrorText } from "../ui/ErrorText";
import { useBusyRun } from "../ui/useBusyRun";
import { CopyToTeam } from "../sync/CopyToTeam";
import { PublishedFiles } from "./PublishedFiles";
import {
  ACCESS_LEVELS,
  checkInvite,
  holdsProject,
  readInvites,
  readMembers,
  readProjectMembers,
  readRoles,
  readTeams,
  roleChoices,
  type InviteRow,
  type MemberRow,
  type ProjectMemberRow,
  type RoleRow,
  type TeamRow,
} from "./team";

export function TeamPanel({ projectId }: { projectId: string | null }) {
  const { busy, error, run } = useBusyRun();
  const [teams, setTeams] = useState<TeamRow[]>([]);
  const [teamId, setTeamId] = useState("");
  const [members, setMembers] = useState<MemberRow[]>([]);
  const [roles, setRoles] = useState<RoleRow[]>([]);
  const [invites, setInvites] = useState<InviteRow[]>([]);
  const [projectMembers, setProjectMembers] = useState<ProjectMemberRow[] | null>(null);
  const [email, setEmail] = useState("");
  const [inviteRole, setInviteRole] = useState("member");
  const [inviteError, setInviteError] = useState<string | null>(null);

  const loadTeams = useCallback(
    () =>
      run(async () => {
        const list = readTeams(await commands.teamsList());
        setTeams(list);
        setTeamId((current) => (list.some((t) => t.teamId === current) ? current : list[0]?.teamId ?? ""));
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  useEffect(() => void loadTeams(), [loadTeams]);

  const loadTeam = useCallback(async (id: string) => {
    if (!id) return;
    const [m, r, i] = await Promise.all([commands.teamMembers({ teamId: id }), commands.teamRoles({ teamId: id }), commands.teamInvites({ teamId: id })]);
    setMembers(readMembers(m));
    setRoles(readRoles(r));
    setInvites(readInvites(i));
  }, []);
  const loadProjectMembers = useCallback(async () => {
    if (!projectId) return;
    // A personal project has no members: the command refuses it, and the section stays hidden.
    const answer = await commands.projectMembersList({ expectedProjectId: projectId }).catch(() => null);
    setProjectMembers(answer === null ? null : readProjectMembers(answer));
  }, [projectId]);
  useEffect(() => void run(() => loadTeam(teamId)), [teamId, loadTeam]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => void loadProjectMembers(), [loadProjectMembers]);
  // Grants belong to the team that holds the project, which need not be the team picked above.
  const [projectTeamId, setProjectTeamId] = useState<string | null>(null);
  useEffect(() => {
    if (!projectId || projectMembers === null) return;
    let live = true;
    void (async () => {
      for (const t of teams) {
        const held = await commands.teamProjects({ teamId: t.teamId }).catch(() => null);
        if (live && holdsProject(held, projectId)) return setProjectTeamId(t.teamId);
      }
    })();
    return () => {
      live = false;
    };
  }, [projectId, projectMembers === null, teams]); // eslint-disable-line react-hooks/exhaustive-deps
  const grantTeamId = projectTeamId ?? teamId;

  const invite = (e: React.FormEvent) => {
    e.preventDefault();
    const refused = checkInvite(email, inviteRole);
    setInviteError(refused);
    if (refused) return;
    void run(async () => {
      await commands.teamCreateInvite({ teamId, label: email.trim(), email: email.trim(), role: inviteRole });
      setEmail("");
      await loadTeam(teamId);
    });
  };

  return (
    <section className="team-panel" aria-label="Team" id="team-panel">
      <div className="team-pick">
        <label>
          Team{" "}
          <select id="team-select" value={teamId} onChange={(e) => setTeamId(e.target.value)}>
            {teams.length === 0 && <option value="">No team yet</option>}
            {teams.map((t) => (
              <option key={t.teamId} value={t.teamId}>{t.name}</option>
            ))}
          </select>
        </label>
        <button type="button" onClick={() => void loadTeams()} disabled={busy}>Refresh</button>
      </div>
      {teamId && (
        <>
          <h3>Members</h3>
          <ul className="team-members" id="team-members">
            {members.map((m) => (
              <li key={m.userId} data-user-id={m.userId}>
                <span>{m.name}{m.email ? ` <${m.email}>` : ""}</span>{" "}
                <select
                  aria-label={`Role of ${m.name}`}
                  value={m.role}
                  disabled={busy || m.role === "owner"}
                  onChange={(e) => void run(async () => { await commands.teamSetMemberRole({ teamId, userId: m.userId, role: e.target.value }); await loadTeam(teamId); })}
                >
                  {roleChoices(roles, m.role).map((r) => <option key={r} value={r}>{r}</option>)}
                </select>{" "}
                {m.role !== "owner" && (
                  <button type="button" disabled={busy} onClick={() => void run(async () => { await commands.teamRemoveMember({ teamId, userId: m.userId }); await loadTeam(teamId); })}>
                    Remove
                  </button>
                )}
              </li>
            ))}
          </ul>
          <h3>Invites</h3>
          <ul className="team-invites" id="team-invites">
            {invites.map((i) => (
              <li key={i.inviteId} data-invite-id={i.inviteId}>
                <span className="team-invite-email">{i.email || i.label}</span> ({i.role}){i.code ? `, code ${i.code}` : ""}{" "}
                <button type="button" disabled={busy} onClick={() => void run(async () => { await commands.teamRevokeInvite({ teamId, inviteId: i.inviteId }); await loadTeam(teamId); })}>
                  Revoke
                </button>
              </li>
            ))}
          </ul>
          <form onSubmit={invite} className="team-invite-form">
            <input id="team-invite-email" aria-label="E-mail address to invite" placeholder="name@example.com" value={email} onChange={(e) => setEmail(e.target.value)} />
            <select id="team-invite-role" aria-label="Role of the invited person" value={inviteRole} onChange={(e) => setInviteRole(e.target.value)}>
              {roleChoices(roles, inviteRole).map((r) => <option key={r} value={r}>{r}</option>)}
            </select>
            <button type="submit" id="team-invite-send" disabled={busy}>Invite</button>
            <ErrorText message={inviteError} id="team-invite-error" />
          </form>
        </>
      )}
      {projectId && projectMembers && (
        <>
          <h3>This project's members</h3>
          <ul className="project-members" id="project-members">
            {projectMembers.map((m) => (
              <li key={m.userId} data-user-id={m.userId}>
                <span>{m.name}</span> ({m.teamRole}){m.progressPercent !== null ? `, ${Math.round(m.progressPercent)}% of shots done` : ""}{" "}
                <select
                  aria-label={`Access of ${m.name} to this project`}
                  value={m.projectAccess}
                  disabled={busy || !grantTeamId}
                  onChange={(e) =>
                    void run(async () => {
                      await commands.teamSetProjectGrant({ teamId: grantTeamId, projectId, userId: m.userId, level: e.target.value || null });
                      await loadProjectMembers();
                    })
                  }
                >
                  {!(ACCESS_LEVELS as readonly string[]).includes(m.projectAccess) && <option value={m.projectAccess}>{m.projectAccess || "team default"}</option>}
                  {ACCESS_LEVELS.map((l) => <option key={l} value={l}>{l}</option>)}
                </select>
              </li>
            ))}
          </ul>
          <PublishedFiles projectId={projectId} />
        </>
      )}
      {projectId && projectMembers === null && <CopyToTeam projectId={projectId} teams={teams} />}
      <ErrorText message={error} id="team-error-text" />
    </section>
  );
}
