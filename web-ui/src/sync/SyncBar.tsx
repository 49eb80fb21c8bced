// The project's sync state in the editor bar, always in sight: switch sync
// on or off, send waiting changes now, and decide a conflict with both
// copies shown. Follows "project-sync-state-changed".

import { useCallback, useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import { listen } from "../ipc";
import { ErrorText } from "../ui/ErrorText";
import { failureText, useBusyRun } from "../ui/useBusyRun";
import "./sync.css";
import { conflictSides, errorWords, type ConflictSide, readSyncStatus, syncActions, syncLine, type ProjectSyncStatus } from "./syncState";

export const SYNC_EVENT = "project-sync-state-changed";
const PRESERVED_EVENT = "workspace://local-work-preserved";

/** The latest sync status of the window's project, kept current by the back end's events. */
export function useSyncStatus(): [ProjectSyncStatus | null, (s: ProjectSyncStatus | null) => void, string | null] {
  const [status, setStatus] = useState<ProjectSyncStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const stop = listen(SYNC_EVENT, (payload) => {
      const next = readSyncStatus(payload);
      if (next) setStatus(next);
    });
    commands
      .getProjectSyncState()
      .then((answer) => setStatus(readSyncStatus(answer)))
      .catch((failure) => setError(failureText(failure)));
    return stop;
  }, []);
  return [status, setStatus, error];
}

function firstOffered(sides: readonly ConflictSide[]): ConflictSide | undefined {
  return sides.find((side) => side.offered);
}

export function SyncBar() {
  const [status, setStatus, loadError] = useSyncStatus();
  const { busy, error, run } = useBusyRun();
  const [deciding, setDeciding] = useState(false);
  const [preserved, setPreserved] = useState<string | null>(null);
  useEffect(() => listen<{ name?: string }>(PRESERVED_EVENT, (work) => setPreserved(work?.name ?? "a copy")), []);

  const take = useCallback((answer: unknown) => {
    const next = readSyncStatus(answer);
    if (next) setStatus(next);
  }, [setStatus]);
  const actions = syncActions(status);
  const projectId = status?.projectId ?? "";
  const why = status && status.mode !== "conflict" ? errorWords(status.lastError) : null;
  const sides = status ? conflictSides(status) : [];

  return (
    <div className="sync-bar" id="sync-bar" data-sync-mode={status?.mode ?? "unknown"} aria-live="polite">
      <span id="sync-line">{syncLine(status)}</span>
      {actions.canEnable && (
        <button type="button" id="sync-enable" disabled={busy} onClick={() => void run(async () => take(await commands.setProjectSyncEnabled({ enabled: true, expectedProjectId: projectId })))}>
          Turn sync on
        </button>
      )}
      {actions.canFlush && (
        <button type="button" id="sync-flush" disabled={busy} onClick={() => void run(async () => take(await commands.flushProjectSync()))}>
          Sync now
        </button>
      )}
      {actions.canDisable && (
        <button type="button" id="sync-disable" disabled={busy} onClick={() => void run(async () => take(await commands.setProjectSyncEnabled({ enabled: false, expectedProjectId: projectId })))}>
          Turn sync off
        </button>
      )}
      {actions.mustResolve && (
        <button type="button" id="sync-conflict-open" onClick={() => setDeciding(true)}>
          Resolve conflict…
        </button>
      )}
      {why && status?.mode !== "failed" && <span className="sync-why">({why})</span>}
      {preserved && (
        <span className="sync-preserved" role="status">
          Your work on this computer was kept as the project “{preserved}”.
          <button type="button" onClick={() => setPreserved(null)}>Dismiss</button>
        </span>
      )}
      {deciding && status && actions.mustResolve && (
        <div className="dialog-backdrop" role="presentation">
        <div className="dialog sync-conflict" role="dialog" aria-modal="true" aria-labelledby="sync-conflict-title" id="sync-conflict" onKeyDown={(e) => e.key === "Escape" && setDeciding(false)}>
          <h2 id="sync-conflict-title">This project changed here and on the server</h2>
          <p>{sides.filter((side) => side.offered).length > 1 ? "Choose the copy to keep." : "This project can only take the server's copy."}</p>
          <div className="sync-conflict-sides">
            {sides.map((side) => (
              <section key={side.strategy} className="sync-conflict-side" data-strategy={side.strategy}>
                <h3>{side.title}</h3>
                <p>{side.holds}</p>
                <p>{side.outcome}</p>
                {side.offered ? (
                  <button
                    type="button"
                    id={`sync-${side.strategy}`}
                    autoFocus={side === firstOffered(sides)}
                    disabled={busy}
                    onClick={() =>
                      void run(async () => {
                        take(await commands.resolveProjectSyncConflict({ strategy: side.strategy, expectedProjectId: projectId }));
                        setDeciding(false);
                      })
                    }
                  >
                    {side.strategy === "keep-local" ? "Keep this device's copy" : "Use the server's copy"}
                  </button>
                ) : null}
              </section>
            ))}
          </div>
          <button type="button" onClick={() => setDeciding(false)}>Decide later</button>
        </div>
        </div>
      )}
      <ErrorText message={error ?? loadError} id="sync-error" />
    </div>
  );
}
