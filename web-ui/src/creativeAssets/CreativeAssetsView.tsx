// The Assets tab: My Library (the bin's items filed in a folder tree of the
// person's own) and the creative assets kept on the server, created,
// renamed, shared, deleted and restored.

import { useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import { useEditor } from "../store/useEditor";
import { useSyncStatus } from "../sync/SyncBar";
import { ErrorText } from "../ui/ErrorText";
import { useBusyRun } from "../ui/useBusyRun";
import { assetName, assetRequest, folderNameProblem, libraryTree, readCreativeAssets, type CreativeAsset, type LibraryAsset, type LibraryFolder } from "./assets";
import "../studio/studio.css";

export function CreativeAssetsView() {
  const [status] = useSyncStatus();
  const projectId = status?.projectId ?? null;
  const media = useEditor((s) => s.media);
  const [folders, setFolders] = useState<LibraryFolder[]>([]);
  const [placed, setPlaced] = useState<LibraryAsset[]>([]);
  const [folderId, setFolderId] = useState<string>("");
  const [folderName, setFolderName] = useState("");
  const [moveItem, setMoveItem] = useState("");
  const [assets, setAssets] = useState<CreativeAsset[]>([]);
  const [newName, setNewName] = useState("");
  const [newKind, setNewKind] = useState("character");
  const [shareWith, setShareWith] = useState("");
  const { busy, error, setError, run } = useBusyRun();

  const loadLibrary = async (id: string) => {
    const tree = libraryTree(await commands.personalAssetLibraryList({ expectedProjectId: id }));
    setFolders(tree.folders);
    setPlaced(tree.assets);
  };
  const loadAssets = async (id: string) => setAssets(readCreativeAssets(await commands.creativeAssetList({ expectedProjectId: id, projectOnly: true, includeDeleted: true })).assets);
  useEffect(() => {
    if (projectId) void run(() => loadLibrary(projectId));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectId]);

  if (!projectId) return <p className="assets-none">Assets need a saved project open in this window.</p>;
  const binNames = Object.fromEntries(media.map((m) => [m.id, m.clip_name ?? m.file_name]));

  const createFolder = () =>
    run(async () => {
      const siblings = folders.filter((f) => f.parentId === (folderId || null)).map((f) => f.name);
      const problem = folderId ? folderNameProblem(folderName, siblings) : "Choose the folder to make the new one in";
      if (problem) {
        setError(problem);
        return;
      }
      await commands.personalAssetLibraryFolderCreate({ request: { expectedProjectId: projectId, folderId: crypto.randomUUID(), parentFolderId: folderId, name: folderName.trim() } });
      setFolderName("");
      await loadLibrary(projectId);
    });
  const fileItem = () =>
    run(async () => {
      if (!moveItem || !folderId) {
        setError("Choose a bin item and a folder");
        return;
      }
      await commands.personalAssetLibraryAssetMove({ request: { expectedProjectId: projectId, assetId: moveItem, folderId } });
      await loadLibrary(projectId);
    });
  const mutate = (call: () => Promise<unknown>) =>
    run(async () => {
      await call();
      await loadAssets(projectId);
    });

  return (
    <section className="creative-assets" aria-label="Assets">
      <h4>My Library</h4>
      <ul aria-label="Library folders" id="library-folders">
        {folders.map((f) => (
          <li key={f.id} style={{ paddingLeft: `${f.depth}em` }}>
            <button type="button" className="library-folder" aria-pressed={folderId === f.id} onClick={() => setFolderId(f.id)}>
              {f.name}
            </button>
            {placed
              .filter((a) => a.folderId === f.id)
              .map((a) => (
                <span key={a.assetId} className="library-asset">
                  {" "}
                  {assetName(a, binNames)}
                </span>
              ))}
            {!f.systemKey && (
              <button
                type="button"
                className="library-folder-delete"
                onClick={() => void run(async () => { await commands.personalAssetLibraryFolderDelete({ request: { expectedProjectId: projectId, folderId: f.id } }); await loadLibrary(projectId); })}
              >
                Delete
              </button>
            )}
          </li>
        ))}
      </ul>
      <div className="studio-row">
        <label>
          New folder <input id="library-folder-name" value={folderName} onChange={(e) => setFolderName(e.target.value)} />
        </label>
        <button type="button" id="library-folder-create" disabled={busy} onClick={() => void createFolder()}>
          Create in chosen folder
        </button>
        <label>
          Bin item{" "}
          <select id="library-move-item" value={moveItem} onChange={(e) => setMoveItem(e.target.value)}>
            <option value="">(choose)</option>
            {media.map((m) => (
              <option key={m.id} value={m.id}>
                {m.clip_name ?? m.file_name}
              </option>
            ))}
          </select>
        </label>
        <button type="button" id="library-move" disabled={busy} onClick={() => void fileItem()}>
          File in chosen folder
        </button>
      </div>
      <h4>Creative assets</h4>
      <div className="studio-row">
        <button type="button" id="assets-list" disabled={busy} onClick={() => void run(() => loadAssets(projectId))}>
          List
        </button>
        <label>
          Name <input id="assets-new-name" value={newName} onChange={(e) => setNewName(e.target.value)} />
        </label>
        <label>
          Kind{" "}
          <select id="assets-new-kind" value={newKind} onChange={(e) => setNewKind(e.target.value)}>
            <option value="character">Character</option>
            <option value="location">Environment</option>
            <option value="prop">Prop</option>
          </select>
        </label>
        <button
          type="button"
          id="assets-create"
          disabled={busy || !newName.trim()}
          onClick={() => void mutate(() => commands.creativeAssetCreate({ request: assetRequest(projectId, { asset: { name: newName.trim(), kind: newKind, project_id: projectId } }) }))}
        >
          Create asset
        </button>
        <label>
          Share with (email) <input id="assets-share-with" value={shareWith} onChange={(e) => setShareWith(e.target.value)} />
        </label>
      </div>
      <ErrorText message={error} id="assets-error" />
      <ul aria-label="Creative assets" id="assets-items">
        {assets.map((a) => (
          <li key={a.id} data-asset={a.id}>
            {a.name} <span className="assets-kind">{a.kind}</span> {a.deleted ? "(deleted)" : ""}
            {a.deleted ? (
              <button type="button" onClick={() => void mutate(() => commands.creativeAssetRestore({ request: assetRequest(projectId, { assetId: a.id, expectedRevision: a.revision }) }))}>
                Restore
              </button>
            ) : (
              <>
                <button
                  type="button"
                  className="assets-share"
                  disabled={!shareWith.trim()}
                  onClick={() => void mutate(() => commands.creativeAssetGrant({ request: assetRequest(projectId, { assetId: a.id, grant: { email: shareWith.trim(), role: "viewer" } }) }))}
                >
                  Share
                </button>
                <button type="button" onClick={() => void mutate(() => commands.creativeAssetDelete({ request: assetRequest(projectId, { assetId: a.id, expectedRevision: a.revision }) }))}>
                  Delete
                </button>
              </>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
