// The panel under the timeline: the captions, the video scopes, the
// transition browser or the undo history. The scopes ask for pictures only while they are shown.

import { useState } from "react";
import { CaptionEditor } from "./CaptionEditor";
import { HistoryPanel } from "./HistoryPanel";
import { Scopes } from "./Scopes";
import { TransitionBrowser } from "./Transitions";

export function BottomTabs() {
  const [tab, setTab] = useState<"captions" | "scopes" | "history" | "transitions">("captions");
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
      </div>
      {tab === "captions" ? <CaptionEditor /> : tab === "scopes" ? <Scopes /> : tab === "transitions" ? <TransitionBrowser /> : <HistoryPanel />}
    </div>
  );
}
