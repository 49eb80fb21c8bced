// The trash on the page: the question before a delete, the Undo offers
// with the time left, and the trash panel that lists, restores, deletes for
// good and empties what stays in the project's trash.

import { useEffect, useState } from "react";
import { ErrorText } from "../ui/ErrorText";
import "./trash.css";
import { countdown } from "./trash";
import { trashStore, useTrash } from "./useTrash";

const TICK_MS = 1000;

/** The delete question and the open Undo offers; mounted once in the editor. */
export function TrashNotices() {
  const pending = useTrash((s) => s.pending);
  const offers = useTrash((s) => s.offers);
  const error = useTrash((s) => s.error);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => {
      const at = Date.now();
      setNow(at);
      void trashStore.getState().tick(at);
    }, TICK_MS);
    return () => window.clearInterval(timer);
  }, []);
  return (
    <>
      {pending && (
        <div className="dialog-backdrop" role="presentation">
          <div className="dialog trash-prompt" role="alertdialog" aria-modal="true" aria-labelledby="trash-prompt-title" id="trash-prompt">
            <h2 id="trash-prompt-title">Delete {pending.plan.items.length === 1 ? `“${pending.plan.items[0]!.clip_name ?? pending.plan.items[0]!.file_name}”` : `${pending.plan.items.length} items`}?</h2>
            <p id="trash-prompt-question">{pending.question}</p>
            <div className="row">
              <button type="button" id="trash-cancel" onClick={() => trashStore.getState().cancelDelete()}>Cancel</button>
              <button type="button" id="trash-confirm" className="danger" autoFocus onClick={() => void trashStore.getState().confirmDelete()}>Delete</button>
            </div>
          </div>
        </div>
      )}
      {(offers.length > 0 || error) && (
        <div className="trash-offers" aria-live="polite">
          {error && (
            <div className="trash-offer" id="trash-notice-error">
              <ErrorText message={error} />
              <button type="button" onClick={() => trashStore.setState({ error: null })}>Dismiss</button>
            </div>
          )}
          {offers.map((offer) => (
            <div className="trash-offer" key={offer.operationId} data-operation-id={offer.operationId}>
              <span>{offer.label}</span>
              <span className="trash-offer-left" title="Time left to undo">{countdown(offer.expiresAtMs, Math.max(now, Date.now()))}</span>
              <button type="button" className="trash-undo" onClick={() => void trashStore.getState().undo(offer.operationId)}>Undo</button>
            </div>
          ))}
        </div>
      )}
    </>
  );
}

function formatTime(ms: number): string {
  return new Date(ms).toLocaleString();
}

/** The project trash panel. */
export function TrashView() {
  const queue = useTrash((s) => s.queue);
  const error = useTrash((s) => s.error);
  const [confirming, setConfirming] = useState<string | null>(null);
  useEffect(() => {
    void trashStore.getState().refreshQueue();
  }, []);
  const store = trashStore.getState();
  return (
    <section className="trash-view" id="trash-view" aria-label="Project trash" data-operations={queue.length}>
      <header className="panel-header">
        <h2>Trash</h2>
        <button type="button" id="trash-refresh" onClick={() => void store.refreshQueue()}>Refresh</button>
        {confirming === "*" ? (
          <span className="confirm-inline">
            Delete everything in the trash for good?
            <button type="button" id="trash-empty-confirm" className="danger" onClick={() => { setConfirming(null); void store.empty(); }}>Empty Trash</button>
            <button type="button" onClick={() => setConfirming(null)}>Cancel</button>
          </span>
        ) : (
          <button type="button" id="trash-empty" disabled={queue.length === 0} onClick={() => setConfirming("*")}>Empty Trash…</button>
        )}
      </header>
      <ErrorText message={error} id="trash-error" />
      {queue.length === 0 ? (
        <p className="empty">The project’s trash is empty.</p>
      ) : (
        <ul className="trash-list">
          {queue.map((op) => (
            <li key={op.operationId} className="trash-operation" data-operation-id={op.operationId}>
              <span className="trash-names" title={op.files.map((f) => f.originalPath).join("\n")}>
                {op.files.map((f) => f.name).join(", ") || "(no files left)"}
              </span>
              <span className="trash-when">{formatTime(op.createdAtMs)}</span>
              <button type="button" className="trash-restore" onClick={() => void store.restore(op.operationId)}>Restore</button>
              {confirming === op.operationId ? (
                <>
                  <button type="button" className="trash-purge-confirm danger" onClick={() => { setConfirming(null); void store.deleteForGood(op.operationId); }}>Delete for Good</button>
                  <button type="button" onClick={() => setConfirming(null)}>Cancel</button>
                </>
              ) : (
                <button type="button" className="trash-purge" onClick={() => setConfirming(op.operationId)}>Delete for Good…</button>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
