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
import { TeamTab } from "../team/TeamTab";
import { TrackerTab } from "../tracker/TrackerTab";
import { StudioView } from "../studio/StudioView";
import { LocalModelsView } from "../localModels/LocalModelsView";
import { PrevizView } from "../previz/PrevizView";
import { CreativeAssetsView } from "../creativeAssets/CreativeAssetsView";

export function BottomTabs() {
  const [tab, setTab] = useState<"captions" | "scopes" | "history" | "transitions" | "versions" | "trash" | "storage" | "text" | "proxies" | "team" | "tracker" | "studio" | "models" | "previz" | "assets">("captions");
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
        <button type="button" role="tab" id="tab-team" aria-selected={tab === "team"} onClick={() => setTab("team")}>
          Team
        </button>
        <button type="button" role="tab" id="tab-tracker" aria-selected={tab === "tracker"} onClick={() => setTab("tracker")}>
          Tracker
        </button>
        <button type="button" role="tab" id="tab-studio" aria-selected={tab === "studio"} onClick={() => setTab("studio")}>
          AI Studio
        </button>
        <button type="button" role="tab" id="tab-models" aria-selected={tab === "models"} onClick={() => setTab("models")}>
          Models
        </button>
        <button type="button" role="tab" id="tab-previz" aria-selected={tab === "previz"} onClick={() => setTab("previz")}>
          Previz
        </button>
        <button type="button" role="tab" id="tab-assets" aria-selected={tab === "assets"} onClick={() => setTab("assets")}>
          Assets
        </button>
      </div>
      {tab === "captions" ? <CaptionEditor /> : tab === "scopes" ? <Scopes /> : tab === "transitions" ? <TransitionBrowser /> : tab === "versions" ? <VersionsView /> : tab === "trash" ? <TrashView /> : tab === "storage" ? <StorageView /> : tab === "text" ? <TimelineTextView /> : tab === "proxies" ? <ProxyPanel /> : tab === "team" ? <TeamTab /> : tab === "tracker" ? <TrackerTab /> : tab === "studio" ? <StudioView /> : tab === "models" ? <LocalModelsView /> : tab === "previz" ? <PrevizView /> : tab === "assets" ? <CreativeAssetsView /> : <HistoryPanel />}
    </div>
  );
}
