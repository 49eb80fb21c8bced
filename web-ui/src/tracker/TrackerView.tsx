// The production tracker of the open team project: its shots with their
// tasks, versions and notes, its playlists and delivery packages, and the
// board's activity. Changes made while the tracker is out of reach wait on
// this device; the view says so and lists them until the back end's sync
// has sent them.

import { useCallback, useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import { listen } from "../ipc";
import { ErrorText } from "../ui/ErrorText";
import { useBusyRun } from "../ui/useBusyRun";
import { SYNC_EVENT } from "../sync/SyncBar";
import { readSyncStatus } from "../sync/syncState";
import {
  TASK_STATUSES,
  activityRequest,
  activityText,
  afterCommit,
  deliveryPackageCreate,
  liveShots,
  noteCreate,
  noteResolve,
  optionName,
  playlistCreate,
  readActivity,
  readBoard,
  readCommit,
  settleWaiting,
  shotCreate,
  shotParts,
  shotUpdate,
  taskCreate,
  taskUpdate,
  versionCreate,
  versionReview,
  waitingText,
  type ActivityEntry,
  type Board,
  type WaitingEdit,
} from "./tracker";

export function TrackerView({ projectId }: { projectId: string }) {
  const { busy, error, run } = useBusyRun();
  const [board, setBoard] = useState<Board | null>(null);
  const [shotId, setShotId] = useState("");
  const [waiting, setWaiting] = useState<WaitingEdit[]>([]);
  const [syncPending, setSyncPending] = useState<number | null>(null);
  const [activity, setActivity] = useState<ActivityEntry[] | null>(null);
  const [newShot, setNewShot] = useState("");
  const [noteBody, setNoteBody] = useState("");
  const [taskName, setTaskName] = useState("");
  const [taskStep, setTaskStep] = useState("");
  const [fileId, setFileId] = useState("");
  const [playlistName, setPlaylistName] = useState("");
  const [packageName, setPackageName] = useState("");

  const load = useCallback(async () => {
    const next = readBoard(await commands.projectProductionGet({ expectedProjectId: projectId }));
    setBoard(next);
    setShotId((current) => current || liveShots(next)[0]?.shot_id || "");
    return next;
  }, [projectId]);
  useEffect(() => void run(async () => void (await load())), [load]); // eslint-disable-line react-hooks/exhaustive-deps
  // The back end sends the waiting changes when it syncs; each new status
  // brings the board again, and with it what the tracker now holds.
  useEffect(
    () =>
      listen(SYNC_EVENT, (payload) => {
        const status = readSyncStatus(payload);
        if (status && status.projectId === projectId) setSyncPending(status.pendingChanges);
        void load().catch(() => undefined);
      }),
    [load, projectId],
  );
  useEffect(() => {
    if (board) setWaiting((w) => settleWaiting(w, board.revision, syncPending));
  }, [board, syncPending]);

  /** Sends one change; the answer's board replaces the shown one. */
  const change = async (label: string, send: (b: Board) => Promise<unknown>): Promise<boolean> => {
    let sent = false;
    await run(async () => {
      if (!board) return;
      const result = readCommit(await send(board));
      setWaiting((w) => afterCommit(w, result, { operation: label, label }, board.revision));
      if (result.pending_on_device) setSyncPending(null);
      setBoard(result.snapshot);
      sent = true;
    });
    return sent;
  };

  // A shot made while the tracker was away exists only here until it is sent.
  const [onlyHere, setOnlyHere] = useState(false);
  useEffect(() => {
    if (!shotId) return setOnlyHere(false);
    let live = true;
    commands
      .projectProductionShotWaiting({ expectedProjectId: projectId, shotId })
      .then((answer) => live && setOnlyHere(answer === true))
      .catch(() => live && setOnlyHere(false));
    return () => {
      live = false;
    };
  }, [projectId, shotId, board?.revision, waiting.length]);

  if (!board) return <section className="tracker" aria-label="Production tracker"><p>Loading the board…</p><ErrorText message={error} id="tracker-error" /></section>;
  const voc = board.state.vocabulary;
  const shot = board.state.shots.find((s) => s.shot_id === shotId) ?? null;
  const parts = shot ? shotParts(board, shot.shot_id) : null;
  const waitingLine = waitingText(waiting);

  return (
    <section className="tracker" aria-label="Production tracker" id="tracker" data-revision={board.revision}>
      <div className="tracker-head">
        <span>Board revision {board.revision}</span>{" "}
        <button type="button" disabled={busy} onClick={() => void run(async () => void (await load()))}>Refresh</button>{" "}
        <button type="button" id="tracker-activity" disabled={busy} onClick={() => void run(async () => setActivity(readActivity(await commands.projectProductionActivityList({ request: activityRequest(projectId) })).items))}>
          Activity
        </button>
      </div>
      {waitingLine && (
        <div className="tracker-waiting" role="status" id="tracker-waiting">
          {waitingLine}: {waiting.map((w) => w.label).join(", ")}
        </div>
      )}
      <div className="tracker-body">
        <div className="tracker-shots">
          <ul role="listbox" aria-label="Shots" id="tracker-shots">
            {liveShots(board).map((s) => (
              <li key={s.shot_id} role="option" aria-selected={s.shot_id === shotId} tabIndex={0} data-shot-id={s.shot_id}
                onClick={() => setShotId(s.shot_id)} onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && setShotId(s.shot_id)}>
                {s.code} — {optionName(voc.statuses, s.status)}
              </li>
            ))}
          </ul>
          <form onSubmit={(e) => { e.preventDefault(); void change(`new shot ${newShot}`, (b) => commands.projectProductionShotCreate({ request: shotCreate(b, newShot) })).then((sent) => sent && setNewShot("")); }}>
            <input aria-label="New shot's code" placeholder="SH030" value={newShot} onChange={(e) => setNewShot(e.target.value)} />
            <button type="submit" disabled={busy || !newShot.trim()}>Add shot</button>
          </form>
        </div>
        {shot && parts && (
          <div className="tracker-shot" data-shot-id={shot.shot_id}>
            <h3>{shot.code}</h3>
            {onlyHere && <p role="status" className="tracker-only-here">Made on this device; the tracker does not have this shot yet.</p>}
            <p>{shot.description}</p>
            <label>
              Status{" "}
              <select id="tracker-shot-status" value={shot.status} disabled={busy}
                onChange={(e) => void change(`${shot.code} status`, (b) => commands.projectProductionShotUpdate({ request: shotUpdate(b, shot.shot_id, { status: e.target.value }) }))}>
                {voc.statuses.map((o) => <option key={o.id} value={o.id}>{o.name ?? o.id}</option>)}
              </select>
            </label>{" "}
            <label>
              Priority{" "}
              <select value={shot.priority} disabled={busy}
                onChange={(e) => void change(`${shot.code} priority`, (b) => commands.projectProductionShotUpdate({ request: shotUpdate(b, shot.shot_id, { priority: e.target.value }) }))}>
                {voc.priorities.map((o) => <option key={o.id} value={o.id}>{o.name ?? o.id}</option>)}
              </select>
            </label>

            <h4>Tasks</h4>
            <ul>
              {parts.tasks.map((t) => (
                <li key={t.task_id}>
                  {t.name} ({t.step}){" "}
                  <select aria-label={`Status of ${t.name}`} value={t.status} disabled={busy}
                    onChange={(e) => void change(`${t.name} status`, (b) => commands.projectProductionTaskUpdate({ request: taskUpdate(b, t.task_id, { status: e.target.value }) }))}>
                    {TASK_STATUSES.map((s) => <option key={s} value={s}>{s.replace(/_/g, " ")}</option>)}
                  </select>
                </li>
              ))}
            </ul>
            <form onSubmit={(e) => { e.preventDefault(); void change(`task ${taskName}`, (b) => commands.projectProductionTaskCreate({ request: taskCreate(b, shot.shot_id, taskName, taskStep) })).then((sent) => sent && setTaskName("")); }}>
              <input aria-label="New task's name" placeholder="Comp" value={taskName} onChange={(e) => setTaskName(e.target.value)} />
              <input aria-label="New task's step" placeholder="comp" value={taskStep} onChange={(e) => setTaskStep(e.target.value)} />
              <button type="submit" disabled={busy || !taskName.trim() || !taskStep.trim()}>Add task</button>
            </form>

            <h4>Versions</h4>
            <ul>
              {parts.versions.map((v) => (
                <li key={v.version_id}>
                  {v.code}{v.title ? ` “${v.title}”` : ""}: {v.review_status.replace(/_/g, " ")}{" "}
                  <button type="button" disabled={busy} onClick={() => void change(`${v.code} approved`, (b) => commands.projectProductionVersionReview({ request: versionReview(b, v, "approved") }))}>Approve</button>{" "}
                  <button type="button" disabled={busy} onClick={() => void change(`${v.code} changes requested`, (b) => commands.projectProductionVersionReview({ request: versionReview(b, v, "changes_requested") }))}>Ask for changes</button>
                </li>
              ))}
            </ul>
            <form onSubmit={(e) => { e.preventDefault(); void change("new version", (b) => commands.projectProductionVersionCreate({ request: versionCreate(b, shot.shot_id, fileId.trim(), null) })).then((sent) => sent && setFileId("")); }}>
              <input aria-label="Published file of the new version" placeholder="Published file id" value={fileId} onChange={(e) => setFileId(e.target.value)} />
              <button type="submit" disabled={busy || !fileId.trim()}>Add version</button>
            </form>

            <h4>Notes</h4>
            <ul id="tracker-notes">
              {parts.notes.map((n) => (
                <li key={n.note_id} data-note-id={n.note_id} data-status={n.status}>
                  {n.body} ({n.status}){" "}
                  {n.status !== "resolved" && (
                    <button type="button" disabled={busy} onClick={() => void change("note resolved", (b) => commands.projectProductionNoteResolve({ request: noteResolve(b, n) }))}>Resolve</button>
                  )}
                </li>
              ))}
            </ul>
            <form onSubmit={(e) => { e.preventDefault(); void change("new note", (b) => commands.projectProductionNoteCreate({ request: noteCreate(b, shot.shot_id, noteBody) })).then((sent) => sent && setNoteBody("")); }}>
              <textarea id="tracker-note-body" aria-label="New note" value={noteBody} onChange={(e) => setNoteBody(e.target.value)} />
              <button type="submit" id="tracker-note-add" disabled={busy || !noteBody.trim()}>Add note</button>
            </form>
          </div>
        )}
        <div className="tracker-playlists">
          <h4>Playlists</h4>
          <ul>
            {board.state.playlists.map((p) => (
              <li key={p.playlist_id}>
                {p.name} ({p.items.length} versions){" "}
                <button type="button" disabled={busy || !packageName.trim() || p.items.length === 0}
                  onClick={() => void change(`package ${packageName}`, (b) => commands.projectProductionDeliveryPackageCreate({ request: deliveryPackageCreate(b, p, packageName) })).then((sent) => sent && setPackageName(""))}>
                  Prepare delivery
                </button>
              </li>
            ))}
          </ul>
          <input aria-label="Delivery package name" placeholder="Delivery name" value={packageName} onChange={(e) => setPackageName(e.target.value)} />
          <form onSubmit={(e) => { e.preventDefault(); void change(`playlist ${playlistName}`, (b) => commands.projectProductionPlaylistCreate({ request: playlistCreate(b, playlistName, parts?.versions.map((v) => v.version_id) ?? []) })).then((sent) => sent && setPlaylistName("")); }}>
            <input aria-label="New playlist's name" placeholder="Dailies" value={playlistName} onChange={(e) => setPlaylistName(e.target.value)} />
            <button type="submit" disabled={busy || !playlistName.trim()}>New playlist of this shot's versions</button>
          </form>
          <h4>Delivery packages</h4>
          <ul>
            {board.state.delivery_packages.map((d) => <li key={d.delivery_package_id}>{d.name}: {d.state}</li>)}
          </ul>
        </div>
      </div>
      {activity && (
        <ul className="tracker-activity" aria-label="Board activity">
          {activity.map((a, i) => <li key={i}>{activityText(a)}</li>)}
          {activity.length === 0 && <li>No activity yet.</li>}
        </ul>
      )}
      <ErrorText message={error} id="tracker-error" />
    </section>
  );
}
