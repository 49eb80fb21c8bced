import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { failureText, ImportFailures } from "../src/ui/ImportFailures";

describe("the files an import refused", () => {
  it("read as the reason, led by the file's name only where the reason does not name it", () => {
    const cases: [string, string, string][] = [
      ["/in/noise.mp4", "Media probe failed: not a media file: noise.mp4", "Media probe failed: not a media file: noise.mp4"],
      ["/in/.tavik/x.mov", "Edit rejected: cannot import files from project's .tavik/ directory: /in/.tavik/x.mov", "Edit rejected: cannot import files from project's .tavik/ directory: /in/.tavik/x.mov"],
      ["/tmp/clip.mov", "Edit rejected: open a project before importing temporary media", "clip.mov: Edit rejected: open a project before importing temporary media"],
      ["/in/dir/", "IO error: Is a directory", "dir: IO error: Is a directory"],
    ];
    for (const [path, reason, shown] of cases) expect(failureText({ path, reason })).toBe(shown);
  });

  it("are listed under the bin, one line each, and nothing shows without any", () => {
    expect(renderToStaticMarkup(createElement(ImportFailures, { failures: [] }))).toBe("");
    const html = renderToStaticMarkup(
      createElement(ImportFailures, {
        failures: [
          { path: "/in/empty.mov", reason: "Media probe failed: empty file: empty.mov" },
          { path: "/in/subs.mkv", reason: "Media probe failed: no video or audio stream: subs.mkv" },
        ],
      }),
    );
    expect(html).toContain('role="alert"');
    expect(html).toContain("2 files were not imported:");
    expect(html.match(/<li /g)).toHaveLength(2);
    expect(html).toContain('title="/in/empty.mov">Media probe failed: empty file: empty.mov</li>');
    expect(html).toContain("no video or audio stream: subs.mkv");
  });
});
