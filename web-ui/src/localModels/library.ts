// The local model library as the page shows it: one row per model the
// catalogue offers or this device has installed, with its active version,
// a version waiting to be switched to and any running operation, built from
// one `local_model_library_snapshot` answer.

export interface ModelRow {
  modelId: string;
  label: string;
  description: string;
  /** The catalogue's current package digest, when the catalogue lists the model. */
  catalogDigest: string | null;
  installed: boolean;
  activeDigest: string | null;
  /** Digests that can be made active: the pending one first, then the earlier ones. */
  switchable: string[];
  operation: { phase: string; progress: number | null; message: string | null; cancellable: boolean } | null;
  configurations: { id: string; name: string; revision: number }[];
}

export interface LibraryView {
  supported: boolean;
  /** Why models cannot run here, in words; null when they can. */
  unsupportedWords: string | null;
  rows: ModelRow[];
  maintenanceError: string | null;
  catalogMissing: boolean;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : null);
const arr = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const str = (v: unknown): string | null => (typeof v === "string" ? v : null);

const REASONS: Record<string, string> = {
  "unsupported-platform": "Local models run only in the Windows x86-64 app; on this device they can be browsed but not installed or run.",
};

export function readLibrary(snapshot: unknown): LibraryView {
  const s = obj(snapshot) ?? {};
  const support = obj(s.support) ?? {};
  const supported = support.supported === true;
  const reason = str(support.reason);
  const catalog = obj(s.catalog);
  const registry = obj(s.registry) ?? {};
  const rows = new Map<string, ModelRow>();
  const row = (id: string): ModelRow => {
    let r = rows.get(id);
    if (!r) {
      r = { modelId: id, label: id, description: "", catalogDigest: null, installed: false, activeDigest: null, switchable: [], operation: null, configurations: [] };
      rows.set(id, r);
    }
    return r;
  };
  for (const m of arr(catalog?.models)) {
    const e = obj(m);
    const id = e && str(e.id);
    if (!id) continue;
    const r = row(id);
    r.label = str(e.label) ?? id;
    r.description = str(e.description) ?? "";
    r.catalogDigest = str(obj(e.package)?.sha256);
  }
  for (const i of arr(registry.installations)) {
    const e = obj(i);
    const id = e && str(e.model_id);
    if (!id) continue;
    const r = row(id);
    r.installed = true;
    r.activeDigest = str(e.active_digest);
    const pending = str(e.pending_digest);
    const previous = arr(e.previous_digests).map(str).filter((d): d is string => d !== null);
    r.switchable = [...(pending ? [pending] : []), ...previous].filter((d, k, all) => d !== r.activeDigest && all.indexOf(d) === k);
  }
  for (const c of arr(registry.configurations)) {
    const e = obj(c);
    const id = e && str(e.model_id);
    const cid = e && str(e.id);
    if (!id || !cid) continue;
    row(id).configurations.push({ id: cid, name: str(e.name) ?? cid, revision: typeof e.revision === "number" ? e.revision : 0 });
  }
  for (const o of arr(s.operations)) {
    const e = obj(o);
    const id = e && str(e.model_id);
    if (!id) continue;
    row(id).operation = {
      phase: str(e.phase) ?? "preparing",
      progress: typeof e.progress === "number" ? e.progress : null,
      message: str(e.message),
      cancellable: e.cancellable === true,
    };
  }
  return {
    supported,
    unsupportedWords: supported ? null : (reason && REASONS[reason]) ?? `Local models cannot run on this device (${reason ?? "no reason given"}).`,
    rows: [...rows.values()],
    maintenanceError: str(s.maintenance_error),
    catalogMissing: catalog === null,
  };
}

/** What a model's row offers now. A running operation blocks everything but its cancel. */
export function modelActions(view: LibraryView, r: ModelRow) {
  const idle = r.operation === null || r.operation.phase === "error";
  return {
    install: view.supported && idle && r.catalogDigest !== null && (!r.installed || r.activeDigest !== r.catalogDigest),
    activate: idle && r.installed ? r.switchable : [],
    uninstall: idle && r.installed,
    cancel: r.operation?.cancellable === true,
  };
}

export function operationLine(r: ModelRow): string | null {
  const o = r.operation;
  if (!o) return null;
  if (o.phase === "error") return `Failed: ${o.message ?? "no reason given"}`;
  const pct = o.progress === null ? "" : ` ${Math.round(o.progress * 100)}%`;
  return `${o.phase === "updating" ? "Updating" : "Preparing"}${pct}${o.message ? `: ${o.message}` : ""}`;
}

export function storageLine(answer: unknown): string {
  const s = obj(answer);
  const dir = s && str(s.directory);
  if (!dir) return "Model storage is not known";
  const free = typeof s.available_bytes === "number" ? `, ${(s.available_bytes / 1e9).toFixed(1)} GB free` : "";
  return `Models are kept in ${dir}${free}`;
}

export interface RecipeChoice {
  id: string;
  label: string;
  defaults: { resolution_id: string; frames: number; seed: string | null };
}

/** The recipes of the package a model runs now, with the defaults a new setup starts from. */
export function recipesOf(snapshot: unknown, digest: string | null): RecipeChoice[] {
  if (!digest) return [];
  const pkg = obj(obj(obj(snapshot)?.packages)?.[digest]);
  const out: RecipeChoice[] = [];
  for (const r of arr(pkg?.recipes)) {
    const e = obj(r);
    const id = e && str(e.id);
    if (!e || !id) continue;
    const d = obj(e.defaults) ?? {};
    out.push({
      id,
      label: str(e.label) ?? id,
      defaults: { resolution_id: str(d.resolution_id) ?? "", frames: typeof d.frames === "number" ? d.frames : 0, seed: str(d.seed) },
    });
  }
  return out;
}

/** A setup to save: the recipe's defaults with the person's frames and seed; a problem in words instead. */
export function configurationToSave(
  modelId: string,
  digest: string,
  recipe: RecipeChoice,
  name: string,
  framesText: string,
  seedText: string,
): { ok: true; configuration: { modelId: string; recipeId: string; baseDigest: string; name: string; defaults: RecipeChoice["defaults"] } } | { ok: false; message: string } {
  if (!name.trim()) return { ok: false, message: "Give the setup a name" };
  const frames = framesText.trim() ? Number(framesText.trim()) : recipe.defaults.frames;
  if (!Number.isInteger(frames) || frames <= 0) return { ok: false, message: "Frames is a whole number above 0" };
  const seed = seedText.trim();
  if (seed && !/^\d+$/.test(seed)) return { ok: false, message: "A seed is written in digits only" };
  return {
    ok: true,
    configuration: { modelId, recipeId: recipe.id, baseDigest: digest, name: name.trim(), defaults: { ...recipe.defaults, frames, seed: seed || null } },
  };
}
