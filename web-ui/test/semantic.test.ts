import { describe, expect, it, vi } from "vitest";
import {
  MAX_IDLE_STEPS,
  indexPlan,
  applyProgress,
  clipMarks,
  indexUntilComplete,
  progressText,
  readSearchAnswer,
  retrievalText,
  searchByMeaning,
  statusText,
  type EmbeddingStatus,
  type IndexAnswer,
} from "../src/semantic/semantic";

const step = (completed: number, total: number, complete = completed === total): IndexAnswer => ({
  cached: false,
  complete,
  segments: completed,
  completed_windows: completed,
  total_windows: total,
  model: "google/embeddinggemma-2",
});

describe("indexing one item", () => {
  it("calls until complete, preparing only on the first call", async () => {
    const answers = [step(1, 3), step(2, 3), step(3, 3)];
    const call = vi.fn(async () => answers.shift()!);
    const done = await indexUntilComplete(call, { id: "m1", file_path: "/p/a.mp4" }, { prepare: true });
    expect(done.complete).toBe(true);
    expect(call.mock.calls.map((c) => (c as unknown as [{ prepare: boolean }])[0].prepare)).toEqual([true, false, false]);
    expect(call).toHaveBeenCalledWith({ mediaId: "m1", path: "/p/a.mp4", force: false, prepare: false });
  });

  it("gives up on a back end that keeps answering without storing a window", async () => {
    const call = vi.fn(async () => step(1, 3));
    await expect(indexUntilComplete(call, { id: "m1", file_path: "/a" }, { prepare: false })).rejects.toThrow("no progress at window 1 of 3");
    expect(call).toHaveBeenCalledTimes(MAX_IDLE_STEPS + 1);
  });

  it("stops when asked between steps", async () => {
    let calls = 0;
    const call = async () => step(++calls, 10);
    await expect(indexUntilComplete(call, { id: "m", file_path: "/a" }, { prepare: false, stopped: () => calls >= 2 })).rejects.toThrow("stopped");
    expect(calls).toBe(2);
  });
});

describe("announced progress", () => {
  it("follows preparing then each stored window, and never goes back on a late event", () => {
    let map = applyProgress({}, { mediaId: "m", phase: "preparing" });
    expect(progressText(map.m)).toBe("Preparing…");
    map = applyProgress(map, { mediaId: "m", phase: "indexing", completed: 2, total: 4 });
    map = applyProgress(map, { mediaId: "m", phase: "indexing", completed: 1, total: 4 });
    expect(progressText(map.m)).toBe("Indexing 2 of 4");
    map = applyProgress(map, { mediaId: "m", phase: "indexing", completed: 4, total: 4 });
    expect(map.m.phase).toBe("done");
    // A forced re-index announces a new total: its count starts over.
    map = applyProgress(map, { mediaId: "m", phase: "indexing", completed: 1, total: 5 });
    expect(progressText(map.m)).toBe("Indexing 1 of 5");
    expect(applyProgress(map, { phase: "indexing" } as never)).toBe(map);
  });
});

describe("the index's state in words", () => {
  const ready = (over: Partial<EmbeddingStatus>): EmbeddingStatus => ({
    ready: true, model: "m", revision: "r", unindexed_media_ids: [], speech_ready: true, indexing_paused: false, active_analysis: null, ...over,
  });
  it.each([
    [null, 2, "Checking"],
    [ready({ ready: false }), 2, "not prepared on this machine"],
    [ready({ unindexed_media_ids: ["a"] }), 3, "2 of 3 media indexed"],
    [ready({ unindexed_media_ids: ["a"], indexing_paused: true }), 3, "paused until more memory"],
    [ready({}), 3, "All media indexed"],
  ])("%j with %d media", (status, count, words) => {
    expect(statusText(status, count)).toContain(words);
  });
});

describe("the search", () => {
  const semantic = JSON.stringify({
    results: [
      { media_id: "a", file_name: "talk.mp4", source_in: 30, source_out: 40, modality: "speech", score: 0.8, generated_transcript: { text: "the music is too loud", truncated: false, language: "en", verified: false, origin: "local-asr" } },
      { media_id: "b", file_name: "b.mp4", source_in: 0, source_out: 30, modality: "video", score: 0.2, match: "semantic-and-keyword" },
      { media_id: "c", match: "legacy-keyword" },
      { nothing: true },
    ],
    count: 3, retrieval: "local-semantic", indexed_media: 2, total_media: 3, total_matches: 5, omitted: 2, note: "n",
  });

  it("reads the fused answer: window, transcript and how each was found", () => {
    const answer = readSearchAnswer(semantic);
    expect(answer.hits.map((h) => [h.mediaId, h.foundBy])).toEqual([["a", "meaning"], ["b", "meaning-and-name"], ["c", "name"]]);
    expect(answer.hits[0]).toMatchObject({ window: { start: 30, end: 40 }, transcript: "the music is too loud", modality: "speech" });
    expect(answer.hits[2].window).toBeNull();
    expect(retrievalText(answer)).toBe("5 found, 3 shown by meaning in 2 indexed of 3 media.");
  });

  it("reads the keyword-only answer as found by name", () => {
    const answer = readSearchAnswer(JSON.stringify({ results: [{ media_id: "x" }], count: 1, total_matches: 1, omitted: 0, retrieval: "legacy-keyword", indexed_media: 0, total_media: 1 }));
    expect(answer.hits[0].foundBy).toBe("name");
    expect(retrievalText(answer)).toContain("by name and description");
  });

  it("asks find_media with the trimmed query and reports a tool error in its own words", async () => {
    const run = vi.fn(async () => ({ result: semantic, isError: false }));
    await searchByMeaning(run, "  too loud ");
    expect(run).toHaveBeenCalledWith({ name: "find_media", arguments: { query: "too loud" } });
    await expect(searchByMeaning(run, "   ")).rejects.toThrow("Type what");
    const failing = async () => ({ result: JSON.stringify({ error: "Search query is empty" }), isError: true });
    await expect(searchByMeaning(failing, "x")).rejects.toThrow("Search query is empty");
    await expect(searchByMeaning(async () => ({ result: "<html>", isError: false }), "x")).rejects.toThrow("unreadable");
  });
});

describe("a clip's marks", () => {
  it("places speech spans and scene ticks on the clip and drops what lies outside it", () => {
    const marks = clipMarks(
      40,
      [
        { start_secs: 5, end_secs: 7, peak_dbfs: -12 },
        { start_secs: 38, end_secs: 45, peak_dbfs: -10 },
        { start_secs: 50, end_secs: 52, peak_dbfs: -10 },
        { start_secs: 3, end_secs: 3, peak_dbfs: -10 },
      ],
      [10, -1, 41, 20],
    );
    expect(marks).toEqual([
      { kind: "speech", start: 5, end: 7, left: 12.5, width: 5, label: "Speech 0:05.0–0:07.0" },
      { kind: "speech", start: 38, end: 45, left: 95, width: 5, label: "Speech 0:38.0–0:45.0" },
      { kind: "scene", at: 10, left: 25, label: "Scene change at 0:10.0" },
      { kind: "scene", at: 20, left: 50, label: "Scene change at 0:20.0" },
    ]);
    expect(clipMarks(0, [{ start_secs: 0, end_secs: 1, peak_dbfs: 0 }], [0])).toEqual([]);
  });
});

describe("what the Index button does", () => {
  const item = (id: string, is_offline = false) => ({ id, is_offline });
  const base: EmbeddingStatus = { ready: true, model: "m", revision: "r", unindexed_media_ids: ["b"], speech_ready: true, indexing_paused: false, active_analysis: null };
  it("indexes the waiting media once all is prepared", () => {
    expect(indexPlan(base, [item("a"), item("b")])).toEqual({ items: [item("b")], prepare: false, label: "Index 1 media" });
  });
  it("prepares through the first online item when the runtime or its speech model is missing", () => {
    expect(indexPlan({ ...base, ready: false, unindexed_media_ids: [] }, [item("a", true), item("b")])).toMatchObject({ items: [item("b")], prepare: true, label: "Prepare search by meaning…" });
    expect(indexPlan({ ...base, speech_ready: false, unindexed_media_ids: [] }, [item("a")])).toMatchObject({ items: [item("a")], prepare: true, label: "Prepare speech search…" });
    expect(indexPlan({ ...base, ready: false }, [item("a", true)]).items).toEqual([]);
  });
});
