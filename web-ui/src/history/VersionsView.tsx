// The saved versions of a workspace: the list (newest first, older pages on
// request), naming a version, restoring a named one after a confirmation,
// copying an old version into a new draft; the list follows
// "history-updated". Beside it, the notice that the project folder changed
// outside tavik, with the reload from disk.

import { useCallback, useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import { listen } from "../ipc";
import { editorStore, useEditor } from "../store/useEditor";
import { ErrorText } from "../ui/ErrorText";
import { EMPTY_LIST, entryLabel, freshId, headRevision, mergePage, reloadWorthy, snapshotNameProblem, type HistoryAuthority, type HistoryDetail, type HistoryList, type HistoryPage, type SnapshotRecord } from "./versions";
import "../trash/trash.css";

const PAGE_SIZE = 50;
const WORKSPACE_KEY = "tavik.versions.workspace";

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** Reads the project folder again, dropping this window's copy and its undo history. */
export async function reloadFromDisk(): Promise<boolean> {
  const store = editorStore.getState();
  try {
    await commands.reloadProjectFromDisk();
    return store.loadProject();
  } catch (failure) {
    store.setError("project", describe(failure));
    return false;
  }
}

/** Shown when something outside tavik changed the project's managed folder. */
export function ExternalEditNotice() {
  const [paths, setPaths] = useState<string[] | null>(null);
  const [asking, setAsking] = useState(false);
  useEffect(
    () =>
      listen<string[]>("workspace://external-edit", (changed) => {
        const worthy = reloadWorthy(Array.isArray(changed) ? changed : []);
        if (worthy.length) setPaths(worthy);
      }),
    [],
  );
  if (!paths) return null;
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="dialog" role="alertdialog" aria-modal="true" id="external-edit-notice" aria-labelledby="external-edit-title">
        <h2 id="external-edit-title">The project changed on disk</h2>
        <p title={paths.join("\n")}>
          {paths.length === 1 ? "A file" : `${paths.length} files`} of the project folder changed outside tavik. Reload the project from its folder? Unsaved changes and the undo history of this window are dropped.
        </p>
        <div className="row">
          <button type="button" id="external-edit-keep" onClick={() => setPaths(null)}>Keep This Window’s Copy</button>
          <button type="button" id="external-edit-reload" disabled={asking} onClick={() => { setAsking(true); void reloadFromDisk().finally(() => { setAsking(false); setPaths(null); }); }}>Reload from Disk</button>
        </div>
      </div>
    </div>
  );
}

type Ask = { kind: "restore"; snapshot: SnapshotRecord } | { kind: "reload" } | null;

export function VersionsView() {
  const project = useEditor((s) => s.project);
  const [workspaceId, setWorkspaceId] = useState(() => window.localStorage.getItem(WORKSPACE_KEY) ?? "");
  const [authority, setAuthority] = useState<HistoryAuthority>("private-local");
  const [projectId, setProjectId] = useState<string | null>(null);
  const [list, setList] = useState<HistoryList>(EMPTY_LIST);
  const [naming, setNaming] = useState<{ revision: number; name: string } | null>(null);
  const [detail, setDetail] = useState<HistoryDetail | null>(null);
  const [ask, setAsk] = useState<Ask>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    void commands.getActiveProjectId().then((id) => setProjectId(String(id)), () => setProjectId(null));
  }, [project]);

  const frame = useCallback(() => {
    if (!projectId) throw new Error("The project has no id yet: save it first");
    if (!workspaceId.trim()) throw new Error("Name the workspace whose versions to list");
    return { expectedProjectId: projectId, workspaceId: workspaceId.trim(), authority };
  }, [projectId, workspaceId, authority]);

  const load = useCallback(
    async (older: boolean) => {
      setError(null);
      try {
        const request = { ...frame(), limit: PAGE_SIZE, ...(older && list.nextBefore !== null ? { beforeRevision: list.nextBefore } : {}) };
        const page = (await commands.projectWorkspaceHistoryList({ request })) as HistoryPage;
        setList((current) => mergePage(current, page, older));
        window.localStorage.setItem(WORKSPACE_KEY, request.workspaceId);
      } catch (failure) {
        setError(describe(failure));
      }
    },
    [frame, list.nextBefore],
  );

  // A save or a reload made a new version: the first page again.
  useEffect(() => listen("history-updated", () => { if (list.items.length) void load(false); }), [load, list.items.length]);

  const run = async (call: () => Promise<unknown>, done?: string) => {
    setError(null);
    setNotice(null);
    try {
      await call();
      if (done) setNotice(done);
      return true;
    } catch (failure) {
      setError(describe(failure));
      return false;
    }
  };

  const nameVersion = () => {
    const chosen = naming;
    if (!chosen) return;
    const problem = snapshotNameProblem(chosen.name);
    if (problem) return setError(problem);
    setNaming(null);
    void run(async () => {
      await commands.projectWorkspaceSnapshotCreate({ request: { ...frame(), revision: chosen.revision, snapshotId: freshId(), name: chosen.name } });
      await load(false);
    });
  };

  const restore = (snapshot: SnapshotRecord) =>
    void run(async () => {
      const head = headRevision(list);
      if (head === null) throw new Error("List the versions first");
      const answer = (await commands.projectWorkspaceSnapshotRestore({ request: { ...frame(), snapshotId: snapshot.snapshot_id, commitId: freshId(), expectedHeadRevision: head } })) as { head_revision: number };
      await load(false);
      setNotice(`Restored “${snapshot.name}” as revision ${answer.head_revision}`);
    });

  const draft = (revision: number) =>
    void run(async () => {
      const made = (await commands.projectWorkspaceHistoryCreateDraft({ request: { ...frame(), revision } })) as { workspace_id: string };
      setNotice(`Made a draft of revision ${revision}: workspace ${made.workspace_id}`);
    });

  const show = (revision: number) =>
    void run(async () => setDetail((await commands.projectWorkspaceHistoryGet({ request: { ...frame(), revision } })) as HistoryDetail));

  if (!project) return null;
  return (
    <section className="versions-view" id="versions-view" aria-label="Versions" data-entries={list.items.length}>
      <header className="panel-header">
        <h2>Versions</h2>
        <form className="confirm-inline" onSubmit={(e) => { e.preventDefault(); void load(false); }}>
          <input id="versions-workspace" aria-label="Workspace" placeholder="Workspace id" value={workspaceId} onChange={(e) => setWorkspaceId(e.target.value)} />
          <select id="versions-authority" aria-label="Where the history lives" value={authority} onChange={(e) => setAuthority(e.target.value as HistoryAuthority)}>
            <option value="private-local">On this computer</option>
            <option value="team-remote">On the team’s server</option>
          </select>
          <button type="submit" id="versions-list">List Versions</button>
        </form>
        <button type="button" id="versions-reload" onClick={() => setAsk({ kind: "reload" })}>Reload from Disk…</button>
      </header>
      <ErrorText message={error} id="versions-error" />
      {notice && <p className="notice" id="versions-notice">{notice}</p>}
      {ask && (
        <div className="confirm-inline" role="alertdialog" id="versions-confirm">
          {ask.kind === "restore"
            ? `Restore “${ask.snapshot.name}” (revision ${ask.snapshot.revision})? It becomes the newest version; the versions after it stay in the history.`
            : "Read the project again from its folder? Unsaved changes and this window’s undo history are dropped."}
          <button type="button" id="versions-confirm-yes" onClick={() => { const a = ask; setAsk(null); if (a.kind === "restore") restore(a.snapshot); else void reloadFromDisk(); }}>
            {ask.kind === "restore" ? "Restore" : "Reload"}
          </button>
          <button type="button" onClick={() => setAsk(null)}>Cancel</button>
        </div>
      )}
      <ol className="versions-list">
        {list.items.map((entry) => (
          <li key={entry.revision} className="versions-entry" data-revision={entry.revision} data-origin={entry.origin}>
            <span className="versions-label">{entryLabel(entry)}</span>
            {entry.snapshots.map((s) => (
              <button type="button" key={s.snapshot_id} className="versions-snapshot" title="Restore this named version" onClick={() => setAsk({ kind: "restore", snapshot: s })}>
                ★ {s.name}
              </button>
            ))}
            <span className="versions-when">{new Date(entry.committed_at).toLocaleString()}</span>
            {naming?.revision === entry.revision ? (
              <form className="confirm-inline" onSubmit={(e) => { e.preventDefault(); nameVersion(); }}>
                <input aria-label="Version name" value={naming.name} autoFocus onChange={(e) => setNaming({ ...naming, name: e.target.value })} />
                <button type="submit">Name</button>
                <button type="button" onClick={() => setNaming(null)}>Cancel</button>
              </form>
            ) : (
              <button type="button" className="versions-name" onClick={() => setNaming({ revision: entry.revision, name: "" })}>Name…</button>
            )}
            <button type="button" className="versions-show" onClick={() => show(entry.revision)}>Show</button>
            <button type="button" className="versions-draft" onClick={() => draft(entry.revision)}>Copy as Draft</button>
          </li>
        ))}
      </ol>
      {list.nextBefore !== null && (
        <button type="button" id="versions-older" onClick={() => void load(true)}>Older Versions</button>
      )}
      {detail && (
        <details open className="versions-detail">
          <summary>Revision {detail.revision} ({detail.content_hash.slice(0, 12)})</summary>
          <pre>{JSON.stringify(detail.document, null, 2).slice(0, 4000)}</pre>
          <button type="button" onClick={() => setDetail(null)}>Close</button>
        </details>
      )}
    </section>
  );
}
