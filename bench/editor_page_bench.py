#!/usr/bin/env python3
"""The editor page's two speed figures, measured in the page of the real
tavik-app (run under `xvfb-run -a`) and read through WebDriver:

1. Drawing a 10,000-clip timeline while it scrolls: the mean frame time
   (performance.now) against drawing an empty timeline of the same size in
   the same run; the 10,000-clip frame should stay within 16 ms.
2. One edit from the key press to the redrawn timeline on a 10,000-clip
   sequence: against the round trip of a command that does nothing, in the
   same run.

Usage: editor_page_bench.py <path to tavik-app>
Prints one JSON object per figure.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import shell_e2e as shell  # noqa: E402
from editor_e2e import make_clip  # noqa: E402

CLIPS = int(os.environ.get("TAVIK_BENCH_CLIPS", "10000"))
FRAME_BUDGET_MS = 16.0
ROUNDS = 5


class Bench(shell.RunningApp):
    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    def runTest(self):
        page = self.in_window("main")
        # A hidden window paints no frames: the edit figure waits for one.
        assert page.invoke("plugin:window|show", {"label": "main"}) == ["ok", None]
        frames, step = 240, 7
        empty = page.run("return window.__tavikPage.benchDraw(0, 4, arguments[0], arguments[1])", frames, step)
        full = page.run("return window.__tavikPage.benchDraw(arguments[0] / 4, 4, arguments[1], arguments[2])",
                        CLIPS, frames, step)
        print(json.dumps({"figure": "timeline_draw_scrolling", "clips": CLIPS, "frames": frames,
                          "mean_frame_ms": round(full, 3), "empty_mean_frame_ms": round(empty, 3),
                          "ratio": round(full / empty, 2) if empty > 0 else None,
                          "within_frame_budget": full <= FRAME_BUDGET_MS}))

        root = os.path.join(self.home, "bench-project")
        status, _ = page.invoke("init_directory_project", {"root": root, "name": "Bench"})
        assert status == "ok", _
        media = os.path.join(self.home, "one.mp4")
        make_clip(media, 2, "gray")
        page.run_async("const [paths, done] = arguments; const s = window.__tavikPage.state();"
                       "s.loadProject().then(() => s.importFiles(paths)).then(() => done(null));", [media])
        media_id = page.run("return window.__tavikPage.state().media[0].id")
        # In chunks, each within one script's time limit.
        chunk = 500
        for first in range(0, CLIPS, chunk):
            count = page.run_async("const [id, first, n, done] = arguments;"
                                   "window.__tavikPage.bench.fill(id, first, n).then(done, e => done(String(e)));",
                                   media_id, first, chunk)
        assert count == CLIPS, count
        # One press per script call: each must finish within the script's time limit.
        rounds = []
        for _ in range(ROUNDS):
            figures = page.run_async("const [n, done] = arguments;"
                                     "window.__tavikPage.bench.edit(n).then(done, e => done(String(e)));", 1)
            assert isinstance(figures, dict), figures
            rounds.append(figures)
        edit_ms = sum(r["editMs"] for r in rounds) / len(rounds)
        noop_ms = sum(r["noopMs"] for r in rounds) / len(rounds)
        print(json.dumps({"figure": "edit_key_to_redraw", "clips": CLIPS, "rounds": ROUNDS,
                          "edit_ms": round(edit_ms, 3), "noop_command_ms": round(noop_ms, 3),
                          "ratio": round(edit_ms / noop_ms, 2) if noop_ms > 0 else None}))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: editor_page_bench.py <tavik-app>")
    shell.APP = os.path.abspath(sys.argv[1])
    shell.WAIT_TIMEOUT = 110  # a script's limit: one chunk of the fill must finish within it
    Bench.setUpClass()
    try:
        Bench().runTest()
    finally:
        Bench.tearDownClass()
