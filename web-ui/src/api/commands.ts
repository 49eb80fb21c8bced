// The page's calls of the back end, in the page's own terms. Each command
// goes through its generated wrapper (commands.gen.ts, from the back end's
// registration list), which names its arguments and answer; only the shell's
// own services ("plugin:…") are invoked by name here. Nothing else in the
// page calls `invoke` with a command name.

import type { PlaybackStart, PreviewBounds, PreviewMode, ScrubRequest, SurfaceSnapshot } from "../monitors/controller";
import type { ExportSettings } from "../export/settings";
import { invoke } from "../ipc";
import { commands } from "./commands.gen";
import type { EditCommand } from "./editCommands.gen";
import type { ColorBaseline, ColorGradeShown } from "../color/livePreview";
import type { DragChrome, SpatialBaseline } from "../transform/livePreview";
import type { measureRequest, SystemFont, TextRasterMeasure } from "../text/style";
import type { CaptionFile, CaptionFormat } from "../captions/documents";
import type { CaptionSelection } from "../captions/onMonitor";
import type { OverlayLayerState, OverlayTextSpec } from "../overlays/textOverlay";
import type { GraphicPatchOp, GraphicPlacements, GraphicStructure } from "../graphics/structure";
import type { EditResult, Keyframe, FileFilter, LutFileInfo, ProjectSettings, Sequence, SequencePreset, Time, Uuid } from "./records";
import type { SourcePlaybackStatus, ThreePointMarks } from "../monitors/sourcePlayback";
import type { SequenceDeleteInspection } from "../sequences/sequences";
import type { LoudnessMeasurement } from "../audio/loudness";
import type { EffectPreviewRequest } from "../effects/preview";

/** The record of an editor activation, as the back end keeps and sends it. */
export interface EditorWindowActivation {
  activationId: string;
  devAuthBypassEmail: string | null;
  initialWorkspace: string | null;
  frameCanvas: boolean | null;
  guide: string | null;
}

/** What a further editor window ("editor-…") was opened for. */
export interface ProjectWindowLaunch {
  projectId: string | null;
  path: string | null;
  newProject: { name: string; width: number | null; height: number | null; fps: number | null; parentPath: string | null } | null;
  workspace: string | null;
  chatExpanded: boolean;
  hubDestination: unknown;
}

export interface EditSequenceOptions {
  transient?: boolean;
  returnSequence?: boolean;
  sequenceId?: Uuid;
}

export const api = {
  // ---- projects: the home list, open, create, save, close ----
  getRecentProjects: () => commands.getRecentProjects(),
  forgetRecentProject: (path: string) => commands.forgetRecentProject({ path }),
  renameProjectFolder: (path: string, newName: string) =>
    commands.renameProjectFolder({ path, newName }),
  deleteProjectToTrash: (path: string) => commands.deleteProjectToTrash({ path }),
  openProject: (path: string) => commands.openProject({ path }),
  openProjectById: (projectId: string) => commands.openProjectById({ projectId }),
  /** A new project in `root` (an empty or new folder) named `name`. */
  initDirectoryProject: (root: string, name: string, settings?: ProjectSettings) =>
    commands.initDirectoryProject(settings ? { root, name, settings } : { root, name }),
  createManagedLocalProject: (name: string, settings: ProjectSettings, parentPath?: string) =>
    commands.createManagedLocalProject(parentPath ? { name, settings, parentPath } : { name, settings }),
  getProjectState: () => commands.getProjectState(),
  /** Saves the open project to `path` (its folder, or its entry file). */
  saveProject: (path: string) => commands.saveProject({ path }),
  isProjectDirty: () => commands.isProjectDirty(),
  closeProject: () => commands.closeProject(),
  getAutoSaveStatus: () => commands.getAutoSaveStatus(),
  checkAutosaveRecovery: () => commands.checkAutosaveRecovery(),
  recoverFromAutosave: (autosavePath: string) => commands.recoverFromAutosave({ autosavePath }),
  dismissAutosaveRecovery: () => commands.dismissAutosaveRecovery(),
  /** Backs up a damaged project folder and rebuilds its entry; answers the repaired project. */
  repairDamagedProject: (workspaceRoot: string) =>
    commands.repairCorruptSplitEntry({ workspaceRoot }),

  // ---- media ----
  /**
   * Imports files into the open project's bin: the items of the files it took, in the order of `paths`, and each
   * file it could not take with the reason (those do not stop the others).
   */
  importMedia: (paths: string[], expectedProjectRoot: string) =>
    commands.importMedia({ paths, expectedProjectRoot, reportFailures: true }),
  /** A PNG still of a bin item at `timeSecs`, fitted in `width` × `height`; empty for an item without a picture. */
  getThumbnail: (mediaId: Uuid, timeSecs: number, width: number, height: number) =>
    commands.getThumbnail({ mediaId, timeSecs, width, height }),
  /** `count` stills, one from the middle of each equal slice of the item, side by side in one PNG. */
  getThumbnailStrip: (mediaId: Uuid, count: number, thumbWidth: number) =>
    commands.getThumbnailStrip({ mediaId, count, thumbWidth }),
  /** Peak levels 0..1 of an item's sound over a source range; empty while playback has the decoder. */
  extractAudioWaveform: (mediaId: Uuid, sourceIn: number, sourceOut: number, maxPeaks: number) =>
    commands.extractAudioWaveform({ mediaId, sourceIn, sourceOut, maxPeaks }),

  // ---- exports: the render queue ----
  getRenderQueueStatus: () => commands.getRenderQueueStatus(),
  addToRenderQueue: (sequenceId: Uuid, outputPath: string, settings: ExportSettings, overwrite: boolean) =>
    commands.addToRenderQueue({ sequenceId, outputPath, settings, overwrite }),
  removeFromRenderQueue: (itemId: Uuid) => commands.removeFromRenderQueue({ itemId }),
  clearCompletedRenders: () => commands.clearCompletedRenders(),
  /** Renders every pending item; answers when the queue has run dry. */
  startRenderQueue: () => commands.startRenderQueue(),
  cancelRender: () => commands.cancelRender(),

  // ---- teams on the product server ----
  teamsCreate: (name: string) => commands.teamsCreate({ name }),
  teamRename: (teamId: string, name: string) => commands.teamRename({ teamId, name }),

  // ---- the native monitors and playback ----
  initMetalPreview: () => commands.initMetalPreview(),
  syncMonitorSurfaceState: (snapshot: SurfaceSnapshot) => commands.syncMonitorSurfaceState({ ...snapshot }),
  updatePreviewBounds: (bounds: PreviewBounds) => commands.updatePreviewBounds({ bounds }),
  updateSourcePreviewBounds: (bounds: PreviewBounds, contentAspect?: number) =>
    commands.updateSourcePreviewBounds(contentAspect === undefined ? { bounds } : { bounds, contentAspect }),
  metalScrub: (request: ScrubRequest) => commands.metalScrub({ ...request }),
  /** How long the clip would last on the timeline under the speed ramp `sourcePoints`. */
  previewSpeedRampDuration: (sequenceId: Uuid, clipId: Uuid, sourcePoints: Keyframe<number>[]) => commands.previewSpeedRampDuration({ sequenceId, clipId, sourcePoints }) as Promise<Time>,

  // ---- a clip's loudness ----
  measureClipLoudness: (mediaId: Uuid, sourceIn: number, sourceOut: number) => commands.measureClipLoudness({ mediaId, sourceIn, sourceOut }) as Promise<LoudnessMeasurement>,
  /** Streams "loudness:update" samples of the range (one stream in the process; a new one ends the last). */
  startLoudnessStream: (mediaId: Uuid, sourceIn: number, sourceOut: number) => commands.startLoudnessStream({ mediaId, sourceIn, sourceOut }),
  stopLoudnessStream: () => commands.stopLoudnessStream(),

  // ---- a bin item played on the Source monitor ----
  startSourcePlayback: (mediaPath: string, timeSecs: number, resume?: boolean) =>
    commands.startSourcePlayback(resume === undefined ? { mediaPath, timeSecs } : { mediaPath, timeSecs, resume }) as Promise<boolean>,
  stopSourcePlayback: (mediaPath: string) => commands.stopSourcePlayback({ mediaPath }) as Promise<number | null>,
  restartSourcePlayback: (mediaPath: string, timeSecs: number) => commands.restartSourcePlayback({ mediaPath, timeSecs }) as Promise<boolean>,
  pullSourcePlaybackFrame: (mediaPath: string) => commands.pullSourcePlaybackFrame({ mediaPath }) as Promise<{ timeSecs: number; atEnd: boolean; fresh: boolean }>,
  /** The Source playback's position; the loop range is set by each call (none given: no loop). */
  getSourcePlaybackStatus: (loopStart?: number, loopEnd?: number) =>
    commands.getSourcePlaybackStatus({ ...(loopStart !== undefined ? { loopStart } : {}), ...(loopEnd !== undefined ? { loopEnd } : {}) }) as Promise<SourcePlaybackStatus>,
  getSourcePlaybackCapabilities: () => commands.getSourcePlaybackCapabilities() as Promise<{ backendOwnsAudio: boolean; backendOwnsMeter: boolean }>,
  /** Where a three-point edit puts the source's marked stretch; null when the marks allow none. */
  resolveThreePointEdit: (marks: ThreePointMarks) => commands.resolveThreePointEdit({ marks }) as Promise<{ timeline_in: Time; source_in: Time; source_out: Time; rule: string } | null>,
  sourceMetalScrub: (mediaPath: string, timeSecs: number, exact?: boolean) =>
    commands.sourceMetalScrub(exact === undefined ? { mediaPath, timeSecs } : { mediaPath, timeSecs, exact }),
  setPreviewMode: (monitor: "program" | "source", mode: PreviewMode) =>
    commands.setPreviewMode({ monitor, mode }),
  prepareProgramPlayback: (start: PlaybackStart) => commands.prepareProgramPlayback({ ...start }),
  /** Answers the new playback's mode epoch, which its events carry. */
  startProgramPlayback: (start: PlaybackStart & { expectedModeEpoch?: number }) =>
    commands.startProgramPlayback({ ...start }),
  /** Answers where playback stopped, when it was running. */
  stopProgramPlayback: (expectedModeEpoch?: number) =>
    commands.stopProgramPlayback(expectedModeEpoch === undefined ? {} : { expectedModeEpoch }),

  // ---- the colour grade's live preview and its LUT files ----
  prepareProgramColorBaseline: (sequenceId: Uuid, timeSecs: number, clipId: Uuid) =>
    commands.prepareProgramColorBaseline({ sequenceId, timeSecs, clipId }) as Promise<ColorBaseline>,
  previewProgramColorGrade: (args: Parameters<typeof commands.previewProgramColorGrade>[0]) =>
    commands.previewProgramColorGrade(args) as Promise<ColorGradeShown>,
  previewProgramColorDelta: (delta: unknown, inputEpochMs?: number) =>
    commands.previewProgramColorDelta(inputEpochMs === undefined ? { delta } : { delta, inputEpochMs }) as Promise<ColorGradeShown>,
  releaseProgramColorBaseline: (baselineId: number) => commands.releaseProgramColorBaseline({ baselineId }),
  /** The `.cube` files of a folder, with their header facts; files that do not read are left out. */
  listLutFiles: (directory: string) => commands.listLutFiles({ directory }) as Promise<LutFileInfo[]>,
  /** One `.cube` file checked by its header; fails with the reason it cannot be used. */
  validateLutFile: (path: string) => commands.validateLutFile({ path }) as Promise<LutFileInfo>,

  // ---- a clip moved, scaled and turned on the Program monitor ----
  prepareProgramSpatialBaseline: (args: { sequenceId: Uuid; timeSecs: number; clipId: Uuid; chrome: DragChrome; chromeExtent: [number, number] }) =>
    commands.prepareProgramSpatialBaseline(args) as Promise<SpatialBaseline>,
  /** Whether the monitor now shows the baseline (false: it was let go again). */
  activateProgramSpatialBaseline: (baselineId: number) => commands.activateProgramSpatialBaseline({ baselineId }) as Promise<boolean>,
  previewProgramSpatialDelta: (args: Parameters<typeof commands.previewProgramSpatialDelta>[0]) =>
    commands.previewProgramSpatialDelta(args) as Promise<{ presented: boolean }>,
  releaseProgramSpatialBaseline: (baselineId: number) => commands.releaseProgramSpatialBaseline({ baselineId }),
  /** The outline, handles, anchor and knob the Program monitor draws over its picture; null hides them. */
  updateMetalDragOverlay: (rect: [number, number, number, number] | null, chrome: DragChrome | null) =>
    commands.updateMetalDragOverlay({ monitor: "program", rect, chrome }),
  /**
   * Holes cut in the Program monitor where a page element over it must show
   * (each x, y, width, height in the window's CSS pixels and a corner
   * radius); an empty list closes them.
   */
  /** The box the Program monitor draws around the selected caption (percent of the frame); not shown when `visible` is false. */
  updateCaptionSelection: (selection: CaptionSelection) => commands.updateCaptionSelection({ selection }) as Promise<null>,
  /** The caption cue drawn moved by a drag (fractions of the frame) until a call without a drag; true while one is shown. */
  previewCaptionDrag: (drag: { cueId: Uuid; dx: number; dy: number } | null) => commands.previewCaptionDrag(drag ? { drag } : {}) as Promise<boolean>,
  /** A text overlay generated from `spec` and laid over the clip on a video track above it (one undo step). */
  /** An HTML graphic's size, length, beats and editable values, read from its document. */
  getGraphicStructure: (mediaId: Uuid) => commands.getGraphicStructure({ mediaId }) as Promise<GraphicStructure>,
  /** Patch operations applied to a graphic in order, all or nothing (one undo step); a graphic several clips share is forked for `clipId`. */
  editGraphic: (mediaId: Uuid, clipId: Uuid | null, ops: GraphicPatchOp[]) =>
    commands.editGraphic({ mediaId, clipId, ops }) as Promise<{ media_id: Uuid; forked: boolean; structure: GraphicStructure; sequence: Sequence | null; media_items: unknown[] | null }>,
  /** Where the sequence places each graphic clip's beats and tracked paths, by clip id. */
  getGraphicPlacements: (sequenceId: Uuid) => commands.getGraphicPlacements({ sequenceId }) as Promise<GraphicPlacements>,
  /** The text overlay a graphic clip shows (its specification read from its document), or null for another graphic. */
  getOverlayLayer: (clipId: Uuid) => commands.getOverlayLayer({ clipId }) as Promise<OverlayLayerState | null>,
  /** The overlay's document drawn again from an edited specification, in place (one undo step). */
  updateOverlayLayer: (clipId: Uuid, spec: OverlayTextSpec) => commands.updateOverlayLayer({ clipId, spec }) as Promise<{ edit: unknown; layer: OverlayLayerState }>,
  /** An HTML composition of the bin (its file inside the project) laid over the clip the same way. */
  createHtmlOverlayLayer: (path: string, clipId: Uuid) => commands.createHtmlOverlayLayer({ path, clipId }) as Promise<{ media_id: Uuid; clip_id: Uuid; track_id: Uuid }>,
  createOverlayLayer: (spec: OverlayTextSpec, clipId: Uuid) => commands.createOverlayLayer({ spec, clipId }) as Promise<{ media_id: Uuid; clip_id: Uuid; track_id: Uuid }>,
  updateMetalMask: (rects: [number, number, number, number, number][], dim = false) => commands.updateMetalMask({ monitor: "program", rects, dim }),
  /** The Program monitor's picture at a time for the scopes, as a frame record (pregrade: before the grade). */
  scrubScopeAvFrame: (timeSecs: number, scale: number, preGrade: boolean) => commands.scrubScopeAvFrame({ path: "", timeSecs, scale, preGrade }) as Promise<Uint8Array>,
  /** The sequence's frame at a time as a scrub renders it, for the scopes. */
  scrubScopeFrame: (sequenceId: Uuid, timeSecs: number, scale: number) => commands.scrubScopeFrame({ sequenceId, timeSecs, scale }) as Promise<Uint8Array>,
  /** The frame at a time with an effect added to a clip, as PNG bytes; the project is not changed (the effect browser's look before applying). */
  renderEffectPreviewFrame: (request: EffectPreviewRequest) => commands.renderEffectPreviewFrame({ ...request }) as Promise<number[]>,
  setProgramScopeCaptureEnabled: (enabled: boolean) => commands.setProgramScopeCaptureEnabled({ enabled }),
  /** The safe areas and the frame's outline on the Program monitor; nulls hide them. */
  updateMetalGuideOverlay: (safeFrame: [number, number, number, number] | null, seqFrame: [number, number, number, number] | null) =>
    commands.updateMetalGuideOverlay({ monitor: "program", safeFrame, guidesFrame: null, guidesH: [], guidesV: [], seqFrame }),

  // ---- text and fonts ----
  /** The font families the title renderer can draw, with where each comes from. */
  listSystemFonts: () => commands.listSystemFonts() as Promise<SystemFont[]>,
  /** Copies a font file into the application's fonts; answers its family. */
  importFontFile: (filePath: string) => commands.importFontFile({ filePath }) as Promise<SystemFont>,
  /** The size the title renderer draws a styled text at, at scale 1. */
  measureTextRaster: (request: ReturnType<typeof measureRequest>) => commands.measureTextRaster({ request }) as Promise<TextRasterMeasure>,

  // ---- caption files ----
  /** Reads a caption file (its format from the name or the content) with what the reader repaired; the project is not touched. */
  importCaptionFile: (filePath: string, format?: CaptionFormat) =>
    commands.importCaptionFile(format ? { filePath, format } : { filePath }) as Promise<CaptionFile>,
  exportCaptionFile: (file: CaptionFile, filePath: string, format: CaptionFormat) =>
    commands.exportCaptionFile({ file, filePath, format }),
  /** An SRT file's cues put as caption clips on the active sequence's caption track (made when there is none); answers how many. */
  importSrt: (filePath: string) => commands.importSrt({ filePath }) as Promise<number>,
  /** Every caption clip of the active sequence written as an SRT file. */
  exportSrt: (filePath: string) => commands.exportSrt({ filePath }),

  // ---- the sequence, its edits and its history ----
  getSequence: () => commands.getSequence(),
  /** Whether a folder already holds a project ("multifile") or none yet ("empty"). */
  detectWorkspace: (folderPath: string) => commands.detectWorkspace({ folderPath }),
  setActiveSequence: (sequenceId: Uuid) => commands.setActiveSequence({ sequenceId }),
  createSequenceWithSettings: (name: string, width: number, height: number, fps: number) =>
    commands.createSequenceWithSettings({ name, width, height, fps }),
  editSequence: (command: EditCommand, options: EditSequenceOptions = {}) =>
    commands.editSequence({ command, ...options }),
  undo: () => commands.undo(),
  redo: () => commands.redo(),
  getUndoHistory: () => commands.getUndoHistory(),
  undoToIndex: (targetIndex: number) => commands.undoToIndex({ targetIndex }) as Promise<EditResult>,
  /** The fixed sequence formats, each by its key (what a new sequence is made from) and label. */
  listSequencePresets: () => commands.listSequencePresets() as Promise<SequencePreset[]>,
  createSequenceFromPreset: (preset: string, name?: string) => commands.createSequenceFromPreset(name === undefined ? { preset } : { preset, name }) as Promise<Sequence>,
  duplicateSequence: (sourceSequenceId: Uuid, name: string, width: number, height: number) => commands.duplicateSequence({ sourceSequenceId, name, width, height }) as Promise<Sequence>,
  renameSequence: (sequenceId: Uuid, newName: string) => commands.renameSequence({ sequenceId, newName }),
  inspectSequenceDelete: (sequenceId: Uuid) => commands.inspectSequenceDelete({ sequenceId }) as Promise<SequenceDeleteInspection>,
  /** Answers the active sequence's id afterwards (null: none left). */
  deleteSequence: (sequenceId: Uuid) => commands.deleteSequence({ sequenceId }) as Promise<string | null>,

  // ---- windows, menus and the editor hand-over ----
  activateEditorWindow: (activationId: string) => commands.activateEditorWindow({ activationId }),
  takePendingEditorWindowActivation: () =>
    commands.takePendingEditorWindowActivation(),
  completeEditorWindowActivation: (activationId: string) =>
    commands.completeEditorWindowActivation({ activationId }),
  failEditorWindowActivation: (error: string) => commands.failEditorWindowActivation({ error }),
  requestFailedEditorWindowActivationRecovery: (activationId: string, error: string) =>
    commands.requestFailedEditorWindowActivationRecovery({ activationId, error }),
  completeFailedEditorWindowActivation: (activationId: string, error: string) =>
    commands.completeFailedEditorWindowActivation({ activationId, error }),
  completeProjectManagerWindowActivation: () => commands.completeProjectManagerWindowActivation(),
  activateProjectManagerWindow: () => commands.activateProjectManagerWindow(),
  takeProjectWindowLaunch: () => commands.takeProjectWindowLaunch(),
  settleProjectWindowLaunch: (error?: string) =>
    commands.settleProjectWindowLaunch(error === undefined ? {} : { error }),
  updateMenuState: (hasProject: boolean) => commands.updateMenuState({ hasProject }),
  setWindowTitle: (title: string) => commands.setWindowTitle({ title }),
  confirmAppQuit: () => commands.confirmAppQuit(),
  confirmMainWindowClose: () => commands.confirmMainWindowClose(),
  revealInFinder: (path: string) => commands.revealInFinder({ path }),

  // ---- local models: the library, model storage, discovery and preparation, generation and local tasks ----
  // The answers are the back end's records as JSON; on Linux installing, creating a task and inspecting
  // reference media are refused with their messages.
  localModelLibrarySnapshot: () => commands.localModelLibrarySnapshot(),
  localModelCatalogPresentation: () => commands.localModelCatalogPresentation(),
  localModelLibraryRefresh: () => commands.localModelLibraryRefresh(),
  /** A package manifest as JSON text, or the path of a manifest file. */
  localModelLibraryRegisterPackage: (packageJson: string) => commands.localModelLibraryRegisterPackage({ packageJson }),
  localModelLibraryInstall: (modelId: string, root?: string) =>
    commands.localModelLibraryInstall(root === undefined ? { modelId } : { modelId, root }),
  localModelLibraryCancel: (modelId: string) => commands.localModelLibraryCancel({ modelId }),
  localModelLibraryActivate: (modelId: string, digest: string) => commands.localModelLibraryActivate({ modelId, digest }),
  localModelLibrarySaveConfiguration: (configuration: {
    modelId: string;
    configurationId?: string;
    expectedRevision?: number;
    recipeId: string;
    baseDigest: string;
    name: string;
    defaults: unknown;
  }) => commands.localModelLibrarySaveConfiguration(configuration),
  localModelLibraryRemoveConfiguration: (configurationId: string) =>
    commands.localModelLibraryRemoveConfiguration({ configurationId }),
  localModelLibraryUninstall: (modelId: string, removeFiles: boolean) =>
    commands.localModelLibraryUninstall({ modelId, removeFiles }),
  localModelLibraryRetryCleanup: () => commands.localModelLibraryRetryCleanup(),
  localModelLibraryGetStorage: () => commands.localModelLibraryGetStorage(),
  /** Moves model downloads under `parent` (an absolute folder). */
  localModelLibrarySetStorage: (parent: string) => commands.localModelLibrarySetStorage({ parent }),
  localVideoDetectModelRoots: () => commands.localVideoDetectModelRoots(),
  localVideoDiscoverModels: (roots: string[]) => commands.localVideoDiscoverModels({ roots }),
  localVideoGetModelPreparation: (operation?: string) =>
    commands.localVideoGetModelPreparation(operation === undefined ? {} : { operation }),
  localVideoPrepareModelAssets: (roots: string[], downloadMissing: boolean, destinationParent?: string, operation?: string) =>
    commands.localVideoPrepareModelAssets({
      roots,
      downloadMissing,
      ...(destinationParent === undefined ? {} : { destinationParent }),
      ...(operation === undefined ? {} : { operation }),
    }),
  localVideoCancelModelPreparation: () => commands.localVideoCancelModelPreparation(),
  localVideoGetGenerationConfiguration: (selection: { operation?: string; modelId?: string; library?: unknown }) =>
    commands.localVideoGetGenerationConfiguration(selection),
  localVideoInspectReferenceMedia: (expectedProjectRoot: string, referenceVideos: string[], referenceAudios: string[]) =>
    commands.localVideoInspectReferenceMedia({ expectedProjectRoot, referenceVideos, referenceAudios }),
  localVideoCreateTask: (request: unknown) => commands.localVideoCreateTask({ request }),
  localVideoGetTask: (taskId: string) => commands.localVideoGetTask({ taskId }),
  localVideoGetFileUrl: (taskId: string) => commands.localVideoGetFileUrl({ taskId }),
  localVideoResolveResult: (taskId: string, expectedProjectRoot: string) =>
    commands.localVideoResolveResult({ taskId, expectedProjectRoot }),
  /** Follows a task: "gen-task-progress" events, then "gen-task-done". */
  localVideoStreamTask: (taskId: string) => commands.localVideoStreamTask({ taskId }),
  localVideoFindCorrelatedTasks: (expectedProjectRoot: string, slots: unknown[]) =>
    commands.localVideoFindCorrelatedTasks({ expectedProjectRoot, slots }),
  localVideoCancelTask: (taskId: string) => commands.localVideoCancelTask({ taskId }),

  // ---- the shell's dialog service ----
  /** Files (or folders) the user picked; null when cancelled. */
  pickOpen: (options: { title?: string; directory?: boolean; multiple?: boolean; filters?: FileFilter[] }) =>
    invoke<string | string[] | null>("plugin:dialog|open", options),
  /** The path the user chose to save to; null when cancelled. */
  pickSave: (options: { title?: string; defaultPath?: string; filters?: FileFilter[] }) =>
    invoke<string | null>("plugin:dialog|save", options),
  /** True when the user chose OK. */
  confirm: (title: string, message: string) => invoke<boolean>("plugin:dialog|confirm", { title, message, kind: "warning" }),
  message: (title: string, message: string, kind: "info" | "warning" | "error" = "info") =>
    invoke<null>("plugin:dialog|message", { title, message, kind }),
} as const;

export type Api = typeof api;

export { commands, type Commands } from "./commands.gen";
