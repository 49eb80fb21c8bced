// The tracker tab: the board of the project open in this window.

import { useSyncStatus } from "../sync/SyncBar";
import { TrackerView } from "./TrackerView";

export function TrackerTab() {
  const [status] = useSyncStatus();
  if (!status?.projectId) return <p className="tracker-none">The production tracker needs a team project open in this window.</p>;
  return <TrackerView projectId={status.projectId} />;
}
