// One typed wrapper for every back-end command the page calls: its page
// arguments (named as the command's registration names them) and its
// answer. Nothing else in the page calls `invoke` with a command name.

import type { RenderQueueItem, RenderQueueStatus } from "../export/queue";
import type { PlaybackStart, PreviewBounds, PreviewMode, ScrubRequest, SurfaceSnapshot } from "../monitors/controller";
import type { ExportSettings } from "../export/settings";
import { invoke } from "../ipc";
import type { EditCommand } from "./editCommands.gen";
import type {
  AutosaveRecoveryInfo,
  AutoSaveStatus,
  EditResult,
  FileFilter,
  ImportOutcome,
  ProjectSettings,
  ProjectState,
  RecentProject,
  Sequence,
  Team,
  UndoHistory,
  Uuid,
} from "./records";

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
  getRecentProjects: () => invoke<RecentProject[]>("get_recent_projects"),
  forgetRecentProject: (path: string) => invoke<null>("forget_recent_project", { path }),
  renameProjectFolder: (path: string, newName: string) =>
    invoke<string>("rename_project_folder", { path, newName }),
  deleteProjectToTrash: (path: string) => invoke<null>("delete_project_to_trash", { path }),
  openProject: (path: string) => invoke<ProjectState>("open_project", { path }),
  openProjectById: (projectId: string) => invoke<ProjectState>("open_project_by_id", { projectId }),
  /** A new project in `root` (an empty or new folder) named `name`. */
  initDirectoryProject: (root: string, name: string, settings?: ProjectSettings) =>
    invoke<ProjectState>("init_directory_project", settings ? { root, name, settings } : { root, name }),
  createManagedLocalProject: (name: string, settings: ProjectSettings, parentPath?: string) =>
    invoke<ProjectState>(
      "create_managed_local_project",
      parentPath ? { name, settings, parentPath } : { name, settings },
    ),
  getProjectState: () => invoke<ProjectState | null>("get_project_state"),
  /** Saves the open project to `path` (its folder, or its entry file). */
  saveProject: (path: string) => invoke<null>("save_project", { path }),
  isProjectDirty: () => invoke<boolean>("is_project_dirty"),
  closeProject: () => invoke<null>("close_project"),
  getAutoSaveStatus: () => invoke<AutoSaveStatus>("get_auto_save_status"),
  checkAutosaveRecovery: () => invoke<AutosaveRecoveryInfo | null>("check_autosave_recovery"),
  recoverFromAutosave: (autosavePath: string) => invoke<ProjectState>("recover_from_autosave", { autosavePath }),
  dismissAutosaveRecovery: () => invoke<null>("dismiss_autosave_recovery"),
  /** Backs up a damaged project folder and rebuilds its entry; answers the repaired project. */
  repairDamagedProject: (workspaceRoot: string) =>
    invoke<ProjectState>("repair_corrupt_split_entry", { workspaceRoot }),

  // ---- media ----
  /**
   * Imports files into the open project's bin: the items of the files it took, in the order of `paths`, and each
   * file it could not take with the reason (those do not stop the others).
   */
  importMedia: (paths: string[], expectedProjectRoot: string) =>
    invoke<ImportOutcome>("import_media", { paths, expectedProjectRoot, reportFailures: true }),
  /** A PNG still of a bin item at `timeSecs`, fitted in `width` × `height`; empty for an item without a picture. */
  getThumbnail: (mediaId: Uuid, timeSecs: number, width: number, height: number) =>
    invoke<Uint8Array>("get_thumbnail", { mediaId, timeSecs, width, height }),
  /** `count` stills, one from the middle of each equal slice of the item, side by side in one PNG. */
  getThumbnailStrip: (mediaId: Uuid, count: number, thumbWidth: number) =>
    invoke<Uint8Array>("get_thumbnail_strip", { mediaId, count, thumbWidth }),
  /** Peak levels 0..1 of an item's sound over a source range; empty while playback has the decoder. */
  extractAudioWaveform: (mediaId: Uuid, sourceIn: number, sourceOut: number, maxPeaks: number) =>
    invoke<number[]>("extract_audio_waveform", { mediaId, sourceIn, sourceOut, maxPeaks }),

  // ---- exports: the render queue ----
  getRenderQueueStatus: () => invoke<RenderQueueStatus>("get_render_queue_status"),
  addToRenderQueue: (sequenceId: Uuid, outputPath: string, settings: ExportSettings, overwrite: boolean) =>
    invoke<RenderQueueItem>("add_to_render_queue", { sequenceId, outputPath, settings, overwrite }),
  removeFromRenderQueue: (itemId: Uuid) => invoke<null>("remove_from_render_queue", { itemId }),
  clearCompletedRenders: () => invoke<null>("clear_completed_renders"),
  /** Renders every pending item; answers when the queue has run dry. */
  startRenderQueue: () => invoke<null>("start_render_queue"),
  cancelRender: () => invoke<null>("cancel_render"),

  // ---- teams on the product server ----
  teamsCreate: (name: string) => invoke<Team>("teams_create", { name }),
  teamRename: (teamId: string, name: string) => invoke<Team>("team_rename", { teamId, name }),

  // ---- the native monitors and playback ----
  initMetalPreview: () => invoke<null>("init_metal_preview"),
  syncMonitorSurfaceState: (snapshot: SurfaceSnapshot) => invoke<null>("sync_monitor_surface_state", { ...snapshot }),
  updatePreviewBounds: (bounds: PreviewBounds) => invoke<null>("update_preview_bounds", { bounds }),
  updateSourcePreviewBounds: (bounds: PreviewBounds, contentAspect?: number) =>
    invoke<null>("update_source_preview_bounds", contentAspect === undefined ? { bounds } : { bounds, contentAspect }),
  metalScrub: (request: ScrubRequest) => invoke<{ painted: boolean }>("metal_scrub", { ...request }),
  sourceMetalScrub: (mediaPath: string, timeSecs: number, exact?: boolean) =>
    invoke<null>("source_metal_scrub", exact === undefined ? { mediaPath, timeSecs } : { mediaPath, timeSecs, exact }),
  setPreviewMode: (monitor: "program" | "source", mode: PreviewMode) =>
    invoke<{ modeEpoch: number }>("set_preview_mode", { monitor, mode }),
  prepareProgramPlayback: (start: PlaybackStart) => invoke<unknown>("prepare_program_playback", { ...start }),
  /** Answers the new playback's mode epoch, which its events carry. */
  startProgramPlayback: (start: PlaybackStart & { expectedModeEpoch?: number }) =>
    invoke<number>("start_program_playback", { ...start }),
  /** Answers where playback stopped, when it was running. */
  stopProgramPlayback: (expectedModeEpoch?: number) =>
    invoke<number | null>("stop_program_playback", expectedModeEpoch === undefined ? {} : { expectedModeEpoch }),

  // ---- the sequence, its edits and its history ----
  getSequence: () => invoke<Sequence>("get_sequence"),
  /** Whether a folder already holds a project ("multifile") or none yet ("empty"). */
  detectWorkspace: (folderPath: string) => invoke<{ kind: "empty" } | { kind: "multifile"; project_path: string }>("detect_workspace", { folderPath }),
  setActiveSequence: (sequenceId: Uuid) => invoke<Sequence>("set_active_sequence", { sequenceId }),
  createSequenceWithSettings: (name: string, width: number, height: number, fps: number) =>
    invoke<Sequence>("create_sequence_with_settings", { name, width, height, fps }),
  editSequence: (command: EditCommand, options: EditSequenceOptions = {}) =>
    invoke<EditResult>("edit_sequence", { command, ...options }),
  undo: () => invoke<EditResult>("undo"),
  redo: () => invoke<EditResult>("redo"),
  getUndoHistory: () => invoke<UndoHistory>("get_undo_history"),

  // ---- windows, menus and the editor hand-over ----
  activateEditorWindow: (activationId: string) => invoke<null>("activate_editor_window", { activationId }),
  takePendingEditorWindowActivation: () =>
    invoke<EditorWindowActivation | null>("take_pending_editor_window_activation"),
  completeEditorWindowActivation: (activationId: string) =>
    invoke<null>("complete_editor_window_activation", { activationId }),
  failEditorWindowActivation: (error: string) => invoke<string>("fail_editor_window_activation", { error }),
  requestFailedEditorWindowActivationRecovery: (activationId: string, error: string) =>
    invoke<null>("request_failed_editor_window_activation_recovery", { activationId, error }),
  completeFailedEditorWindowActivation: (activationId: string, error: string) =>
    invoke<null>("complete_failed_editor_window_activation", { activationId, error }),
  completeProjectManagerWindowActivation: () => invoke<null>("complete_project_manager_window_activation"),
  activateProjectManagerWindow: () => invoke<null>("activate_project_manager_window"),
  takeProjectWindowLaunch: () => invoke<ProjectWindowLaunch | null>("take_project_window_launch"),
  settleProjectWindowLaunch: (error?: string) =>
    invoke<null>("settle_project_window_launch", error === undefined ? {} : { error }),
  updateMenuState: (hasProject: boolean) => invoke<null>("update_menu_state", { hasProject }),
  setWindowTitle: (title: string) => invoke<null>("set_window_title", { title }),
  confirmAppQuit: () => invoke<null>("confirm_app_quit"),
  confirmMainWindowClose: () => invoke<null>("confirm_main_window_close"),
  revealInFinder: (path: string) => invoke<null>("reveal_in_finder", { path }),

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
