// The bin item's context menu: rename, move to a bin, relink, reveal, open
// in the system's own application, and the item's facts.

import { useEffect, useMemo, useRef, useState } from "react";
import { api, commands } from "../api/commands";
import type { MediaItem } from "../api/records";
import { useEditor } from "../store/useEditor";
import { buildTree, pathTo } from "./folderTree";
import { binStore } from "./useBins";
import { MediaInfo } from "./MediaInfo";
import { askDeleteItem } from "../trash/useTrash";

export interface ItemMenuAt {
  item: MediaItem;
  x: number;
  y: number;
}

export async function relinkThroughDialog(item: MediaItem): Promise<void> {
  const picked = await api.pickOpen({ title: `Relink “${item.clip_name ?? item.file_name}”`, multiple: false });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (path) await binStore.getState().relink(item.id, path);
}

function fail(failure: unknown) {
  binStore.getState().setError(failure instanceof Error ? failure.message : String(failure));
}

export function ItemMenu({ at, onClose }: { at: ItemMenuAt; onClose: () => void }) {
  const { item } = at;
  const [mode, setMode] = useState<"menu" | "rename" | "move" | "info">("menu");
  const [name, setName] = useState(item.clip_name ?? item.file_name);
  const folders = useEditor((s) => s.project?.media_folders);
  const tree = useMemo(() => buildTree(folders ?? []), [folders]);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const close = (e: MouseEvent) => {
      if (mode !== "info" && !root.current?.contains(e.target as Node)) onClose();
    };
    const escape = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("mousedown", close);
    window.addEventListener("keydown", escape);
    return () => {
      window.removeEventListener("mousedown", close);
      window.removeEventListener("keydown", escape);
    };
  }, [mode, onClose]);
  if (mode === "info") return <MediaInfo item={item} onClose={onClose} />;
  const store = binStore.getState();
  const run = (work: () => Promise<unknown>) => {
    onClose();
    void work().catch(fail);
  };
  return (
    <div className="bin-item-menu" role="menu" ref={root} id="bin-item-menu" style={{ left: at.x, top: at.y }}>
      {mode === "rename" ? (
        <form onSubmit={(e) => { e.preventDefault(); run(() => store.renameItem(item, name)); }}>
          <input id="bin-item-rename" autoFocus aria-label="Name in the bin" value={name} onChange={(e) => setName(e.target.value)} />
          <button type="submit" id="bin-item-rename-ok">Rename</button>
        </form>
      ) : mode === "move" ? (
        <>
          <button type="button" role="menuitem" className="bin-move-target" data-folder-id="top" disabled={item.folder_id === null} onClick={() => run(() => store.moveInto({ mediaIds: [item.id], folderIds: [] }, null))}>Media (top level)</button>
          {[...tree.byId.values()]
            .map((f) => ({ f, label: pathTo(tree, f.id).map((p) => p.name).join(" / ") }))
            .sort((a, b) => a.label.localeCompare(b.label))
            .map(({ f, label }) => (
              <button key={f.id} type="button" role="menuitem" className="bin-move-target" data-folder-id={f.id} disabled={item.folder_id === f.id} onClick={() => run(() => store.moveInto({ mediaIds: [item.id], folderIds: [] }, f.id))}>
                {label}
              </button>
            ))}
        </>
      ) : (
        <>
          <button type="button" role="menuitem" id="bin-item-rename-start" onClick={() => setMode("rename")}>Rename…</button>
          <button type="button" role="menuitem" id="bin-item-move" disabled={tree.byId.size === 0 && item.folder_id === null} onClick={() => setMode("move")}>Move to Bin…</button>
          <button type="button" role="menuitem" id="bin-item-relink" onClick={() => run(() => relinkThroughDialog(item))}>{item.is_offline ? "Relink missing file…" : "Relink…"}</button>
          <button type="button" role="menuitem" id="bin-item-reveal" disabled={item.is_offline} onClick={() => run(() => api.revealInFinder(item.file_path))}>Show in Folder</button>
          <button type="button" role="menuitem" id="bin-item-open" disabled={item.is_offline} onClick={() => run(() => commands.openInDefaultApp({ path: item.file_path }))}>Open in Default Application</button>
          <button type="button" role="menuitem" id="bin-item-info" onClick={() => setMode("info")}>Info and Colour…</button>
          <button type="button" role="menuitem" id="bin-item-delete" onClick={() => { onClose(); void askDeleteItem(item); }}>Delete…</button>
        </>
      )}
    </div>
  );
}
