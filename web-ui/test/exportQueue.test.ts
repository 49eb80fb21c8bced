import { describe, expect, it, vi } from "vitest";
import { createQueueStore, type QueueApi, type RenderQueueItem, type RenderQueueStatus } from "../src/export/queue";
import { defaultExportSettings, outputPathFor, withRange } from "../src/export/settings";
import { IpcError } from "../src/ipc";

const settings = defaultExportSettings({ width: 1280, height: 720, fps: 25 });

// A back end holding a queue: adding appends a pending item, a second start
// while one runs is refused as the real queue refuses it.
function fakeQueue() {
  let items: RenderQueueItem[] = [];
  let next = 0;
  const api = {
    getRenderQueueStatus: vi.fn(async (): Promise<RenderQueueStatus> => ({ items, is_running: false })),
    addToRenderQueue: vi.fn(async (sequence_id: string, output_path: string, s: typeof settings, overwrite: boolean) => {
      if (s.width % 2) throw new IpcError({ code: "EditRejected", details: `Width must be a positive even number, got ${s.width}` });
      const item: RenderQueueItem = { id: `i${++next}`, sequence_id, output_path, settings: s, status: { type: "pending" }, overwrite };
      if (output_path.includes("offline")) item.warning = "Offline media will export as black: gone.mov";
      items = [...items, item];
      return item;
    }),
    removeFromRenderQueue: vi.fn(async (id: string) => {
      items = items.filter((i) => i.id !== id);
      return null;
    }),
    clearCompletedRenders: vi.fn(async () => null),
    startRenderQueue: vi.fn(async () => {
      throw new IpcError({ code: "Internal", details: "Render queue already running" });
    }),
    cancelRender: vi.fn(async () => null),
  } satisfies QueueApi;
  return { api, set: (next: RenderQueueItem[]) => (items = next), get items() { return items; } };
}

describe("the render queue in the page", () => {
  it("queues and starts a job, or shows the back end's refusal and queues nothing", async () => {
    const back = fakeQueue();
    const store = createQueueStore(back.api);
    expect(await store.getState().add("s1", "/out/a.mp4", { ...settings, width: 1281 })).toMatch(/Width must be a positive even number, got 1281/);
    expect(back.api.startRenderQueue).not.toHaveBeenCalled();
    expect(await store.getState().add("s1", "/out/a.mp4", settings)).toBeNull();
    expect(store.getState().items.map((i) => i.output_path)).toEqual(["/out/a.mp4"]);
    expect(back.api.startRenderQueue).toHaveBeenCalledTimes(1);
    await Promise.resolve();
    // "already running" is not an error the person needs to see.
    expect(store.getState().error).toBeNull();
  });

  it("holds the start of a job the back end warns about until the person exports anyway", async () => {
    const back = fakeQueue();
    const store = createQueueStore(back.api);
    const warned = await store.getState().enqueue("s1", "/out/offline.mp4", settings);
    expect(warned).toEqual({ itemId: "i1", warning: "Offline media will export as black: gone.mov" });
    expect(back.api.startRenderQueue).not.toHaveBeenCalled();
    expect(store.getState().items.map((i) => i.warning)).toEqual(["Offline media will export as black: gone.mov"]);
    store.getState().start();
    expect(back.api.startRenderQueue).toHaveBeenCalledTimes(1);

    expect(await store.getState().enqueue("s1", "/out/fine.mp4", settings)).toEqual({ itemId: "i2", warning: null });
    expect(back.api.startRenderQueue).toHaveBeenCalledTimes(2);
    expect(await store.getState().enqueue("s1", "/out/odd.mp4", { ...settings, width: 1281 })).toEqual({
      refused: expect.stringMatching(/Width must be a positive even number/),
    });
    expect(back.api.startRenderQueue).toHaveBeenCalledTimes(2);
  });

  it("follows progress and tells once when an export ends", async () => {
    const back = fakeQueue();
    const store = createQueueStore(back.api);
    await store.getState().add("s1", "/out/a.mp4", settings);
    await store.getState().add("s1", "/out/b.mp4", settings);
    const [a, b] = back.items;
    store.getState().statusArrived({ items: [{ ...a!, status: { type: "rendering", progress: 0 } }, b!], is_running: true });
    store.getState().progressArrived({ item_id: a!.id, progress: 0.5 });
    expect(store.getState().progress[a!.id]).toBe(0.5);
    // A late status of the same run keeps the furthest progress.
    store.getState().statusArrived({ items: [{ ...a!, status: { type: "rendering", progress: 0.25 } }, b!], is_running: true });
    expect(store.getState().progress[a!.id]).toBe(0.5);
    const done: RenderQueueStatus = {
      items: [{ ...a!, status: { type: "completed" } }, { ...b!, status: { type: "failed", message: "IO error: disk full" } }],
      is_running: false,
    };
    store.getState().statusArrived(done);
    store.getState().statusArrived(done);
    expect(store.getState().progress[a!.id]).toBe(1);
    expect(store.getState().notices).toEqual([
      { itemId: a!.id, text: "Exported a.mp4", failed: false },
      { itemId: b!.id, text: "Export of b.mp4 failed: IO error: disk full", failed: true },
    ]);
    store.getState().dismissNotice(a!.id);
    expect(store.getState().notices.map((n) => n.itemId)).toEqual([b!.id]);
  });

  it("retries an ended job under its settings and path, and leaves a done one alone", async () => {
    const back = fakeQueue();
    const store = createQueueStore(back.api);
    await store.getState().add("s1", "/out/a.mp4", settings, true);
    const [a] = back.items;
    back.set([{ ...a!, status: { type: "cancelled" } }]);
    await store.getState().refresh();
    await store.getState().retry(a!.id);
    expect(back.api.removeFromRenderQueue).toHaveBeenCalledWith(a!.id);
    expect(back.items.map((i) => [i.output_path, i.overwrite, i.status.type])).toEqual([["/out/a.mp4", true, "pending"]]);
    back.set([{ ...back.items[0]!, status: { type: "completed" } }]);
    await store.getState().refresh();
    await store.getState().retry(back.items[0]!.id);
    expect(back.api.removeFromRenderQueue).toHaveBeenCalledTimes(1);
  });
});

describe("export settings", () => {
  it("carries the chosen range, with the marks only where set", () => {
    expect(withRange(settings, "full_sequence", { inPoint: 1, outPoint: 2 }).range).toEqual({ type: "full_sequence" });
    const inOut = withRange(settings, "in_out", { inPoint: 1.5, outPoint: null });
    expect(inOut.range).toEqual({ type: "in_out" });
    expect(inOut.in_point_secs).toBe(1.5);
    expect("out_point_secs" in inOut).toBe(false);
    expect("in_point_secs" in withRange(inOut, "full_sequence", { inPoint: 1.5, outPoint: null })).toBe(false);
  });

  it.each([
    ["/v/cut.mp4", "ProRes", "/v/cut.mov"],
    ["/v/cut.mov", "H264", "/v/cut.mp4"],
    ["/v/cut", "H265", "/v/cut.mp4"],
    ["/v.d/cut", "DnxHR", "/v.d/cut.mov"],
    ["/v/cut.mp4", "Exr", "/v/cut"],
  ] as const)("%s as %s is %s", (path, codec, expected) => {
    expect(outputPathFor(path, codec)).toBe(expected);
  });
});

describe("the export's captions by default", () => {
  const cue = { type: "caption", id: "c", track_id: "t", timeline_in: { num: 0, den: 1 }, timeline_out: { num: 1, den: 1 }, content: "Hi" } as const;
  const captions = (clips: unknown[], is_visible = true) => ({ id: "t", name: "C1", track_type: "caption", clips, is_visible }) as never;
  it.each([
    ["no tracks", [], "none"],
    ["an empty caption track", [captions([])], "none"],
    ["a hidden caption track", [captions([cue], false)], "none"],
    ["a caption track the preview shows", [captions([cue])], "burn_in"],
  ] as const)("with %s: %s", (_, tracks, mode) => {
    expect(defaultExportSettings({ width: 1280, height: 720, fps: 25, tracks: [...tracks] }).subtitles.mode).toBe(mode);
  });
});
