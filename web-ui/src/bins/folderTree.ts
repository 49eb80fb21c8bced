// The media bin's folders as a tree: which folder holds which items, the
// path down to a folder, and which moves make sense before the back end is
// asked (a folder never goes into itself or one of its own folders).

import type { MediaItem } from "../api/records";

export interface MediaFolder {
  id: string;
  name: string;
  parent_id: string | null;
}

/** The top level of the bin has no folder id. */
export type FolderKey = string | null;

export interface FolderTree {
  byId: Map<string, MediaFolder>;
  /** Child folders of each folder (`null`: the top level), sorted by name. */
  children: Map<FolderKey, MediaFolder[]>;
}

const byName = (a: MediaFolder, b: MediaFolder) => a.name.localeCompare(b.name, undefined, { numeric: true, sensitivity: "base" });

export function buildTree(folders: readonly MediaFolder[]): FolderTree {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const children = new Map<FolderKey, MediaFolder[]>();
  for (const f of folders) {
    // A folder whose parent is gone shows at the top level rather than nowhere.
    const parent = f.parent_id !== null && byId.has(f.parent_id) ? f.parent_id : null;
    const list = children.get(parent) ?? [];
    list.push(f);
    children.set(parent, list);
  }
  for (const list of children.values()) list.sort(byName);
  return { byId, children };
}

/** The folders from the top level down to `id`, `id` last; empty for the top level or an unknown id. */
export function pathTo(tree: FolderTree, id: FolderKey): MediaFolder[] {
  const path: MediaFolder[] = [];
  const seen = new Set<string>();
  for (let at = id === null ? undefined : tree.byId.get(id); at && !seen.has(at.id); at = at.parent_id === null ? undefined : tree.byId.get(at.parent_id)) {
    seen.add(at.id);
    path.unshift(at);
  }
  return path;
}

/** `id` and every folder below it. */
export function withDescendants(tree: FolderTree, id: string): Set<string> {
  const out = new Set<string>();
  const walk = (at: string) => {
    if (out.has(at)) return;
    out.add(at);
    for (const c of tree.children.get(at) ?? []) walk(c.id);
  };
  walk(id);
  return out;
}

/** The items whose folder is `folder` (`null`: the top level; an item in an unknown folder counts as top level). */
export function itemsIn<T extends Pick<MediaItem, "folder_id">>(tree: FolderTree, media: readonly T[], folder: FolderKey): T[] {
  return media.filter((m) => {
    const at = m.folder_id !== null && tree.byId.has(m.folder_id) ? m.folder_id : null;
    return at === folder;
  });
}

/** Why moving `folderIds` into `target` cannot be done, or null when it can. */
export function folderMoveRefusal(tree: FolderTree, folderIds: readonly string[], target: FolderKey): string | null {
  if (target !== null && !tree.byId.has(target)) return "That bin no longer exists";
  for (const id of folderIds) {
    const folder = tree.byId.get(id);
    if (!folder) return "That bin no longer exists";
    if (target !== null && withDescendants(tree, id).has(target)) return `“${folder.name}” cannot go into itself or one of its own bins`;
  }
  return null;
}

/** The folders of `folderIds` that would actually move (those not already directly in `target`). */
export function foldersToMove(tree: FolderTree, folderIds: readonly string[], target: FolderKey): string[] {
  return folderIds.filter((id) => (tree.byId.get(id)?.parent_id ?? null) !== target);
}

/** The items of `mediaIds` that are not already in `target`. */
export function mediaToMove(media: readonly Pick<MediaItem, "id" | "folder_id">[], mediaIds: readonly string[], target: FolderKey): string[] {
  const wanted = new Set(mediaIds);
  return media.filter((m) => wanted.has(m.id) && (m.folder_id ?? null) !== target).map((m) => m.id);
}

/** The drag payload of the bin: items and folders together. */
export interface BinDrag {
  mediaIds: string[];
  folderIds: string[];
}

export const BIN_DRAG_TYPE = "application/x-tavik-bin";

export function readDrag(text: string): BinDrag | null {
  try {
    const raw = JSON.parse(text) as Partial<BinDrag>;
    const ids = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
    const drag = { mediaIds: ids(raw.mediaIds), folderIds: ids(raw.folderIds) };
    return drag.mediaIds.length || drag.folderIds.length ? drag : null;
  } catch {
    return null;
  }
}

/** "12.3 MB" and the like, for the delete and import questions. */
export function sizeText(bytes: number): string {
  const units = ["bytes", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return unit === 0 ? `${bytes} bytes` : `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}
