import { describe, expect, it, vi } from "vitest";
import { createInterchangeStore, readReport, reportSummary, withExtension } from "../src/interchange/interchange";
import { IpcError } from "../src/ipc";

describe("interchange", () => {
  it("sends each format and direction to its command and reloads after an import only", async () => {
    const commands = {
      importOtioFile: vi.fn(async () => ({ warnings: ["Transition approximated"], dropped: [] })),
      exportOtioFile: vi.fn(async () => ({ warnings: [], dropped: [] })),
      importXmemlFile: vi.fn(async () => ({ sequence_names: ["Cut (1)"], warnings: [], dropped: ["Filter 'Blur' on clip a"] })),
      exportXmemlFile: vi.fn(async () => ({ sequence_names: ["Cut"], warnings: [], dropped: [] })),
    };
    const reload = vi.fn(async () => true);
    const store = createInterchangeStore(commands, reload);
    const otio = await store.getState().run("otio", "import", "/in/a.otio");
    expect(otio).toMatchObject({ warnings: ["Transition approximated"], dropped: [], sequenceNames: [] });
    expect(store.getState().report).toBe(otio);
    expect(reload).toHaveBeenCalledTimes(1);
    await store.getState().run("xmeml", "export", "/out/b.xml", "seq-1");
    expect(commands.exportXmemlFile).toHaveBeenCalledWith("/out/b.xml", "seq-1");
    expect(reload).toHaveBeenCalledTimes(1);
    await store.getState().run("xmeml", "import", "/in/c.xml");
    expect(reportSummary(store.getState().report!)).toBe("Imported “Cut (1)” from c.xml: 1 dropped.");
    store.getState().dismiss();
    expect(store.getState().report).toBeNull();
  });

  it("keeps a failure for the dialog and no report", async () => {
    const fail = vi.fn(async () => {
      throw new IpcError({ code: "EditRejected", details: "OTIO import failed: Interchange error: OTIO JSON parse error: x" });
    });
    const store = createInterchangeStore({ importOtioFile: fail, exportOtioFile: fail, importXmemlFile: fail, exportXmemlFile: fail }, async () => true);
    expect(await store.getState().run("otio", "import", "/x")).toBeNull();
    expect(store.getState()).toMatchObject({ busy: false, report: null });
    expect(store.getState().error).toContain("OTIO JSON parse error");
  });

  it("words the report and gives an export the format's extension", () => {
    expect(reportSummary(readReport("otio", "export", "/o/cut.otio", { warnings: [], dropped: [] }))).toBe("Exported to cut.otio (OpenTimelineIO). Everything was carried over.");
    expect(reportSummary(readReport("otio", "import", "/o/cut.otio", { warnings: ["a", "b"], dropped: ["c"] }))).toBe("Imported cut.otio (OpenTimelineIO): 2 approximated, 1 dropped.");
    expect(readReport("otio", "import", "/x", null)).toMatchObject({ warnings: [], dropped: [], sequenceNames: [] });
    expect(withExtension("/o/cut", "otio")).toBe("/o/cut.otio");
    expect(withExtension("/o/cut.xml", "xmeml")).toBe("/o/cut.xml");
    expect(withExtension("/o.d/cut", "xmeml")).toBe("/o.d/cut.xml");
  });
});
