// How many timeline objects the staged agent edits would remove
// (#staged-removals, its count in data-count), shown before they are
// accepted.

import { useEffect, useState } from "react";
import { type StagedRemovals, watchStagedRemovals } from "./stagedRemovals";

const placement = {
  position: "fixed",
  left: "16px",
  bottom: "16px",
  maxWidth: "420px",
  padding: "8px 12px",
  borderRadius: "6px",
  background: "rgba(32, 32, 36, 0.94)",
  color: "#f2f2f2",
  boxShadow: "0 2px 8px rgba(0, 0, 0, 0.4)",
  zIndex: 1000,
} as const;

function text(value: StagedRemovals): string {
  switch (value.state) {
    case "counted":
      return value.count === 0
        ? "These edits remove nothing from the timeline"
        : `These edits remove ${value.count} object${value.count === 1 ? "" : "s"} from the timeline`;
    case "failed":
      return `These edits cannot be applied: ${value.message}`;
    default:
      return "Counting what these edits remove…";
  }
}

export function StagedRemovalsNotice() {
  const [value, setValue] = useState<StagedRemovals>({ state: "none" });
  useEffect(() => watchStagedRemovals(setValue), []);
  if (value.state === "none") return null;
  return (
    <div
      id="staged-removals"
      role="status"
      aria-live="polite"
      data-state={value.state}
      data-count={value.state === "counted" ? value.count : undefined}
      style={placement}
    >
      {text(value)}
    </div>
  );
}
