// The project's storage as the browser shows it: the project's media and
// the files of its shelf (`.tavik/storage/`), and for a synced project the
// files the server holds. The shelf is shown as folders; a folder made here
// is kept in the view until a file lands in it (the listing only names files).

/** One file as the storage listing gives it. */
export interface StorageFile {
  rel_path: string | null;
  name: string;
  size: number;
  media_id: string | null;
  file_path: string | null;
  content_hash: string | null;
  uploaded_by: string | null;
  stream_url: string | null;
  thumb_url: string | null;
}

export interface StorageListing {
  root: string;
  local: StorageFile[];
  remote: StorageFile[];
  shared: boolean;
}

export const SHELF = ".tavik/storage";

export function isShelfPath(relPath: string | null): relPath is string {
  return relPath !== null && relPath.startsWith(`${SHELF}/`);
}

/** A folder of the shelf with what lies directly in it. */
export interface ShelfFolder {
  /** Shelf path of the folder (`.tavik/storage` for the root). */
  path: string;
  name: string;
  depth: number;
  files: StorageFile[];
}

function parentOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? "" : path.slice(0, cut);
}

/**
 * The shelf's folders in tree order (a folder before what it holds, names
 * sorted), each with its own files, from the listing's shelf files and the
 * folders made in the view.
 */
export function shelfTree(files: readonly StorageFile[], madeFolders: readonly string[] = []): ShelfFolder[] {
  const folders = new Map<string, ShelfFolder>();
  const ensure = (path: string): ShelfFolder => {
    let found = folders.get(path);
    if (!found) {
      const depth = path === SHELF ? 0 : path.slice(SHELF.length + 1).split("/").length;
      found = { path, name: path === SHELF ? "Storage" : path.slice(path.lastIndexOf("/") + 1), depth, files: [] };
      folders.set(path, found);
      if (path !== SHELF) ensure(parentOf(path));
    }
    return found;
  };
  ensure(SHELF);
  for (const made of madeFolders) if (made === SHELF || made.startsWith(`${SHELF}/`)) ensure(made.replace(/\/+$/, ""));
  for (const file of files) if (isShelfPath(file.rel_path)) ensure(parentOf(file.rel_path)).files.push(file);
  for (const folder of folders.values()) folder.files.sort((a, b) => a.name.localeCompare(b.name));
  // Tree order: compare paths segment by segment, so a folder comes before its children.
  return [...folders.values()].sort((a, b) => {
    const x = a.path.split("/");
    const y = b.path.split("/");
    for (let i = 0; i < Math.min(x.length, y.length); i++) {
      const c = x[i]!.localeCompare(y[i]!);
      if (c) return c;
    }
    return x.length - y.length;
  });
}

/** The shelf path of a new folder `name` inside `parent`, or the reason it cannot be one. */
export function newFolderPath(parent: string, name: string): { path: string } | { error: string } {
  const trimmed = name.trim();
  if (!trimmed) return { error: "Give the folder a name" };
  if (/[/\\]/.test(trimmed) || trimmed === "." || trimmed === "..") return { error: "A folder name cannot contain a path" };
  return { path: `${parent.replace(/\/+$/, "")}/${trimmed}` };
}

/** After a rename or delete of `from`, the made folders at or below it follow (or go). */
export function followFolders(made: readonly string[], from: string, to: string | null): string[] {
  const out: string[] = [];
  for (const path of made) {
    if (path === from || path.startsWith(`${from}/`)) {
      if (to !== null) out.push(to + path.slice(from.length));
    } else out.push(path);
  }
  return out;
}

/** The project's media and the files outside the shelf, as listed. */
export function projectFiles(listing: StorageListing): StorageFile[] {
  return listing.local.filter((f) => !isShelfPath(f.rel_path));
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}
