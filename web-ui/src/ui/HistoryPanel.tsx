// The undo history: every entry of the project's history, the applied ones
// above the position and the undone ones below it; a click on an entry
// undoes or redoes to just after it, "Start" to before the first.

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import type { UndoHistory } from "../api/records";
import { editorStore, useEditor } from "../store/useEditor";

export function HistoryPanel() {
  const sequence = useEditor((s) => s.sequence);
  const [history, setHistory] = useState<UndoHistory | null>(null);
  // Every change of the sequence may be a new entry or a step through them.
  useEffect(() => {
    let current = true;
    void api.getUndoHistory().then(
      (h) => current && setHistory(h),
      () => current && setHistory(null),
    );
    return () => {
      current = false;
    };
  }, [sequence]);
  const jump = (index: number) => void editorStore.getState().undoToIndex(index);
  return (
    <section className="history" id="history" aria-label="History" data-current={history?.current ?? ""} data-entries={history?.entries.length ?? ""}>
      <header className="panel-header">
        <h2>History</h2>
      </header>
      <ol className="history-list">
        <li>
          <button type="button" id="history-start" aria-current={history?.current === 0} onClick={() => jump(0)}>
            Start
          </button>
        </li>
        {history?.entries.map((entry, i) => (
          <li key={i} className={i < history.current ? "applied" : "undone"}>
            <button type="button" className="history-entry" data-index={i} aria-current={history.current === i + 1} onClick={() => jump(i + 1)} title={new Date(entry.timestamp_ms).toLocaleTimeString()}>
              {entry.label}
            </button>
          </li>
        ))}
      </ol>
    </section>
  );
}
