// The panel under the timeline: the captions, the video scopes, the
// transition browser or the undo history. The scopes ask for pictures only while they are shown.

import { useState } from "react";
import { CaptionEditor } from "./CaptionEditor";
import { HistoryPanel } from "./HistoryPanel";
import { Scopes } from "./Scopes";
import { TransitionBrowser } from "./Transitions";
import { TrashView } from "../trash/TrashView";
import { StorageView } from "../storage/StorageView";
import { VersionsView } from "../history/VersionsView";
import { TimelineTextView } from "../timelineText/TimelineTextView";
import { ProxyPanel } from "../proxies/ProxyPanel";

export function BottomTabs() {
  const [tab, setTab] = useState<"captions" | "scopes" | "history" | "transitions" | "versions" | "trash" | "storage" | "text" | "proxies">("captions");
  return (
    <div className="bottom-tabs">
      <div className="bottom-tab-strip" role="tablist">
        <button type="button" role="tab" id="tab-captions" aria-selected={tab === "captions"} onClick={() => setTab("captions")}>
          Captions
        </button>
        <button type="button" role="tab" id="tab-scopes" aria-selected={tab === "scopes"} onClick={() => setTab("scopes")}>
          Scopes
        </button>
        <button type="button" role="tab" id="tab-transitions" aria-selected={tab === "transitions"} onClick={() => setTab("transitions")}>
          Transitions
        </button>
        <button type="button" role="tab" id="tab-history" aria-selected={tab === "history"} onClick={() => setTab("history")}>
          History
        </button>
        <button type="button" role="tab" id="tab-versions" aria-selected={tab === "versions"} onClick={() => setTab("versions")}>
          Versions
        </button>
        <button type="button" role="tab" id="tab-trash" aria-selected={tab === "trash"} onClick={() => setTab("trash")}>
          Trash
        </button>
        <button type="button" role="tab" id="tab-storage" aria-selected={tab === "storage"} onClick={() => setTab("storage")}>
          Storage
        </button>
        <button type="button" role="tab" id="tab-text" aria-selected={tab === "text"} onClick={() => setTab("text")}>
          Text
        </button>
        <button type="button" role="tab" id="tab-proxies" aria-selected={tab === "proxies"} onClick={() => setTab("proxies")}>
          Proxies
        </button>
      </div>
      {tab === "captions" ? <CaptionEditor /> : tab === "scopes" ? <Scopes /> : tab === "transitions" ? <TransitionBrowser /> : tab === "versions" ? <VersionsView /> : tab === "trash" ? <TrashView /> : tab === "storage" ? <StorageView /> : tab === "text" ? <TimelineTextView /> : tab === "proxies" ? <ProxyPanel /> : <HistoryPanel />}
    </div>
  );
}
