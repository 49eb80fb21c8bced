// The editor window ("main" and "editor-…"): bin, monitors, timeline,
// inspector and captions around the open project, the dirty and auto-saved
// state, the menu's actions and the page's own keys. It takes over from
// the project manager when an activation names a project that is open in
// its state.

import { useEffect, useState } from "react";
import { api, type EditorWindowActivation } from "../api/commands";
import type { MediaItem } from "../api/records";
import { ActivationEvent, MenuEvent } from "../events";
import { listen, windowLabel } from "../ipc";
import { isMenuAction, pageShortcut, type MenuAction, type PageAction } from "../keyboard";
import { isDamagedProject, sequenceDuration } from "../store/editorStore";
import { editorStore, useEditor } from "../store/useEditor";
import { widenSelection } from "../timeline/edits";
import { scrollBy, timeToX } from "../timeline/geometry";
import { seconds } from "../timeline/time";
import { defaultTransitionAt } from "../timeline/transitions";
import { BottomTabs } from "./BottomTabs";
import { SequenceTabs } from "./SequenceTabs";
import { ErrorText } from "./ErrorText";
import { Inspector } from "./Inspector";
import { MediaBin, importThroughDialog } from "./MediaBin";
import { ExportDialog } from "./ExportDialog";
import { Monitors } from "./Monitors";
import { transport } from "../monitors/useMonitors";
import type { PlaybackEnded, PlaybackPosition } from "../monitors/transport";
import { RenderQueue } from "./RenderQueue";
import { addTextLayer, Timeline } from "./Timeline";
import { AudioMeters } from "./AudioMeters";
import { Splitter, usePanelLayout } from "./Splitter";
import { METERS_PX, SPLITTER_PX } from "./layout";
import { TrashNotices } from "../trash/TrashView";
import { ExternalEditNotice } from "../history/VersionsView";
import { InterchangeMenu, InterchangeReportDialog } from "../interchange/InterchangeMenu";
import { AgentDock } from "../agent/AgentPanel";
import { SyncBar } from "../sync/SyncBar";

const DIRTY_POLL_MS = 15000;

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/**
 * Takes over an activation when its project is open in this window's state
 * (the project manager opened it); an activation without an open project
 * is not this page's to take and stays pending.
 */
export async function takeActivation(activation: EditorWindowActivation | null): Promise<boolean> {
  const store = editorStore.getState();
  const opened = await store.loadProject();
  if (!opened) {
    const failure = store.errors.project;
    if (failure && activation) {
      const error = await api.failEditorWindowActivation(failure);
      await api.requestFailedEditorWindowActivationRecovery(activation.activationId, error);
    }
    return false;
  }
  await api.updateMenuState(true).catch(() => undefined);
  if (activation) {
    await api.takePendingEditorWindowActivation();
    await api.completeEditorWindowActivation(activation.activationId);
  }
  return true;
}

/**
 * A further editor window opens what its launch names, in its own state,
 * and tells the back end how that went.
 */
export async function takeWindowLaunch(): Promise<void> {
  const launch = await api.takeProjectWindowLaunch();
  if (!launch) return;
  try {
    if (launch.path) await api.openProject(launch.path);
    else if (launch.projectId) await api.openProjectById(launch.projectId);
    else if (launch.newProject) {
      const n = launch.newProject;
      const settings = {
        default_sequence_width: n.width ?? 1920,
        default_sequence_height: n.height ?? 1080,
        default_fps: n.fps ?? 29.97,
        scratch_disk_path: null,
      };
      await api.createManagedLocalProject(n.name, settings, n.parentPath ?? undefined);
    }
    await editorStore.getState().loadProject();
    await api.settleProjectWindowLaunch();
  } catch (failure) {
    editorStore.getState().setError("project", describe(failure));
    await api.settleProjectWindowLaunch(describe(failure)).catch(() => undefined);
  }
}

function followPlayhead() {
  const { viewport, playhead, setViewport } = editorStore.getState();
  const x = timeToX(playhead, viewport);
  if (x < 0 || x > viewport.width) setViewport(scrollBy(viewport, x - viewport.width * 0.1));
}

function stepFrames(frames: number) {
  const { sequence, playhead, setPlayhead } = editorStore.getState();
  const fps = sequence?.fps || 30;
  setPlayhead(Math.round(playhead * fps + frames) / fps);
  followPlayhead();
}

export function runPageAction(action: PageAction): void {
  const store = editorStore.getState();
  switch (action) {
    case "playPause":
      void transport.playPause();
      break;
    case "shuttleForward":
      void transport.forward();
      break;
    case "shuttleBack":
      void transport.back();
      break;
    case "shuttleStop":
      void transport.setRate(0);
      break;
    case "deleteSelected":
      void store.deleteSelection(false);
      break;
    case "rippleDelete":
      void store.deleteSelection(true);
      break;
    case "previousFrame":
      stepFrames(-1);
      break;
    case "nextFrame":
      stepFrames(1);
      break;
    case "goToStart":
      store.setPlayhead(0);
      followPlayhead();
      break;
    case "goToEnd":
      store.setPlayhead(sequenceDuration(store.sequence));
      followPlayhead();
      break;
    case "newTextLayer":
      void addTextLayer();
      break;
  }
}

export async function runMenuAction(action: MenuAction): Promise<void> {
  const store = editorStore.getState();
  const { sequence, selection } = store;
  switch (action) {
    case "undo":
      return store.undo();
    case "redo":
      return store.redo();
    case "save":
      await store.save();
      return;
    case "importMedia":
      return importThroughDialog();
    case "deleteSelected":
      return store.deleteSelection(false);
    case "extract":
      return store.deleteSelection(true);
    case "clearSelection":
      return store.select([]);
    case "markIn":
      return store.markIn();
    case "markOut":
      return store.markOut();
    case "clearInOut":
      editorStore.setState({ inPoint: null, outPoint: null });
      return;
    case "addMarker":
      await store.applyEdit({ type: "AddMarker", time_secs: store.playhead, name: `Marker ${(sequence?.markers.length ?? 0) + 1}`, color: "#ffb347" });
      return;
    case "splitAllAtPlayhead":
      return store.splitAtPlayhead();
    case "applyDefaultTransition": {
      if (!sequence) return;
      const applied = defaultTransitionAt(sequence, store.playhead, selection);
      if ("error" in applied) store.setError("timeline", applied.error);
      else await store.applyEdit(applied.command);
      return;
    }
    case "toggleSnap":
      return store.toggleSnapping();
    case "zoomIn":
      return store.zoom(1.25);
    case "zoomOut":
      return store.zoom(0.8);
    case "zoomToFitInOut":
      return store.zoomToFit();
    case "zoomToFitSelection": {
      const clips = sequence?.tracks.flatMap((t) => t.clips).filter((c) => selection.includes(c.id)) ?? [];
      if (!clips.length) return;
      const a = Math.min(...clips.map((c) => seconds(c.timeline_in)));
      const b = Math.max(...clips.map((c) => seconds(c.timeline_out)));
      const vp = store.viewport;
      const pxPerSecond = (vp.width * 0.9) / Math.max(b - a, 1 / (sequence?.fps || 30));
      store.setViewport({ ...vp, pxPerSecond, scrollX: Math.max(0, a * pxPerSecond - vp.width * 0.05) });
      return;
    }
    case "scrollToPlayhead":
      return followPlayhead();
    case "groupSelectedClips":
      if (selection.length > 1) await store.applyEdit({ type: "GroupClips", clip_ids: [...selection] });
      return;
    case "ungroupSelectedClips": {
      const groups = new Set(
        sequence?.tracks.flatMap((t) => t.clips).filter((c) => selection.includes(c.id) && c.group_id).map((c) => c.group_id as string),
      );
      for (const group_id of groups) if (!(await store.applyEdit({ type: "UngroupClips", group_id }))) return;
      return;
    }
    case "linkSelectedClips": {
      const clips = sequence?.tracks.flatMap((t) => t.clips.map((c) => ({ c, kind: t.track_type }))).filter(({ c }) => selection.includes(c.id)) ?? [];
      const video = clips.find((x) => x.kind === "video");
      const audio = clips.find((x) => x.kind === "audio");
      if (!video || !audio) {
        store.setError("timeline", "Select one video clip and one audio clip to link");
        return;
      }
      await store.applyEdit({ type: "LinkClips", video_clip_id: video.c.id, audio_clip_id: audio.c.id });
      return;
    }
    case "unlinkSelectedClips":
      for (const id of selection) if (!(await store.applyEdit({ type: "UnlinkClip", clip_id: id }))) return;
      return;
    case "toggleClipEnabled":
      if (!sequence) return;
      for (const id of widenSelection(sequence, selection)) {
        const clip = sequence.tracks.flatMap((t) => t.clips).find((c) => c.id === id);
        if (clip?.type === "media" && !(await store.applyEdit({ type: "SetClipEnabled", clip_id: id, enabled: !clip.is_enabled }))) return;
      }
      return;
    case "closeProject":
      return closeProject();
    case "newSequence": {
      if (!store.project) return;
      // The open sequence's format, or 1080p at 30 for a project without one.
      const format = sequence ?? { width: 1920, height: 1080, fps: 30 };
      try {
        await api.createSequenceWithSettings(`Sequence ${store.project.sequences.length + 1}`, format.width, format.height, format.fps);
        await store.loadProject();
      } catch (failure) {
        store.setError("timeline", describe(failure));
      }
      return;
    }
    case "openProject":
      await api.activateProjectManagerWindow().catch((f) => store.setError("project", describe(f)));
      return;
  }
}

async function closeProject(): Promise<void> {
  const store = editorStore.getState();
  try {
    if (store.dirty && !(await api.confirm("Close Project", `Close “${store.project?.project_info.name ?? "the project"}” without saving its changes?`))) return;
    await api.closeProject();
    store.reset();
    await api.updateMenuState(false).catch(() => undefined);
    await api.activateProjectManagerWindow();
  } catch (failure) {
    store.setError("project", describe(failure));
  }
}

function SaveState() {
  const dirty = useEditor((s) => s.dirty);
  const autoSave = useEditor((s) => s.autoSave);
  const pending = useEditor((s) => s.pending);
  const saveError = useEditor((s) => s.errors.save);
  const saved = autoSave?.last_saved_at ? new Date(autoSave.last_saved_at) : null;
  return (
    <span className="save-state">
      <span id="editor-dirty" data-dirty={dirty ? "true" : "false"} className={dirty ? "dirty" : "clean"}>
        {dirty ? "Unsaved changes" : "All changes saved"}
      </span>
      {autoSave && (
        <span id="editor-autosave" className="autosave">
          {autoSave.enabled ? (saved ? `Auto-saved ${saved.toLocaleTimeString()}` : "Auto-save on") : "Auto-save off"}
        </span>
      )}
      {pending > 0 && <span className="busy" aria-live="polite">Working…</span>}
      <ErrorText message={saveError} id="save-error" />
      {saveError && isDamagedProject(saveError) && (
        <button type="button" id="repair-project" onClick={() => void editorStore.getState().repairProject()}>
          Back Up and Repair
        </button>
      )}
    </span>
  );
}

/**
 * The panels fill the window below the bar: bin, monitors and inspector,
 * then the timeline with the meters, then captions (or the scopes) and the render queue,
 * each pair with a splitter between, so that nothing lies below the fold.
 */
function EditorPanels({ exporting }: { exporting: boolean }) {
  const panels = usePanelLayout();
  const { bin, inspector, top, bottom, queue } = panels.sizes;
  const style = {
    gridTemplateRows: `${top}px ${SPLITTER_PX}px minmax(0, 1fr) ${SPLITTER_PX}px ${bottom}px`,
  };
  return (
    <div className="editor-panels" ref={panels.roomRef} style={style}>
      <div className="editor-top" style={{ gridTemplateColumns: `${bin}px ${SPLITTER_PX}px minmax(0, 1fr) ${SPLITTER_PX}px ${inspector}px` }}>
        <MediaBin />
        <Splitter name="bin" state={panels} label="Resize the media bin" />
        <Monitors modal={exporting} />
        <Splitter name="inspector" state={panels} label="Resize the inspector" />
        <Inspector />
      </div>
      <Splitter name="top" state={panels} label="Resize the monitors and the timeline" />
      <div className="editor-middle" style={{ gridTemplateColumns: `minmax(0, 1fr) ${METERS_PX}px` }}>
        <div className="timeline-column">
          <SequenceTabs />
          <Timeline />
        </div>
        <AudioMeters />
      </div>
      <Splitter name="bottom" state={panels} label="Resize the timeline and the captions" />
      <div className="editor-bottom" style={{ gridTemplateColumns: `minmax(0, 1fr) ${SPLITTER_PX}px ${queue}px` }}>
        <BottomTabs />
        <Splitter name="queue" state={panels} label="Resize the render queue" />
        <RenderQueue />
      </div>
    </div>
  );
}

export function Editor() {
  const project = useEditor((s) => s.project);
  const projectError = useEditor((s) => s.errors.project);
  const hasSequence = useEditor((s) => s.sequence !== null);
  const [exporting, setExporting] = useState(false);
  useEffect(() => {
    const store = editorStore.getState();
    const stops = [
      listen<EditorWindowActivation>(ActivationEvent.activate, (activation) => void takeActivation(activation).catch((f) => store.setError("project", describe(f)))),
      listen(MenuEvent.action, (id) => {
        if (isMenuAction(id)) void runMenuAction(id);
      }),
      listen("history-updated", () => void editorStore.getState().refreshDirty()),
      // The save itself stands; its history entry did not, and the next save tries again.
      listen<{ message: string }>("history-commit-failed", (failed) =>
        store.setError("save", `Saved, but the project's history could not record it: ${failed.message}`),
      ),
      listen("project-sync-state-changed", () => void editorStore.getState().refreshDirty()),
      listen<PlaybackPosition>("program-playback:position", (position) => {
        transport.position(position);
        followPlayhead();
      }),
      listen<PlaybackEnded>("program-playback:ended", (ended) => transport.ended(ended)),
      listen<MediaItem[]>("media-imported", (items) => editorStore.getState().mediaArrived(items)),
      listen<{ media_id: string; thumbnail_path: string }>("thumbnail-ready", (ready) =>
        editorStore.getState().thumbnailReady(ready.media_id, ready.thumbnail_path),
      ),
    ];
    const poll = window.setInterval(() => {
      if (editorStore.getState().project) void editorStore.getState().refreshDirty();
    }, DIRTY_POLL_MS);
    const onKey = (e: KeyboardEvent) => {
      if (!editorStore.getState().project) return;
      const action = pageShortcut(e);
      if (!action) return;
      e.preventDefault();
      runPageAction(action);
    };
    window.addEventListener("keydown", onKey);
    // After a reload the project may already be open here; a further
    // editor window starts with what it was launched for.
    void (async () => {
      if (windowLabel().startsWith("editor-")) await takeWindowLaunch();
      const open = await api.getProjectState().catch(() => null);
      if (open) await takeActivation(await api.takePendingEditorWindowActivation().catch(() => null));
    })();
    return () => {
      stops.forEach((stop) => stop());
      window.clearInterval(poll);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  const title = project?.project_info.name ?? "";
  // Only an open project names the window; without one it keeps the
  // shell's own title.
  useEffect(() => {
    if (title) void api.setWindowTitle(title).catch(() => undefined);
  }, [title]);

  if (!project) {
    return (
      <main className="editor editor-empty">
        <p>No project is open in this window ({windowLabel()}).</p>
        <button type="button" onClick={() => void api.activateProjectManagerWindow()}>Show the project manager</button>
        <ErrorText message={projectError} id="editor-project-error" />
      </main>
    );
  }
  const store = editorStore.getState();
  return (
    <main className="editor">
      {exporting && <ExportDialog onClose={() => setExporting(false)} />}
      <header className="editor-bar">
        <strong id="editor-project-name">{project.project_info.name}</strong>
        <InterchangeMenu />
        <button type="button" id="editor-save" onClick={() => void store.save()}>Save</button>
        <button type="button" id="editor-undo" onClick={() => void store.undo()}>Undo</button>
        <button type="button" id="editor-redo" onClick={() => void store.redo()}>Redo</button>
        <button type="button" id="editor-split" onClick={() => void store.splitAtPlayhead()}>Split</button>
        <button type="button" id="editor-delete" onClick={() => void store.deleteSelection(false)}>Delete</button>
        <button type="button" id="editor-export" onClick={() => setExporting(true)} disabled={!hasSequence}>Export…</button>
        <button type="button" id="editor-close" onClick={() => void closeProject()}>Close</button>
        <SyncBar />
        <AgentDock />
        <SaveState />
        <ErrorText message={projectError} id="editor-project-error" />
      </header>
      <EditorPanels exporting={exporting} />
      <TrashNotices />
      <ExternalEditNotice />
      <InterchangeReportDialog />
    </main>
  );
}
