// The bin's search by meaning: a box that finds media by what they show and
// say, the index's state with a way to index what is missing (the progress
// the back end announces, in the same row), and on each found clip its
// speech and scene changes.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { commands } from "../api/commands.gen";
import type { MediaItem } from "../api/records";
import { listen } from "../ipc";
import { editorStore } from "../store/useEditor";
import { ErrorText } from "../ui/ErrorText";
import { failureText } from "../ui/useBusyRun";
import {
  INDEX_PROGRESS_EVENT,
  applyProgress,
  clipMarks,
  indexPlan,
  indexUntilComplete,
  progressText,
  retrievalText,
  searchByMeaning,
  statusText,
  windowText,
  type ClipMark,
  type EmbeddingStatus,
  type IndexAnswer,
  type IndexProgressEvent,
  type ProgressMap,
  type SearchAnswer,
  type SpeechSegment,
} from "./semantic";
import "./semantic.css";

const indexStep = (args: { mediaId: string; path: string; force: boolean; prepare: boolean }) => commands.indexMediaSemantic(args) as Promise<IndexAnswer>;

export function SemanticSearch({ media }: { media: MediaItem[] }) {
  const [status, setStatus] = useState<EmbeddingStatus | null>(null);
  const [progress, setProgress] = useState<ProgressMap>({});
  const [query, setQuery] = useState("");
  const [answer, setAnswer] = useState<SearchAnswer | null>(null);
  const [searching, setSearching] = useState(false);
  const [indexing, setIndexing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const stop = useRef(false);
  const warmed = useRef(false);

  const refresh = useCallback(async () => {
    try {
      setStatus((await commands.mediaEmbeddingStatus({})) as EmbeddingStatus);
    } catch (failure) {
      setError(failureText(failure));
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh, media.length]);

  // The background indexer announces its steps too: the bin shows them,
  // and reads the index's state again when an item is finished.
  useEffect(
    () =>
      listen<IndexProgressEvent>(INDEX_PROGRESS_EVENT, (event) => {
        setProgress((map) => applyProgress(map, event));
        if (event?.phase === "indexing" && event.total > 0 && event.completed >= event.total) void refresh();
      }),
    [refresh],
  );
  useEffect(
    () => () => {
      stop.current = true;
    },
    [],
  );

  // The query worker starts while the user types, when the machine can afford it.
  const warm = () => {
    if (warmed.current || !status?.ready) return;
    warmed.current = true;
    void commands.mediaEmbeddingPrewarm().catch(() => undefined);
  };

  const search = async () => {
    if (searching) return;
    setSearching(true);
    setError(null);
    try {
      setAnswer(await searchByMeaning(commands.agentRunReadonlyTool, query));
    } catch (failure) {
      setAnswer(null);
      setError(failureText(failure));
    } finally {
      setSearching(false);
    }
  };

  // Indexes the bin's unindexed media one after another. Without a
  // prepared runtime, or without the speech model, the first call prepares
  // them; the media already indexed without speech then wait again, and a
  // second pass takes them.
  const indexAll = async () => {
    if (indexing || !status) return;
    setIndexing(true);
    setError(null);
    stop.current = false;
    let current: EmbeddingStatus = status;
    try {
      for (let pass = 0; pass < 2 && !stop.current; pass++) {
        const plan = indexPlan(current, media);
        if (plan.items.length === 0) break;
        let prepare = plan.prepare;
        for (const item of plan.items) {
          try {
            await indexUntilComplete(indexStep, item, { prepare, stopped: () => stop.current });
            prepare = false;
            setProgress((map) => ({ ...map, [item.id]: { phase: "done", completed: map[item.id]?.total ?? 0, total: map[item.id]?.total ?? 0 } }));
          } catch (failure) {
            if (stop.current) break;
            const text = failureText(failure);
            setProgress((map) => ({ ...map, [item.id]: { phase: "failed", completed: map[item.id]?.completed ?? 0, total: map[item.id]?.total ?? 0, error: text } }));
            // Nothing else can go on while the runtime itself is missing.
            if (prepare) throw failure;
          }
        }
        if (!plan.prepare) break;
        current = (await commands.mediaEmbeddingStatus({})) as EmbeddingStatus;
        setStatus(current);
      }
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setIndexing(false);
      await refresh();
    }
  };

  const byId = useMemo(() => new Map(media.map((m) => [m.id, m])), [media]);
  const plan = status ? indexPlan(status, media) : null;
  const working = Object.entries(progress).filter(([id, p]) => byId.has(id) && (p.phase === "preparing" || p.phase === "indexing"));
  const failed = Object.entries(progress).filter(([id, p]) => byId.has(id) && p.phase === "failed");
  const line =
    working.length > 0
      ? `${byId.get(working[0][0])?.file_name}: ${progressText(working[0][1])}${working.length > 1 ? ` (${working.length - 1} more)` : ""}`
      : failed.length > 0
        ? `${byId.get(failed[0][0])?.file_name}: ${progressText(failed[0][1])}`
        : statusText(status, media.length);

  return (
    <div className="bin-semantic" id="bin-semantic" data-ready={status ? String(status.ready) : "unknown"}>
      <form className="bin-semantic-form" role="search" onSubmit={(e) => { e.preventDefault(); void search(); }}>
        <label htmlFor="bin-semantic-query" className="bin-semantic-label">Search by meaning</label>
        <input
          id="bin-semantic-query"
          type="search"
          value={query}
          placeholder="What the clip shows or says"
          onFocus={warm}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button type="submit" id="bin-semantic-search" disabled={searching || !query.trim()}>
          {searching ? "Searching…" : "Search"}
        </button>
      </form>
      {/* One row whatever happens, so the bin's items never move under the pointer. */}
      <div className="bin-semantic-status-row">
        <span className="muted bin-semantic-status" id="bin-semantic-status" title={line} aria-live="polite">
          {line}
        </span>
        {indexing ? (
          <button type="button" id="bin-semantic-stop" onClick={() => { stop.current = true; }}>Stop</button>
        ) : (
          <button type="button" id="bin-semantic-index" disabled={!plan || plan.items.length === 0} onClick={() => void indexAll()}>
            {plan && plan.items.length > 0 ? plan.label : "Index"}
          </button>
        )}
      </div>
      <ErrorText message={error} id="bin-semantic-error" />
      {answer && (
        <div className="bin-semantic-results" id="bin-semantic-results" data-retrieval={answer.retrieval}>
          <p className="muted">{retrievalText(answer)}</p>
          <ol>
            {answer.hits.map((hit) => {
              const item = byId.get(hit.mediaId);
              return (
                <li key={hit.mediaId} className="bin-semantic-hit" data-media-id={hit.mediaId} data-found-by={hit.foundBy}>
                  <button type="button" className="bin-semantic-open" onClick={() => editorStore.getState().showInSource(hit.mediaId)}>
                    {item?.clip_name ?? item?.file_name ?? hit.fileName ?? hit.mediaId}
                  </button>{" "}
                  {hit.window && <span className="muted bin-semantic-window">{windowText(hit.window)}</span>}
                  {hit.transcript && <q className="bin-semantic-transcript">{hit.transcript}</q>}
                  {item && <ClipMarks media={item} highlight={hit.window} />}
                </li>
              );
            })}
          </ol>
        </div>
      )}
    </div>
  );
}

/** A clip's speech (spans) and scene changes (ticks), analysed when asked. */
export function ClipMarks({ media, highlight }: { media: MediaItem; highlight: { start: number; end: number } | null }) {
  const [marks, setMarks] = useState<ClipMark[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const duration = media.media_info.duration;
  const hasPicture = media.media_info.width > 0 && media.media_info.height > 0;
  const hasSound = media.media_info.has_audio;

  const analyse = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const range = { mediaId: media.id, sourceIn: 0, sourceOut: duration };
      const [speech, scenes] = await Promise.all([
        hasSound ? (commands.analyzeSpeechSegments(range) as Promise<SpeechSegment[]>) : Promise.resolve([]),
        hasPicture ? commands.analyzeSceneChanges(range) : Promise.resolve([]),
      ]);
      setMarks(clipMarks(duration, speech, scenes));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  if (!(duration > 0) || (!hasPicture && !hasSound)) return null;
  const speechCount = marks?.filter((m) => m.kind === "speech").length ?? 0;
  const sceneCount = marks?.filter((m) => m.kind === "scene").length ?? 0;
  return (
    <div className="clip-marks" data-media-id={media.id} data-analysed={marks ? "true" : "false"}>
      {marks === null ? (
        <button type="button" className="clip-marks-analyse" onClick={() => void analyse()} disabled={busy}>
          {busy ? "Listening and looking…" : "Find speech and scene changes"}
        </button>
      ) : (
        <>
          <div className="clip-marks-bar" role="img" aria-label={`${speechCount} stretches of speech, ${sceneCount} scene changes`}>
            {highlight && (
              <span className="clip-mark-window" style={{ left: `${(Math.max(0, highlight.start) / duration) * 100}%`, width: `${(Math.max(0, Math.min(highlight.end, duration) - Math.max(0, highlight.start)) / duration) * 100}%` }} />
            )}
            {marks.map((m, i) =>
              m.kind === "speech" ? (
                <span key={i} className="clip-mark-speech" data-start={m.start} data-end={m.end} title={m.label} style={{ left: `${m.left}%`, width: `${m.width}%` }} />
              ) : (
                <span key={i} className="clip-mark-scene" data-at={m.at} title={m.label} style={{ left: `${m.left}%` }} />
              ),
            )}
          </div>
          <span className="muted clip-marks-summary">
            {speechCount} speech · {sceneCount} scene changes
          </span>
        </>
      )}
      <ErrorText message={error} />
    </div>
  );
}
