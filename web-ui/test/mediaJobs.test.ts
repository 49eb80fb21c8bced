import { describe, expect, it, vi } from "vitest";
import { createProxyStore, progressText, proxyCounts, proxyState, type ProxyGenerationStatus } from "../src/proxies/proxies";
import { createStabilizerStore, describeStatus, progressOf, readStatus } from "../src/stabilizer/analysis";
import { loudnessSummary } from "../src/export/loudnessReport";

const idle: ProxyGenerationStatus = { job_id: null, running: false, cancel_requested: false, current_media_id: null, completed: 0, total: 0, progress: 0 };

describe("proxies", () => {
  it("counts proxies by state, a stale one never as ready", () => {
    const statuses = [
      { media_id: "a", has_proxy: true, proxy_path: "/p/a", is_stale: false },
      { media_id: "b", has_proxy: true, proxy_path: "/p/b", is_stale: true },
      { media_id: "c", has_proxy: false, proxy_path: null, is_stale: true },
      { media_id: "d", has_proxy: false, proxy_path: null, is_stale: false },
    ];
    expect(statuses.map(proxyState)).toEqual(["ready", "stale", "stale", "none"]);
    expect(proxyCounts(statuses)).toEqual({ ready: 1, stale: 2, none: 1 });
    expect(progressText({ ...idle, running: true, completed: 1, total: 4, progress: 0.375 })).toBe("Making proxies: 1 of 4 (38%)");
    expect(progressText(idle)).toBe("");
  });

  it("flips the mode and repaints, keeps the batch's failures, and reads the status again when a job ends", async () => {
    let mode = false;
    const commands = {
      getProxyMode: vi.fn(async () => mode),
      toggleProxyMode: vi.fn(async () => (mode = !mode)),
      getProxyStatus: vi.fn(async () => []),
      createAllProxies: vi.fn(async () => [
        { media_id: "a", success: true, proxy_path: "/p/a", error: null },
        { media_id: "b", success: false, proxy_path: null, error: "ffmpeg failed" },
      ]),
      getProxyGenerationStatus: vi.fn(async () => idle),
      cancelProxyGeneration: vi.fn(async () => ({ ...idle, running: true, cancel_requested: true })),
    };
    const repaint = vi.fn();
    const store = createProxyStore(commands, repaint);
    await store.getState().refresh();
    expect(store.getState().mode).toBe(false);
    await store.getState().toggleMode();
    expect(store.getState().mode).toBe(true);
    expect(repaint).toHaveBeenCalledTimes(1);
    await store.getState().createAll();
    expect(store.getState().failures).toEqual([{ media_id: "b", success: false, proxy_path: null, error: "ffmpeg failed" }]);
    expect(repaint).toHaveBeenCalledTimes(2);
    store.getState().jobChanged({ ...idle, running: true, total: 2 });
    const reads = commands.getProxyStatus.mock.calls.length;
    store.getState().jobChanged({ ...idle, running: false, completed: 2, total: 2, progress: 1 });
    await vi.waitFor(() => expect(commands.getProxyStatus.mock.calls.length).toBe(reads + 1));
    await store.getState().cancel();
    expect(store.getState().job?.cancel_requested).toBe(true);
  });
});

describe("the warp stabiliser's analysis", () => {
  it.each([
    [{ state: "queued" }, 0, "Waiting to analyse"],
    [{ state: "analyzing", completed: 30, total: 120 }, 0.25, "Analysing 30 of 120 frames"],
    [{ sequenceId: "s", clipId: "c", effectId: "e", status: { state: "ready", cached: true } }, 1, "Stabilised (from the analysis cache)"],
    [{ state: "failed", message: "no motion" }, 0, "Analysis failed: no motion"],
    [null, 0, "Not analysed"],
  ])("reads %j", (answer, progress, words) => {
    const status = readStatus(answer);
    expect(progressOf(status)).toBe(progress);
    expect(describeStatus(status)).toBe(words);
  });

  it("follows an analysis while it runs, more slowly once it settled, and stops when asked", async () => {
    const answers = [{ state: "queued" }, { state: "analyzing", completed: 5, total: 10 }, { state: "ready", cached: false }];
    const status = vi.fn(async () => answers.shift() ?? { state: "ready", cached: false });
    const delays: number[] = [];
    const pending: (() => void)[] = [];
    const timers = {
      set: ((fn: () => void, ms: number) => {
        delays.push(ms);
        pending.push(fn);
        return pending.length as unknown as ReturnType<typeof setTimeout>;
      }) as unknown as typeof setTimeout,
      clear: vi.fn() as unknown as typeof clearTimeout,
    };
    const store = createStabilizerStore({ request: vi.fn(), status, retry: vi.fn(), cancel: vi.fn() }, timers);
    const stop = store.getState().follow("e", 100);
    for (let i = 0; i < 3; i++) {
      await vi.waitFor(() => expect(pending.length).toBe(i + 1));
      pending[i]!();
    }
    await vi.waitFor(() => expect(delays).toEqual([100, 100, 500, 500]));
    expect(store.getState().statuses.e).toEqual({ state: "ready", cached: false });
    stop();
    expect(timers.clear).toHaveBeenCalled();
  });

  it("keeps following with the window's own timers, which refuse to be called as another object's method", async () => {
    // WebKit's setTimeout throws unless it is called on the window (or with no receiver).
    const real = globalThis.setTimeout;
    const strict = function (this: unknown, fn: () => void, ms?: number) {
      if (this !== undefined && this !== globalThis) throw new TypeError("Can only call Window.setTimeout on instances of Window");
      return real(fn, ms);
    } as unknown as typeof setTimeout;
    vi.stubGlobal("setTimeout", strict);
    try {
      const answers = [{ state: "analyzing", completed: 1, total: 30 }, { state: "analyzing", completed: 20, total: 30 }];
      const status = vi.fn(async () => answers.shift() ?? { state: "ready", cached: false });
      const store = createStabilizerStore({ request: vi.fn(), status, retry: vi.fn(), cancel: vi.fn() });
      const stop = store.getState().follow("e", 5);
      await vi.waitFor(() => expect(store.getState().statuses.e).toEqual({ state: "ready", cached: false }));
      stop();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("submits an effect never analysed when Retry finds nothing to retry", async () => {
    const request = vi.fn(async () => ({ state: "queued" }));
    const store = createStabilizerStore({ request, status: vi.fn(), retry: vi.fn(async () => null), cancel: vi.fn() });
    await store.getState().retry("e");
    expect(request).toHaveBeenCalledWith("e");
    expect(store.getState().statuses.e).toEqual({ state: "queued" });
  });
});

describe("the export's loudness report", () => {
  it("words a normalised render and a skipped one", () => {
    expect(loudnessSummary({ target_lufs: -14, true_peak_ceiling_dbtp: -1, program_lufs: -20.04, gain_db: 6.04, delivered_lufs: -14.02, delivered_true_peak_dbtp: -1.3 })).toBe(
      "Loudness −14.0 LUFS: measured −20.0 LUFS, gain +6.0 dB, delivered −14.0 LUFS, peak −1.3 dBTP",
    );
    expect(loudnessSummary({ target_lufs: -23, true_peak_ceiling_dbtp: -1, skipped: "the programme is silent" })).toBe("Loudness kept (target −23.0 LUFS): the programme is silent");
    expect(loudnessSummary(undefined)).toBeNull();
  });
});
