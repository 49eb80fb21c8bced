// Every typed wrapper calls a command the back end lists, with exactly the
// page arguments its registration row names: a misspelt command or key
// would otherwise only show as a refused call at run time.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { api } from "../src/api/commands";
import { defaultExportSettings } from "../src/export/settings";

const root = resolve(__dirname, "../..");
const listed = new Set(
  readFileSync(resolve(root, "src/ipc/commands.tsv"), "utf8")
    .split("\n")
    .filter((line) => line && !line.startsWith("#"))
    .map((line) => line.split("\t")[0]!.split("::").pop()!),
);

// The page arguments of each declared row (the shell supplies app, window,
// session, managed and channel arguments itself), and which are optional:
// the row's args column of the list ("key:kind", "key?:kind", "key:kind(Type)").
function declaredRows(): Map<string, { key: string; optional: boolean }[]> {
  const text = readFileSync(resolve(root, "src/ipc/commands.tsv"), "utf8");
  const rows = new Map<string, { key: string; optional: boolean }[]>();
  for (const line of text.split("\n")) {
    if (!line || line.startsWith("#") || line.startsWith("@") || line.startsWith("path\t")) continue;
    const [path, , , , args, answer] = line.split("\t");
    if (!answer || answer === "-") continue;
    const keys: { key: string; optional: boolean }[] = [];
    for (const a of args === "-" ? [] : args!.split(", ")) {
      const m = /^(\w+)(\?)?:(\w+)/.exec(a)!;
      if (["app", "window", "session", "managed", "channel"].includes(m[3]!)) continue;
      keys.push({ key: m[1]!, optional: Boolean(m[2]) });
    }
    rows.set(path!.split("::").pop()!, keys);
  }
  return rows;
}

// Commands the shell serves without a row in the list.
const SHELL_SERVICES = /^plugin:(dialog|window)\|/;

type Call = [string, Record<string, unknown> | undefined];
let calls: Call[] = [];

beforeEach(() => {
  calls = [];
  (globalThis as { window?: unknown }).window = {
    __TAVIK_IPC__: {
      label: "main",
      invoke: async (command: string, args?: Record<string, unknown>) => {
        calls.push([command, args]);
        return null;
      },
      listen: () => () => {},
    },
  };
});

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

const t = { num: 1, den: 1 };
// One call of every wrapper, with every optional argument given.
const everyCall: (() => Promise<unknown>)[] = [
  () => api.getRecentProjects(),
  () => api.forgetRecentProject("/p"),
  () => api.renameProjectFolder("/p", "n"),
  () => api.deleteProjectToTrash("/p"),
  () => api.openProject("/p"),
  () => api.openProjectById("id"),
  () => api.initDirectoryProject("/p", "n", { default_sequence_width: 1, default_sequence_height: 1, default_fps: 1, scratch_disk_path: null }),
  () => api.createManagedLocalProject("n", { default_sequence_width: 1, default_sequence_height: 1, default_fps: 1, scratch_disk_path: null }, "/p"),
  () => api.getProjectState(),
  () => api.saveProject("/p"),
  () => api.isProjectDirty(),
  () => api.closeProject(),
  () => api.getAutoSaveStatus(),
  () => api.checkAutosaveRecovery(),
  () => api.recoverFromAutosave("/p/.tavik/autosave/20261220-100000"),
  () => api.dismissAutosaveRecovery(),
  () => api.repairDamagedProject("/p/Cut"),
  () => api.importMedia(["/a"], "/p"),
  () => api.getThumbnail("id", 1, 64, 36),
  () => api.getThumbnailStrip("id", 32, 96),
  () => api.extractAudioWaveform("id", 0, 3, 150),
  () => api.teamsCreate("Cut"),
  () => api.teamRename("team-1", "Grade"),
  () => api.initMetalPreview(),
  () => api.syncMonitorSurfaceState({ programIntent: true, sourceIntent: false, modalMask: false, fullscreen: null, seq: 1, epoch: 1 }),
  () => api.updatePreviewBounds({ x: 0, y: 0, width: 2, height: 2, scaleFactor: 1, contentWidth: null, contentHeight: null, resolutionScale: 1, layoutEpoch: 1 }),
  () => api.updateSourcePreviewBounds({ x: 0, y: 0, width: 2, height: 2, scaleFactor: 1, contentWidth: null, contentHeight: null, resolutionScale: 1, layoutEpoch: 1 }, 1.5),
  () => api.metalScrub({ sequenceId: "s", timeSecs: 1, renderIntent: "realtime", dispatchPage: 1, dispatchSeq: 1 }),
  () => api.sourceMetalScrub("/m/a.mp4", 1, true),
  () => api.setPreviewMode("program", { kind: "playback", rate: 1 }),
  () => api.prepareProgramPlayback({ sequenceId: "s", startSecs: 0, rate: 1, previewEffectsEnabled: true }),
  () => api.startProgramPlayback({ sequenceId: "s", startSecs: 0, rate: 1, previewEffectsEnabled: true }),
  () => api.stopProgramPlayback(3),
  () => api.getRenderQueueStatus(),
  () => api.addToRenderQueue("s", "/o.mp4", defaultExportSettings({ width: 2, height: 2, fps: 30 }), false),
  () => api.removeFromRenderQueue("i"),
  () => api.clearCompletedRenders(),
  () => api.startRenderQueue(),
  () => api.cancelRender(),
  () => api.prepareProgramColorBaseline("s", 1, "c"),
  () => api.previewProgramColorGrade({ baselineId: 1, colorOps: {}, clipLocalSecs: 0, sourceWidth: 2, sourceHeight: 2, fpsNum: 30, fpsDen: 1, inputEpochMs: 1 }),
  () => api.previewProgramColorDelta({ exposure: 0 }, 1),
  () => api.releaseProgramColorBaseline(1),
  () => api.listLutFiles("/luts"),
  () => api.validateLutFile("/luts/a.cube"),
  () => api.prepareProgramSpatialBaseline({ sequenceId: "s", timeSecs: 1, clipId: "c", chrome: { corners: [[0, 0], [1, 0], [1, 1], [0, 1]], anchor: [0.5, 0.5], rotate: [0.5, -0.2] }, chromeExtent: [2, 2] }),
  () => api.activateProgramSpatialBaseline(1),
  () => api.previewProgramSpatialDelta({ baselineId: 1, deltaXPx: 1, deltaYPx: 2, sequenceWidth: 2, sequenceHeight: 2, inputEpochMs: 1 }),
  () => api.releaseProgramSpatialBaseline(1),
  () => api.updateMetalDragOverlay([0, 0, 1, 1], { corners: [[0, 0], [1, 0], [1, 1], [0, 1]], anchor: [0.5, 0.5], rotate: [0.5, -0.2] }),
  () => api.updateMetalGuideOverlay([0, 0, 1, 1], [0, 0, 1, 1]),
  () => api.updateMetalMask([[0, 0, 1, 1, 4]]),
  () => api.updateCaptionSelection({ visible: true, xPercent: 50, yPercent: 85, widthPercent: 20, heightPercent: 6, horizontalAnchor: 0.5, verticalAnchor: 1, angleDegrees: 0, rotationXDegrees: 0, rotationYDegrees: 0, perspectiveDistancePercent: 100 }),
  () => api.previewCaptionDrag({ cueId: "c", dx: 0.1, dy: -0.05 }),
  () => api.getGraphicStructure("m"),
  () => api.editGraphic("m", "c", [{ op: "set_variable", name: "title", value: "Hi" }]),
  () => api.getGraphicPlacements("s"),
  () => api.getOverlayLayer("c"),
  () => api.updateOverlayLayer("c", { version: 1, kind: "message_notification", fps: 30, theme: "neutral", items: [{ id: "m1", role: "received", sender: null, text: "Hi" }] }),
  () => api.createHtmlOverlayLayer("/p/Graphics/lower-third.html", "c"),
  () => api.createOverlayLayer({ version: 1, kind: "message_thread", fps: 30, theme: "ios_light", items: [{ id: "m1", role: "received", sender: "Ana", text: "Hi" }] }, "c"),
  () => api.previewSpeedRampDuration("s", "c", [{ time: t, value: 2 }]),
  () => api.measureClipLoudness("m", 0, 2),
  () => api.startLoudnessStream("m", 0, 2),
  () => api.stopLoudnessStream(),
  () => api.startSourcePlayback("/m/a.mp4", 1),
  () => api.stopSourcePlayback("/m/a.mp4"),
  () => api.restartSourcePlayback("/m/a.mp4", 2),
  () => api.pullSourcePlaybackFrame("/m/a.mp4"),
  () => api.getSourcePlaybackStatus(1, 2),
  () => api.getSourcePlaybackCapabilities(),
  () => api.resolveThreePointEdit({ source_in: t, source_out: null, program_in: null, program_out: null, playhead: t, media_duration: t, fps: 30 }),
  () => api.scrubScopeAvFrame(1, 0.25, false),
  () => api.scrubScopeFrame("s", 1, 0.25),
  () => api.renderEffectPreviewFrame({ sequenceId: "s", clipId: "c", effectType: "Mosaic", timeSecs: 1, scale: 0.25 }),
  () => api.setProgramScopeCaptureEnabled(true),
  () => api.listSystemFonts(),
  () => api.importFontFile("/f/a.ttf"),
  () => api.measureTextRaster({ content: "a", fontFamily: "Sans", fontSize: 48, fontColor: "#FFFFFF", bold: false, italic: false, underline: false, strikeout: false, lineHeight: 1, letterSpacing: 0, textAlign: "center" }),
  () => api.importCaptionFile("/c/a.srt", "srt"),
  () => api.importSrt("/c/a.srt"),
  () => api.exportSrt("/c/b.srt"),
  () => api.exportCaptionFile({ id: "f", name: "a", layers: [], source_format: "srt" }, "/c/a.vtt", "vtt"),
  () => api.getSequence(),
  () => api.setActiveSequence("id"),
  () => api.createSequenceWithSettings("n", 1, 1, 1),
  () => api.detectWorkspace("/p"),
  () => api.editSequence({ type: "SplitClip", clip_id: "c", at: t }, { transient: false, returnSequence: true, sequenceId: "s" }),
  () => api.undo(),
  () => api.redo(),
  () => api.getUndoHistory(),
  () => api.undoToIndex(0),
  () => api.listSequencePresets(),
  () => api.createSequenceFromPreset("HDTV1080p30", "S"),
  () => api.duplicateSequence("s", "S copy", 1920, 1080),
  () => api.renameSequence("s", "T"),
  () => api.inspectSequenceDelete("s"),
  () => api.deleteSequence("s"),
  () => api.activateEditorWindow("a"),
  () => api.takePendingEditorWindowActivation(),
  () => api.completeEditorWindowActivation("a"),
  () => api.failEditorWindowActivation("e"),
  () => api.requestFailedEditorWindowActivationRecovery("a", "e"),
  () => api.completeFailedEditorWindowActivation("a", "e"),
  () => api.completeProjectManagerWindowActivation(),
  () => api.activateProjectManagerWindow(),
  () => api.takeProjectWindowLaunch(),
  () => api.settleProjectWindowLaunch("e"),
  () => api.updateMenuState(true),
  () => api.setWindowTitle("t"),
  () => api.confirmAppQuit(),
  () => api.confirmMainWindowClose(),
  () => api.revealInFinder("/p"),
  () => api.localModelLibrarySnapshot(),
  () => api.localModelCatalogPresentation(),
  () => api.localModelLibraryRefresh(),
  () => api.localModelLibraryRegisterPackage("{}"),
  () => api.localModelLibraryInstall("m", "/r"),
  () => api.localModelLibraryCancel("m"),
  () => api.localModelLibraryActivate("m", "d"),
  () =>
    api.localModelLibrarySaveConfiguration({
      modelId: "m",
      configurationId: "c",
      expectedRevision: 1,
      recipeId: "r",
      baseDigest: "b",
      name: "n",
      defaults: {},
    }),
  () => api.localModelLibraryRemoveConfiguration("c"),
  () => api.localModelLibraryUninstall("m", true),
  () => api.localModelLibraryRetryCleanup(),
  () => api.localModelLibraryGetStorage(),
  () => api.localModelLibrarySetStorage("/p"),
  () => api.localVideoDetectModelRoots(),
  () => api.localVideoDiscoverModels(["/p"]),
  () => api.localVideoGetModelPreparation("generate"),
  () => api.localVideoPrepareModelAssets(["/p"], false, "/d", "generate"),
  () => api.localVideoCancelModelPreparation(),
  () => api.localVideoGetGenerationConfiguration({ operation: "generate", modelId: "m", library: {} }),
  () => api.localVideoInspectReferenceMedia("/p", ["/v"], ["/a"]),
  () => api.localVideoCreateTask({}),
  () => api.localVideoGetTask("t"),
  () => api.localVideoGetFileUrl("t"),
  () => api.localVideoResolveResult("t", "/p"),
  () => api.localVideoStreamTask("t"),
  () => api.localVideoFindCorrelatedTasks("/p", []),
  () => api.localVideoCancelTask("t"),
  () => api.pickOpen({ title: "t", directory: true }),
  () => api.pickSave({ title: "t", defaultPath: "/p/a.mp4" }),
  () => api.confirm("t", "m"),
  () => api.message("t", "m"),
];

describe("the typed command wrappers", () => {
  it("cover every wrapper once", () => {
    expect(everyCall).toHaveLength(Object.keys(api).length);
  });

  it("call listed commands with the page arguments their rows name", async () => {
    const rows = declaredRows();
    expect(rows.get("edit_sequence")).toEqual([
      { key: "command", optional: false },
      { key: "transient", optional: true },
      { key: "returnSequence", optional: true },
      { key: "sequenceId", optional: true },
    ]);
    for (const call of everyCall) await call();
    const seen = new Set<string>();
    for (const [command, args] of calls) {
      seen.add(command);
      if (SHELL_SERVICES.test(command)) continue;
      expect(listed.has(command), `${command} is not a listed command`).toBe(true);
      const row = rows.get(command);
      if (!row) continue; // read by its own handler, not by a declared row
      const given = Object.keys(args ?? {}).sort();
      expect(given.filter((k) => !row.some((r) => r.key === k)), `${command}: keys its row does not name`).toEqual([]);
      expect(row.filter((r) => !r.optional && !given.includes(r.key)).map((r) => r.key), `${command}: required keys missing`).toEqual([]);
    }
    expect(seen.size).toBe(everyCall.length);
  });
});
