// The engine's notice in the editor window (#engine-notice).

import { useEffect, useState } from "react";
import { type EngineNotice as Notice, watchEngineNotices } from "./engineNotice";

// Above the panels, out of the way of the transport and the timeline.
const placement = {
  position: "fixed",
  right: "16px",
  bottom: "16px",
  maxWidth: "420px",
  padding: "8px 12px",
  borderRadius: "6px",
  background: "rgba(32, 32, 36, 0.94)",
  color: "#f2f2f2",
  boxShadow: "0 2px 8px rgba(0, 0, 0, 0.4)",
  zIndex: 1000,
} as const;

export function EngineNotice() {
  const [notice, setNotice] = useState<Notice | null>(null);
  useEffect(() => watchEngineNotices(setNotice), []);
  if (!notice) return null;
  return (
    <div id="engine-notice" className="engine-notice" role="status" aria-live="polite" style={placement}>
      {notice.text}
    </div>
  );
}
