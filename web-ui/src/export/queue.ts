// The render queue as the page shows it: the back end's queue status (its
// "render-queue-status" event), each running item's progress
// ("render-progress"), and the few things a person does with it.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { ExportSettings } from "./settings";
import type { ExportLoudnessReport } from "./loudnessReport";

export type RenderStatus =
  | { type: "pending" }
  | { type: "rendering"; progress: number }
  | { type: "completed" }
  | { type: "failed"; message: string }
  | { type: "cancelled" };

export interface RenderQueueItem {
  id: string;
  sequence_id: string;
  output_path: string;
  settings: ExportSettings;
  status: RenderStatus;
  overwrite: boolean;
  /** What the person should know before it renders, such as media that will export as black. */
  warning?: string;
  /** The report of a loudness-normalised render, once it has one. */
  loudness?: ExportLoudnessReport;
}

export interface RenderQueueStatus {
  items: RenderQueueItem[];
  is_running: boolean;
}

export interface RenderProgress {
  item_id: string;
  progress: number;
}

/** What the queue store needs of the back end. */
export interface QueueApi {
  getRenderQueueStatus(): Promise<RenderQueueStatus>;
  addToRenderQueue(sequenceId: string, outputPath: string, settings: ExportSettings, overwrite: boolean): Promise<unknown>;
  removeFromRenderQueue(itemId: string): Promise<unknown>;
  clearCompletedRenders(): Promise<unknown>;
  startRenderQueue(): Promise<unknown>;
  cancelRender(): Promise<unknown>;
}

/** An export that ended since the page last looked: what the notice says. */
export interface ExportNotice {
  itemId: string;
  text: string;
  failed: boolean;
}

export interface QueueState {
  items: RenderQueueItem[];
  isRunning: boolean;
  /** The latest progress of each item, 0 to 1. */
  progress: Record<string, number>;
  notices: ExportNotice[];
  error: string | null;
}

/** A job the back end refused, or the one it queued with its warning. */
export type Enqueued = { refused: string } | { itemId: string; warning: string | null };

export interface QueueActions {
  refresh(): Promise<void>;
  /** Queues a job and starts the queue; answers the back end's refusal, or null. */
  add(sequenceId: string, outputPath: string, settings: ExportSettings, overwrite?: boolean): Promise<string | null>;
  /**
   * Queues a job and starts the queue unless the back end warns about the job:
   * then the start waits for `start`, so the warning is seen before anything renders.
   */
  enqueue(sequenceId: string, outputPath: string, settings: ExportSettings, overwrite?: boolean): Promise<Enqueued>;
  start(): void;
  /** Queues a failed or cancelled job again, under its old settings and path. */
  retry(itemId: string): Promise<void>;
  remove(itemId: string): Promise<void>;
  clearCompleted(): Promise<void>;
  cancel(): Promise<void>;
  statusArrived(status: RenderQueueStatus): void;
  progressArrived(progress: RenderProgress): void;
  dismissNotice(itemId: string): void;
}

export type QueueStore = StoreApi<QueueState & QueueActions>;

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

const ENDED = new Set(["completed", "failed", "cancelled"]);

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1) || path;
}

function noticeFor(item: RenderQueueItem): ExportNotice | null {
  switch (item.status.type) {
    case "completed":
      return { itemId: item.id, text: `Exported ${fileName(item.output_path)}`, failed: false };
    case "failed":
      return { itemId: item.id, text: `Export of ${fileName(item.output_path)} failed: ${item.status.message}`, failed: true };
    default:
      return null;
  }
}

export function createQueueStore(api: QueueApi): QueueStore {
  return createStore<QueueState & QueueActions>()((set, get) => {
    const attempt = async (call: () => Promise<unknown>): Promise<string | null> => {
      try {
        await call();
        set({ error: null });
        return null;
      } catch (failure) {
        set({ error: describe(failure) });
        return describe(failure);
      }
    };
    // The queue runs to its end inside one call; the page does not wait for
    // it and follows the events instead.
    const start = () => {
      if (get().isRunning) return;
      void api.startRenderQueue().catch((failure) => {
        // A second start while one runs is refused; the running pass takes the new item.
        if (!/already running/i.test(describe(failure))) set({ error: describe(failure) });
      });
    };
    return {
      items: [],
      isRunning: false,
      progress: {},
      notices: [],
      error: null,

      async refresh() {
        try {
          get().statusArrived(await api.getRenderQueueStatus());
        } catch (failure) {
          set({ error: describe(failure) });
        }
      },

      async enqueue(sequenceId, outputPath, settings, overwrite = false) {
        let answer: unknown = null;
        const refused = await attempt(async () => {
          answer = await api.addToRenderQueue(sequenceId, outputPath, settings, overwrite);
        });
        if (refused !== null) return { refused };
        await get().refresh();
        const queued = (answer ?? {}) as Partial<RenderQueueItem>;
        const warning = typeof queued.warning === "string" && queued.warning !== "" ? queued.warning : null;
        if (warning === null) start();
        return { itemId: String(queued.id ?? ""), warning };
      },

      start() {
        start();
      },

      async add(sequenceId, outputPath, settings, overwrite = false) {
        const refused = await attempt(() => api.addToRenderQueue(sequenceId, outputPath, settings, overwrite));
        if (refused !== null) return refused;
        await get().refresh();
        start();
        return null;
      },

      async retry(itemId) {
        const item = get().items.find((i) => i.id === itemId);
        if (!item || !(item.status.type === "failed" || item.status.type === "cancelled")) return;
        if ((await attempt(() => api.removeFromRenderQueue(itemId))) !== null) return;
        await get().add(item.sequence_id, item.output_path, item.settings, item.overwrite);
      },

      async remove(itemId) {
        if ((await attempt(() => api.removeFromRenderQueue(itemId))) === null) await get().refresh();
      },

      async clearCompleted() {
        if ((await attempt(() => api.clearCompletedRenders())) === null) await get().refresh();
      },

      async cancel() {
        await attempt(() => api.cancelRender());
      },

      statusArrived(status) {
        set((s) => {
          const before = new Map(s.items.map((i) => [i.id, i.status.type]));
          const ended = status.items.filter((i) => ENDED.has(i.status.type) && before.has(i.id) && !ENDED.has(before.get(i.id)!));
          const notices = [...s.notices, ...ended.map(noticeFor).filter((n): n is ExportNotice => n !== null)];
          const progress: Record<string, number> = {};
          for (const item of status.items) {
            if (item.status.type === "rendering") progress[item.id] = Math.max(s.progress[item.id] ?? 0, item.status.progress);
            else if (item.status.type === "completed") progress[item.id] = 1;
          }
          return { items: status.items, isRunning: status.is_running, progress, notices };
        });
      },

      progressArrived({ item_id, progress }) {
        set((s) => ({ progress: { ...s.progress, [item_id]: Math.min(1, Math.max(0, progress)) } }));
      },

      dismissNotice(itemId) {
        set((s) => ({ notices: s.notices.filter((n) => n.itemId !== itemId) }));
      },
    };
  });
}
