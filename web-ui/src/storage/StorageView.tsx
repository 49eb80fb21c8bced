// The storage browser: the project's shelf as folders (make, rename,
// delete, add files, bring a file into the project), the project's own
// media, and for a synced project the server's files with their trash.

import { useCallback, useEffect, useState } from "react";
import { api } from "../api/commands";
import { commands } from "../api/commands.gen";
import { ErrorText } from "../ui/ErrorText";
import { useEditor } from "../store/useEditor";
import { followFolders, formatSize, newFolderPath, projectFiles, SHELF, shelfTree, type StorageFile, type StorageListing } from "./storage";
import "../trash/trash.css";

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

const SHELF_DOCUMENTS = ["tasks.json", "shots.json", "prompts.json"] as const;

/** One of the shelf's documents, read and written whole. */
function ShelfDocument({ projectId }: { projectId: string | null }) {
  const [name, setName] = useState<(typeof SHELF_DOCUMENTS)[number]>("tasks.json");
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async (call: (id: string) => Promise<void>) => {
    setError(null);
    try {
      if (!projectId) throw new Error("The project has no id yet: save it first");
      await call(projectId);
    } catch (failure) {
      setError(describe(failure));
    }
  };
  return (
    <details className="storage-documents">
      <summary>Documents</summary>
      <div className="confirm-inline">
        <select aria-label="Document" value={name} onChange={(e) => { setName(e.target.value as typeof name); setText(null); }}>
          {SHELF_DOCUMENTS.map((d) => (
            <option key={d} value={d}>{d}</option>
          ))}
        </select>
        <button type="button" id="storage-doc-read" onClick={() => void run(async (id) => setText(((await commands.projectStorageReadDoc({ name, expectedProjectId: id })) as string | null) ?? ""))}>Open</button>
        {text !== null && (
          <button type="button" id="storage-doc-write" onClick={() => void run(async (id) => { await commands.projectStorageWriteDoc({ name, content: text, expectedProjectId: id }); })}>Save</button>
        )}
      </div>
      {text !== null && <textarea aria-label={name} rows={6} value={text} onChange={(e) => setText(e.target.value)} />}
      <ErrorText message={error} />
    </details>
  );
}

type Editing = { kind: "mkdir" | "rename-folder" | "rename-file"; path: string; value: string } | null;

export function StorageView() {
  const project = useEditor((s) => s.project);
  const [listing, setListing] = useState<StorageListing | null>(null);
  const [projectId, setProjectId] = useState<string | null>(null);
  const [made, setMade] = useState<string[]>([]);
  const [editing, setEditing] = useState<Editing>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [remoteTrash, setRemoteTrash] = useState<StorageFile[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    try {
      setListing((await commands.projectStorageList()) as StorageListing);
      setProjectId(String(await commands.getActiveProjectId()));
    } catch (failure) {
      setError(describe(failure));
    }
  }, []);
  useEffect(() => {
    void refresh();
  }, [refresh, project]);

  const act = async (call: (id: string) => Promise<unknown>) => {
    if (!projectId) return setError("The project has no id yet: save it first");
    setError(null);
    try {
      await call(projectId);
    } catch (failure) {
      setError(describe(failure));
    }
    await refresh();
  };

  const submit = () => {
    const edit = editing;
    if (!edit) return;
    setEditing(null);
    if (edit.kind === "mkdir") {
      const planned = newFolderPath(edit.path, edit.value);
      if ("error" in planned) return setError(planned.error);
      void act(async (id) => {
        await commands.projectStorageMkdir({ expectedProjectId: id, relPath: planned.path });
        setMade((m) => (m.includes(planned.path) ? m : [...m, planned.path]));
      });
    } else if (edit.kind === "rename-folder") {
      void act(async (id) => {
        const to = String(await commands.projectStorageRenameFolder({ expectedProjectId: id, relPath: edit.path, name: edit.value }));
        setMade((m) => followFolders(m, edit.path, to));
      });
    } else {
      void act((id) => commands.projectStorageRenameFile({ expectedProjectId: id, relPath: edit.path, name: edit.value }));
    }
  };

  const addFiles = (folder: string) =>
    void act(async (id) => {
      const picked = await api.pickOpen({ title: "Add files to the project's storage", multiple: true });
      const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
      if (paths.length) await commands.projectStorageUpload({ expectedProjectId: id, paths, folder: folder === SHELF ? null : folder });
    });

  const showRemoteTrash = () =>
    void act(async (id) => setRemoteTrash(((await commands.projectStorageListTrash({ expectedProjectId: id })) as StorageFile[]) ?? []));

  if (!project) return null;
  const tree = listing ? shelfTree(listing.local, made) : [];
  const editor = (path: string, kind: NonNullable<Editing>["kind"]) =>
    editing && editing.path === path && editing.kind === kind ? (
      <form className="confirm-inline" onSubmit={(e) => { e.preventDefault(); submit(); }}>
        <input aria-label={kind === "mkdir" ? "Folder name" : "New name"} className="storage-name-input" value={editing.value} autoFocus onChange={(e) => setEditing({ ...editing, value: e.target.value })} />
        <button type="submit">{kind === "mkdir" ? "Make" : "Rename"}</button>
        <button type="button" onClick={() => setEditing(null)}>Cancel</button>
      </form>
    ) : null;

  return (
    <section className="storage-view" id="storage-view" aria-label="Project storage" data-root={listing?.root ?? ""} data-shared={listing?.shared ? "true" : "false"}>
      <header className="panel-header">
        <h2>Storage</h2>
        <button type="button" id="storage-refresh" onClick={() => void refresh()}>Refresh</button>
      </header>
      <ErrorText message={error} id="storage-error" />
      <ul className="storage-list" aria-label="Shelf">
        {tree.map((folder) => (
          <li key={folder.path} className="storage-folder" data-path={folder.path}>
            <div className="storage-row" style={{ paddingLeft: folder.depth * 14 }}>
              <span className="storage-name storage-folder-name">{folder.name}/</span>
              <button type="button" className="storage-mkdir" onClick={() => setEditing({ kind: "mkdir", path: folder.path, value: "" })}>New Folder</button>
              <button type="button" className="storage-add" onClick={() => addFiles(folder.path)}>Add Files…</button>
              {folder.path !== SHELF && (
                <>
                  <button type="button" className="storage-rename-folder" onClick={() => setEditing({ kind: "rename-folder", path: folder.path, value: folder.name })}>Rename</button>
                  {confirming === folder.path ? (
                    <button type="button" className="storage-delete-folder-confirm danger" onClick={() => { setConfirming(null); void act(async (id) => { await commands.projectStorageDeleteFolder({ expectedProjectId: id, relPath: folder.path }); setMade((m) => followFolders(m, folder.path, null)); }); }}>Delete Folder and Files</button>
                  ) : (
                    <button type="button" className="storage-delete-folder" onClick={() => setConfirming(folder.path)}>Delete…</button>
                  )}
                </>
              )}
            </div>
            {editor(folder.path, "mkdir")}
            {editor(folder.path, "rename-folder")}
            {folder.files.map((file) => (
              <div key={file.rel_path} className="storage-row storage-file" data-path={file.rel_path ?? ""} style={{ paddingLeft: folder.depth * 14 + 20 }}>
                <span className="storage-name" title={file.file_path ?? ""}>{file.name}</span>
                <span className="storage-size">{formatSize(file.size)}</span>
                <button type="button" className="storage-adopt" onClick={() => void act((id) => commands.projectStorageAdopt({ expectedProjectId: id, relPath: file.rel_path!, displayName: null }))}>Use in Project</button>
                <button type="button" className="storage-rename-file" onClick={() => setEditing({ kind: "rename-file", path: file.rel_path!, value: file.name })}>Rename</button>
                {confirming === file.rel_path ? (
                  <button type="button" className="storage-delete-file-confirm danger" onClick={() => { setConfirming(null); void act((id) => commands.projectStorageDeleteFile({ expectedProjectId: id, relPath: file.rel_path! })); }}>Delete for Good</button>
                ) : (
                  <button type="button" className="storage-delete-file" onClick={() => setConfirming(file.rel_path)}>Delete…</button>
                )}
                {editor(file.rel_path!, "rename-file")}
              </div>
            ))}
          </li>
        ))}
      </ul>
      {listing && (
        <details className="storage-project-files">
          <summary>Project media ({projectFiles(listing).length})</summary>
          <ul className="storage-list">
            {projectFiles(listing).map((file, i) => (
              <li key={file.media_id ?? i} className="storage-row" title={file.file_path ?? ""}>
                <span className="storage-name">{file.rel_path ?? file.file_path ?? file.name}</span>
                <span className="storage-size">{formatSize(file.size)}</span>
              </li>
            ))}
          </ul>
        </details>
      )}
      <ShelfDocument projectId={projectId} />
      {listing?.shared && (
        <details className="storage-remote" open>
          <summary>On the server ({listing.remote.length})</summary>
          <ul className="storage-list">
            {listing.remote.map((file) => (
              <li key={file.rel_path} className="storage-row" data-path={file.rel_path ?? ""}>
                <span className="storage-name" title={file.uploaded_by ?? ""}>{file.rel_path}</span>
                <span className="storage-size">{formatSize(file.size)}</span>
                <button type="button" onClick={() => void act(() => commands.projectStorageDownload({ relPath: file.rel_path! }))}>Download</button>
                <button type="button" onClick={() => void act((id) => commands.projectStorageTrashRemote({ expectedProjectId: id, relPath: file.rel_path! }))}>Move to Trash</button>
              </li>
            ))}
          </ul>
          <button type="button" onClick={showRemoteTrash}>Show the server’s trash</button>
          {remoteTrash && (
            <ul className="storage-list" aria-label="Server trash">
              {remoteTrash.map((file) => (
                <li key={file.rel_path} className="storage-row">
                  <span className="storage-name">{file.rel_path}</span>
                  <button type="button" onClick={() => void act(async (id) => { await commands.projectStorageRestoreRemote({ expectedProjectId: id, relPath: file.rel_path! }); setRemoteTrash(null); })}>Restore</button>
                  <button type="button" className="danger" onClick={() => void act(async (id) => { await commands.projectStoragePurgeRemote({ expectedProjectId: id, relPath: file.rel_path! }); setRemoteTrash(null); })}>Delete for Good</button>
                </li>
              ))}
            </ul>
          )}
        </details>
      )}
    </section>
  );
}
