// The studio's pages of the open project: personal drafts on this device and
// the team's workspaces, opened, edited as their document and committed, and
// recovery snapshots put back after a crash.

import { useState } from "react";
import { commands } from "../api/commands.gen";
import { useSyncStatus } from "../sync/SyncBar";
import { ErrorText } from "../ui/ErrorText";
import { useBusyRun } from "../ui/useBusyRun";
import { commitRequest, parseDocument, readRecoveries, readWorkspace, readWorkspaceList, recoverable, type RecoveryRow, type WorkspaceRow } from "./workspaces";

export function StudioWorkspaces() {
  const [status] = useSyncStatus();
  const projectId = status?.projectId ?? null;
  const [team, setTeam] = useState(false);
  const [rows, setRows] = useState<WorkspaceRow[]>([]);
  const [source, setSource] = useState<string | null>(null);
  const [recoveries, setRecoveries] = useState<RecoveryRow[]>([]);
  const [open, setOpen] = useState<WorkspaceRow | null>(null);
  const [text, setText] = useState("");
  const { busy, error, setError, run } = useBusyRun();

  if (!projectId) return <p className="studio-none">The studio's pages need a saved project open in this window.</p>;

  const list = () =>
    run(async () => {
      const answer = team ? await commands.projectWorkspacesListTeam({ expectedProjectId: projectId }) : await commands.projectWorkspacesListLocal({ expectedProjectId: projectId });
      const read = readWorkspaceList(answer, team ? "team" : "local");
      setRows(read.rows);
      setSource(read.source);
      setRecoveries(readRecoveries(await commands.projectWorkspaceRecoveryList({ expectedProjectId: projectId })));
    });

  const openRow = (row: WorkspaceRow) =>
    run(async () => {
      const answer =
        row.authority === "team"
          ? ((await commands.projectWorkspaceGetTeam({ expectedProjectId: projectId, workspaceId: row.workspaceId })) as { workspace?: unknown })?.workspace
          : await commands.projectWorkspaceGetLocal({ expectedProjectId: projectId, workspaceId: row.workspaceId });
      const fresh = readWorkspace(answer, row.authority) ?? row;
      setOpen(fresh);
      setText(JSON.stringify(fresh.document, null, 2));
    });

  const commit = () =>
    run(async () => {
      if (!open) return;
      const parsed = parseDocument(text);
      if (!parsed.ok) {
        setError(parsed.message);
        return;
      }
      const request = commitRequest(projectId, open, parsed.document, crypto.randomUUID());
      const answer = open.authority === "team" ? await commands.projectWorkspaceCommitTeam({ request }) : await commands.projectWorkspaceCommitLocal({ request });
      const saved = readWorkspace((answer as { workspace?: unknown })?.workspace ?? answer, open.authority);
      if (saved) {
        setOpen(saved);
        setRows((rs) => rs.map((r) => (r.workspaceId === saved.workspaceId ? saved : r)));
      }
      await commands.projectWorkspaceRecoveryClear({ expectedProjectId: projectId, workspaceId: open.workspaceId }).catch(() => undefined);
    });

  const putBack = (r: RecoveryRow) => {
    const row = rows.find((w) => w.workspaceId === r.workspaceId);
    if (!row) {
      setError("Open the list of pages that holds this page first");
      return;
    }
    setOpen(row);
    setText(JSON.stringify(r.document, null, 2));
  };

  return (
    <section className="studio-workspaces" aria-label="Studio pages">
      <div className="studio-row">
        <label>
          <input type="checkbox" id="studio-ws-team" checked={team} onChange={(e) => setTeam(e.target.checked)} /> Team pages
        </label>
        <button type="button" id="studio-ws-list" disabled={busy} onClick={() => void list()}>
          List pages
        </button>
        {source && <span className="studio-ws-source">From: {source === "cache" ? "this device (offline)" : source}</span>}
      </div>
      <ul aria-label="Pages">
        {rows.map((r) => (
          <li key={r.workspaceId}>
            <button type="button" className="studio-ws-open" onClick={() => void openRow(r)}>
              {r.title}
            </button>{" "}
            revision {r.revision}
          </li>
        ))}
      </ul>
      {recoverable(rows, recoveries).map((r) => (
        <p key={r.workspaceId} className="studio-ws-recovery">
          Unsaved work of {r.workspaceId} from {r.savedAt}{" "}
          <button type="button" onClick={() => putBack(r)}>
            Put it back
          </button>
        </p>
      ))}
      {open && (
        <div className="studio-ws-editor">
          <label>
            Document of {open.title}
            <textarea id="studio-ws-document" rows={8} value={text} onChange={(e) => setText(e.target.value)} />
          </label>
          <button type="button" id="studio-ws-commit" disabled={busy} onClick={() => void commit()}>
            Save page
          </button>
        </div>
      )}
      <ErrorText message={error} />
    </section>
  );
}
