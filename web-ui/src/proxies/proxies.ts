// Proxies as the page shows them: whether the window's previews use them,
// which media have a usable one, and the batch that makes the missing ones
// with its progress and its cancel.

import { createStore } from "zustand/vanilla";

export interface ProxyStatus {
  media_id: string;
  has_proxy: boolean;
  proxy_path: string | null;
  is_stale: boolean;
}

export interface ProxyGenerationStatus {
  job_id: string | null;
  running: boolean;
  cancel_requested: boolean;
  current_media_id: string | null;
  completed: number;
  total: number;
  progress: number;
}

export interface ProxyResult {
  media_id: string;
  success: boolean;
  proxy_path: string | null;
  error: string | null;
}

export type ProxyState = "ready" | "stale" | "none";

export function proxyState(status: ProxyStatus | undefined): ProxyState {
  if (!status) return "none";
  if (status.is_stale) return "stale";
  return status.has_proxy ? "ready" : "none";
}

/** How many media have a usable proxy, a stale one, or none. */
export function proxyCounts(statuses: readonly ProxyStatus[]): Record<ProxyState, number> {
  const counts: Record<ProxyState, number> = { ready: 0, stale: 0, none: 0 };
  for (const s of statuses) counts[proxyState(s)]++;
  return counts;
}

export function progressText(job: ProxyGenerationStatus | null): string {
  if (!job || !job.running) return "";
  const percent = Math.round(Math.min(1, Math.max(0, job.progress)) * 100);
  return `${job.cancel_requested ? "Stopping" : "Making proxies"}: ${job.completed} of ${job.total} (${percent}%)`;
}

export interface ProxyCommands {
  getProxyMode(): Promise<unknown>;
  toggleProxyMode(): Promise<unknown>;
  getProxyStatus(): Promise<unknown>;
  createAllProxies(): Promise<unknown>;
  getProxyGenerationStatus(): Promise<unknown>;
  cancelProxyGeneration(): Promise<unknown>;
}

export interface ProxyPanelState {
  mode: boolean | null;
  statuses: ProxyStatus[];
  job: ProxyGenerationStatus | null;
  /** The failures of the last batch, by media id. */
  failures: ProxyResult[];
  error: string | null;
}

export interface ProxyPanelActions {
  refresh(): Promise<void>;
  toggleMode(): Promise<void>;
  createAll(): Promise<void>;
  cancel(): Promise<void>;
  /** The `proxy-generation-status` event, or an answer of the status command. */
  jobChanged(job: ProxyGenerationStatus): void;
}

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** `previewsChanged` tells the monitors to show the frame again after the mode flipped. */
export function createProxyStore(commands: ProxyCommands, previewsChanged: () => void = () => undefined) {
  return createStore<ProxyPanelState & ProxyPanelActions>()((set, get) => ({
    mode: null,
    statuses: [],
    job: null,
    failures: [],
    error: null,
    async refresh() {
      try {
        const [mode, statuses, job] = await Promise.all([commands.getProxyMode(), commands.getProxyStatus(), commands.getProxyGenerationStatus()]);
        set({ mode: mode === true, statuses: Array.isArray(statuses) ? (statuses as ProxyStatus[]) : [], job: (job as ProxyGenerationStatus) ?? null, error: null });
      } catch (failure) {
        set({ error: describe(failure) });
      }
    },
    async toggleMode() {
      try {
        set({ mode: (await commands.toggleProxyMode()) === true, error: null });
        previewsChanged();
      } catch (failure) {
        set({ error: describe(failure) });
      }
    },
    async createAll() {
      set({ error: null, failures: [] });
      try {
        const results = (await commands.createAllProxies()) as ProxyResult[] | null;
        set({ failures: (results ?? []).filter((r) => !r.success) });
      } catch (failure) {
        set({ error: describe(failure) });
      }
      await get().refresh();
      if (get().mode) previewsChanged();
    },
    async cancel() {
      try {
        const job = (await commands.cancelProxyGeneration()) as ProxyGenerationStatus | null;
        if (job) set({ job });
      } catch (failure) {
        set({ error: describe(failure) });
      }
    },
    jobChanged(job) {
      const was = get().job;
      set({ job });
      // A job that just ended changed which media have proxies.
      if (was?.running && !job.running) void get().refresh();
    },
  }));
}
