import { describe, expect, it, vi } from "vitest";
import { drawnContent, type MonitorApi, MonitorController, playbackScale, type ScrubRequest } from "../src/monitors/controller";

function fakeMonitors() {
  const calls: string[] = [];
  const scrubs: ScrubRequest[] = [];
  let release: (() => void)[] = [];
  let epoch = 0;
  const api: MonitorApi = {
    initMetalPreview: vi.fn(async () => void calls.push("init")),
    syncMonitorSurfaceState: vi.fn(async (s) => void calls.push(`snapshot ${s.seq}@${s.epoch} modal=${s.modalMask}`)),
    updatePreviewBounds: vi.fn(async (b) =>
      void calls.push(`program ${b.width}x${b.height}@${b.layoutEpoch}${b.contentWidth ? ` of ${b.contentWidth}x${b.contentHeight}` : ""}`),
    ),
    updateSourcePreviewBounds: vi.fn(async (b) => void calls.push(`source ${b.width}x${b.height}@${b.layoutEpoch}`)),
    metalScrub: vi.fn(async (r: ScrubRequest) => {
      scrubs.push(r);
      await new Promise<void>((done) => release.push(done));
      return { painted: true };
    }),
    sourceMetalScrub: vi.fn(async () => null),
    setPreviewMode: vi.fn(async () => ({ modeEpoch: 40 + epoch })),
    prepareProgramPlayback: vi.fn(async () => null),
    startProgramPlayback: vi.fn(async () => ++epoch),
    stopProgramPlayback: vi.fn(async () => 2.5),
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const answerAll = async () => {
    for (let i = 0; i < 10 && release.length; i++) {
      const now = release;
      release = [];
      now.forEach((done) => done());
      await settle();
    }
  };
  return { api, calls, scrubs, answerAll, settle };
}

const layout = {
  program: { x: 400, y: 40, width: 640, height: 360 },
  source: { x: 10, y: 40, width: 320, height: 180 },
  scaleFactor: 1,
  content: { width: 1920, height: 1080 },
};

describe("the page's monitors", () => {
  it("creates the monitors once, and announces each layout epoch before its geometry", async () => {
    const { api, calls } = fakeMonitors();
    const monitors = new MonitorController(api);
    await monitors.place(layout);
    await monitors.place({ ...layout, program: { ...layout.program, width: 800, height: 450 } });
    expect(calls).toEqual([
      "init",
      "snapshot 1@1 modal=false",
      "program 640x360@1 of 640x360",
      "source 320x180@1",
      "snapshot 2@2 modal=false",
      "program 800x450@2 of 800x450",
      "source 320x180@2",
    ]);
    await monitors.setModal(true, layout);
    await monitors.setModal(true, layout);
    expect(calls.slice(7)).toEqual(["snapshot 3@2 modal=true"]);
  });

  it("sends one scrub at a time and then only the newest, numbered in order", async () => {
    const { api, scrubs, answerAll } = fakeMonitors();
    const monitors = new MonitorController(api);
    for (let i = 0; i < 50; i++) monitors.scrub({ sequenceId: "s", timeSecs: i / 10, renderIntent: "realtime" });
    await answerAll();
    expect(scrubs.map((r) => r.timeSecs)).toEqual([0, 4.9]);
    expect(scrubs.map((r) => r.dispatchSeq)).toEqual([1, 2]);
    expect(new Set(scrubs.map((r) => r.dispatchPage)).size).toBe(1);
    expect(monitors.painted).toBe(2);
    expect(monitors.lastScrubSecs).toBe(4.9);
  });

  it("shows a drag's positions realtime and the settled frame of the last one once it rests", async () => {
    vi.useFakeTimers();
    try {
      const { api, scrubs } = fakeMonitors();
      api.metalScrub = vi.fn(async (r: ScrubRequest) => {
        scrubs.push(r);
        return { painted: true };
      });
      const monitors = new MonitorController(api);
      monitors.followPlayhead("s", 1, 1000);
      await vi.advanceTimersByTimeAsync(0);
      for (const [at, secs] of [[1050, 1.1], [1100, 1.2], [1150, 1.3]]) {
        monitors.followPlayhead("s", secs, at);
        await vi.advanceTimersByTimeAsync(0);
      }
      // Still moving: no settled frame yet.
      expect(scrubs.map((r) => [r.timeSecs, r.renderIntent])).toEqual([
        [1, undefined],
        [1.1, "realtime"],
        [1.2, "realtime"],
        [1.3, "realtime"],
      ]);
      await vi.advanceTimersByTimeAsync(200);
      expect(scrubs.slice(4).map((r) => [r.timeSecs, r.renderIntent])).toEqual([[1.3, undefined]]);
      expect(monitors.lastScrubSecs).toBe(1.3);

      // A closed project's drag: its waiting position and its settled frame are never asked.
      monitors.followPlayhead("s", 2, 5000);
      monitors.followPlayhead("s", 2.1, 5050);
      monitors.forgetProgram();
      await vi.advanceTimersByTimeAsync(500);
      expect(scrubs.slice(5).map((r) => r.timeSecs)).toEqual([2]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("asks again for the playhead's frame, at full quality, once a new layout is placed", async () => {
    const { api, scrubs, answerAll } = fakeMonitors();
    const monitors = new MonitorController(api);
    monitors.scrub({ sequenceId: "s", timeSecs: 2, renderIntent: "realtime" });
    await answerAll();
    const placing = monitors.place(layout);
    await answerAll();
    await placing;
    await answerAll();
    expect(scrubs.map((r) => [r.timeSecs, r.renderIntent])).toEqual([
      [2, "realtime"],
      [2, undefined],
    ]);
  });

  it.each([
    ["answered before the first placement", false, [layout]],
    ["still in flight during the first placement", true, [layout]],
    ["answered before a first placement without a Program place", false, [{ ...layout, program: null }, layout]],
  ])("paints the playhead's frame asked before the monitors exist: %s", async (_case, inFlight, placements) => {
    const { api, scrubs, settle } = fakeMonitors();
    // Like the back end: nothing is painted before the Program monitor has its geometry.
    let exists = false;
    api.updatePreviewBounds = vi.fn(async () => void (exists = true));
    const held: (() => void)[] = [];
    api.metalScrub = vi.fn(async (r: ScrubRequest) => {
      scrubs.push(r);
      const painted = exists;
      await new Promise<void>((done) => held.push(done));
      return { painted };
    });
    const answer = async () => {
      await settle();
      while (held.length) {
        held.splice(0).forEach((done) => done());
        await settle();
      }
    };
    const monitors = new MonitorController(api);
    monitors.scrub({ sequenceId: "s", timeSecs: 2 });
    if (!inFlight) await answer();
    for (const placement of placements) {
      await monitors.place(placement);
      await answer();
    }
    expect(scrubs.map((r) => r.timeSecs)).toEqual([2, 2]);
    expect([monitors.painted, monitors.lastScrubSecs]).toEqual([1, 2]);
  });

  it("does not scrub while it plays, and hears only its own playback's events", async () => {
    const { api, scrubs, answerAll } = fakeMonitors();
    const errors: string[] = [];
    const monitors = new MonitorController(api, (e) => errors.push(e));
    expect(await monitors.play({ sequenceId: "s", startSecs: 1, rate: 1, previewEffectsEnabled: true })).toBe(true);
    expect(monitors.ownsPlayback(1)).toBe(true);
    monitors.scrub({ sequenceId: "s", timeSecs: 3 });
    await answerAll();
    expect(scrubs).toEqual([]);
    // A second play stops the first and takes a new epoch.
    await monitors.play({ sequenceId: "s", startSecs: 2, rate: 2, previewEffectsEnabled: true });
    expect(api.stopProgramPlayback).toHaveBeenCalledWith(1);
    expect(monitors.ownsPlayback(1)).toBe(false);
    monitors.playbackEnded(1);
    expect(monitors.playing).toBe(true);
    monitors.playbackEnded(2);
    expect(monitors.playing).toBe(false);
    expect(await monitors.stop()).toBeNull();
    expect(errors).toEqual([]);
  });

  it("plays at the smallest resolution that still fills the Program monitor", async () => {
    const { api } = fakeMonitors();
    const monitors = new MonitorController(api);
    await monitors.place(layout);
    await monitors.play({ sequenceId: "s", startSecs: 0, rate: 1, previewEffectsEnabled: true });
    // 640x360 of a 1920x1080 sequence: a half would be more than enough, a quarter too little.
    expect(api.prepareProgramPlayback).toHaveBeenCalledWith(expect.objectContaining({ previewScale: 0.5 }));
    expect(api.startProgramPlayback).toHaveBeenCalledWith(expect.objectContaining({ previewScale: 0.5, expectedModeEpoch: 40 }));
  });

  it("does not report a frame of a sequence deleted while it was asked for", async () => {
    const { api } = fakeMonitors();
    api.metalScrub = vi.fn(async (request: { sequenceId: string }) => {
      throw new Error(`PlaybackError: sequence ${request.sequenceId} not found`);
    }) as typeof api.metalScrub;
    const errors: string[] = [];
    const monitors = new MonitorController(api, (e) => errors.push(e));
    await monitors.place(layout);
    monitors.scrub({ sequenceId: "gone", timeSecs: 1 });
    await vi.waitFor(() => expect(api.metalScrub).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(errors).toEqual([]);
    // Any other failure is shown.
    api.metalScrub = vi.fn(async () => {
      throw new Error("PlaybackError: sequence other not found");
    }) as typeof api.metalScrub;
    monitors.scrub({ sequenceId: "shown", timeSecs: 2 });
    await vi.waitFor(() => expect(errors).toEqual(["PlaybackError: sequence other not found"]));
  });

  it("reports a refused start and stays ready to scrub", async () => {
    const { api } = fakeMonitors();
    api.startProgramPlayback = vi.fn(async () => {
      throw new Error("MLT preview compile failed: no tracks");
    });
    const errors: string[] = [];
    const monitors = new MonitorController(api, (e) => errors.push(e));
    expect(await monitors.play({ sequenceId: "s", startSecs: 0, rate: 1, previewEffectsEnabled: true })).toBe(false);
    expect(monitors.playing).toBe(false);
    expect(errors).toEqual(["MLT preview compile failed: no tracks"]);
  });
});

import { shuttle, Transport } from "../src/monitors/transport";

describe("the transport", () => {
  it.each([
    [0, 1, 1],
    [1, 1, 2],
    [4, 1, 8],
    [8, 1, 8],
    [2, -1, -1],
    [-1, -1, -2],
    [-8, -1, -8],
    [-4, 1, 1],
  ] as const)("from rate %d, shuttle %d gives %d", (rate, direction, expected) => {
    expect(shuttle(rate, direction)).toBe(expected);
  });

  it("plays from the playhead, follows its own playback's positions, and shows where it stopped", async () => {
    const { api } = fakeMonitors();
    const monitors = new MonitorController(api);
    let playhead = 1.5;
    const transport = new Transport(monitors, { sequenceId: () => "s", playhead: () => playhead, setPlayhead: (t) => (playhead = t), previewEffectsEnabled: () => true });
    await transport.playPause();
    expect(api.setPreviewMode).toHaveBeenCalledWith("program", { kind: "playback", rate: 1 });
    expect(api.startProgramPlayback).toHaveBeenCalledWith({ sequenceId: "s", startSecs: 1.5, rate: 1, previewEffectsEnabled: true, expectedModeEpoch: 40 });
    transport.position({ positionSecs: 2, modeEpoch: 1 });
    transport.position({ positionSecs: 9, modeEpoch: 7 });
    expect(playhead).toBe(2);
    await transport.forward();
    expect(transport.rate).toBe(2);
    await transport.playPause();
    expect(transport.rate).toBe(0);
    expect(playhead).toBe(2.5); // the fake back end stopped at 2.5
    await transport.playPause();
    transport.ended({ endSecs: 4, modeEpoch: 3 });
    expect([transport.rate, playhead, monitors.playing]).toEqual([0, 4, false]);
    // Each stop and end hands the monitor back to the paused mode.
    expect(vi.mocked(api.setPreviewMode).mock.calls.filter(([, m]) => m.kind === "paused")).toHaveLength(3);
  });
});

import { fitBox } from "../src/ui/Monitors";

describe("a monitor's box in its place", () => {
  it.each([
    [{ width: 640, height: 300 }, 16 / 9, { width: 533, height: 299 }],
    [{ width: 400, height: 600 }, 16 / 9, { width: 400, height: 225 }],
    [{ width: 400, height: 600 }, 9 / 16, { width: 337, height: 599 }],
    [{ width: 0, height: 300 }, 16 / 9, { width: 0, height: 0 }],
  ])("in %o at %d is %o", (slot, aspect, box) => {
    const got = fitBox(slot, aspect);
    expect(got).toEqual(box);
    expect(got.width <= slot.width && got.height <= slot.height).toBe(true);
  });
});

describe("the Program monitor across projects", () => {
  it("asks no frame of a closed project's sequence when the monitors are placed again", async () => {
    const { api, scrubs, answerAll } = fakeMonitors();
    const monitors = new MonitorController(api);
    await monitors.place(layout);
    monitors.scrub({ sequenceId: "old", timeSecs: 1 });
    await answerAll();
    await monitors.place({ ...layout, program: { ...layout.program, width: 700 } });
    await answerAll();
    expect(scrubs.map((s) => s.sequenceId)).toEqual(["old", "old"]);
    monitors.forgetProgram();
    await monitors.place({ ...layout, program: { ...layout.program, width: 800 } });
    monitors.repaint("program");
    await answerAll();
    expect(scrubs.map((s) => s.sequenceId)).toEqual(["old", "old"]);
  });
});

describe("the transport against a back end that supersedes starts", () => {
  // As the back end does: each mode change makes a new mode epoch, and a
  // start names the epoch it was prepared for; a start that finds another,
  // or the monitor paused, fails.
  function modalBackEnd() {
    const { api } = fakeMonitors();
    let modeEpoch = 0;
    let mode = "paused";
    let playing: number | null = null;
    const pending: (() => void)[] = [];
    api.setPreviewMode = vi.fn(async (_m, m) => {
      mode = m.kind;
      if (m.kind === "paused") playing = null;
      return { modeEpoch: ++modeEpoch };
    });
    api.prepareProgramPlayback = vi.fn(() => new Promise<null>((done) => pending.push(() => done(null))));
    api.startProgramPlayback = vi.fn(async (start) => {
      if (start.expectedModeEpoch !== modeEpoch) throw new Error("program playback start was superseded by a newer monitor mode");
      if (mode !== "playback") throw new Error("program playback start requires the Program monitor to be in playback mode");
      playing = start.rate;
      return modeEpoch;
    });
    const release = async () => {
      for (let i = 0; i < 20; i++) {
        pending.splice(0).forEach((done) => done());
        await new Promise((r) => setTimeout(r, 0));
      }
    };
    return { api, release, playing: () => playing };
  }

  it.each([
    ["L L plays at twice the rate", ["forward", "forward"], 2],
    ["L L L plays at four times", ["forward", "forward", "forward"], 4],
    ["L then K stops", ["forward", "stop"], null],
    ["Space then J plays backwards", ["playPause", "back"], -1],
  ] as const)("%s, with no error, while the first start is still on its way", async (_, presses, playing) => {
    const backEnd = modalBackEnd();
    const errors: string[] = [];
    const monitors = new MonitorController(backEnd.api, (e) => errors.push(e));
    const transport = new Transport(monitors, { sequenceId: () => "s", playhead: () => 0, setPlayhead: () => undefined, previewEffectsEnabled: () => true });
    const done = presses.map((p) => (p === "stop" ? transport.setRate(0) : transport[p]()));
    await backEnd.release();
    await Promise.all(done);
    expect(errors).toEqual([]);
    expect(backEnd.playing()).toBe(playing);
    expect(transport.rate).toBe(playing ?? 0);
  });

  it("keeps a playhead the user set while a stop was on its way, and plays from it", async () => {
    const backEnd = modalBackEnd();
    const monitors = new MonitorController(backEnd.api);
    let playhead = 1;
    const transport = new Transport(monitors, { sequenceId: () => "s", playhead: () => playhead, setPlayhead: (t) => (playhead = t), previewEffectsEnabled: () => true });
    const started = transport.playPause();
    await backEnd.release();
    await started;
    const stopped = transport.playPause();
    playhead = 7; // a ruler click before the stop has answered
    await backEnd.release();
    await stopped;
    expect(playhead).toBe(7);
    const again = transport.playPause();
    await backEnd.release();
    await again;
    expect(vi.mocked(backEnd.api.startProgramPlayback).mock.calls.at(-1)?.[0].startSecs).toBe(7);
  });

  it("clears a shown monitor error once a playback starts, and asks no refused start again", async () => {
    const backEnd = modalBackEnd();
    let refuse = true;
    const start = backEnd.api.startProgramPlayback;
    backEnd.api.startProgramPlayback = vi.fn(async (s) => {
      if (refuse) throw new Error("MLT preview compile failed: no tracks");
      return start(s);
    });
    const shown: (string | null)[] = [];
    const monitors = new MonitorController(backEnd.api, (e) => shown.push(e), () => shown.push(null));
    const transport = new Transport(monitors, { sequenceId: () => "s", playhead: () => 0, setPlayhead: () => undefined, previewEffectsEnabled: () => true });
    const first = transport.playPause();
    await backEnd.release();
    await first;
    expect([transport.rate, backEnd.api.startProgramPlayback]).toEqual([0, expect.anything()]);
    expect(backEnd.api.startProgramPlayback).toHaveBeenCalledTimes(1);
    refuse = false;
    const second = transport.playPause();
    await backEnd.release();
    await second;
    expect(shown).toEqual(["MLT preview compile failed: no tracks", null]);
    expect(transport.rate).toBe(1);
  });
});

describe("the Program monitor's resolution", () => {
  const rect = (width: number, height: number) => ({ x: 0, y: 0, width, height });
  it.each([
    // place, device pixels per CSS pixel, sequence → drawn picture, playback scale
    [rect(334, 188), 1, { width: 1920, height: 1080 }, { width: 334, height: 188 }, 0.25],
    [rect(640, 360), 2, { width: 1920, height: 1080 }, { width: 1280, height: 720 }, 1],
    [rect(1000, 400), 1, { width: 1920, height: 1080 }, { width: 711, height: 400 }, 0.5],
    [rect(2000, 1200), 1, { width: 1280, height: 720 }, { width: 1280, height: 720 }, 1],
    [rect(100, 56), 1, { width: 7680, height: 4320 }, { width: 100, height: 56 }, 0.125],
  ])("a %o place at %d× over %o draws %o and plays at %d", (place, scale, content, drawn, playback) => {
    expect(drawnContent(place, scale, content)).toEqual(drawn);
    expect(playbackScale(place, scale, content)).toBe(playback);
  });

  it("without a sequence, or with an empty one, draws at the place's own size", () => {
    expect(drawnContent(rect(320, 180), 1, null)).toBeNull();
    expect(drawnContent(rect(320, 180), 1, { width: 0, height: 0 })).toBeNull();
    expect(playbackScale(rect(320, 180), 1, null)).toBe(1);
  });
});

describe("the Source monitor", () => {
  it("asks once more when a frame is refused, and reports a second refusal", async () => {
    const { api } = fakeMonitors();
    let refusals = 1;
    api.sourceMetalScrub = vi.fn(async () => {
      if (refusals-- > 0) throw new Error("metal preview not yet initialized");
      return null;
    });
    const errors: string[] = [];
    const monitors = new MonitorController(api, (e) => errors.push(e));
    await monitors.place(layout);
    await monitors.scrubSource("/m/a.mp4", 0);
    expect(api.sourceMetalScrub).toHaveBeenCalledTimes(2);
    expect(errors).toEqual([]);
    refusals = 2;
    await monitors.scrubSource("/m/a.mp4", 0);
    expect(errors).toEqual(["metal preview not yet initialized"]);
    // A frame reported as failed is not asked again by the next geometry.
    await monitors.place({ ...layout, source: { ...layout.source, width: 400, height: 225 } });
    await new Promise((r) => setTimeout(r, 0));
    expect(api.sourceMetalScrub).toHaveBeenCalledTimes(4);
    expect(errors).toEqual(["metal preview not yet initialized"]);
  });

  it("asks for no frame before the Source monitor has its place", async () => {
    const { api, settle } = fakeMonitors();
    const monitors = new MonitorController(api);
    const shown = monitors.scrubSource("/m/a.mp4", 1);
    await monitors.place({ ...layout, source: null });
    await settle();
    expect(api.sourceMetalScrub).not.toHaveBeenCalled();
    await monitors.place(layout);
    await shown;
    expect(api.sourceMetalScrub).toHaveBeenCalledWith("/m/a.mp4", 1, true);
    expect(vi.mocked(api.updateSourcePreviewBounds).mock.invocationCallOrder[0]).toBeLessThan(
      vi.mocked(api.sourceMetalScrub).mock.invocationCallOrder[0],
    );
  });

  function heldSourceFrames() {
    const fake = fakeMonitors();
    const sent: string[] = [];
    const release: (() => void)[] = [];
    fake.api.sourceMetalScrub = vi.fn(async (path: string, secs: number) => {
      sent.push(`${path}@${secs}`);
      await new Promise<void>((done) => release.push(done));
      return null;
    });
    const answer = async () => {
      await fake.settle();
      while (release.length) {
        release.splice(0).forEach((done) => done());
        await fake.settle();
      }
    };
    return { ...fake, sent, answer };
  }

  it("sends one frame at a time, then only the newest", async () => {
    const { api, settle, sent, answer } = heldSourceFrames();
    const monitors = new MonitorController(api);
    await monitors.place(layout);
    const shown = [monitors.scrubSource("/m/a.mp4", 0)];
    await settle();
    shown.push(...[1, 2, 3].map((secs) => monitors.scrubSource("/m/a.mp4", secs)));
    await answer();
    await Promise.all(shown);
    expect(sent).toEqual(["/m/a.mp4@0", "/m/a.mp4@3"]);
  });

  // The back end drops a frame that renders while its geometry is applied, and still answers null;
  // a new drawable size starts blank; the same size again keeps the picture.
  const bigger = { ...layout.source, width: 400, height: 225 };
  it.each([
    // case, frames asked, answered before the placements, the placements' Source places → frames sent
    ["a shown frame, the same place again", [3], true, [layout.source], ["/m/a.mp4@3"]],
    ["a shown frame, a new size", [3], true, [bigger], ["/m/a.mp4@3", "/m/a.mp4@3"]],
    ["a shown frame, its place hidden and back", [3], true, [null, layout.source], ["/m/a.mp4@3", "/m/a.mp4@3"]],
    ["a frame still rendering, the same place again", [3], false, [layout.source], ["/m/a.mp4@3", "/m/a.mp4@3"]],
    ["a frame rendering and a newer one waiting", [1, 2], false, [layout.source], ["/m/a.mp4@1", "/m/a.mp4@2"]],
    ["a shown frame, the Source place hidden", [3], true, [null], ["/m/a.mp4@3"]],
    ["no frame asked yet", [], true, [bigger], []],
  ])("after placements over %s, asks for the newest frame again where needed", async (_case, asked, answered, sources, expected) => {
    const { api, settle, sent, answer } = heldSourceFrames();
    const monitors = new MonitorController(api);
    await monitors.place(layout);
    for (const secs of asked) {
      void monitors.scrubSource("/m/a.mp4", secs);
      await settle();
    }
    if (answered) await answer();
    for (const source of sources) await monitors.place({ ...layout, source });
    await answer();
    expect(sent).toEqual(expected);
  });

  it("gives up a refused frame that a newer one replaced", async () => {
    vi.useFakeTimers();
    try {
      const { api } = fakeMonitors();
      const sent: number[] = [];
      api.sourceMetalScrub = vi.fn(async (_path: string, secs: number) => {
        sent.push(secs);
        if (secs === 1) throw new Error("metal preview not yet initialized");
        return null;
      });
      const errors: string[] = [];
      const monitors = new MonitorController(api, (e) => errors.push(e));
      await monitors.place(layout);
      const first = monitors.scrubSource("/m/a.mp4", 1);
      await vi.advanceTimersByTimeAsync(10);
      const second = monitors.scrubSource("/m/a.mp4", 2);
      await vi.advanceTimersByTimeAsync(1000);
      await Promise.all([first, second]);
      expect(sent).toEqual([1, 2]);
      expect(errors).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
