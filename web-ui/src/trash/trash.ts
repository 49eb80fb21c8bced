// The project trash as the page shows it: a delete of media asks first (how
// many files go, how many a timeline uses), moves the files into the
// project's trash and keeps an Undo open until the undo period the back end
// names ends; the trash view lists what stays quarantined, restores it,
// deletes it for good or empties the whole trash.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { MediaItem } from "../api/records";

/** One file of a quarantined operation. */
export interface TrashQueueFile {
  name: string;
  originalPath: string;
  quarantinedPath: string;
}

/** One delete that stays in the project trash. */
export interface TrashQueueOperation {
  operationId: string;
  createdAtMs: number;
  expiresAtMs: number;
  files: TrashQueueFile[];
}

export interface DeleteInspection {
  fileCount: number;
  inUseCount: number;
}

export interface TrashResult {
  operationId: string;
  expiresAtMs: number;
}

export interface FinalizeResult {
  finalizedCount: number;
  nextExpiryMs: number | null;
}

/** What the trash needs of the back end. */
export interface TrashApi {
  inspectMediaItemDelete(mediaIds: string[]): Promise<DeleteInspection>;
  inspectProjectFileDelete(paths: string[]): Promise<DeleteInspection>;
  trashProjectFiles(paths: string[]): Promise<TrashResult>;
  restoreProjectTrashOperation(operationId: string): Promise<unknown>;
  listProjectTrashQueue(): Promise<TrashQueueOperation[]>;
  permanentlyDeleteProjectTrashOperation(operationId: string): Promise<unknown>;
  emptyProjectTrash(): Promise<number>;
  finalizeExpiredProjectTrash(): Promise<FinalizeResult>;
  /** Media items whose file lives outside the project folder leave the bin instead; their files stay. */
  removeFromBin(mediaIds: string[]): Promise<unknown>;
}

/** The project folder of an open directory project, from its entry file `<root>/.tavik/project.tavik`. */
export function projectRootOf(entryPath: string | null | undefined): string | null {
  if (!entryPath) return null;
  const match = /^(.*)\/\.tavik\/project\.tavik$/.exec(entryPath);
  return match && match[1] ? match[1] : null;
}

function isInside(path: string, root: string): boolean {
  const base = root.replace(/\/+$/, "");
  return path.startsWith(base + "/") && !path.slice(base.length + 1).split("/").includes("..");
}

/** A delete as the page proposes it: files inside the project go to its trash, the others only leave the bin. */
export interface DeletePlan {
  items: MediaItem[];
  /** Files inside the project folder, each once: they move into the project trash. */
  trashPaths: string[];
  /** Items whose files lie outside the project folder (or a single-file project): they leave the bin, their files stay. */
  binOnly: MediaItem[];
}

export function planMediaDelete(items: readonly MediaItem[], root: string | null): DeletePlan {
  const trashPaths: string[] = [];
  const binOnly: MediaItem[] = [];
  for (const item of items) {
    if (root && isInside(item.file_path, root)) {
      if (!trashPaths.includes(item.file_path)) trashPaths.push(item.file_path);
    } else binOnly.push(item);
  }
  return { items: [...items], trashPaths, binOnly };
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** The question the page asks before a delete. */
export function deleteQuestion(plan: DeletePlan, media: DeleteInspection, files: DeleteInspection | null): string {
  const parts: string[] = [];
  if (plan.trashPaths.length) {
    const count = files?.fileCount ?? plan.trashPaths.length;
    parts.push(`Move ${plural(count, "file", "files")} to the project trash (you can undo this for five minutes, and restore it from the trash later).`);
  }
  if (plan.binOnly.length) parts.push(`Remove ${plural(plan.binOnly.length, "item", "items")} from the bin; ${plan.binOnly.length === 1 ? "its file stays" : "their files stay"} where ${plan.binOnly.length === 1 ? "it is" : "they are"}.`);
  const inUse = Math.max(media.inUseCount, files?.inUseCount ?? 0);
  if (inUse > 0) parts.push(`${plural(inUse, "item is", "items are")} used on a timeline: those clips will show as offline.`);
  return parts.join(" ");
}

/** "4:59" for the time left until `expiresAtMs`; "0:00" once it passed. */
export function countdown(expiresAtMs: number, nowMs: number): string {
  const left = Math.max(0, Math.ceil((expiresAtMs - nowMs) / 1000));
  return `${Math.floor(left / 60)}:${String(left % 60).padStart(2, "0")}`;
}

/** A delete whose Undo is still offered. */
export interface UndoOffer {
  operationId: string;
  expiresAtMs: number;
  label: string;
}

/** The offers still open at `nowMs`, the others dropped. */
export function openOffers(offers: readonly UndoOffer[], nowMs: number): UndoOffer[] {
  return offers.filter((o) => o.expiresAtMs > nowMs);
}

/** The question waiting for the user's answer. */
export interface PendingDelete {
  plan: DeletePlan;
  question: string;
}

export interface TrashState {
  pending: PendingDelete | null;
  offers: UndoOffer[];
  queue: TrashQueueOperation[];
  error: string | null;
  /** When the back end next wants its expired trash finalised (ms since the epoch), or null. */
  nextFinalizeMs: number | null;
}

export interface TrashActions {
  /** Asks the back end what a delete of these items would touch and puts the question to the user. */
  askDelete(items: readonly MediaItem[], root: string | null): Promise<void>;
  cancelDelete(): void;
  /** Carries out the pending delete; answers whether it went through. */
  confirmDelete(nowMs?: number): Promise<boolean>;
  /** Brings back a delete whose Undo is offered. */
  undo(operationId: string): Promise<boolean>;
  refreshQueue(): Promise<void>;
  restore(operationId: string): Promise<boolean>;
  deleteForGood(operationId: string): Promise<boolean>;
  empty(): Promise<number | null>;
  /** Drops the offers whose period ended and finalises the trash when the back end asked for it. */
  tick(nowMs: number): Promise<void>;
}

export type TrashStore = StoreApi<TrashState & TrashActions>;

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function labelOf(plan: DeletePlan): string {
  const names = plan.items.map((m) => m.clip_name ?? m.file_name);
  return names.length === 1 ? `Deleted “${names[0]}”` : `Deleted ${names.length} items`;
}

/** `changed` is told after every change of the project's media (the page reads the project again). */
export function createTrashStore(api: TrashApi, changed: () => Promise<unknown> | void = () => undefined): TrashStore {
  return createStore<TrashState & TrashActions>()((set, get) => {
    const attempt = async <T>(call: () => Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> => {
      try {
        const value = await call();
        set({ error: null });
        return { ok: true, value };
      } catch (failure) {
        set({ error: describe(failure) });
        return { ok: false };
      }
    };
    const dropOffer = (operationId: string) => set({ offers: get().offers.filter((o) => o.operationId !== operationId) });
    return {
      pending: null,
      offers: [],
      queue: [],
      error: null,
      nextFinalizeMs: null,

      async askDelete(items, root) {
        if (!items.length) return;
        const plan = planMediaDelete(items, root);
        const got = await attempt(async () => {
          const media = await api.inspectMediaItemDelete(plan.items.map((m) => m.id));
          const files = plan.trashPaths.length ? await api.inspectProjectFileDelete(plan.trashPaths) : null;
          return deleteQuestion(plan, media, files);
        });
        if (got.ok) set({ pending: { plan, question: got.value } });
      },

      cancelDelete() {
        set({ pending: null });
      },

      async confirmDelete(nowMs = Date.now()) {
        const pending = get().pending;
        if (!pending) return false;
        set({ pending: null });
        const { plan } = pending;
        let ok = true;
        if (plan.trashPaths.length) {
          const got = await attempt(() => api.trashProjectFiles(plan.trashPaths));
          if (got.ok) {
            const offer = { operationId: got.value.operationId, expiresAtMs: got.value.expiresAtMs, label: labelOf(plan) };
            set({ offers: [...openOffers(get().offers, nowMs), offer] });
            const due = get().nextFinalizeMs;
            set({ nextFinalizeMs: due === null ? got.value.expiresAtMs : Math.min(due, got.value.expiresAtMs) });
          } else ok = false;
        }
        if (ok && plan.binOnly.length) ok = (await attempt(() => api.removeFromBin(plan.binOnly.map((m) => m.id)))).ok;
        await changed();
        await get().refreshQueue();
        return ok;
      },

      async undo(operationId) {
        const got = await attempt(() => api.restoreProjectTrashOperation(operationId));
        if (got.ok) dropOffer(operationId);
        await changed();
        await get().refreshQueue();
        return got.ok;
      },

      async refreshQueue() {
        try {
          const queue = await api.listProjectTrashQueue();
          set({ queue: [...queue].sort((a, b) => b.createdAtMs - a.createdAtMs) });
        } catch (failure) {
          set({ queue: [], error: describe(failure) });
        }
      },

      async restore(operationId) {
        const got = await attempt(() => api.restoreProjectTrashOperation(operationId));
        dropOffer(operationId);
        await changed();
        await get().refreshQueue();
        return got.ok;
      },

      async deleteForGood(operationId) {
        const got = await attempt(() => api.permanentlyDeleteProjectTrashOperation(operationId));
        if (got.ok) dropOffer(operationId);
        await get().refreshQueue();
        return got.ok;
      },

      async empty() {
        const got = await attempt(() => api.emptyProjectTrash());
        if (got.ok) set({ offers: [] });
        await get().refreshQueue();
        return got.ok ? got.value : null;
      },

      async tick(nowMs) {
        const offers = get().offers;
        const open = openOffers(offers, nowMs);
        if (open.length !== offers.length) set({ offers: open });
        const due = get().nextFinalizeMs;
        if (due === null || due > nowMs) return;
        // Asked once per due time; the answer names the next one.
        set({ nextFinalizeMs: null });
        const got = await attempt(() => api.finalizeExpiredProjectTrash());
        if (got.ok) set({ nextFinalizeMs: got.value.nextExpiryMs });
        else set({ nextFinalizeMs: nowMs + 60_000 });
      },
    };
  });
}
