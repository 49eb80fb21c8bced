import { afterEach, describe, expect, it, vi } from "vitest";
import { type MonitorApi, MonitorController, type ScrubRequest } from "../src/monitors/controller";
import {
  type MonitorDrop,
  monitorOfLabel,
  type MonitorWindowApi,
  MonitorWindowView,
  type TearOffApi,
  TearOffs,
  windowOrigin,
  type WindowBounds,
} from "../src/monitors/tearoff";

const settle = () => new Promise((r) => setTimeout(r, 0));

function editorSide(options: { openFails?: string } = {}) {
  const calls: string[] = [];
  const windows = new Set(["main", "project-manager"]);
  const errors: string[] = [];
  const api: TearOffApi = {
    openMonitorWindow: vi.fn(async (label: string, at: { x: number; y: number }) => {
      calls.push(`open ${label} at ${at.x},${at.y}`);
      if (options.openFails) throw new Error(options.openFails);
      windows.add(label);
    }),
    destroyWindow: vi.fn(async (label: string) => {
      calls.push(`destroy ${label}`);
      if (!windows.delete(label)) throw new Error(`${label} window not found`);
    }),
    windowLabels: vi.fn(async () => [...windows]),
    attachMonitorToWindow: vi.fn(async (monitor: string, label: string) => {
      // The place must still be away while the monitor moves home.
      calls.push(`attach ${monitor} to ${label} (away: ${[...tearOffs.awayMonitors()].join(",")})`);
    }),
  };
  const tearOffs = new TearOffs(
    api,
    {
      homeLabel: () => "main",
      repaint: (monitor) => calls.push(`repaint ${monitor}`),
      onError: (message) => errors.push(message),
    },
    1_000_000,
  );
  tearOffs.subscribe(() => calls.push(`away: ${[...tearOffs.awayMonitors()].join(",")}`));
  return { api, calls, windows, errors, tearOffs };
}

const drop = (monitor: "program" | "source", result: "dropped" | "cancelled", x = 900, y = 500): MonitorDrop => ({
  monitor,
  cursorScreen: { x, y },
  result,
});

describe("a monitor torn off into a window of its own", () => {
  let side: ReturnType<typeof editorSide> | null = null;
  afterEach(() => side?.tearOffs.dispose());

  it("opens the monitor's window on a drop away from the start, and only then", async () => {
    const cases: { name: string; drops: MonitorDrop[]; openFails?: string; calls: string[]; errors?: string[] }[] = [
      {
        name: "a drop",
        drops: [drop("program", "dropped", 900, 500)],
        calls: ["away: program", "open monitor-program at 420,180"],
      },
      { name: "a drag that ended where it began", drops: [drop("source", "cancelled")], calls: [] },
      {
        name: "a second drop of a monitor already away",
        drops: [drop("source", "dropped", 100, 50), drop("source", "dropped")],
        calls: ["away: source", "open monitor-source at 0,0"],
      },
      {
        name: "a window that could not be made",
        drops: [drop("program", "dropped")],
        openFails: "a window labelled monitor-program already exists",
        calls: ["away: program", "open monitor-program at 420,180", "away: "],
        errors: ["a window labelled monitor-program already exists"],
      },
    ];
    for (const c of cases) {
      side = editorSide({ openFails: c.openFails });
      for (const d of c.drops) await side.tearOffs.dropped(d);
      expect(side.calls, c.name).toEqual(c.calls);
      expect(side.errors, c.name).toEqual(c.errors ?? []);
      side.tearOffs.dispose();
    }
  });

  it("brings the monitor home once its window is gone, moving it before its place takes room again", async () => {
    side = editorSide();
    const { tearOffs, calls, windows } = side;
    await tearOffs.dropped(drop("program", "dropped"));
    await tearOffs.dropped(drop("source", "dropped"));
    await tearOffs.check();
    expect(tearOffs.awayMonitors()).toEqual(new Set(["program", "source"]));
    calls.length = 0;
    // The user closes the Source monitor's window; the Program one stays.
    windows.delete("monitor-source");
    await tearOffs.check();
    expect(calls).toEqual(["attach source to main (away: program,source)", "away: program"]);
    // Bringing back from the editor closes the window first.
    calls.length = 0;
    await tearOffs.bringBack("program");
    expect(calls).toEqual(["destroy monitor-program", "attach program to main (away: program)", "away: "]);
    expect(tearOffs.isAway("program")).toBe(false);
  });

  it("repaints a monitor its window placed, and not one at home", async () => {
    side = editorSide();
    await side.tearOffs.dropped(drop("source", "dropped"));
    side.calls.length = 0;
    side.tearOffs.placed("source");
    side.tearOffs.placed("program");
    expect(side.calls).toEqual(["repaint source"]);
  });

  it("knows a monitor's window only by its exact label", () => {
    const cases: [string, string | null][] = [
      ["monitor-program", "program"],
      ["monitor-source", "source"],
      ["monitor-", null],
      ["monitor-programme", null],
      ["main", null],
      ["editor-2", null],
      ["project-manager", null],
    ];
    for (const [label, monitor] of cases) expect(monitorOfLabel(label), label).toBe(monitor);
  });

  it("opens the window centred on the drop, never past the screen's top or left edge", () => {
    expect(windowOrigin({ x: 1000, y: 600 })).toEqual({ x: 520, y: 280 });
    expect(windowOrigin({ x: 10.4, y: 900.6 })).toEqual({ x: 0, y: 581 });
  });
});

function windowSide(options: { attachFails?: string } = {}) {
  const calls: string[] = [];
  const errors: string[] = [];
  let release: (() => void)[] = [];
  const bounds = (b: WindowBounds) => `${b.x},${b.y} ${b.width}x${b.height}@${b.scaleFactor} epoch=${b.layoutEpoch}`;
  const api: MonitorWindowApi = {
    ensureWindowHost: vi.fn(async (label: string) => void calls.push(`host ${label}`)),
    attachMonitorToWindow: vi.fn(async (monitor: string, label: string) => {
      calls.push(`attach ${monitor} to ${label}`);
      if (options.attachFails) throw new Error(options.attachFails);
    }),
    updatePreviewBounds: vi.fn(async (b: WindowBounds) => {
      calls.push(`program ${bounds(b)}`);
      await new Promise<void>((done) => release.push(done));
    }),
    updateSourcePreviewBounds: vi.fn(async (b: WindowBounds) => void calls.push(`source ${bounds(b)}`)),
    notifyPlaced: vi.fn(async (monitor: string) => void calls.push(`placed ${monitor}`)),
  };
  const answer = async () => {
    for (let i = 0; i < 10; i++) {
      const now = release;
      release = [];
      now.forEach((done) => done());
      await settle();
    }
  };
  return { api, calls, errors, answer, onError: (m: string) => errors.push(m) };
}

describe("a monitor's own window", () => {
  it("moves the monitor in once, then lays it over the whole window and tells the editor each time", async () => {
    const side = windowSide();
    const view = new MonitorWindowView(side.api, "program", "monitor-program", side.onError);
    const first = view.resized(640, 400, 1);
    await settle();
    // Sizes that come while one is sent: only the newest follows.
    void view.resized(700, 420, 1);
    void view.resized(800, 450, 2);
    await side.answer();
    await first;
    expect(side.calls).toEqual([
      "host monitor-program",
      "attach program to monitor-program",
      "program 0,0 640x400@1 epoch=null",
      "placed program",
      "program 0,0 800x450@2 epoch=null",
      "placed program",
    ]);
  });

  it("sends the Source monitor's geometry through the Source command, and nothing for an empty window", async () => {
    const side = windowSide();
    const view = new MonitorWindowView(side.api, "source", "monitor-source", side.onError);
    await view.resized(0, 300, 1);
    await view.resized(320, 200, 1);
    expect(side.calls).toEqual([
      "host monitor-source",
      "attach source to monitor-source",
      "source 0,0 320x200@1 epoch=null",
      "placed source",
    ]);
  });

  it("reports a refused move and sends no geometry for a monitor it does not hold", async () => {
    const side = windowSide({ attachFails: "metal preview not yet initialized" });
    const view = new MonitorWindowView(side.api, "source", "monitor-source", side.onError);
    await view.resized(320, 200, 1);
    await view.resized(330, 200, 1);
    expect(side.calls).toEqual(["host monitor-source", "attach source to monitor-source"]);
    expect(side.errors).toEqual(["metal preview not yet initialized"]);
  });
});

describe("repainting a monitor whose surface was rebuilt", () => {
  function controller() {
    const scrubs: ScrubRequest[] = [];
    const sources: string[] = [];
    const api = {
      initMetalPreview: async () => null,
      syncMonitorSurfaceState: async () => null,
      updatePreviewBounds: async () => null,
      updateSourcePreviewBounds: async () => null,
      metalScrub: async (r: ScrubRequest) => (scrubs.push(r), { painted: true }),
      sourceMetalScrub: async (path: string, secs: number) => void sources.push(`${path}@${secs}`),
      setPreviewMode: async () => ({ modeEpoch: 1 }),
      prepareProgramPlayback: async () => null,
      startProgramPlayback: async () => 1,
      stopProgramPlayback: async () => null,
    } satisfies MonitorApi;
    return { monitors: new MonitorController(api), scrubs, sources };
  }

  it("asks again for the frame each monitor last showed, the Program one at full quality", async () => {
    const { monitors, scrubs, sources } = controller();
    // Nothing shown yet: nothing to ask for.
    monitors.repaint("program");
    monitors.repaint("source");
    await settle();
    expect(scrubs).toEqual([]);
    await monitors.place({
      program: { x: 0, y: 0, width: 320, height: 180 },
      source: { x: 0, y: 200, width: 320, height: 180 },
      scaleFactor: 1,
      content: { width: 1920, height: 1080 },
    });
    monitors.scrub({ sequenceId: "s", timeSecs: 1.5, renderIntent: "realtime" });
    await monitors.scrubSource("/m/blue.mp4", 0.25);
    await settle();
    scrubs.length = 0;
    sources.length = 0;
    monitors.repaint("program");
    monitors.repaint("source");
    await settle();
    await settle();
    expect(scrubs.map((s) => [s.sequenceId, s.timeSecs, s.renderIntent])).toEqual([["s", 1.5, undefined]]);
    expect(sources).toEqual(["/m/blue.mp4@0.25"]);
  });
});
