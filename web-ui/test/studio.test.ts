import { describe, expect, it } from "vitest";
import { applyEvent, createdTaskId, follow, modelChoices, taskActions, taskLine, withDone, withProgress, newTask } from "../src/studio/tasks";
import { parseTrim } from "../src/studio/inputs";
import { commitRequest, parseDocument, readRecoveries, readWorkspaceList, recoverable } from "../src/studio/workspaces";

describe("a followed generation task", () => {
  it("runs through the stream's events to a result that can land", () => {
    let tasks = follow([], " t1 ");
    tasks = follow(tasks, "t2");
    tasks = applyEvent(tasks, "progress", { task_id: "t1", status: "running", progress: 0.5 });
    expect(taskLine(tasks[0])).toBe("Generating 50%");
    expect(tasks[1].phase).toBe("waiting"); // another task's event
    tasks = applyEvent(tasks, "progress", { task_id: "t1", status: "completed", progress: 0.9, result_url: "http://x/r.png" });
    tasks = applyEvent(tasks, "done", { task_id: "t1", ok: true, error: null });
    expect(tasks[0]).toMatchObject({ phase: "completed", progress: 1, resultUrl: "http://x/r.png", done: true });
    expect(taskActions(tasks[0])).toEqual({ land: true, recover: true, cancel: false, append: false });
    expect(follow(tasks, "t1")).toBe(tasks);
  });

  it("keeps a failure's reason and ignores events after the end", () => {
    let t = withProgress(newTask("t"), { task_id: "t", status: "running", progress: 2 });
    expect(t.progress).toBe(1); // clamped
    t = withDone(t, { task_id: "t", ok: false, error: "quota exceeded" });
    expect(taskLine(t)).toBe("Failed: quota exceeded");
    expect(withProgress(t, { task_id: "t", status: "running", progress: 0.1 })).toBe(t);
    expect(withDone(newTask("u"), { task_id: "u", ok: false, error: null }).error).toBe("The generation failed");
    expect(taskActions(t).land).toBe(false);
  });

  it("reads a gen_get_task answer keyed by id and unknown statuses keep the phase", () => {
    const t = withProgress(newTask("a"), { id: "a", status: "queued" });
    expect(t.phase).toBe("waiting");
    expect(withProgress(t, { task_id: "a", status: "mystery" }).phase).toBe("waiting");
  });

  it("takes the new task's id from the created record", () => {
    expect([createdTaskId({ id: "a" }), createdTaskId({ task_id: "b" }), createdTaskId("c"), createdTaskId({}), createdTaskId(null)]).toEqual(["a", "b", "c", null, null]);
  });

  it("lists model choices from either answer shape", () => {
    expect(modelChoices([{ id: "m1", label: "One" }, { model: "m2" }, { nothing: 1 }])).toEqual([
      { id: "m1", label: "One" },
      { id: "m2", label: "m2" },
    ]);
    expect(modelChoices({ models: [{ id: "m3", name: "Three" }] })).toEqual([{ id: "m3", label: "Three" }]);
    expect(modelChoices(null)).toEqual([]);
  });
});

describe("studio inputs and pages", () => {
  it.each([
    ["0", "2", { ok: true, inSecs: 0, outSecs: 2 }],
    ["", "2", { ok: false }],
    ["-1", "2", { ok: false }],
    ["3", "2", { ok: false }],
    ["1", "abc", { ok: false }],
  ])("trim %s..%s", (a, b, want) => {
    expect(parseTrim(a, b)).toMatchObject(want);
  });

  it("reads local and team lists and builds the commit each takes", () => {
    const local = readWorkspaceList([{ workspace_id: "w1", title: "", revision: 3, document: { title: "Board" } }, { bad: 1 }], "local");
    expect(local.rows).toEqual([{ workspaceId: "w1", title: "Board", revision: 3, authority: "local", document: { title: "Board" } }]);
    const team = readWorkspaceList({ source: "cache", workspaces: [{ workspaceId: "w2", title: "T", revision: 1, document: {} }] }, "team");
    expect(team.source).toBe("cache");
    expect(commitRequest("p", local.rows[0], { a: 1 }, "c")).toEqual({ expectedProjectId: "p", workspaceId: "w1", expectedRevision: 3, document: { a: 1 } });
    expect(commitRequest("p", team.rows[0], {}, "c")).toMatchObject({ commitId: "c", title: "T", expectedRevision: 1 });
  });

  it("offers only recovery snapshots not older than the stored page", () => {
    const rows = readWorkspaceList([{ workspace_id: "w1", revision: 3, document: {} }, { workspace_id: "w2", revision: 5, document: {} }], "local").rows;
    const rec = readRecoveries([
      { workspaceId: "w1", expectedRevision: 3, savedAt: "s", document: {} },
      { workspaceId: "w2", expectedRevision: 4, savedAt: "s", document: {} },
      { nope: true },
    ]);
    expect(recoverable(rows, rec).map((r) => r.workspaceId)).toEqual(["w1"]);
  });

  it("refuses a document that is not a JSON object, in words", () => {
    expect(parseDocument("{")).toMatchObject({ ok: false });
    expect(parseDocument("[1]")).toEqual({ ok: false, message: "A page document is a JSON object" });
    expect(parseDocument('{"a":1}')).toEqual({ ok: true, document: { a: 1 } });
  });
});
