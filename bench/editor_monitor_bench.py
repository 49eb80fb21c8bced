#!/usr/bin/env python3
"""The editor page's monitor and filmstrip figures, measured in the page of
the real tavik-app (run under `xvfb-run -a`) and read through WebDriver:

1. Scrub latency as the page sees it: from moving the playhead (what a drag
   on the ruler does) to the back end's answer that the Program monitor
   painted the frame, against sending `metal_scrub` straight away, in the
   same run, uncached (frames never rendered) and cached (the same frames
   again). The two sides take turns on frames of their own: a request for
   the frame the monitor shows already is answered without painting, and
   neither side may meet a frame the other rendered.
2. A screen of timeline filmstrips filled through the page's art cache
   (asked, answered and decoded), against `get_thumbnail_strip` called
   directly for the same items, over a few rounds after one untimed round
   (so that neither side meets a colder decoder), taking turns going first.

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

# Rounds of the filmstrip figure, each side once a round.
STRIP_ROUNDS = 6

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

        # Four frames inside each one-second clip (clip i starts at 2 i
        # seconds), two for the page and two for the command, taking turns;
        # which side goes first changes from clip to clip.
        steps = []
        for i in range(len(COLOURS)):
            for k, f in enumerate((0.2, 0.4, 0.6, 0.8)):
                steps.append({"t": 2 * i + f, "page": (k + i) % 2 == 0})
        # The first pass meets every frame new; the second asks the same
        # frames again, each side its own, now in the back end's cache.
        figures = {}
        for label in ("uncached", "cached"):
            figures[label] = page.run_async("const [steps, done] = arguments;"
                                            "window.__tavikPage.bench.scrubLatency(steps).then(done, e => done(String(e)));",
                                            steps)
            assert isinstance(figures[label], dict), figures[label]
        for label, got in figures.items():
            page_ms, command_ms = median(got["pageMs"]), median(got["commandMs"])
            print(json.dumps({"figure": f"page_scrub_latency_{label}", "frames": len(got["pageMs"]),
                              "median_page_ms": round(page_ms, 2), "median_command_ms": round(command_ms, 2),
                              "ratio": round(page_ms / command_ms, 2) if command_ms > 0 else None}))

        strips = page.run_async("const [ids, rounds, done] = arguments;"
                                "window.__tavikPage.bench.stripFill(ids, rounds).then(done, e => done(String(e)));",
                                media, STRIP_ROUNDS)
        assert isinstance(strips, dict), strips
        page_ms, command_ms = median(strips["pageMs"]), median(strips["commandMs"])
        print(json.dumps({"figure": "timeline_strip_fill", "items": len(media), "rounds": STRIP_ROUNDS,
                          "median_page_ms": round(page_ms, 1), "median_command_ms": round(command_ms, 1),
                          "ratio": round(page_ms / command_ms, 2) if command_ms > 0 else None}))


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
