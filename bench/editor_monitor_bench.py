#!/usr/bin/env python3
"""The editor page's monitor and filmstrip figures, measured in the page of
the real tavik-app (run under `xvfb-run -a`) and read through WebDriver:

1. Scrub latency as the page sees it: from moving the playhead (what a drag
   on the ruler does) to the back end's answer that the Program monitor
   painted the frame, uncached (new frames) and cached (the same frames
   again), against sending `metal_scrub` for the same frame straight away
   in the same run. The page should add little.
2. A screen of timeline filmstrips filled through the page's art cache
   (asked, answered and decoded), against `get_thumbnail_strip` called
   directly for the same items.

Usage: editor_monitor_bench.py <path to tavik-app>
Prints one JSON object per figure.
"""

import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import shell_e2e as shell  # noqa: E402
from shell_e2e import make_clip  # noqa: E402

COLOURS = ["red", "green", "blue", "yellow", "cyan", "magenta", "gray", "orange"]


def median(values):
    return statistics.median(values) if values else None


class Bench(shell.RunningApp):
    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    def runTest(self):
        page = self.in_window("main")
        assert page.invoke("plugin:window|show", {"label": "main"}) == ["ok", None]
        root = os.path.join(self.home, "bench-project")
        status, _ = page.invoke("init_directory_project", {"root": root, "name": "Bench"})
        assert status == "ok", _
        clips = []
        for i, colour in enumerate(COLOURS):
            path = os.path.join(self.home, f"{colour}.mp4")
            make_clip(path, 4, colour)
            clips.append(path)
        page.run_async("const [paths, done] = arguments; const s = window.__tavikPage.state();"
                       "s.loadProject().then(() => s.importFiles(paths)).then(() => done(null));", clips)
        media = page.run("return window.__tavikPage.state().media.map(m => m.id)")
        assert len(media) == len(COLOURS), media
        count = page.run_async("const [ids, done] = arguments; (async () => {"
                               " for (let i = 0; i < ids.length; i++) await window.__tavikPage.bench.fill(ids[i], i, 1);"
                               " return window.__tavikPage.state().sequence.tracks.flatMap(t => t.clips).length;"
                               "})().then(done, e => done(String(e)));", media)
        assert count == len(COLOURS), count

        # Two frames inside each one-second clip (clip i starts at 2 i seconds).
        times = [2 * i + f for i in range(len(COLOURS)) for f in (0.25, 0.75)]
        uncached = page.run_async("const [t, done] = arguments;"
                                  "window.__tavikPage.bench.scrubLatency(t).then(done, e => done(String(e)));", times)
        assert isinstance(uncached, dict), uncached
        cached = page.run_async("const [t, done] = arguments;"
                                "window.__tavikPage.bench.scrubLatency(t).then(done, e => done(String(e)));", times)
        assert isinstance(cached, dict), cached
        for label, figures in (("uncached", uncached), ("cached", cached)):
            page_ms, command_ms = median(figures["pageMs"]), median(figures["commandMs"])
            print(json.dumps({"figure": f"page_scrub_latency_{label}", "frames": len(times),
                              "median_page_ms": round(page_ms, 2), "median_command_ms": round(command_ms, 2),
                              "ratio": round(page_ms / command_ms, 2) if command_ms > 0 else None}))

        strips = page.run_async("const [ids, done] = arguments;"
                                "window.__tavikPage.bench.stripFill(ids).then(done, e => done(String(e)));", media)
        assert isinstance(strips, dict), strips
        print(json.dumps({"figure": "timeline_strip_fill", "items": len(media),
                          "page_ms": round(strips["pageMs"], 1), "command_ms": round(strips["commandMs"], 1),
                          "ratio": round(strips["pageMs"] / strips["commandMs"], 2) if strips["commandMs"] > 0 else None}))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: editor_monitor_bench.py <tavik-app>")
    shell.APP = os.path.abspath(sys.argv[1])
    shell.WAIT_TIMEOUT = 110
    Bench.setUpClass()
    try:
        Bench().runTest()
    finally:
        Bench.tearDownClass()
