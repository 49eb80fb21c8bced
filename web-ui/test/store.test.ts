import { describe, expect, it, vi } from "vitest";
import type { Api } from "../src/api/commands";
import type { EditCommand } from "../src/api/editCommands.gen";
import type { EditResult, ProjectState, Sequence } from "../src/api/records";
import { IpcError } from "../src/ipc";
import { createEditorStore, isDamagedProject, projectRoot } from "../src/store/editorStore";
import { clip, sequence, track } from "./fixtures";

// A back end that keeps one sequence and answers edits by replacing it, as
// the real one does: the store must only ever show what came back.
function fakeBackEnd(initial: Sequence) {
  let current = initial;
  const history: Sequence[] = [];
  const future: Sequence[] = [];
  const sent: EditCommand[] = [];
  const project: ProjectState = {
    project_info: { name: "Cut", file_path: "/p/Cut/.tavik/project.tavik", created_at: "", modified_at: "" },
    media_items: [],
    media_folders: [],
    project_settings: { default_sequence_width: 1920, default_sequence_height: 1080, default_fps: 30, scratch_disk_path: null },
    sequences: [initial],
    active_sequence_id: initial.id,
  };
  let dirty = false;
  // An auto-save left by a killed run: recovering it brings a third clip.
  let offer: { path: string; saved_at: string; workspace_corrupt: boolean } | null = null;
  let imported = 0;
  let damaged = false;
  const recovered = { ...initial, tracks: initial.tracks.map((t, i) => (i === 0 ? { ...t, clips: [...t.clips, clip(t.id, 8, 9, { id: "recovered" })] } : t)) };
  const result = (s: Sequence | null): EditResult => ({ success: true, sequence: s, affected_clips: [] });
  const api = {
    getProjectState: vi.fn(async () => project),
    getSequence: vi.fn(async () => current),
    isProjectDirty: vi.fn(async () => dirty),
    getAutoSaveStatus: vi.fn(async () => ({ enabled: true, interval_secs: 300, last_saved_at: null, is_dirty: dirty })),
    editSequence: vi.fn(async (command: EditCommand) => {
      sent.push(command);
      if (command.type === "RemoveClips" && command.clip_ids.includes("locked")) {
        throw new IpcError({ code: "EditRejected", details: "track_locked: Cannot remove clips from a locked track" });
      }
      history.push(current);
      future.length = 0;
      current = {
        ...current,
        tracks: current.tracks.map((t) => ({
          ...t,
          clips: command.type === "RemoveClips" ? t.clips.filter((c) => !command.clip_ids.includes(c.id)) : t.clips,
        })),
      };
      dirty = true;
      return result(current);
    }),
    undo: vi.fn(async () => {
      const previous = history.pop();
      if (!previous) throw new IpcError({ code: "EditRejected", details: "Nothing to undo" });
      future.push(current);
      current = previous;
      return result(null); // answered without the sequence: the store reads it again
    }),
    redo: vi.fn(async () => {
      const next = future.pop();
      if (!next) throw new IpcError({ code: "EditRejected", details: "Nothing to redo" });
      history.push(current);
      current = next;
      return result(current);
    }),
    checkAutosaveRecovery: vi.fn(async () => offer),
    recoverFromAutosave: vi.fn(async (path: string) => {
      if (path !== offer?.path) throw new IpcError({ code: "Io", details: "Invalid autosave file path" });
      offer = null;
      current = recovered;
      dirty = false;
      return { ...project, sequences: [recovered] };
    }),
    dismissAutosaveRecovery: vi.fn(async () => {
      offer = null;
      return null;
    }),
    saveProject: vi.fn(async () => {
      if (damaged) {
        throw new IpcError({
          code: "ProjectCorrupted",
          details: "Tavik detected a damaged split project and blocked overwriting it. Reopen the project and choose Back Up and Repair.",
        });
      }
      dirty = false;
      return null;
    }),
    repairDamagedProject: vi.fn(async () => {
      damaged = false;
      return project;
    }),
    importMedia: vi.fn(async (paths: string[]) => {
      const first = imported;
      if (paths.some((p) => p.endsWith(".txt"))) throw new IpcError("Unsupported file: /src/c.txt");
      const good = paths.filter((p) => !p.endsWith(".bad"));
      const outcome = {
        items: good.map((path, i) => ({
          id: `m${first + i + 1}`, file_path: path, file_name: path.split("/").pop()!, clip_name: null,
          media_info: { duration: 3 }, thumbnail_path: null, is_offline: false, folder_id: null,
        })),
        failures: paths
          .filter((p) => p.endsWith(".bad"))
          .map((path) => ({ path, reason: `Media probe failed: not a media file: ${path.split("/").pop()}` })),
      };
      imported += good.length;
      return outcome;
    }),
  };
  return {
    api: api as unknown as Api,
    mocks: api,
    sent,
    get current() {
      return current;
    },
    damage() {
      damaged = true;
    },
    offerAutosave(path: string) {
      offer = { path, saved_at: "2026-12-20T10:00:00+00:00", workspace_corrupt: false };
    },
  };
}

function setUp() {
  const seq = sequence([
    track("V1", "video", [clip("V1", 0, 4, { id: "a" }), clip("V1", 4, 8, { id: "b" })]),
    track("V2", "video", [clip("V2", 0, 2, { id: "locked" })], { is_locked: true }),
  ]);
  const back = fakeBackEnd(seq);
  const store = createEditorStore(back.api, () => 0);
  return { back, store };
}

describe("the editor store", () => {
  it("shows the project the back end holds and its folder", async () => {
    const { store } = setUp();
    expect(await store.getState().loadProject()).toBe(true);
    const s = store.getState();
    expect(s.project?.project_info.name).toBe("Cut");
    expect(s.sequence?.tracks[0]!.clips.map((c) => c.id)).toEqual(["a", "b"]);
    expect(projectRoot(s.project)).toBe("/p/Cut");
    expect(s.dirty).toBe(false);
  });

  it("edits only through commands, and undo and redo bring back what the back end answers", async () => {
    const { store, back } = setUp();
    await store.getState().loadProject();
    store.getState().select(["a"]);
    await store.getState().deleteSelection(false);
    expect(back.sent).toEqual([{ type: "RemoveClips", clip_ids: ["a"], ripple: false }]);
    expect(store.getState().sequence?.tracks[0]!.clips.map((c) => c.id)).toEqual(["b"]);
    expect(store.getState().selection).toEqual([]);
    expect(store.getState().dirty).toBe(true);

    await store.getState().undo();
    expect(back.mocks.getSequence).toHaveBeenCalled();
    expect(store.getState().sequence?.tracks[0]!.clips.map((c) => c.id)).toEqual(["a", "b"]);
    await store.getState().redo();
    expect(store.getState().sequence?.tracks[0]!.clips.map((c) => c.id)).toEqual(["b"]);
    await store.getState().undo();
    await store.getState().undo(); // nothing left: the failure is shown, the sequence stays
    expect(store.getState().errors.timeline).toBe("EditRejected: Nothing to undo");
    expect(store.getState().sequence?.tracks[0]!.clips.map((c) => c.id)).toEqual(["a", "b"]);
  });

  it("shows a refused edit's words and clears them at the next success", async () => {
    const { store } = setUp();
    await store.getState().loadProject();
    // Locked tracks are left out of a delete; asked directly, the back end refuses.
    store.getState().select(["locked"]);
    await store.getState().deleteSelection(false);
    expect(store.getState().pending).toBe(0);
    expect(await store.getState().applyEdit({ type: "RemoveClips", clip_ids: ["locked"], ripple: false })).toBe(false);
    expect(store.getState().errors.timeline).toContain("Cannot remove clips from a locked track");
    expect(store.getState().sequence?.tracks[1]!.clips).toHaveLength(1);
    await store.getState().applyEdit({ type: "RemoveClips", clip_ids: ["b"], ripple: true });
    expect(store.getState().errors.timeline).toBeUndefined();
  });

  it("sends several edits as one undo group, and closes the group when one is refused", async () => {
    const { store, back } = setUp();
    await store.getState().loadProject();
    const remove = (id: string) => ({ type: "RemoveClips" as const, clip_ids: [id], ripple: false });
    expect(await store.getState().applyEdits([remove("a"), remove("b")], "Add Clip")).toBe(true);
    expect(back.sent.map((c) => c.type)).toEqual(["BeginGroup", "RemoveClips", "RemoveClips", "EndGroup"]);
    expect(back.sent[0]).toEqual({ type: "BeginGroup", label: "Add Clip" });
    back.sent.length = 0;
    expect(await store.getState().applyEdits([remove("locked"), remove("b")], "Add Clip")).toBe(false);
    expect(back.sent.map((c) => c.type)).toEqual(["BeginGroup", "RemoveClips", "EndGroup"]);
    back.sent.length = 0;
    // One edit needs no group.
    await store.getState().applyEdits([remove("b")], "Add Clip");
    expect(back.sent.map((c) => c.type)).toEqual(["RemoveClips"]);
  });

  it("saves to the project's entry file and then reads the dirty flag again", async () => {
    const { store, back } = setUp();
    await store.getState().loadProject();
    await store.getState().applyEdit({ type: "RemoveClips", clip_ids: ["b"], ripple: false });
    expect(store.getState().dirty).toBe(true);
    expect(await store.getState().save()).toBe(true);
    expect(back.mocks.saveProject).toHaveBeenCalledWith("/p/Cut/.tavik/project.tavik");
    expect(store.getState().dirty).toBe(false);
  });

  it("offers the repair when a save finds the folder damaged, and saves again after it", async () => {
    const { store, back } = setUp();
    await store.getState().loadProject();
    back.damage();
    expect(await store.getState().save()).toBe(false);
    const refused = store.getState().errors.save ?? "";
    expect(isDamagedProject(refused)).toBe(true);
    expect(isDamagedProject("Io: disk full")).toBe(false);
    expect(await store.getState().repairProject()).toBe(true);
    expect(back.mocks.repairDamagedProject).toHaveBeenCalledWith("/p/Cut");
    expect(await store.getState().save()).toBe(true);
    expect(store.getState().errors.save).toBeUndefined();
  });

  it("splits the selected clip under the playhead, or says why not", async () => {
    const { store, back } = setUp();
    await store.getState().loadProject();
    store.getState().setPlayhead(9);
    await store.getState().splitAtPlayhead();
    expect(store.getState().errors.timeline).toBe("No clip under the playhead to split");
    store.getState().setPlayhead(2.5);
    store.getState().select(["a"]);
    await store.getState().splitAtPlayhead();
    // The locked V2 clip under the playhead is not split.
    expect(back.sent).toEqual([{ type: "SplitClip", clip_id: "a", at: { num: 5, den: 2 } }]);
  });

  it("imports through the bin, shows the back end's refusal, and follows its import and thumbnail events", async () => {
    const { store, back } = setUp();
    await store.getState().importFiles(["/src/a.mp4"]);
    expect(store.getState().errors.import).toBe("Open or create a project before importing media");
    await store.getState().loadProject();
    await store.getState().importFiles(["/src/a.mp4", "/src/b.mp4"]);
    expect(back.mocks.importMedia).toHaveBeenCalledWith(["/src/a.mp4", "/src/b.mp4"], "/p/Cut");
    expect(store.getState().media.map((m) => m.id)).toEqual(["m1", "m2"]);
    expect(store.getState().errors.import).toBeUndefined();
    await store.getState().importFiles(["/src/c.txt"]);
    expect(store.getState().errors.import).toBe("Unsupported file: /src/c.txt");
    expect(store.getState().media).toHaveLength(2);
    expect(store.getState().importFailures).toEqual([]);
    // Another window's import, then the thumbnail made for it.
    store.getState().mediaArrived([{ ...store.getState().media[0]!, id: "m9", file_name: "z.mp4" }]);
    store.getState().thumbnailReady("m9", "/cache/m9.png");
    expect(store.getState().media.map((m) => [m.id, m.thumbnail_path])).toEqual([["m1", null], ["m2", null], ["m9", "/cache/m9.png"]]);
    // Reading the project again shows only what the project holds.
    await store.getState().loadProject();
    expect(store.getState().media).toEqual([]);
  });

  it("imports the good files of a selection and keeps the refused ones, with their reasons, until the next import", async () => {
    const { store } = setUp();
    await store.getState().loadProject();
    await store.getState().importFiles(["/src/noise.bad", "/src/a.mp4", "/src/empty.bad"]);
    expect(store.getState().media.map((m) => m.file_path)).toEqual(["/src/a.mp4"]);
    expect(store.getState().importFailures).toEqual([
      { path: "/src/noise.bad", reason: "Media probe failed: not a media file: noise.bad" },
      { path: "/src/empty.bad", reason: "Media probe failed: not a media file: empty.bad" },
    ]);
    expect(store.getState().errors.import).toBeUndefined();
    // A whole call refused, or the next import, clears what the last one refused.
    await store.getState().importFiles(["/src/c.txt"]);
    expect(store.getState().importFailures).toEqual([]);
    expect(store.getState().errors.import).toBe("Unsupported file: /src/c.txt");
    await store.getState().importFiles(["/src/noise.bad"]);
    expect(store.getState().importFailures).toHaveLength(1);
    await store.getState().importFiles(["/src/b.mp4"]);
    expect(store.getState().importFailures).toEqual([]);
    expect(store.getState().media.map((m) => m.file_path)).toEqual(["/src/a.mp4", "/src/b.mp4"]);
  });

  it("offers a crash's auto-save when the project loads; recovering shows it, dismissing forgets it", async () => {
    const { store, back } = setUp();
    await store.getState().loadProject();
    expect(store.getState().recovery).toBeNull();

    back.offerAutosave("/p/Cut/.tavik/autosave/20261220-100000");
    await store.getState().loadProject();
    expect(store.getState().recovery?.path).toBe("/p/Cut/.tavik/autosave/20261220-100000");
    expect(await store.getState().recover()).toBe(true);
    expect(back.mocks.recoverFromAutosave).toHaveBeenCalledWith("/p/Cut/.tavik/autosave/20261220-100000");
    expect(store.getState().recovery).toBeNull();
    expect(store.getState().sequence?.tracks[0]!.clips.map((c) => c.id)).toEqual(["a", "b", "recovered"]);
    expect(store.getState().errors).toEqual({});

    back.offerAutosave("/p/Cut/.tavik/autosave/20261220-110000");
    await store.getState().checkRecovery();
    expect(await store.getState().dismissRecovery()).toBe(true);
    expect(store.getState().recovery).toBeNull();
    expect(back.mocks.recoverFromAutosave).toHaveBeenCalledTimes(1);
  });

  it("keeps the offer and shows why when a recovery fails", async () => {
    const { store, back } = setUp();
    back.offerAutosave("/p/Cut/.tavik/autosave/20261220-100000");
    await store.getState().loadProject();
    back.offerAutosave("/p/Cut/.tavik/autosave/20261220-120000"); // the page's offer is now stale
    expect(await store.getState().recover()).toBe(false);
    expect(store.getState().errors.recovery).toBe("Io: Invalid autosave file path");
    expect(store.getState().recovery?.path).toBe("/p/Cut/.tavik/autosave/20261220-100000");
    expect(store.getState().sequence?.tracks[0]!.clips.map((c) => c.id)).toEqual(["a", "b"]);
  });

  it("marks in and out around the playhead without crossing", () => {
    const { store } = setUp();
    store.getState().setPlayhead(5);
    store.getState().markOut();
    store.getState().setPlayhead(2);
    store.getState().markIn();
    expect([store.getState().inPoint, store.getState().outPoint]).toEqual([2, 5]);
    store.getState().setPlayhead(6);
    store.getState().markIn(); // past the out point: the out point goes
    expect([store.getState().inPoint, store.getState().outPoint]).toEqual([6, null]);
  });
});
