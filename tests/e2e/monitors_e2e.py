#!/usr/bin/env python3
"""End-to-end test of the Program and Source monitors: the real tavik-app on
a display (run it under `xvfb-run -a`), driven through WebKitWebDriver, with
the screen read back through the X server.

Usage: monitors_e2e.py <path to tavik-app> <artefact folder> [peer environment]

The peer environment is what melt needs beside the test's own variables to
load the application's MLT module (for example the sanitizer runtime), as
"NAME=value" words in one argument.

A project gets three ffmpeg-made clips: a red one and a moving pattern on
its timeline, a blue one for the Source monitor. On the screen:

- each monitor's picture lies where the page laid out its place, to 2 px;
- a monitor whose place the page hides leaves the screen while the other
  follows its own place, and comes back;
- under the export dialog, a modal layer, both monitors leave the screen and
  the dialog shows where it lies over the Program monitor's place;
- a Program scrub paints the frame melt renders from the sequence's own MLT
  graph (the application writes it out with TAVIK_MLT_DUMP_DIR);
- the compare view shows the frame without its clip's effect on the left
  and with it on the right, each half melt's picture of its graph;
- the Program monitor moved into another top-level window shows there,
  stays there through the editor's modal layer, and moved back lies over
  its place again;
- dragged out by its grip and let go away from the editor, the Program
  monitor opens in a window of its own, fills it letterboxed with the frame
  it showed and follows the window's size; its place in the editor gives up
  its room, and closing the window brings the monitor back over its place.

The screenshots of the compared pictures stay in the artefact folder.
"""

import os
import re
import subprocess
import sys
import time
import unittest

import editor_e2e
import shell_e2e as shell
from shell_e2e import RunningApp, make_clip, wait_until

ARTEFACTS = None  # set from the command line
PEER_ENV = {}  # set from the command line

PROJECT = "Monitor Cut"
RED = (255, 0, 0)
BLUE = (0, 0, 255)
# How far a monitor's picture may lie from its place on the page, in device pixels.
PLACE_TOLERANCE = 2
# The screen against melt's picture, both of the same frame of the same graph.
# What differs is the last step only: the monitor scales the frame to its
# place, the test scales melt's picture with ImageMagick, and both come from
# the same 8-bit decode. On the moving pattern that costs a little at its
# sharp edges and its small digits and leaves the picture near 40 dB; a frame
# a quarter of a second away (the bars moved, the hue 30 degrees on) lies near
# 12 dB, and so does the grey picture of an effect against the colour one.
# 30 dB sits between, with room for rounding on either side.
PSNR_BOUND = 30.0
# The clip whose frames are compared: a moving pattern whose hue turns 120 degrees a second.
PATTERN = "testsrc2=size=480x270:rate=30:duration={seconds},hue=h=t*120"


def make_pattern(path, seconds):
    """A moving test pattern whose hue turns 120 degrees a second: every frame differs all over."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", PATTERN.format(seconds=seconds),
                    "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", path], check=True, timeout=120)


def magick(*args, data=None):
    """ImageMagick's convert; its standard output as text."""
    ran = subprocess.run(["convert", *args], input=data, capture_output=True, timeout=60)
    if ran.returncode != 0:
        raise AssertionError(f"convert {' '.join(args)}: {ran.stderr.decode(errors='replace')}")
    return ran.stdout


def psnr(a, b):
    """The PSNR in dB of two images of one size (inf for equal ones)."""
    ran = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True, text=True, timeout=60)
    text = (ran.stderr or ran.stdout).strip()
    if text.startswith("inf"):
        return float("inf")
    found = re.match(r"[0-9.]+", text)
    if not found:
        raise AssertionError(f"compare gave no PSNR: {text!r}")
    return float(found.group(0))


class Box:
    """A rectangle in device pixels of the screen."""

    def __init__(self, x, y, w, h):
        self.x, self.y, self.w, self.h = x, y, w, h

    def __repr__(self):
        return f"{self.w:.1f}x{self.h:.1f}+{self.x:.1f}+{self.y:.1f}"

    def crop(self, inset=0):
        x, y = round(self.x) + inset, round(self.y) + inset
        return f"{round(self.w) - 2 * inset}x{round(self.h) - 2 * inset}+{x}+{y}"

    def overlap(self, other):
        """The rectangle both cover, or None."""
        x, y = max(self.x, other.x), max(self.y, other.y)
        w, h = min(self.x + self.w, other.x + other.w) - x, min(self.y + self.h, other.y + other.h) - y
        return Box(x, y, w, h) if w > 0 and h > 0 else None

    def far_from(self, other, tolerance):
        """The largest distance between matching edges, when above `tolerance`."""
        edges = [abs(self.x - other.x), abs(self.y - other.y),
                 abs(self.x + self.w - other.x - other.w), abs(self.y + self.h - other.y - other.h)]
        return max(edges) if max(edges) > tolerance else None


def colour_box(shot, colour, within):
    """Where the pixels close to `colour` lie inside `within` of a screenshot, or None."""
    rgb = "rgb({},{},{})".format(*colour)
    text = magick("xwd:-", "-crop", within.crop(), "+repage", "-alpha", "off", "-fuzz", "20%",
                  "-fill", "black", "+opaque", rgb, "-fill", "white", "-opaque", rgb,
                  "-format", "%[max] %@", "info:", data=shot).decode()
    peak, box = text.split()
    if float(peak) == 0:
        return None
    w, h, x, y = (int(v) for v in re.match(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", box).groups())
    return Box(within.x + x, within.y + y, w, h)


def mean_colour(shot, within):
    """The mean colour of `within` of a screenshot, in 8-bit channels."""
    text = magick("xwd:-", "-crop", within.crop(), "+repage", "-alpha", "off", "-resize", "1x1!", "-format",
                  "%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]", "info:", data=shot).decode()
    return tuple(int(v) for v in text.split(","))


def grab():
    return subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True, timeout=60).stdout


def melt_png(graph, index, width, height, out):
    """Frame `index` of an MLT graph as melt renders it, as a PNG of the graph's size."""
    raw = out + ".rgba"
    env = dict(os.environ, **PEER_ENV)
    ran = subprocess.run(["melt", "-quiet", graph, f"in={index}", f"out={index}",
                          "-consumer", f"avformat:{raw}", "f=rawvideo", "vcodec=rawvideo", "pix_fmt=rgba",
                          "an=1", "real_time=0"], env=env, capture_output=True, text=True, timeout=300)
    size = os.path.getsize(raw) if os.path.exists(raw) else 0
    if size < width * height * 4:
        raise AssertionError(f"melt rendered {size} bytes of {graph}: {ran.stdout}{ran.stderr}")
    with open(raw, "rb") as f:
        frame = f.read(width * height * 4)
    magick("-size", f"{width}x{height}", "-depth", "8", "rgba:-", "-alpha", "off", out, data=frame)
    return out


class MonitorsEndToEnd(RunningApp):
    """The tests run in name order; each builds on the one before."""

    # The editor test's helpers for the page's state and the window.
    state = editor_e2e.EditorEndToEnd.state
    settled = editor_e2e.EditorEndToEnd.settled
    page_offset = editor_e2e.EditorEndToEnd.page_offset
    clip_at = editor_e2e.EditorEndToEnd.clip_at
    secs = editor_e2e.EditorEndToEnd.secs
    painted = editor_e2e.EditorEndToEnd.painted

    @classmethod
    def more_env(cls, home):
        cls.graphs = os.path.join(home, "graphs")
        os.mkdir(cls.graphs)
        # The paint trace goes to the application's log, which a failed check shows.
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos"), "TAVIK_MLT_DUMP_DIR": cls.graphs,
                "TAVIK_DIAG_PAINT": "1"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        media = os.path.join(cls.home, "media")
        os.mkdir(media)
        cls.clips = {name: os.path.join(media, f"{name}.mp4") for name in ("red", "blue", "pattern")}
        make_clip(cls.clips["red"], 3, "red")
        make_clip(cls.clips["blue"], 3, "blue")
        make_pattern(cls.clips["pattern"], 4)
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        os.makedirs(ARTEFACTS, exist_ok=True)

    # ---- the window, the page and the screen ----

    def editor_window(self):
        ids = wait_until(lambda: self.window_ids(f"Tavik - {PROJECT}"), timeout=shell.STARTUP_TIMEOUT,
                         what="the editor window titled with the project")
        return ids[0]

    def window_origin(self, window):
        geometry = self.xdotool("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def place_of(self, element_id):
        """Where the page lays out an element, on the screen in device pixels."""
        return self.place_of_selector("#" + element_id)

    def place_of_selector(self, css):
        """Where the editor's page lays out the element `css` selects, on the screen in device pixels."""
        window = self.editor_window()
        x, y, _, _ = self.window_origin(window)
        self.in_window("main")
        dx, dy = self.page_offset(window)
        r = self.session.run(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return {x: r.left, y: r.top, w: r.width, h: r.height, scale: window.devicePixelRatio || 1};", css)
        s = r["scale"]
        return Box(x + (dx + r["x"]) * s, y + (dy + r["y"]) * s, r["w"] * s, r["h"] * s)

    def surface_report(self):
        status, report = self.in_window("main").invoke("get_monitor_surface_debug")
        self.assertEqual(status, "ok", report)
        return {m["monitor"]: m for m in report["monitors"]}

    def rate(self):
        """The sequence's exact frame rate (30000/1001 for 29.97)."""
        fps = self.state()["sequence"]["fps"]
        return fps if abs(fps - round(fps)) < 1e-9 else round(fps * 1.001) * 1000 / 1001

    def frame_secs(self, index):
        """A time inside frame `index` of the sequence, a quarter frame after its start."""
        return (index + 0.25) / self.rate()

    def pattern_frame(self, offset):
        """The sequence's frame `offset` frames into the pattern's clip."""
        pattern = self.clip_at(self.settled(), self.media["pattern"])
        return round(self.secs(pattern["timeline_in"]) * self.rate()) + offset

    def show_source_frame(self, name, secs):
        """The Source monitor asked for a frame of a bin item, as the page's position slider asks."""
        item = next(m for m in self.state_media() if m["id"] == self.media[name])
        status, answer = self.in_window("main").invoke(
            "source_metal_scrub", {"mediaPath": item["file_path"], "timeSecs": secs, "exact": True})
        self.assertEqual(status, "ok", answer)

    def state_media(self):
        return self.in_window("main").run(
            "return window.__tavikPage.state().media.map(m => ({id: m.id, file_path: m.file_path}))")

    def placed(self):
        """Once the page has made its monitors and the back end has placed both over the editor."""
        # A scrub that reaches the back end before the monitors exist paints nothing.
        def ready():
            status, report = self.in_window("main").invoke("get_monitor_surface_debug")
            monitors = {m["monitor"]: m for m in report["monitors"]} if status == "ok" else {}
            return all(monitors.get(name, {}).get("attached") for name in ("program", "source"))
        wait_until(ready, timeout=60, interval=0.3, what="both monitors placed")

    def scrub(self, secs):
        """Moves the playhead and waits until the Program monitor painted that time."""
        page = self.in_window("main")
        before = self.painted()["painted"]
        page.run("window.__tavikPage.state().setPlayhead(arguments[0])", secs)
        try:
            wait_until(lambda: (lambda m: m["painted"] > before and abs(m["lastScrubSecs"] - secs) < 1e-9)(
                self.painted()), timeout=120, what=f"the Program monitor painting {secs} s")
        except AssertionError as failure:
            raise AssertionError(f"{failure}: {self.painted()} {self.state()['errors']}\n"
                                 f"{self.app_log()[-6000:]}") from None

    def open_export_dialog(self):
        page = self.in_window("main")
        self.click("#editor-export")
        wait_until(lambda: page.run("return !!document.querySelector('.export-dialog')"), what="the export dialog")

    def close_export_dialog(self):
        page = self.in_window("main")
        page.run("[...document.querySelectorAll('.export-dialog button')].find(b => b.textContent === 'Cancel').click()")
        wait_until(lambda: not page.run("return !!document.querySelector('.export-dialog')"), what="the dialog closed")

    def place_again(self):
        """The page lays its monitors out anew, as after a window resize."""
        self.in_window("main").run("window.dispatchEvent(new Event('resize'))")

    def assert_shows(self, colour, place, what):
        """The colour fills `place` on the screen, to the tolerance, within a few seconds."""
        around = Box(place.x - 20, place.y - 20, place.w + 40, place.h + 40)
        found = []

        def lies_there():
            shot = grab()
            found[:] = [colour_box(shot, colour, around), shot]
            return found[0] is not None and found[0].far_from(place, PLACE_TOLERANCE) is None
        try:
            wait_until(lies_there, timeout=15, interval=0.3, what=what)
        except AssertionError:
            self.keep_screen(found[1], what)
            raise AssertionError(f"{what}: the page's place is {place}, the picture lies at {found[0]}\n"
                                 f"{self.app_log()[-4000:]}") from None

    def keep_screen(self, shot, what):
        """The screen of a failed check, kept in the artefact folder under a name made of `what`."""
        name = re.sub(r"[^a-z0-9]+", "-", what.lower()).strip("-") + ".png"
        magick("xwd:-", os.path.join(ARTEFACTS, name), data=shot)

    def assert_not_shown(self, colour, place, what):
        """No pixel close to the colour inside `place` on the screen, within a few seconds."""
        shots = []

        def gone():
            shots[:] = [grab()]
            return colour_box(shots[0], colour, place) is None
        try:
            wait_until(gone, timeout=15, interval=0.3, what=what)
        except AssertionError:
            self.keep_screen(shots[0], what)
            raise AssertionError(f"{what}: the colour {colour} still shows in {place}\n"
                                 f"{self.app_log()[-4000:]}") from None

    def screen_png(self, place, name, inset):
        path = os.path.join(ARTEFACTS, name)
        magick("xwd:-", "-crop", place.crop(inset), "+repage", "-alpha", "off", path, data=grab())
        return path

    def melt_scaled(self, graph, index, place, name, inset):
        """melt's frame scaled to the monitor's place and cropped as the screenshot is."""
        sequence = self.state()["sequence"]
        full = melt_png(graph, index, sequence["width"], sequence["height"], os.path.join(self.home, name))
        path = os.path.join(ARTEFACTS, name)
        magick(full, "-resize", f"{round(place.w)}x{round(place.h)}!", "-crop",
               f"{round(place.w) - 2 * inset}x{round(place.h) - 2 * inset}+{inset}+{inset}", "+repage", path)
        return path

    def newest_graph(self, kind):
        """The graph the application last wrote for the sequence in session `kind`."""
        sequence = self.state()["sequence"]["id"]
        prefix = f"{kind}-{sequence}-"
        found = [n for n in os.listdir(self.graphs) if n.startswith(prefix) and n.endswith(".mlt")]
        if not found:
            raise AssertionError(f"no {kind} graph among {sorted(os.listdir(self.graphs))}")
        return os.path.join(self.graphs, max(found, key=lambda n: int(n[len(prefix):-4])))

    # ---- the path ----

    def test_1_a_project_with_three_clips(self):
        self.in_window("project-manager")
        self.type_into("#pm-new-name", PROJECT)
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        self.wait_for_shown(f"Tavik - {PROJECT}", "Tavik Project Manager")
        page = self.in_window("main")
        wait_until(lambda: (lambda s: s if s["sequence"] else None)(self.state()), what="the project's sequence")
        page.run_async("const [paths, done] = arguments;"
                       "window.__tavikPage.state().importFiles(paths).then(() => done(null));",
                       list(self.clips.values()))
        state = self.settled()
        self.assertEqual(state["errors"], {}, state["errors"])
        ids = {m["file_name"]: m["id"] for m in state["media"]}
        type(self).media = {name: ids[f"{name}.mp4"] for name in self.clips}
        # Red from 0 s, the pattern from 3 s; blue waits in the Source monitor.
        # Times in whole frames of the sequence's exact rate (30000/1001 for 29.97).
        add = ("const [media, at, done] = arguments; const s = window.__tavikPage.state();"
               "const item = s.media.find(m => m.id === media);"
               "const track = s.sequence.tracks.find(t => t.track_type === 'video');"
               "const fps = s.sequence.fps; const whole = Math.abs(fps - Math.round(fps)) < 1e-9;"
               "const r = whole ? {num: Math.round(fps), den: 1} : {num: Math.round(fps * 1.001) * 1000, den: 1001};"
               "const frames = f => ({num: f * r.den, den: r.num});"
               "s.applyEdit({type: 'AddClip', track_id: track.id, media_ref: media,"
               " timeline_in: frames(Math.round(at * r.num / r.den)), source_in: {num: 0, den: 1},"
               " source_out: frames(Math.floor(item.media_info.duration * r.num / r.den + 1e-6)),"
               " insert_mode: 'Overwrite'}).then(ok => done([ok, window.__tavikPage.state().errors]));")
        for name, at in (("red", 0), ("pattern", 3)):
            ok, errors = page.run_async(add, self.media[name], at)
            self.assertTrue(ok, (name, errors))
        state = self.settled()
        self.assertEqual(state["errors"], {}, state["errors"])
        pattern = self.clip_at(state, self.media["pattern"])
        self.assertAlmostEqual(self.secs(pattern["timeline_in"]), 3, delta=1 / state["sequence"]["fps"])

    def test_2_the_program_monitor_lies_over_its_place(self):
        self.placed()
        self.scrub(1.0)
        self.assert_shows(RED, self.place_of("monitor-program"), "the red frame over the Program monitor's place")
        report = self.surface_report()
        self.assertEqual((report["program"]["attached"], report["program"]["desired"], report["program"]["host"]),
                         (True, True, "main"), report)

    def test_3_a_bin_item_shows_over_the_source_monitors_place(self):
        # A click on the bin item puts it on the Source monitor, from its start.
        self.in_window("main").run("window.__tavikPage.state().showInSource(arguments[0])", self.media["blue"])
        self.assert_shows(BLUE, self.place_of("monitor-source"), "the blue item over the Source monitor's place")
        report = self.surface_report()
        self.assertEqual((report["source"]["attached"], report["source"]["desired"], report["source"]["host"]),
                         (True, True, "main"), report)

    def test_3_b_at_every_window_size_the_pictures_stay_inside_their_places(self):
        window = self.editor_window()
        _, _, width, height = self.window_origin(window)
        self.show_source_frame("blue", 0.0)
        try:
            for step, size in enumerate(((1280, 800), (1000, 700), (1600, 1000))):
                with self.subTest(size=size):
                    self.xdotool("windowsize", "--sync", str(window), str(size[0]), str(size[1]))
                    time.sleep(0.5)  # laid out and placed at the new size
                    panel = self.place_of_selector(".monitors")
                    for monitor, controls, colour in (("program", ".monitor-column:last-child .transport", RED),
                                                      ("source", "#source-position", BLUE)):
                        place = self.place_of(f"monitor-{monitor}")
                        below = self.place_of_selector(controls)
                        # Inside the panel, clear of its own controls, and the picture lies there.
                        self.assertGreater(place.w * place.h, 0, (size, monitor))
                        self.assertIsNotNone(panel.overlap(place), (size, monitor, panel, place))
                        self.assertLessEqual(place.x + place.w, panel.x + panel.w + 1, (size, monitor, panel, place))
                        self.assertLessEqual(place.y + place.h, panel.y + panel.h + 1, (size, monitor, panel, place))
                        self.assertLessEqual(place.y + place.h, below.y + 1, (size, monitor, place, below))
                        self.assertLessEqual(below.y + below.h, panel.y + panel.h + 1, (size, monitor, panel, below))
                        if monitor == "program":
                            self.scrub(1.2 + 0.1 * step)  # a time not shown yet: a scrub to the same time paints nothing new
                        self.assert_shows(colour, place, f"the {monitor} picture over its place at {size}")
        finally:
            self.xdotool("windowsize", "--sync", str(window), str(width), str(height))
            time.sleep(0.5)

    def test_4_a_monitor_whose_place_the_page_hides_leaves_the_screen(self):
        page = self.in_window("main")
        # Asked for again as the position slider asks: the checks below need the
        # Source picture, whatever became of the bin item's first frame.
        self.show_source_frame("blue", 0.0)
        self.assert_shows(BLUE, self.place_of("monitor-source"), "the blue item on the Source monitor")
        shows = {"monitor-program": RED, "monitor-source": BLUE}
        for hidden, other in (("monitor-program", "monitor-source"), ("monitor-source", "monitor-program")):
            with self.subTest(hidden=hidden):
                was = self.place_of(hidden)
                # The panel closed: its place takes no room, and the page says the monitor is not wanted.
                page.run("document.getElementById(arguments[0]).style.display = 'none'", hidden)
                self.assert_not_shown(shows[hidden], was, f"{hidden} gone from where its place was")
                monitor = hidden.removeprefix("monitor-")
                wait_until(lambda: not self.surface_report()[monitor]["attached"], timeout=10,
                           what=f"{monitor} taken out of the window")
                # The other one follows its own place, wherever the layout moved it.
                self.assert_shows(shows[other], self.place_of(other), f"{other} while {hidden} is hidden")
                page.run("document.getElementById(arguments[0]).style.display = ''", hidden)
                self.assert_shows(shows[hidden], self.place_of(hidden), f"{hidden} back over its place")

    def test_5_the_export_dialog_covers_the_monitors(self):
        page = self.in_window("main")
        program, source = self.place_of("monitor-program"), self.place_of("monitor-source")
        self.assert_shows(RED, program, "the red frame before the dialog")
        self.open_export_dialog()
        dialog = self.place_of_selector(".export-dialog")
        panel = page.run("return getComputedStyle(document.querySelector('.export-dialog')).backgroundColor")
        panel = tuple(int(v) for v in re.findall(r"\d+", panel)[:3])
        over = program.overlap(dialog)
        self.assertIsNotNone(over, f"the dialog {dialog} does not lie over the Program monitor {program}")
        # Both monitors leave the screen while the modal layer is up; where the
        # dialog lies over the Program monitor's place, the dialog shows.
        self.assert_not_shown(RED, program, "the red frame under the dialog")
        self.assert_not_shown(BLUE, source, "the blue item under the dialog")
        shot = grab()
        self.assertIsNone(colour_box(shot, RED, over), "red inside the dialog")
        inside = Box(over.x + 4, over.y + 4, min(over.w - 8, 40), min(over.h - 8, 8))
        colour = mean_colour(shot, inside)
        self.assertLessEqual(max(abs(a - b) for a, b in zip(colour, panel)), 2,
                             f"the dialog's colour at {inside} is {colour}, the page's {panel}")
        for report in self.surface_report().values():
            self.assertEqual((report["attached"], report["desired"]), (False, False), report)
        self.close_export_dialog()
        self.assert_shows(RED, program, "the red frame after the dialog")
        self.assert_shows(BLUE, source, "the blue item after the dialog")

    def test_6_a_program_scrub_paints_melts_frame(self):
        frame = self.pattern_frame(15)
        self.scrub(self.frame_secs(frame))
        graph = self.newest_graph("PlaybackPrefetch")
        place = self.place_of("monitor-program")
        screen = self.screen_png(place, "program-scrub-screen.png", 2)
        melt = self.melt_scaled(graph, frame, place, "program-scrub-melt.png", 2)
        got = psnr(screen, melt)
        self.assertGreater(got, PSNR_BOUND, f"the monitor against melt's frame {frame} of {graph}")
        # The bound tells frames apart: a quarter of a second later the pattern has turned.
        later = self.melt_scaled(graph, frame + 8, place, "program-scrub-melt-later.png", 2)
        self.assertLess(psnr(screen, later), PSNR_BOUND, "the monitor against a frame 8 later")

    def test_7_the_compare_view_shows_the_effect_off_and_on(self):
        page = self.in_window("main")
        frame = self.pattern_frame(15)
        before = self.newest_graph("PlaybackPrefetch")
        pattern = self.clip_at(self.settled(), self.media["pattern"])
        # A tint at its defaults maps the picture to grey: a strong effect on a colour pattern.
        ok = page.run_async("const [clip, done] = arguments;"
                            "window.__tavikPage.state().applyEdit({type: 'AddVideoEffect', clip_id: clip,"
                            " effect_type: 'Tint'}).then(done);", pattern["id"])
        self.assertTrue(ok, self.state()["errors"])
        # A scrub after the edit compiles the graph with the effect.
        self.scrub(self.frame_secs(frame) + 0.001)
        after = wait_until(lambda: (lambda g: g if g != before else None)(self.newest_graph("PlaybackPrefetch")),
                           what="the graph with the effect")
        status, answer = page.invoke("metal_scrub", {"sequenceId": self.state()["sequence"]["id"],
                                                     "timeSecs": self.frame_secs(frame), "compareSplit": 0.5})
        self.assertEqual((status, answer), ("ok", {"painted": True}), self.app_log()[-3000:])
        place = self.place_of("monitor-program")
        time.sleep(0.5)  # the painted frame reaches the screen
        shot = grab()
        sequence = self.state()["sequence"]
        # Each half without the few pixels around the divider.
        margin = 6
        halves = {"left": Box(place.x, place.y, place.w / 2 - margin, place.h),
                  "right": Box(place.x + place.w / 2 + margin, place.y, place.w / 2 - margin, place.h)}
        renders = {}
        for name, graph in (("off", before), ("on", after)):
            full = melt_png(graph, frame, sequence["width"], sequence["height"],
                            os.path.join(self.home, f"compare-{name}.png"))
            renders[name] = os.path.join(self.home, f"compare-{name}-scaled.png")
            magick(full, "-resize", f"{round(place.w)}x{round(place.h)}!", renders[name])
        results = {}
        for half, box in halves.items():
            screen = os.path.join(ARTEFACTS, f"compare-{half}-screen.png")
            magick("xwd:-", "-crop", box.crop(2), "+repage", "-alpha", "off", screen, data=shot)
            local = Box(box.x - round(place.x), box.y - round(place.y), box.w, box.h)
            for name, full in renders.items():
                cut = os.path.join(ARTEFACTS, f"compare-{half}-melt-{name}.png")
                magick(full, "-crop", local.crop(2), "+repage", cut)
                results[(half, name)] = psnr(screen, cut)
        self.assertGreater(results[("left", "off")], PSNR_BOUND, results)
        self.assertGreater(results[("right", "on")], PSNR_BOUND, results)
        self.assertLess(results[("left", "on")], PSNR_BOUND, results)
        self.assertLess(results[("right", "off")], PSNR_BOUND, results)

    def test_8_the_program_monitor_moves_to_another_window_and_back(self):
        main = self.in_window("main")
        self.scrub(1.0)
        home_place = self.place_of("monitor-program")
        self.assert_shows(RED, home_place, "the red frame before the move")
        # The project manager stands in for a window of the monitor's own:
        # a top-level window that is neither the main nor an editor window.
        self.assertEqual(main.invoke("plugin:window|show", {"label": "project-manager"}), ["ok", None])
        other = wait_until(lambda: self.window_ids("Tavik Project Manager"), what="the other window shown")[0]
        x, y, w, h = self.window_origin(other)
        self.xdotool("windowmove", "--sync", str(other), str(1600 - w), str(1000 - h))
        x, y, w, h = self.window_origin(other)
        self.in_window("project-manager")
        dx, dy = self.page_offset(other)
        bounds = {"x": w - dx - 340, "y": h - dy - 200, "width": 320, "height": 180, "scaleFactor": 1,
                  "contentWidth": 1920, "contentHeight": 1080, "resolutionScale": 1, "layoutEpoch": None}
        there = Box(x + dx + bounds["x"], y + dy + bounds["y"], 320, 180)
        self.assertIsNone(there.overlap(home_place), f"{there} lies over the Program monitor's place {home_place}")
        main = self.in_window("main")
        self.assertEqual(main.invoke("attach_monitor_to_window",
                                     {"monitor": "program", "windowLabel": "project-manager"}), ["ok", None])
        self.assertEqual(main.invoke("update_preview_bounds", {"bounds": bounds}), ["ok", None])
        self.scrub(1.5)
        self.assert_shows(RED, there, "the red frame in the other window")
        self.assert_not_shown(RED, home_place, "the red frame gone from the editor")
        self.assertEqual(self.surface_report()["program"]["host"], "project-manager")
        # The editor's page puts up a modal layer: its snapshot hides the
        # editor's monitors, and the moved one stays where it is.
        self.open_export_dialog()
        wait_until(lambda: not self.surface_report()["source"]["attached"], timeout=10,
                   what="the modal layer taking the Source monitor out of the editor")
        self.assert_shows(RED, there, "the moved monitor under the editor's modal layer")
        self.assertTrue(self.surface_report()["program"]["attached"], self.surface_report())
        self.close_export_dialog()

        # Moved back: the page sends its place again and the next scrub paints there.
        self.assertEqual(main.invoke("attach_monitor_to_window", {"monitor": "program", "windowLabel": "main"}),
                         ["ok", None])
        self.place_again()
        self.scrub(2.0)
        self.assert_not_shown(RED, there, "the red frame gone from the other window")
        # The other window lies over part of the editor: out of the way, the whole place shows.
        self.assertEqual(main.invoke("plugin:window|hide", {"label": "project-manager"}), ["ok", None])
        wait_until(lambda: not self.window_ids("Tavik Project Manager"), what="the other window hidden")
        self.assert_shows(RED, self.place_of("monitor-program"), "the red frame back over its place")
        report = self.surface_report()["program"]
        self.assertEqual((report["attached"], report["desired"], report["host"]), (True, True, "main"), report)

    def test_9_a_monitor_dragged_out_opens_in_a_window_of_its_own_and_comes_back(self):
        main = self.in_window("main")
        self.scrub(1.0)
        home_place = self.place_of("monitor-program")
        self.assert_shows(RED, home_place, "the red frame before the drag")
        # A person's drag from the grip, let go far from where it began.
        self.listen("main", "preview://monitor-drop")
        main = self.in_window("main")
        grip = self.place_of_selector("#monitor-program-grip")
        start = (round(grip.x + grip.w / 2), round(grip.y + grip.h / 2))
        end = (1000, 600)
        self.xdotool("mousemove", str(start[0]), str(start[1]))
        time.sleep(0.2)
        self.xdotool("mousedown", "1")
        time.sleep(0.2)
        for i in range(1, 13):
            self.xdotool("mousemove", str(round(start[0] + (end[0] - start[0]) * i / 12)),
                         str(round(start[1] + (end[1] - start[1]) * i / 12)))
            time.sleep(0.08)
        time.sleep(0.3)
        self.xdotool("mouseup", "1")
        try:
            drops = self.heard("main", "preview://monitor-drop")
        except AssertionError as failure:
            raise AssertionError(f"{failure}: {self.state()['errors']}\n{self.app_log()[-4000:]}") from None
        self.assertEqual([(d["monitor"], d["result"]) for d in drops], [("program", "dropped")], drops)
        self.assertLessEqual(max(abs(drops[0]["cursorScreen"]["x"] - end[0]),
                                 abs(drops[0]["cursorScreen"]["y"] - end[1])), 1, drops)
        main = self.in_window("main")
        try:
            window = wait_until(lambda: self.window_ids("Tavik Program Monitor"), timeout=20,
                                what="the Program monitor's own window")[0]
        except AssertionError as failure:
            raise AssertionError(f"{failure}: {self.state()['errors']}\n{self.app_log()[-4000:]}") from None
        wait_until(lambda: self.surface_report()["program"]["host"] == "monitor-program", timeout=20,
                   what="the Program monitor moved into its window")
        self.assertTrue(main.run("return !!document.getElementById('monitor-program-away')"),
                        "the editor shows the monitor is away")
        x, y, w, h = self.window_origin(window)
        # The window opens centred on where the drag ended.
        self.assertLessEqual(max(abs(x + w / 2 - end[0]), abs(y + h / 2 - end[1])), 4, (x, y, w, h))
        # Without a new scrub, the frame the monitor showed is painted there,
        # as wide as the window and of the sequence's shape.
        sequence = self.state()["sequence"]
        aspect = sequence["width"] / sequence["height"]
        found = wait_until(lambda: colour_box(grab(), RED, Box(x, y, w, h)), timeout=20,
                           what="the red frame in the monitor's window")
        try:
            wait_until(lambda: (lambda b: b if b and abs(b.w - w) <= PLACE_TOLERANCE
                                and abs(b.h - w / aspect) <= PLACE_TOLERANCE else None)(
                colour_box(grab(), RED, Box(x, y, w, h))), timeout=15, what="the red frame filling the window")
        except AssertionError as failure:
            raise AssertionError(f"{failure}: {found} in the window {w}x{h}+{x}+{y}\n{self.app_log()[-4000:]}")
        picture = colour_box(grab(), RED, Box(x, y, w, h))
        # The page's top below the menu bar: the letterbox is centred in what lies under it.
        top = 2 * (picture.y + picture.h / 2 - y) - h
        self.assertEqual(self.surface_report()["program"]["host"], "monitor-program")

        # A scrub in the editor paints melt's frame there, and again at a new size.
        frame = self.pattern_frame(15)
        self.scrub(self.frame_secs(frame))
        graph = self.newest_graph("PlaybackPrefetch")
        for size in (None, (1040, 700)):
            if size:
                self.xdotool("windowsize", "--sync", str(window), str(size[0]), str(size[1]))
                x, y, w, h = self.window_origin(window)
            picture = Box(x, y + top + (h - top - w / aspect) / 2, w, w / aspect)
            name = f"torn-off-{w}x{h}"
            melt = self.melt_scaled(graph, frame, picture, f"{name}-melt.png", 3)
            wait_until(lambda: psnr(self.screen_png(picture, f"{name}-screen.png", 3), melt) > PSNR_BOUND,
                       timeout=30, interval=0.5, what=f"melt's frame {frame} in the {w}x{h} window")

        # Closed as a window manager's close button closes it: the monitor
        # comes back over its place, showing the same frame.
        shell.request_close(window, self.env)
        wait_until(lambda: not self.window_ids("Tavik Program Monitor"), what="the monitor's window gone")
        wait_until(lambda: not main.run("return !!document.getElementById('monitor-program-away')"), timeout=20,
                   what="the editor's place given back")
        wait_until(lambda: (lambda r: r["host"] == "main" and r["attached"])(self.surface_report()["program"]),
                   timeout=20, what="the Program monitor back in the editor")
        place = self.place_of("monitor-program")
        self.assertIsNone(place.far_from(home_place, PLACE_TOLERANCE), (place, home_place))
        melt = self.melt_scaled(graph, frame, place, "torn-off-back-melt.png", 2)
        wait_until(lambda: psnr(self.screen_png(place, "torn-off-back-screen.png", 2), melt) > PSNR_BOUND,
                   timeout=30, interval=0.5, what="melt's frame back over the Program monitor's place")


if __name__ == "__main__":
    peer = sys.argv.pop(3) if len(sys.argv) > 3 else ""
    PEER_ENV = dict(word.split("=", 1) for word in peer.split() if "=" in word)
    ARTEFACTS, = shell.take_arguments("monitors_e2e.py", "<artefact folder>")
    unittest.main(verbosity=2)
