// The render queue: every export job with its progress; cancel the running
// one, retry or remove an ended one, show a finished file in the file
// manager. A notice says when an export ended.

import { useEffect } from "react";
import { api } from "../api/commands";
import type { RenderQueueItem } from "../export/queue";
import { queueStore, useQueue } from "../export/useQueue";
import { listen } from "../ipc";
import { ErrorText } from "./ErrorText";
import { loudnessSummary } from "../export/loudnessReport";

function statusText(item: RenderQueueItem, progress: number | undefined): string {
  switch (item.status.type) {
    case "pending":
      return "Waiting";
    case "rendering":
      return `${Math.round((progress ?? item.status.progress) * 100)} %`;
    case "completed":
      return "Done";
    case "failed":
      return `Failed: ${item.status.message}`;
    case "cancelled":
      return "Cancelled";
  }
}

function QueueRow({ item }: { item: RenderQueueItem }) {
  const progress = useQueue((s) => s.progress[item.id]);
  const store = queueStore.getState();
  const ended = item.status.type === "failed" || item.status.type === "cancelled";
  return (
    <li className={`queue-item queue-${item.status.type}`} data-item-id={item.id}>
      <span className="queue-name" title={item.output_path}>{item.output_path.slice(item.output_path.lastIndexOf("/") + 1)}</span>
      <progress max={1} value={item.status.type === "completed" ? 1 : (progress ?? 0)} />
      <span className="queue-status">{statusText(item, progress)}</span>
      {item.status.type === "completed" && item.loudness && <span className="queue-loudness">{loudnessSummary(item.loudness)}</span>}
      {item.status.type === "rendering" && (
        <button type="button" onClick={() => void store.cancel()}>Cancel</button>
      )}
      {item.status.type === "completed" && (
        <button type="button" onClick={() => void api.revealInFinder(item.output_path).catch(() => undefined)}>Show</button>
      )}
      {ended && <button type="button" onClick={() => void store.retry(item.id)}>Retry</button>}
      {item.status.type !== "rendering" && (
        <button type="button" title="Remove from the queue" onClick={() => void store.remove(item.id)}>×</button>
      )}
    </li>
  );
}

export function RenderQueue() {
  const items = useQueue((s) => s.items);
  const notices = useQueue((s) => s.notices);
  const error = useQueue((s) => s.error);
  useEffect(() => {
    const store = queueStore.getState();
    void store.refresh();
    const stops = [
      listen<Parameters<typeof store.statusArrived>[0]>("render-queue-status", (status) => queueStore.getState().statusArrived(status)),
      listen<Parameters<typeof store.progressArrived>[0]>("render-progress", (progress) => queueStore.getState().progressArrived(progress)),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
  return (
    <section className="render-queue" aria-label="Render queue">
      <header className="panel-header">
        <h2>Exports</h2>
        {items.some((i) => i.status.type === "completed") && (
          <button type="button" onClick={() => void queueStore.getState().clearCompleted()}>Clear done</button>
        )}
      </header>
      <ErrorText message={error} id="queue-error" />
      {items.length === 0 ? <p className="empty">No exports yet.</p> : <ul>{items.map((item) => <QueueRow key={item.id} item={item} />)}</ul>}
      <div className="notices" aria-live="polite">
        {notices.map((n) => (
          <p key={n.itemId} className={n.failed ? "notice notice-failed" : "notice"} data-notice-item={n.itemId}>
            {n.text}
            <button type="button" aria-label="Dismiss" onClick={() => queueStore.getState().dismissNotice(n.itemId)}>×</button>
          </p>
        ))}
      </div>
    </section>
  );
}
