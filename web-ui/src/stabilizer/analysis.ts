// The warp stabiliser's analyses as the page follows them: one status per
// effect, asked for again while an analysis is queued or running (the
// back end sends no events for them), started, retried and cancelled from
// the effect.

import { createStore } from "zustand/vanilla";

export type AnalysisStatus =
  | { state: "queued" }
  | { state: "analyzing"; completed: number; total: number }
  | { state: "ready"; cached: boolean }
  | { state: "failed"; message: string }
  | { state: "cancelled" };

export interface StabilizerCommands {
  request(effectId: string): Promise<unknown>;
  status(effectId: string): Promise<unknown>;
  retry(effectId: string): Promise<unknown>;
  cancel(effectId: string): Promise<unknown>;
}

/** A status object (or an entry holding one under `status`); null for anything else. */
export function readStatus(answer: unknown): AnalysisStatus | null {
  if (!answer || typeof answer !== "object") return null;
  const raw = ("status" in answer && (answer as { status: unknown }).status && typeof (answer as { status: unknown }).status === "object"
    ? (answer as { status: Record<string, unknown> }).status
    : answer) as Record<string, unknown>;
  switch (raw.state) {
    case "queued":
    case "cancelled":
      return { state: raw.state };
    case "analyzing":
      return { state: "analyzing", completed: Number(raw.completed) || 0, total: Number(raw.total) || 0 };
    case "ready":
      return { state: "ready", cached: raw.cached === true };
    case "failed":
      return { state: "failed", message: String(raw.message ?? "") };
    default:
      return null;
  }
}

export function isActive(status: AnalysisStatus | null | undefined): boolean {
  return status?.state === "queued" || status?.state === "analyzing";
}

/** Progress from 0 to 1; a ready analysis is complete. */
export function progressOf(status: AnalysisStatus | null | undefined): number {
  if (!status) return 0;
  if (status.state === "ready") return 1;
  if (status.state === "analyzing") return status.total > 0 ? Math.min(1, status.completed / status.total) : 0;
  return 0;
}

export function describeStatus(status: AnalysisStatus | null | undefined): string {
  if (!status) return "Not analysed";
  switch (status.state) {
    case "queued":
      return "Waiting to analyse";
    case "analyzing":
      return `Analysing ${status.completed} of ${status.total} frames`;
    case "ready":
      return status.cached ? "Stabilised (from the analysis cache)" : "Stabilised";
    case "failed":
      return `Analysis failed: ${status.message}`;
    case "cancelled":
      return "Analysis cancelled";
  }
}

export interface StabilizerState {
  statuses: Record<string, AnalysisStatus | null>;
  errors: Record<string, string | null>;
}

export interface StabilizerActions {
  refresh(effectId: string): Promise<AnalysisStatus | null>;
  start(effectId: string): Promise<void>;
  retry(effectId: string): Promise<void>;
  cancel(effectId: string): Promise<void>;
  /** Asks again every `everyMs` while the effect's analysis is queued or running; returns the stop. */
  follow(effectId: string, everyMs?: number): () => void;
}

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

type Timers = { set: typeof setTimeout; clear: typeof clearTimeout };

// The window's own timers, called through it: WebKit refuses setTimeout
// called as a method of another object ("Can only call Window.setTimeout on
// instances of Window"), which would end the following after its first answer.
const windowTimers: Timers = {
  set: ((callback: () => void, ms?: number) => globalThis.setTimeout(callback, ms)) as typeof setTimeout,
  clear: ((id: ReturnType<typeof setTimeout> | undefined) => globalThis.clearTimeout(id)) as typeof clearTimeout,
};

export function createStabilizerStore(commands: StabilizerCommands, timers: Timers = windowTimers) {
  return createStore<StabilizerState & StabilizerActions>()((set, get) => {
    const put = (effectId: string, status: AnalysisStatus | null, error: string | null = null) =>
      set((s) => ({ statuses: { ...s.statuses, [effectId]: status }, errors: { ...s.errors, [effectId]: error } }));
    const fail = (effectId: string, failure: unknown) => set((s) => ({ errors: { ...s.errors, [effectId]: describe(failure) } }));
    return {
      statuses: {},
      errors: {},
      async refresh(effectId) {
        try {
          const status = readStatus(await commands.status(effectId));
          put(effectId, status, get().errors[effectId] ?? null);
          return status;
        } catch (failure) {
          fail(effectId, failure);
          return null;
        }
      },
      async start(effectId) {
        try {
          put(effectId, readStatus(await commands.request(effectId)));
        } catch (failure) {
          fail(effectId, failure);
        }
      },
      async retry(effectId) {
        try {
          const status = readStatus(await commands.retry(effectId));
          // An effect never submitted has nothing to retry: submit it.
          if (status === null) await get().start(effectId);
          else put(effectId, status);
        } catch (failure) {
          fail(effectId, failure);
        }
      },
      async cancel(effectId) {
        try {
          await commands.cancel(effectId);
          await get().refresh(effectId);
        } catch (failure) {
          fail(effectId, failure);
        }
      },
      follow(effectId, everyMs = 400) {
        let stopped = false;
        let timer: ReturnType<typeof setTimeout> | null = null;
        const tick = async () => {
          const status = await get().refresh(effectId);
          if (stopped) return;
          // A settled analysis is asked about less often: it changes only when the clip or the effect does.
          timer = timers.set(() => void tick(), isActive(status) ? everyMs : everyMs * 5);
        };
        void tick();
        return () => {
          stopped = true;
          if (timer !== null) timers.clear(timer);
        };
      },
    };
  });
}
