import { describe, expect, it, vi } from "vitest";
import { byLevel, clipBlocks, findingAsset, findingPlace, markedLines, parseErrorLine, readFindings } from "../src/timelineText/findings";
import { createTimelineTextStore } from "../src/timelineText/textStore";
import { IpcError } from "../src/ipc";
import { clip, sequence, track } from "./fixtures";

const TEXT = `project {
    fps: 30
}

asset intro {
    type: video
    file: "/m/intro.mov"
}
asset "my clip" {
    type: video
    file: "/m/my clip.mov"
}

track V1 {
    clip @intro {
        id: "c1"
        in: 0s
        out: 4s
    }
    clip @"my clip" {
        id: "c2"
        in: 4s
        out: 2s
        // braces in a comment { do not count
        background: "}"
    }
    clip @intro {
        id: "c3"
        in: 0s
        out: 1s
    }
}

sequence "Other" {
    track V1 {
        clip @intro {
            id: "c9"
        }
    }
}
`;

describe("lint findings in the timeline text", () => {
  const blocks = clipBlocks(TEXT);

  it("finds every clip block with its asset, id, line and whether it is the active sequence's", () => {
    expect(blocks).toEqual([
      { asset: "intro", id: "c1", line: 15, topLevel: true },
      { asset: "my clip", id: "c2", line: 20, topLevel: true },
      { asset: "intro", id: "c3", line: 27, topLevel: true },
      { asset: "intro", id: "c9", line: 36, topLevel: false },
    ]);
  });

  it.each([
    ["Clip @intro: in (4.0s) must be less than out (2.0s)", "intro"],
    ['Clip @"my clip": negative in time', "my clip"],
    ["Duplicate track name: 'V1'", null],
    ["Clip @a.b-c: speed=0 will be treated as freeze frame", "a.b-c"],
  ])("reads the named asset of %s", (message, asset) => {
    expect(findingAsset(message)).toBe(asset);
  });

  it("maps a finding to the open sequence's clips of that asset and the line of the first block", () => {
    const open = sequence([track("v1", "video", [clip("v1", 0, 4, { id: "c1" }), clip("v1", 4, 6, { id: "c2" }), clip("v1", 6, 7, { id: "c3" })])]);
    expect(findingPlace({ level: "error", message: "Clip @intro: negative in time" }, blocks, open)).toEqual({ line: 15, clipIds: ["c1", "c3"] });
    expect(findingPlace({ level: "error", message: 'Clip @"my clip": negative in time' }, blocks, open)).toEqual({ line: 20, clipIds: ["c2"] });
    // Clips the text names but the open sequence no longer holds are not selected.
    const without = sequence([track("v1", "video", [clip("v1", 0, 4, { id: "c1" })])]);
    expect(findingPlace({ level: "warning", message: "Clip @intro: x" }, blocks, without).clipIds).toEqual(["c1"]);
    expect(findingPlace({ level: "info", message: "Duplicate track name: 'V1'" }, blocks, open)).toEqual({ line: null, clipIds: [] });
  });

  it("marks each line with its worst finding and orders the list by level, lint order within one", () => {
    const findings = readFindings([
      { level: "info", message: "Clip @intro: a" },
      { level: "warning", message: "Clip @intro: b" },
      { level: "error", message: 'Clip @"my clip": c' },
      { level: "bogus", message: "dropped" },
      { level: "warning", message: "Duplicate track name: 'V1'" },
    ]);
    expect(findings).toHaveLength(4);
    expect([...markedLines(findings, blocks)]).toEqual([[15, "warning"], [20, "error"]]);
    expect(byLevel(findings).map((f) => f.message)).toEqual(['Clip @"my clip": c', "Clip @intro: b", "Duplicate track name: 'V1'", "Clip @intro: a"]);
  });

  it("reads the line of a parse error", () => {
    expect(parseErrorLine("Parse error: Parse error:  --> 12:5\n   |\n12 | clip {")).toBe(12);
    expect(parseErrorLine("something else")).toBeNull();
  });
});

function fakeProject(first: string) {
  let text = first;
  const commands = {
    exportTavikText: vi.fn(async () => text),
    importTavikText: vi.fn(async (t: string) => {
      if (t.includes("{{")) throw new IpcError({ code: "EditRejected", details: "Parse error: unexpected {" });
      text = t;
      return null;
    }),
    validateTavikText: vi.fn(async (t: string) => {
      if (t.includes("{{")) throw new IpcError({ code: "EditRejected", details: "Parse error: unexpected {" });
      return t.includes("bad") ? [{ level: "error", message: "Clip @bad: negative in time" }] : [];
    }),
    lintProject: vi.fn(async () => []),
  };
  const reload = vi.fn(async () => true);
  return { commands, reload, edit: (t: string) => (text = t), current: () => text };
}

describe("the text view's store", () => {
  it("applies a draft as one step and takes it back with Undo Apply", async () => {
    const p = fakeProject("A");
    const store = createTimelineTextStore(p.commands, p.reload);
    await store.getState().load();
    expect(store.getState().draft).toBe("A");
    store.getState().edit("B");
    expect(await store.getState().apply()).toBe(true);
    expect(p.current()).toBe("B");
    expect(p.reload).toHaveBeenCalledTimes(1);
    expect(store.getState()).toMatchObject({ projectText: "B", draft: "B", beforeApply: "A" });
    expect(await store.getState().undoApply()).toBe(true);
    expect(p.current()).toBe("A");
    expect(store.getState()).toMatchObject({ projectText: "A", beforeApply: null });
    // Nothing further to take back.
    expect(await store.getState().undoApply()).toBe(false);
  });

  it("asks before Undo Apply drops edits made on the timeline since", async () => {
    const p = fakeProject("A");
    const store = createTimelineTextStore(p.commands, p.reload);
    await store.getState().load();
    store.getState().edit("B");
    await store.getState().apply();
    p.edit("B + a timeline edit");
    expect(await store.getState().undoApply()).toBe("changed");
    expect(p.current()).toBe("B + a timeline edit");
    expect(await store.getState().undoApply(true)).toBe(true);
    expect(p.current()).toBe("A");
  });

  it("lists the draft's findings and its parse error, and applies nothing that does not parse", async () => {
    const p = fakeProject("A");
    const store = createTimelineTextStore(p.commands, p.reload);
    await store.getState().load();
    store.getState().edit("bad");
    await store.getState().validate();
    expect(store.getState()).toMatchObject({ findingsOf: "draft", findings: [{ level: "error", message: "Clip @bad: negative in time" }], parseError: null });
    store.getState().edit("{{");
    await store.getState().validate();
    expect(store.getState().parseError).toContain("Parse error");
    expect(await store.getState().apply()).toBe(false);
    expect(p.current()).toBe("A");
    expect(store.getState().beforeApply).toBeNull();
    // An unchanged text applies nothing.
    await store.getState().revert();
    expect(await store.getState().apply()).toBe(false);
    expect(p.commands.importTavikText).toHaveBeenCalledTimes(1);
  });
});
