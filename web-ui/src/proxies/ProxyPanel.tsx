// Proxies: the window's proxy mode, which media have a usable proxy, and
// the batch that makes the missing ones, with its progress and Cancel.

import { useEffect, useMemo } from "react";
import { listen } from "../ipc";
import { inBin } from "../ui/MediaBin";
import { ErrorText } from "../ui/ErrorText";
import { useEditor } from "../store/useEditor";
import { progressText, proxyCounts, proxyState, type ProxyGenerationStatus } from "./proxies";
import { proxyStore, useProxies } from "./useProxies";
import "./proxies.css";

const STATE_WORDS = { ready: "proxy ready", stale: "proxy out of date", none: "no proxy" } as const;

export function ProxyPanel() {
  const mode = useProxies((s) => s.mode);
  const statuses = useProxies((s) => s.statuses);
  const job = useProxies((s) => s.job);
  const failures = useProxies((s) => s.failures);
  const error = useProxies((s) => s.error);
  const all = useEditor((s) => s.media);
  const media = useMemo(() => inBin(all), [all]);
  const byId = useMemo(() => new Map(statuses.map((s) => [s.media_id, s])), [statuses]);
  const counts = proxyCounts(statuses.filter((s) => media.some((m) => m.id === s.media_id)));
  const running = job?.running === true;

  useEffect(() => {
    void proxyStore.getState().refresh();
    return listen<ProxyGenerationStatus>("proxy-generation-status", (status) => proxyStore.getState().jobChanged(status));
  }, []);
  // Newly imported media have no proxy yet.
  useEffect(() => {
    if (!running) void proxyStore.getState().refresh();
  }, [all, running]);

  const store = proxyStore.getState();
  return (
    <div className="proxy-panel" aria-label="Proxies">
      <div className="proxy-bar">
        <label className="check">
          <input type="checkbox" id="proxy-mode" checked={mode === true} disabled={mode === null} onChange={() => void store.toggleMode()} />
          Use proxies in the monitors
        </label>
        <span id="proxy-counts" className="muted">
          {counts.ready} ready · {counts.stale} out of date · {counts.none} without
        </span>
        <button type="button" id="proxy-create-all" disabled={running || media.length === 0} onClick={() => void store.createAll()}>
          Make missing proxies
        </button>
        {running && (
          <button type="button" id="proxy-cancel" disabled={job?.cancel_requested} onClick={() => void store.cancel()}>
            Cancel
          </button>
        )}
      </div>
      {running && (
        <div className="proxy-progress">
          <progress id="proxy-progress" max={1} value={job?.progress ?? 0} />
          <span id="proxy-progress-text">{progressText(job)}</span>
        </div>
      )}
      <ErrorText message={error} id="proxy-error" />
      {failures.length > 0 && (
        <ul className="proxy-failures" id="proxy-failures">
          {failures.map((f) => (
            <li key={f.media_id}>
              {media.find((m) => m.id === f.media_id)?.file_name ?? f.media_id}: {f.error}
            </li>
          ))}
        </ul>
      )}
      <ul className="proxy-list">
        {media.map((m) => {
          const state = proxyState(byId.get(m.id));
          return (
            <li key={m.id} data-media-id={m.id} data-proxy={state} className={job?.current_media_id === m.id ? "current" : undefined}>
              <span className="proxy-name">{m.clip_name ?? m.file_name}</span>
              <span className={`proxy-state proxy-${state}`}>{STATE_WORDS[state]}</span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
