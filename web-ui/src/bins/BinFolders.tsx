// The bin's folders above its items: where the bin is (a path to click
// back along), the folders of that place to open, rename, delete or drop
// items and folders onto, and the bin's own tools: a new folder, a folder
// or an image sequence imported, missing files relinked.

import { useEffect, useMemo, useState } from "react";
import { api } from "../api/commands";
import { useEditor } from "../store/useEditor";
import { ErrorText } from "../ui/ErrorText";
import { BIN_DRAG_TYPE, buildTree, pathTo, readDrag, type FolderKey, type MediaFolder } from "./folderTree";
import { binStore, useBins } from "./useBins";
import { MEDIA_DRAG_ID_TYPE } from "./dragTypes";
import "./bins.css";

const STATUS_EVERY_MS = 20000;

/** Makes a place of the bin a drop target for items and folders. */
function dropProps(target: FolderKey, setOver: (over: boolean) => void) {
  return {
    onDragOver: (e: React.DragEvent) => {
      if (!e.dataTransfer.types.includes(BIN_DRAG_TYPE) && !e.dataTransfer.types.includes(MEDIA_DRAG_ID_TYPE)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
      setOver(true);
    },
    onDragLeave: () => setOver(false),
    onDrop: (e: React.DragEvent) => {
      setOver(false);
      const drag = readDrag(e.dataTransfer.getData(BIN_DRAG_TYPE)) ?? (e.dataTransfer.getData(MEDIA_DRAG_ID_TYPE) ? { mediaIds: [e.dataTransfer.getData(MEDIA_DRAG_ID_TYPE)], folderIds: [] } : null);
      if (!drag) return;
      e.preventDefault();
      void binStore.getState().moveInto(drag, target);
    },
  };
}

function FolderRow({ folder }: { folder: MediaFolder }) {
  const [over, setOver] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(folder.name);
  const store = binStore.getState();
  if (renaming) {
    return (
      <li className="bin-folder">
        <input
          className="bin-folder-rename"
          autoFocus
          value={name}
          aria-label="Bin name"
          onChange={(e) => setName(e.target.value)}
          onBlur={() => setRenaming(false)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void store.renameFolder(folder.id, name).then(() => setRenaming(false));
            if (e.key === "Escape") setRenaming(false);
          }}
        />
      </li>
    );
  }
  return (
    <li
      className={`bin-folder${over ? " drop" : ""}`}
      data-folder-id={folder.id}
      draggable
      onDragStart={(e) => {
        e.dataTransfer.setData(BIN_DRAG_TYPE, JSON.stringify({ mediaIds: [], folderIds: [folder.id] }));
        e.dataTransfer.effectAllowed = "move";
      }}
      {...dropProps(folder.id, setOver)}
    >
      <button type="button" className="bin-folder-open" onDoubleClick={() => store.open(folder.id)} onClick={() => store.open(folder.id)}>
        <span aria-hidden="true">▸ </span>
        {folder.name}
      </button>
      <button type="button" className="bin-folder-rename-start" title="Rename the bin" onClick={() => { setName(folder.name); setRenaming(true); }}>Rename</button>
      <button type="button" className="bin-folder-delete" title="Delete the bin" onClick={() => void store.askDeleteFolder(folder.id)}>Delete</button>
    </li>
  );
}

function Crumb({ folder, label, last }: { folder: FolderKey; label: string; last: boolean }) {
  const [over, setOver] = useState(false);
  return (
    <span className={`bin-crumb${over ? " drop" : ""}`} {...dropProps(folder, setOver)}>
      <button type="button" disabled={last} data-folder-id={folder ?? "top"} onClick={() => binStore.getState().open(folder)}>{label}</button>
      {!last && <span aria-hidden="true"> / </span>}
    </span>
  );
}

export async function importFolderThroughDialog(): Promise<void> {
  const picked = await api.pickOpen({ title: "Import a folder", directory: true, multiple: false });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (path) await binStore.getState().askImportFolder(path);
}

export async function importSequenceThroughDialog(): Promise<void> {
  const picked = await api.pickOpen({ title: "Import image frames", multiple: true, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "tif", "tiff", "exr", "dpx", "webp"] }] });
  const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
  await binStore.getState().importPicked(paths);
}

async function relinkMissingThroughDialog(): Promise<void> {
  const picked = await api.pickOpen({ title: "Folder holding the missing files", directory: true, multiple: false });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (path) await binStore.getState().relinkFromFolder(path);
}

export function BinFolders() {
  const folders = useEditor((s) => s.project?.media_folders);
  const media = useEditor((s) => s.media);
  const projectPath = useEditor((s) => s.project?.project_info.file_path ?? null);
  const current = useBins((s) => s.folder);
  const error = useBins((s) => s.error);
  const notice = useBins((s) => s.notice);
  const busy = useBins((s) => s.busy);
  const offline = useBins((s) => s.offline);
  const tree = useMemo(() => buildTree(folders ?? []), [folders]);
  const path = pathTo(tree, current);
  const children = tree.children.get(current) ?? [];
  const missing = media.filter((m) => m.is_offline || offline.has(m.id)).length;
  const [naming, setNaming] = useState<string | null>(null);

  // A folder deleted or moved elsewhere leaves the bin at the top level.
  useEffect(() => {
    if (current !== null && !tree.byId.has(current)) binStore.getState().open(null);
  }, [tree, current]);
  // Files moved or deleted outside show as offline: asked on opening, on focus and now and then.
  useEffect(() => {
    const check = () => void binStore.getState().checkStatus();
    check();
    const timer = window.setInterval(check, STATUS_EVERY_MS);
    window.addEventListener("focus", check);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", check);
    };
  }, [projectPath]);

  const store = binStore.getState();
  return (
    <div className="bin-folders">
      <div className="bin-tools">
        <button type="button" id="bin-new-folder" disabled={busy} onClick={() => setNaming("")}>New Bin</button>
        <button type="button" id="bin-import-folder" disabled={busy} onClick={() => void importFolderThroughDialog()}>Import Folder…</button>
        <button type="button" id="bin-import-sequence" disabled={busy} onClick={() => void importSequenceThroughDialog()}>Image Sequence…</button>
        {missing > 0 && (
          <button type="button" id="bin-relink-missing" disabled={busy} onClick={() => void relinkMissingThroughDialog()}>
            Relink {missing} missing…
          </button>
        )}
      </div>
      {naming !== null && (
        <form
          className="bin-new-folder"
          onSubmit={(e) => {
            e.preventDefault();
            void store.createFolder(naming).then((made) => made && setNaming(null));
          }}
        >
          <input id="bin-new-folder-name" autoFocus placeholder="Bin name" value={naming} onChange={(e) => setNaming(e.target.value)} onKeyDown={(e) => e.key === "Escape" && setNaming(null)} />
          <button type="submit" id="bin-new-folder-create">Create</button>
          <button type="button" onClick={() => setNaming(null)}>Cancel</button>
        </form>
      )}
      <nav className="bin-path" aria-label="Bin path" id="bin-path">
        <Crumb folder={null} label="Media" last={path.length === 0} />
        {path.map((f, i) => <Crumb key={f.id} folder={f.id} label={f.name} last={i === path.length - 1} />)}
      </nav>
      {children.length > 0 && (
        <ul className="bin-folder-list" aria-label="Bins">
          {children.map((f) => <FolderRow key={f.id} folder={f} />)}
        </ul>
      )}
      <ErrorText message={error} id="bin-folder-error" />
      {notice && <p className="muted" id="bin-notice">{notice}</p>}
    </div>
  );
}
