import { describe, expect, it } from "vitest";
import { describeUsage, phaseLabel, revocationText } from "../src/account/subscriptions";

describe("subscription wording", () => {
  it("describes usage windows, reached limits and missing figures", () => {
    const cases: [Parameters<typeof describeUsage>[0], string][] = [
      [{ account_key: "k", observed_at: 1, plan_type: null, limits: [] }, "No usage reported."],
      [
        {
          account_key: "k",
          observed_at: 1,
          plan_type: "plus",
          limits: [
            { id: "codex", name: null, allowed: true, limit_reached: false, windows: [{ used_percent: 12.54, window_seconds: 18000, resets_at: 9 }, { used_percent: null, window_seconds: null, resets_at: null }] },
            { id: "images", name: "Images", allowed: false, limit_reached: true, windows: [] },
          ],
        },
        "Plan plus. Usage: 12.5% used of 5 h, usage unknown; Images: no limits reported (limit reached)",
      ],
      [{ account_key: "k", observed_at: 1, plan_type: null, limits: [{ id: "x", name: null, allowed: null, limit_reached: null, windows: [{ used_percent: 0, window_seconds: 604800, resets_at: null }] }] }, "x: 0% used of 7 d"],
    ];
    for (const [record, text] of cases) expect(describeUsage(record)).toBe(text);
  });

  it("names phases and revocation outcomes, passing unknown ones through", () => {
    expect(phaseLabel("reauthentication_required")).toBe("Sign in again");
    expect(phaseLabel("later_phase")).toBe("later_phase");
    expect(revocationText("confirmed")).toContain("confirmed");
    expect(revocationText("unconfirmed")).toContain("did not confirm");
    expect(revocationText("local_only")).toBe("Disconnected on this device.");
  });
});
