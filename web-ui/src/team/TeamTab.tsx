// The team tab: the person's teams and, for the project open here, its
// members, published files or its copy into a team.

import { useSyncStatus } from "../sync/SyncBar";
import { TeamPanel } from "./TeamPanel";

export function TeamTab() {
  const [status] = useSyncStatus();
  return <TeamPanel projectId={status?.projectId ?? null} />;
}
