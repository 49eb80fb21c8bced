import { beforeEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({
  getProjectState: vi.fn(async () => null as unknown),
  openProject: vi.fn(async () => ({ sequences: [] as unknown[] })),
  createSequenceWithSettings: vi.fn(async () => ({})),
  activateEditorWindow: vi.fn(async () => undefined),
  detectWorkspace: vi.fn(async () => ({ kind: "empty" }) as { kind: string }),
  confirm: vi.fn(async () => true),
}));
vi.mock("../src/api/commands", () => ({ api }));

const { DEFAULT_FORMAT, FORMAT_PRESETS, openAndHandOver, openFolderAsking } = await import("../src/ui/ProjectManager");

describe("opening a folder", () => {
  beforeEach(() => vi.clearAllMocks());

  it("gives a project just made in a folder its first sequence", async () => {
    await openAndHandOver("/home/u/film", false, true);
    expect(api.openProject).toHaveBeenCalledWith("/home/u/film");
    expect(api.createSequenceWithSettings).toHaveBeenCalledWith("Sequence 1", 1920, 1080, 30);
    expect(api.activateEditorWindow).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a project that was already there", false, []],
    ["a made project that has a sequence", true, [{ id: "s" }]],
  ])("adds no sequence to %s", async (_, madeHere, sequences) => {
    api.openProject.mockResolvedValueOnce({ sequences });
    await openAndHandOver("/home/u/film", false, madeHere);
    expect(api.createSequenceWithSettings).not.toHaveBeenCalled();
  });

  it.each([
    ["a folder with a project opens it without asking", "multifile", true, false, true],
    ["a folder without one asks, and makes one when told to", "empty", true, true, true],
    ["a folder without one asks, and is left alone when not", "empty", false, true, false],
  ])("%s", async (_, kind, answer, asked, opened) => {
    api.detectWorkspace.mockImplementation(async () => ({ kind }));
    api.confirm.mockImplementation(async () => answer);
    await openFolderAsking("/home/u/film");
    expect(api.confirm.mock.calls.length > 0).toBe(asked);
    if (asked) expect(api.confirm).toHaveBeenCalledWith("Open Folder", "Make this folder a tavik project?");
    expect(api.openProject.mock.calls.length > 0).toBe(opened);
  });
});

describe("a new project's formats", () => {
  it("offer 1080p and 2160p at every delivery rate, and start at one of them", () => {
    const offered = FORMAT_PRESETS.map((p) => `${p.settings.default_sequence_height}@${p.settings.default_fps}`);
    for (const height of [1080, 2160]) for (const fps of [23.976, 24, 25, 29.97, 30, 50, 59.94, 60]) expect(offered).toContain(`${height}@${fps}`);
    expect(new Set(FORMAT_PRESETS.map((p) => p.id)).size).toBe(FORMAT_PRESETS.length);
    expect(FORMAT_PRESETS.find((p) => p.id === DEFAULT_FORMAT)?.settings).toMatchObject({ default_sequence_height: 1080, default_fps: 29.97 });
  });
});
