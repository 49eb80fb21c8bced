import { describe, expect, it, vi } from "vitest";
import { emailProblem, formOf, normaliseCode, optionLists, profilePatch, type UserRecord } from "../src/account/account";
import { EMPTY_LIST, headRevision, mergePage, reloadWorthy, type HistoryEntry, type HistoryPage } from "../src/history/versions";
import { createOlderStore, type OlderApi } from "../src/projectsManage/olderStore";
import { candidateNote, defaultSelection, isLegacyProjectPath, reportSummary, toggleSelection, type MigrationCandidate } from "../src/projectsManage/migration";
import { followFolders, newFolderPath, shelfTree, type StorageFile } from "../src/storage/storage";

function entry(revision: number, snapshots: string[] = []): HistoryEntry {
  return {
    project_id: "p", workspace_id: "w", revision, commit_id: `c${revision}`, parent_revision: revision ? revision - 1 : null,
    origin: revision ? "edit" : "baseline", restored_from_revision: null, content_hash: "h", created_by_user_id: null,
    committed_at: "2027-01-01T00:00:00+00:00", summary: revision ? "Canvas updated" : "History begins here",
    snapshots: snapshots.map((name) => ({ snapshot_id: name, project_id: "p", workspace_id: "w", revision, name, created_by_user_id: "u", created_at: "" })),
  };
}

function page(revisions: number[], next: number | null): HistoryPage {
  return { items: revisions.map((r) => entry(r)), next_before_revision: next, history_available_from_revision: 0 };
}

describe("the versions list", () => {
  it("offers a reload only for files of the project document", () => {
    expect(reloadWorthy(["/p/.tavik/trash/op/files/0/a.mov", "/p/.tavik/storage/x", "/p/.tavik/project.tavik", "/p/.tavik/sequences/seq-1.tavik"])).toEqual([
      "/p/.tavik/project.tavik",
      "/p/.tavik/sequences/seq-1.tavik",
    ]);
  });

  it("pages older versions onto the list newest first and stops at the last page", () => {
    let list = mergePage(EMPTY_LIST, page([4, 3], 3), false);
    expect(list.nextBefore).toBe(3);
    list = mergePage(list, page([2, 1], 1), true);
    list = mergePage(list, page([0], null), true);
    expect(list.items.map((e) => e.revision)).toEqual([4, 3, 2, 1, 0]);
    expect(list.nextBefore).toBeNull();
    expect(headRevision(list)).toBe(4);
  });

  it("a first page after a restore replaces the list, with the restore on top and each revision once", () => {
    const before = mergePage(mergePage(EMPTY_LIST, page([4, 3], 3), false), page([2, 1], 1), true);
    const restored = { ...page([5, 4], 4), items: [{ ...entry(5), origin: "restore" as const, restored_from_revision: 1 }, entry(4, ["Take one"])] };
    const after = mergePage(before, restored, false);
    expect(after.items.map((e) => e.revision)).toEqual([5, 4]);
    expect(after.items[1]!.snapshots.map((s) => s.name)).toEqual(["Take one"]);
    expect(after.nextBefore).toBe(4);
    expect(headRevision(after)).toBe(5);
    // Older pages overlapping what is shown do not repeat it.
    expect(mergePage(after, page([4, 3], 3), true).items.map((e) => e.revision)).toEqual([5, 4, 3]);
    expect(headRevision(EMPTY_LIST)).toBeNull();
  });
});

function shelf(rel_path: string, size = 1): StorageFile {
  return { rel_path, name: rel_path.slice(rel_path.lastIndexOf("/") + 1), size, media_id: null, file_path: `/p/${rel_path}`, content_hash: null, uploaded_by: null, stream_url: null, thumb_url: null };
}

describe("the storage shelf as folders", () => {
  it("puts every folder before what it holds and each file in its own folder", () => {
    const media = { ...shelf("Footage/a.mov"), media_id: "m" };
    const tree = shelfTree([shelf(".tavik/storage/b/z.txt"), shelf(".tavik/storage/a.txt"), shelf(".tavik/storage/b/c/d.txt"), media, shelf(".tavik/storage2/x")], [".tavik/storage/e/f"]);
    expect(tree.map((f) => [f.path, f.depth, f.files.map((x) => x.name)])).toEqual([
      [".tavik/storage", 0, ["a.txt"]],
      [".tavik/storage/b", 1, ["z.txt"]],
      [".tavik/storage/b/c", 2, ["d.txt"]],
      [".tavik/storage/e", 1, []],
      [".tavik/storage/e/f", 2, []],
    ]);
  });

  it("names new folders inside their parent and refuses paths", () => {
    expect(newFolderPath(".tavik/storage/", "  Plates ")).toEqual({ path: ".tavik/storage/Plates" });
    expect(newFolderPath(".tavik/storage", "a/b")).toHaveProperty("error");
    expect(newFolderPath(".tavik/storage", "..")).toHaveProperty("error");
    expect(newFolderPath(".tavik/storage", "  ")).toHaveProperty("error");
  });

  it("made folders follow a rename of their parent and go with its delete", () => {
    const made = [".tavik/storage/a", ".tavik/storage/a/b", ".tavik/storage/ab"];
    expect(followFolders(made, ".tavik/storage/a", ".tavik/storage/z")).toEqual([".tavik/storage/z", ".tavik/storage/z/b", ".tavik/storage/ab"]);
    expect(followFolders(made, ".tavik/storage/a", null)).toEqual([".tavik/storage/ab"]);
  });
});

function candidate(sourcePath: string, status: string, issue: string | null = null): MigrationCandidate {
  return { sourcePath, displayName: sourcePath, kind: "legacy-tavik", status, projectId: null, sizeBytes: 0, issue };
}

describe("older projects", () => {
  it.each([
    ["/old/Show.tavik", true],
    ["/old/Show.TAVIKPROJ", true],
    ["/p/Show/.tavik/project.tavik", false],
    ["/old/Show.mov", false],
  ])("%s is a single-file project: %s", (path, legacy) => {
    expect(isLegacyProjectPath(path)).toBe(legacy);
  });

  it("selects the ready candidates and never one that cannot be migrated", () => {
    const list = [candidate("/a", "ready"), candidate("/b", "already-migrated"), candidate("/c", "invalid", "not a project")];
    expect(defaultSelection(list)).toEqual(["/a"]);
    expect(toggleSelection(["/a"], list[0]!)).toEqual([]);
    expect(toggleSelection([], list[2]!)).toEqual([]);
    expect(candidateNote(list[2]!)).toBe("Cannot be migrated: not a project");
    expect(reportSummary({ imported: 2, alreadyMigrated: 1, failed: 0, results: [] })).toBe("2 migrated, 1 already migrated");
  });
});

const ada: UserRecord = {
  user_id: "user-ada", email: "ada@example.com", name: "Ada", avatar_url: "", profession: "editor", profile_complete: false, created_at: "",
  country_code: null, region: null, industry: "", major: "", goal: "", team_size: "", age_range: "", gender: "",
};

describe("the account", () => {
  it("sends only the profile answers that changed", () => {
    const form = { ...formOf(ada), name: " Ada L ", team_size: "2-10" };
    expect(profilePatch(ada, form)).toEqual({ name: "Ada L", team_size: "2-10" });
    expect(profilePatch(ada, formOf(ada))).toEqual({});
    expect(profilePatch(ada, { ...formOf(ada), name: "  " })).toHaveProperty("error");
  });

  it("reads the server's choices per field", () => {
    const lists = optionLists({ locale: "en", professions: ["editor", "producer"], team_sizes: ["1", "2-10"], countries: [{ code: "FR", name: "France" }], other: 3 });
    expect(lists.profession?.map((o) => o.value)).toEqual(["editor", "producer"]);
    expect(lists.team_size?.map((o) => o.value)).toEqual(["1", "2-10"]);
    expect(lists.country_code).toEqual([{ value: "FR", label: "France" }]);
    expect(optionLists(null)).toEqual({});
  });

  it("checks the address and cleans the code", () => {
    expect(emailProblem("ada@example.com")).toBeNull();
    expect(emailProblem("ada@")).not.toBeNull();
    expect(emailProblem(" ")).not.toBeNull();
    expect(normaliseCode(" 123-456 ")).toBe("123456");
  });
});


function fakeOlder(open: { project: string | null }) {
  const api: OlderApi = {
    convertLegacyToWorkspace: vi.fn(async () => "/videos/Tavik/Show"),
    convertToMultifile: vi.fn(async () => "/old/Show"),
    discoverProjectMigrations: vi.fn(async () => [candidate("/old/A.tavik", "ready"), candidate("/old/B.tavik", "ready"), candidate("/old/C.tavik", "invalid", "bad")]),
    migrateProjectsBulk: vi.fn(async (paths: string[]) => ({
      imported: 1, alreadyMigrated: 0, failed: 1,
      results: paths.map((p, i) => ({ sourcePath: p, status: i ? "failed" : "imported", projectId: null, targetPath: i ? null : "/videos/Tavik/A", error: i ? "disk full" : null })),
    })),
    migrateRecentProjects: vi.fn(async () => ({ imported: 0, alreadyMigrated: 0, failed: 0, results: [] })),
    repairCorruptSplitEntry: vi.fn(async () => null),
    openFolder: vi.fn(async () => undefined),
    handOver: vi.fn(async () => undefined),
    requireNothingOpen: vi.fn(async () => {
      if (open.project) throw new Error(`“${open.project}” is still open in the editor: close it there first`);
    }),
  };
  return api;
}

describe("the older-projects section", () => {
  it("converts a legacy file into the projects folder and opens the result; refuses while a project is open", async () => {
    const open = { project: "Other" as string | null };
    const api = fakeOlder(open);
    const store = createOlderStore(api);
    store.getState().chooseLegacy("/old/Show.tavik");
    await store.getState().convert("projects");
    expect(store.getState().error).toMatch(/still open/);
    expect(api.convertLegacyToWorkspace).not.toHaveBeenCalled();
    open.project = null;
    await store.getState().convert("projects");
    expect(api.handOver).toHaveBeenCalledWith("/videos/Tavik/Show");
    expect(store.getState().legacy).toBeNull();
    store.getState().chooseLegacy("/p/Show/.tavik/project.tavik");
    expect(store.getState().legacy).toBeNull();
    expect(store.getState().error).toMatch(/not a single-file project/);
  });

  it("migrates the selection and marks what went as migrated, keeping the failure selectable", async () => {
    const api = fakeOlder({ project: null });
    const store = createOlderStore(api);
    await store.getState().findIn("/old");
    expect(store.getState().selected).toEqual(["/old/A.tavik", "/old/B.tavik"]);
    await store.getState().migrateSelected();
    expect(api.migrateProjectsBulk).toHaveBeenCalledWith(["/old/A.tavik", "/old/B.tavik"]);
    expect(store.getState().candidates?.map((c) => c.status)).toEqual(["already-migrated", "ready", "invalid"]);
    expect(store.getState().report?.failed).toBe(1);
    expect(store.getState().selected).toEqual([]);
  });
});
