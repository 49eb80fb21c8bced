// Copying the open personal project into one of the person's teams: how the
// project stands for a copy, then the copy with its progress as the back end
// reports it ("tavik://project-copy-progress"). An interrupted copy resumes
// when started again with the same new project id, so the id is kept.

import { useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import { listen } from "../ipc";
import { ErrorText } from "../ui/ErrorText";
import { useBusyRun } from "../ui/useBusyRun";
import type { TeamRow } from "../team/team";
import { copyProgressText, copySourceText, type CopyProgress } from "./syncState";

export const COPY_PROGRESS_EVENT = "tavik://project-copy-progress";

export function CopyToTeam({ projectId, teams }: { projectId: string; teams: TeamRow[] }) {
  const { busy, error, run } = useBusyRun();
  const [source, setSource] = useState<string | null>(null);
  const [teamId, setTeamId] = useState("");
  const [name, setName] = useState("");
  const [newId] = useState(() => crypto.randomUUID());
  const [progress, setProgress] = useState<CopyProgress | null>(null);
  const [done, setDone] = useState(false);

  useEffect(() => {
    void commands
      .getPersonalProjectCopyStatus({ sourceProjectId: projectId })
      .then((answer) => setSource(typeof (answer as { status?: unknown })?.status === "string" ? (answer as { status: string }).status : null))
      .catch(() => setSource(null));
  }, [projectId]);
  useEffect(() => listen<CopyProgress>(COPY_PROGRESS_EVENT, (p) => p.projectId === newId && setProgress(p)), [newId]);

  if (source === null) return null;
  const stand = copySourceText(source);
  const chosenTeam = teamId || teams[0]?.teamId || "";
  return (
    <section className="copy-to-team" aria-label="Copy this project to a team">
      <h3>Copy this project to a team</h3>
      <p id="copy-source">{stand.text}</p>
      {stand.canCopy && teams.length > 0 && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void run(async () => {
              await commands.copyPersonalProjectToTeam({ sourceProjectId: projectId, projectId: newId, teamId: chosenTeam, name: name.trim() });
              setDone(true);
            });
          }}
        >
          <select aria-label="Team to copy into" value={chosenTeam} onChange={(e) => setTeamId(e.target.value)}>
            {teams.map((t) => <option key={t.teamId} value={t.teamId}>{t.name}</option>)}
          </select>
          <input aria-label="Name of the team's copy" placeholder="Name in the team" value={name} onChange={(e) => setName(e.target.value)} />
          <button type="submit" id="copy-to-team" disabled={busy || !name.trim()}>{error ? "Try again" : "Copy"}</button>
        </form>
      )}
      {busy && progress && <p role="status" id="copy-progress">{copyProgressText(progress)}</p>}
      {done && <p role="status">The team now has its copy of this project.</p>}
      <ErrorText message={error} />
    </section>
  );
}
