// A bin item played on the Source monitor: the calls in their order, the
// position from the status polls, frames pulled once the native loop gave
// playback back, the end of the item, a shuttle, and the three-point marks.

import { describe, expect, it, vi } from "vitest";
import { SOURCE_POLL_MS, SourcePlayer, threePointMarks, type SourcePlaybackApi, type SourcePlaybackStatus } from "../src/monitors/sourcePlayback";

function fakeApi(statuses: Partial<SourcePlaybackStatus>[]) {
  const calls: string[] = [];
  const api: SourcePlaybackApi = {
    startSourcePlayback: async (p, t) => (calls.push(`start ${p} ${t}`), true),
    stopSourcePlayback: async (p) => (calls.push(`stop ${p}`), 1.25),
    restartSourcePlayback: async (p, t) => (calls.push(`restart ${p} ${t}`), false),
    pullSourcePlaybackFrame: async (p) => (calls.push(`pull ${p}`), { timeSecs: 0.9, atEnd: false, fresh: true }),
    getSourcePlaybackStatus: async (a, b) => {
      calls.push(`status ${a ?? "-"} ${b ?? "-"}`);
      return { timeSecs: 0, atEnd: false, framesPresented: 0, nativeActive: true, ...(statuses.shift() ?? {}) };
    },
  };
  return { api, calls };
}

describe("Source playback", () => {
  it("plays, follows the status, pulls frames when the loop hands back, and stops at the end", async () => {
    vi.useFakeTimers();
    try {
      const { api, calls } = fakeApi([{ timeSecs: 0.5 }, { timeSecs: 0.7, nativeActive: false }, { timeSecs: 2, atEnd: true }]);
      const seen: [number, boolean][] = [];
      const player = new SourcePlayer(api, (t, playing) => seen.push([t, playing]));
      expect(await player.play("/a.mp4", 0.25)).toBe(true);
      await vi.advanceTimersByTimeAsync(SOURCE_POLL_MS * 3);
      expect(calls).toEqual(["start /a.mp4 0.25", "status - -", "status - -", "pull /a.mp4", "status - -", "stop /a.mp4"]);
      expect(seen).toEqual([
        [0.25, true],
        [0.5, true],
        [0.9, true],
        [2, false],
        [1.25, false],
      ]);
      expect(player.playing).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("hands its loop range to each poll and loops at the end", async () => {
    vi.useFakeTimers();
    try {
      const { api, calls } = fakeApi([{ timeSecs: 2, atEnd: true }]);
      const player = new SourcePlayer(api, () => undefined);
      player.loop = { start: 1, end: 2 };
      await player.play("/a.mp4", 1);
      await vi.advanceTimersByTimeAsync(SOURCE_POLL_MS * 2);
      expect(calls.slice(0, 3)).toEqual(["start /a.mp4 1", "status 1 2", "status 1 2"]);
      expect(player.playing).toBe(true);
      await player.pause();
    } finally {
      vi.useRealTimers();
    }
  });

  it("shuttles by playing on from the new time, and pauses where the back end stopped", async () => {
    const { api, calls } = fakeApi([]);
    const player = new SourcePlayer(api, () => undefined);
    await player.play("/a.mp4", 0);
    await player.shuttleTo(3);
    expect(calls).toEqual(["start /a.mp4 0", "restart /a.mp4 3", "stop /a.mp4", "start /a.mp4 3"]);
    expect(await player.pause()).toBe(1.25);
    expect(await player.pause()).toBeNull();
  });
});

describe("three-point marks", () => {
  it("puts the marks on the sequence's frames and counts the media to its last whole frame", () => {
    const marks = threePointMarks({ sourceIn: 1.01, sourceOut: null, programIn: null, programOut: 4, playhead: 2.5, mediaDuration: 4.01 }, 30);
    expect(marks).toEqual({
      source_in: { num: 1, den: 1 },
      source_out: null,
      program_in: null,
      program_out: { num: 4, den: 1 },
      playhead: { num: 5, den: 2 },
      media_duration: { num: 4, den: 1 },
      fps: 30,
    });
  });
});
