// My Library (the personal asset library's folder tree over the bin's items)
// and the creative assets the product server keeps, as the page shows and
// changes them.

export interface LibraryFolder {
  id: string;
  parentId: string | null;
  name: string;
  systemKey: string | null;
  depth: number;
}

export interface LibraryAsset {
  assetId: string;
  folderId: string;
  displayName: string | null;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : null);
const str = (v: unknown): string | null => (typeof v === "string" ? v : null);

const ROOT_ORDER = ["prompts", "characters", "locations", "props", "keyframes"];

/** The folders in tree order (each folder followed by its children, roots in their fixed order) with their depth. */
export function libraryTree(snapshot: unknown): { folders: LibraryFolder[]; assets: LibraryAsset[] } {
  const s = obj(snapshot) ?? {};
  const raw: LibraryFolder[] = [];
  for (const f of Array.isArray(s.folders) ? s.folders : []) {
    const r = obj(f);
    const id = r && str(r.id);
    if (!r || !id) continue;
    raw.push({ id, parentId: str(r.parentId), name: str(r.name) ?? "", systemKey: str(r.systemKey), depth: 0 });
  }
  const ids = new Set(raw.map((f) => f.id));
  const children = (parent: string | null) =>
    raw
      .filter((f) => (parent === null ? f.parentId === null || !ids.has(f.parentId) : f.parentId === parent))
      .sort((a, b) => {
        const ka = a.systemKey ? ROOT_ORDER.indexOf(a.systemKey) : 99;
        const kb = b.systemKey ? ROOT_ORDER.indexOf(b.systemKey) : 99;
        return ka - kb || a.name.localeCompare(b.name);
      });
  const out: LibraryFolder[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    for (const f of children(parent)) {
      if (seen.has(f.id)) continue; // a cycle in a damaged tree must not hang the page
      seen.add(f.id);
      out.push({ ...f, depth });
      walk(f.id, depth + 1);
    }
  };
  walk(null, 0);
  const assets: LibraryAsset[] = [];
  for (const a of Array.isArray(s.assets) ? s.assets : []) {
    const r = obj(a);
    const assetId = r && str(r.assetId);
    const folderId = r && str(r.folderId);
    if (!assetId || !folderId) continue;
    assets.push({ assetId, folderId, displayName: str(r!.displayName) });
  }
  return { folders: out, assets };
}

/** The name shown for a library asset: its own, else the bin item's. */
export function assetName(asset: LibraryAsset, binNames: Record<string, string>): string {
  return asset.displayName ?? binNames[asset.assetId] ?? asset.assetId;
}

/** Checks a folder name the way the library will, so the person hears why before the round trip. */
export function folderNameProblem(name: string, siblings: string[]): string | null {
  const trimmed = name.trim();
  const length = [...trimmed].length;
  if (length < 1 || length > 120) return "A folder name holds 1 to 120 characters";
  const lower = trimmed.toLowerCase();
  if (siblings.some((s) => s.trim().toLowerCase() === lower)) return `There is already a folder named "${trimmed}" here`;
  return null;
}

export interface CreativeAsset {
  id: string;
  name: string;
  kind: string;
  revision: number;
  deleted: boolean;
}

/** `creative_asset_list` answers the server's page of assets; the list and the next cursor are read from it. */
export function readCreativeAssets(answer: unknown): { assets: CreativeAsset[]; cursor: string | null } {
  const a = obj(answer);
  const list = Array.isArray(answer) ? answer : Array.isArray(a?.items) ? (a!.items as unknown[]) : Array.isArray(a?.assets) ? (a!.assets as unknown[]) : [];
  const assets: CreativeAsset[] = [];
  for (const v of list) {
    const r = obj(v);
    const id = r && (str(r.id) ?? str(r.asset_id));
    if (!r || !id) continue;
    assets.push({
      id,
      name: str(r.name) ?? str(r.title) ?? id,
      kind: str(r.kind) ?? "",
      revision: typeof r.revision === "number" ? r.revision : 0,
      deleted: r.deleted === true || (r.deleted_at !== undefined && r.deleted_at !== null),
    });
  }
  return { assets, cursor: str(a?.next_cursor) ?? str(a?.cursor) };
}

/** The request record the six creative asset commands share; absent fields are null. */
export function assetRequest(expectedProjectId: string, fields: { assetId?: string; asset?: unknown; patch?: unknown; grant?: unknown; expectedRevision?: number; filePath?: string }) {
  return {
    expectedProjectId,
    assetId: fields.assetId ?? null,
    asset: fields.asset ?? null,
    patch: fields.patch ?? null,
    grant: fields.grant ?? null,
    expectedRevision: fields.expectedRevision ?? null,
    filePath: fields.filePath ?? null,
  };
}
