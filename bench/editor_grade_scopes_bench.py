#!/usr/bin/env python3
"""The colour panel's wheel drag and the scopes during playback, measured in
the page of the real tavik-app (run under `xvfb-run -a`) and read through
WebDriver:

1. A wheel drag as the page sees it: the midtones wheel is dragged with the
   X server's mouse (xdotool), a move at a time with a pause after each, and
   every live picture the colour panel counts as presented is timed from the
   pointer move before it; against `preview_program_color_grade` sent
   directly on a baseline of the same clip and frame in the same run.
2. Program playback through the page's transport: frames the monitor
   presented per second with the scopes tab open (the scopes asking for
   pictures at their bounded rate) against another tab open, taking turns.

Usage: editor_grade_scopes_bench.py <path to tavik-app>
Prints one JSON object per figure.
"""

import json
import math
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import shell_e2e as shell  # noqa: E402
from shell_e2e import make_clip, wait_until  # noqa: E402

WHEEL_MOVES = 16
# Long enough for each move's picture to be presented before the next move.
MOVE_PAUSE_S = 0.5
PLAY_ROUNDS = 4
PLAY_WARM_MS = 800
PLAY_MS = 3000


def median(values):
    return statistics.median(values) if values else None


class Bench(shell.RunningApp):
    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    def page_offset(self, window):
        geometry = self.xdotool("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        inner = self.session.run("return [window.innerWidth, window.innerHeight]")
        return int(values["WIDTH"]) - inner[0], int(values["HEIGHT"]) - inner[1]

    def wheel_figure(self, page, clip_id):
        windows = wait_until(lambda: self.window_ids("Tavik - Bench"), what="the editor window")
        window = windows[0]
        self.xdotool("windowraise", str(window))
        self.xdotool("windowfocus", "--sync", str(window))
        box = page.run("const el = document.getElementById('color-wheel-midtone_color'); el.scrollIntoView({block: 'center'});"
                       "const r = el.getBoundingClientRect(); return {x: r.left, y: r.top, w: r.width, h: r.height};")
        dx, dy = self.page_offset(window)
        cx, cy, radius = box["x"] + box["w"] / 2 + dx, box["y"] + box["h"] / 2 + dy, box["w"] / 2 - 6
        page.run("window.__tavikPage.bench.wheelWatchStart()")
        self.xdotool("mousemove", "--window", str(window), str(int(cx)), str(int(cy)))
        time.sleep(0.3)
        self.xdotool("mousedown", "1")
        try:
            # The baseline renders at the press; the timed moves start once it stands.
            time.sleep(1.5)
            for i in range(WHEEL_MOVES):
                # Round the wheel at two thirds of its radius: every move a new grade.
                angle = 6.283 * i / WHEEL_MOVES
                x, y = cx + 0.66 * radius * math.cos(angle), cy - 0.66 * radius * math.sin(angle)
                self.xdotool("mousemove", "--window", str(window), str(int(x)), str(int(y)))
                time.sleep(MOVE_PAUSE_S)
        finally:
            self.xdotool("mouseup", "1")
        got = page.run("return window.__tavikPage.bench.wheelWatchEnd()")
        moves, presents = got["moves"], got["presents"]
        page_ms = []
        for shown in presents:
            before = [m for m in moves if m <= shown]
            if before:
                page_ms.append(shown - before[-1])
        direct = page.run_async("const [clip, t, n, done] = arguments;"
                                "window.__tavikPage.bench.directGrade(clip, t, n).then(done, e => done(String(e)));",
                                clip_id, 0.5, WHEEL_MOVES)
        assert isinstance(direct, list), direct
        assert len(page_ms) >= WHEEL_MOVES // 2, f"{len(presents)} live pictures for {len(moves)} moves"
        p, d = median(page_ms), median(direct)
        print(json.dumps({"figure": "wheel_drag_to_presented", "moves": len(moves), "pictures": len(page_ms),
                          "median_page_ms": round(p, 2), "median_command_ms": round(d, 2),
                          "ratio": round(p / d, 2) if d > 0 else None}), flush=True)

    def scopes_figure(self, page):
        rates = {"open": [], "closed": []}
        for i in range(PLAY_ROUNDS):
            for side in (("open", "closed") if i % 2 == 0 else ("closed", "open")):
                tab = "#tab-scopes" if side == "open" else "#tab-history"
                page.run("document.querySelector(arguments[0]).click()", tab)
                page.run("window.__tavikPage.state().setPlayhead(0)")
                time.sleep(0.5)
                got = page.run_async("const [warm, ms, done] = arguments;"
                                     "window.__tavikPage.bench.playbackFrames(warm, ms).then(done, e => done(String(e)));",
                                     PLAY_WARM_MS, PLAY_MS)
                assert isinstance(got, dict), got
                assert got["frames"] > 0, f"no frames presented with the scopes {side}"
                rates[side].append(got["frames"] / got["seconds"])
                time.sleep(0.5)
        o, c = median(rates["open"]), median(rates["closed"])
        print(json.dumps({"figure": "playback_fps_scopes_open_vs_closed", "rounds": PLAY_ROUNDS,
                          "median_open_fps": round(o, 2), "median_closed_fps": round(c, 2),
                          "ratio": round(o / c, 3) if c > 0 else None}), flush=True)

    def runTest(self):
        page = self.in_window("main")
        assert page.invoke("plugin:window|show", {"label": "main"}) == ["ok", None]
        root = os.path.join(self.home, "bench-project")
        status, _ = page.invoke("init_directory_project", {"root": root, "name": "Bench"})
        assert status == "ok", _
        path = os.path.join(self.home, "orange.mp4")
        make_clip(path, 4, "orange")
        page.run_async("const [paths, done] = arguments; const s = window.__tavikPage.state();"
                       "s.loadProject().then(() => s.importFiles(paths)).then(() => done(null));", [path])
        media = page.run("return window.__tavikPage.state().media.map(m => m.id)")
        assert len(media) == 1, media
        # Clips at 0, 2 and 4 s, a second each: what plays is the same for both sides of the scopes figure.
        count = page.run_async("const [id, done] = arguments; window.__tavikPage.bench.fill(id, 0, 3)"
                               ".then(done, e => done(String(e)));", media[0])
        assert count == 3, count
        clip_id = page.run("const s = window.__tavikPage.state(); const c = s.sequence.tracks.flatMap(t => t.clips)"
                           ".find(c => c.timeline_in.num === 0); s.select([c.id]); s.setPlayhead(0.5); return c.id;")
        wait_until(lambda: page.run("return !!document.getElementById('color-panel')"), what="the colour panel")
        self.wheel_figure(page, clip_id)
        self.scopes_figure(page)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: editor_grade_scopes_bench.py <tavik-app>")
    shell.APP = os.path.abspath(sys.argv[1])
    shell.WAIT_TIMEOUT = 110
    Bench.setUpClass()
    try:
        Bench().runTest()
    finally:
        Bench.tearDownClass()
