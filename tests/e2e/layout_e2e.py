#!/usr/bin/env python3
"""End-to-end test of the editor's layout: the real tavik-app on a 1920 × 1080
virtual display (run it under `xvfb-run -a -s "-screen 0 1920x1080x24"`),
driven through WebKitWebDriver and, for the mouse and the keys, through the
X server with xdotool.

Usage: layout_e2e.py <path to tavik-app> <artefact folder>

The editor window opens over the display's work area; every panel (bin,
monitors, inspector, timeline, meters, captions, exports) lies inside the
window, at 1920 × 1080 and again after the window is made 1280 × 800, and
the page never scrolls. A splitter dragged with the mouse resizes the
inspector. An effect added through the inspector shows its parameter's
label, slider and unit, and the field and the slider edit it. The audio
meters show the level of the program's sound while it plays (checked
against the sound recorded from the program's output) and fall silent when
it stops. Started again,
the window comes back at the size the user gave it. Screenshots at both
sizes are kept in the artefact folder.
"""

import base64
import math
import os
import re
import subprocess
import sys
import time
import unittest

import shell_e2e as shell
from shell_e2e import RunningApp, make_clip, wait_until
from sound_check import RATE, PrivatePulse, loud_runs

ARTEFACTS = None  # set from the command line
PROJECT = "Layout Cut"

PANELS = {
    "bar": ".editor-bar",
    "bin": ".bin",
    "monitors": ".monitors",
    "inspector": ".inspector",
    "timeline": ".timeline",
    "meters": ".meters",
    "captions": ".captions",
    "exports": ".render-queue",
}

BOUNDS = ("const out = {}; for (const [name, css] of Object.entries(arguments[0])) {"
          " const el = document.querySelector(css); if (!el) { out[name] = null; continue; }"
          " const r = el.getBoundingClientRect(); out[name] = {left: r.left, top: r.top, right: r.right, bottom: r.bottom}; }"
          "const d = document.documentElement;"
          "return {panels: out, inner: [window.innerWidth, window.innerHeight], scroll: [d.scrollWidth, d.scrollHeight]};")


def tone_rms_db(samples, window_secs=0.01):
    """The RMS level in dBFS of the longest sounding stretch of a recording (16-bit mono), its
    first and last tenth of a second left out: the median of its 10 ms windows, so that the
    short gaps a loaded machine leaves in playback (which the meters never see as sound) do
    not lower the level the meters are held to."""
    runs = loud_runs(samples)
    if not runs:
        raise AssertionError("nothing sounded in the recording")
    start, end = max(runs, key=lambda r: r[1] - r[0])
    part = samples[int((start + 0.1) * RATE):int((end - 0.1) * RATE)]
    if len(part) < RATE // 10:
        raise AssertionError(f"the sound played only from {start} s to {end} s")
    window = int(RATE * window_secs)
    levels = sorted((sum(s * s for s in part[at:at + window]) / window) ** 0.5
                    for at in range(0, len(part) - window + 1, window))
    rms = levels[len(levels) // 2]
    return 20 * math.log10(max(rms, 1) / 32768)


class LayoutEndToEnd(RunningApp):
    """The tests run in name order; each builds on the one before."""

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos"), **cls.pulse.client_env()}

    @classmethod
    def setUpClass(cls):
        # The program's sound plays into a null sink of the test's own, so that playback has an output to pace it.
        cls.pulse = PrivatePulse()
        cls.pulse.start()
        try:
            super().setUpClass()
        except BaseException:
            cls.pulse.stop()
            raise
        cls.clip = os.path.join(cls.home, "tone.mp4")
        make_clip(cls.clip, 4, "green")
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.pulse.stop()

    # ---- helpers ----

    def state(self):
        return self.session.run("const s = window.__tavikPage.state();"
                                "return JSON.parse(JSON.stringify({project: s.project && s.project.project_info,"
                                " sequence: s.sequence, media: s.media.map(m => ({id: m.id, file_name: m.file_name})),"
                                " selection: s.selection, pending: s.pending, errors: s.errors, dirty: s.dirty}));")

    def settled(self):
        return wait_until(lambda: (lambda s: s if s["pending"] == 0 else None)(self.state()), what="the page to settle")

    def geometry(self, window):
        text = self.xdotool("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in text.split() if "=" in line)
        return {key: int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT")}

    def work_area(self):
        """The display's work area as the window manager announces it, else the whole screen."""
        found = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], env=self.env, capture_output=True, text=True,
                               timeout=shell.WAIT_TIMEOUT).stdout
        numbers = [int(n) for n in re.findall(r"-?\d+", found.split("=", 1)[1])] if "=" in found else []
        if len(numbers) >= 4:
            return dict(zip(("X", "Y", "WIDTH", "HEIGHT"), numbers[:4]))
        width, height = (int(v) for v in self.xdotool("getdisplaygeometry").split())
        return {"X": 0, "Y": 0, "WIDTH": width, "HEIGHT": height}

    def editor_window(self):
        ids = wait_until(lambda: self.window_ids(f"Tavik - {PROJECT}"), timeout=shell.STARTUP_TIMEOUT,
                         what="the editor window titled with the project")
        return ids[0]

    def focus_editor(self):
        window = self.editor_window()
        self.xdotool("windowraise", str(window))
        self.xdotool("windowfocus", "--sync", str(window))
        # Keys go to the editor, not to a field the last step left focused.
        self.session.run("document.activeElement && document.activeElement.blur && document.activeElement.blur();")
        return window

    def page_offset(self, window):
        """Where the page's (0, 0) lies in the X window: the menu bar sits above the page."""
        g = self.geometry(window)
        inner = self.session.run("return [window.innerWidth, window.innerHeight]")
        return g["WIDTH"] - inner[0], g["HEIGHT"] - inner[1]

    def centre(self, css):
        return self.session.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                                "return {x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width};", css)

    def mouse_click(self, window, point):
        dx, dy = self.page_offset(window)
        self.xdotool("mousemove", "--window", str(window), str(int(point["x"] + dx)), str(int(point["y"] + dy)))
        time.sleep(0.1)
        self.xdotool("click", "1")

    def mouse_drag(self, window, start, end, steps=8):
        dx, dy = self.page_offset(window)
        self.xdotool("mousemove", "--window", str(window), str(int(start["x"] + dx)), str(int(start["y"] + dy)))
        time.sleep(0.2)
        self.xdotool("mousedown", "1")
        time.sleep(0.2)
        for i in range(1, steps + 1):
            x = start["x"] + (end["x"] - start["x"]) * i / steps
            y = start["y"] + (end["y"] - start["y"]) * i / steps
            self.xdotool("mousemove", "--window", str(window), str(int(x + dx)), str(int(y + dy)))
            time.sleep(0.06)
        time.sleep(0.2)
        self.xdotool("mouseup", "1")

    def assert_panels_inside(self, size_name):
        """Every panel inside the page, with room of its own, and the page itself not scrolling."""
        got = self.session.run(BOUNDS, PANELS)
        width, height = got["inner"]
        for name, r in got["panels"].items():
            self.assertIsNotNone(r, f"{name} is missing at {size_name}")
            self.assertGreaterEqual(r["left"], 0, f"{name} at {size_name}: {r}")
            self.assertGreaterEqual(r["top"], 0, f"{name} at {size_name}: {r}")
            self.assertLessEqual(r["right"], width + 0.5, f"{name} at {size_name}: {r} in {width}×{height}")
            self.assertLessEqual(r["bottom"], height + 0.5, f"{name} at {size_name}: {r} in {width}×{height}")
            self.assertGreater(r["right"] - r["left"], 40, f"{name} at {size_name}: {r}")
            self.assertGreater(r["bottom"] - r["top"], 40 if name != "bar" else 10, f"{name} at {size_name}: {r}")
        self.assertLessEqual(got["scroll"][0], width, f"the page scrolls sideways at {size_name}")
        self.assertLessEqual(got["scroll"][1], height, f"the page scrolls down at {size_name}")
        return got

    def screenshot(self, name):
        os.makedirs(ARTEFACTS, exist_ok=True)
        png = self.session.request("GET", self.session.path("/screenshot"))
        with open(os.path.join(ARTEFACTS, name), "wb") as f:
            f.write(base64.b64decode(png))

    def retype(self, css, text):
        """Types `text` over a field's value, as a user erasing it first does (End, then
        backspaces): a WebDriver clear would leave the field, and leaving an emptied field puts
        its value back."""
        element = self.element(css)
        length = len(self.session.run("return document.querySelector(arguments[0]).value", css))
        self.session.request("POST", self.session.path(f"/element/{element}/value"),
                             {"text": "\ue010" + "\ue003" * length + text})

    def meter(self):
        return self.session.run("const m = document.getElementById('audio-meters').dataset;"
                                "const n = v => v === '' ? null : Number(v);"
                                "return {left: n(m.leftPeakDb), right: n(m.rightPeakDb), leftRms: n(m.leftRmsDb)};")

    # ---- the path ----

    def test_1_the_editor_opens_over_the_work_area(self):
        page = self.in_window("project-manager")
        # The format list offers 1080p and 2160p at every common delivery rate.
        offered = page.run("return [...document.querySelectorAll('#pm-new-preset option')].map(o => o.textContent)")
        for lines in ("1080p", "2160p"):
            for fps in ("23.976", "24", "25", "29.97", "30", "50", "59.94", "60"):
                self.assertTrue(any(lines in o and re.search(rf"(?<![\d.]){re.escape(fps)} fps", o) for o in offered),
                                f"{lines} at {fps} fps missing from {offered}")
        self.type_into("#pm-new-name", PROJECT)
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        window = self.editor_window()
        self.in_window("main")
        wait_until(lambda: self.state()["project"], what="the project in the editor")
        area = self.work_area()
        self.assertEqual((area["WIDTH"], area["HEIGHT"]), (1920, 1080), "run under a 1920x1080 screen")
        wait_until(lambda: self.geometry(window) == area, what=f"the window over the work area {area}")

    def test_2_every_panel_is_inside_the_window_at_1080p(self):
        self.in_window("main")
        got = self.assert_panels_inside("1920 × 1080")
        # The inspector has room for an effect's label, slider and value side by side.
        inspector = got["panels"]["inspector"]
        self.assertGreater(inspector["right"] - inspector["left"], 380, inspector)
        self.screenshot("layout-1920x1080.png")

    def test_3_a_splitter_dragged_resizes_the_inspector(self):
        page = self.in_window("main")
        window = self.focus_editor()
        before = self.centre(".inspector")["width"]
        grip = self.centre('[data-splitter="inspector"]')
        self.mouse_drag(window, grip, {"x": grip["x"] - 120, "y": grip["y"]})
        # A loaded machine delivers the drag's moves late: wait for the whole
        # drag, not for its first step.
        after = wait_until(lambda: (lambda w: w if abs(w - before - 120) <= 4 else None)(self.centre(".inspector")["width"]),
                           what="the inspector to widen by the drag's 120 px")
        self.assertAlmostEqual(after - before, 120, delta=4)
        # Its neighbour gave up the room; nothing left the window.
        self.assert_panels_inside("1920 × 1080 after the drag")
        self.assertEqual(page.run("return document.querySelector('[data-splitter=\"inspector\"]').getAttribute('role')"),
                         "separator")

    def test_4_an_effect_parameter_shows_its_label_slider_and_unit(self):
        page = self.in_window("main")
        page.run_async("const [paths, done] = arguments;"
                       "window.__tavikPage.state().importFiles(paths).then(() => done(null));", [self.clip])
        state = self.settled()
        self.assertEqual(state["errors"], {}, state["errors"])
        window = self.focus_editor()
        item = self.session.run("const el = document.querySelector('.bin-item'); const r = el.getBoundingClientRect();"
                                "return {x: r.left + r.width / 2, y: r.top + r.height / 2};")
        dx, dy = self.page_offset(window)
        self.xdotool("mousemove", "--window", str(window), str(int(item["x"] + dx)), str(int(item["y"] + dy)))
        self.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        state = wait_until(lambda: (lambda s: s if any(c.get("type") == "media" for t in s["sequence"]["tracks"]
                                                        if t["track_type"] == "video" for c in t["clips"]) else None)(
            self.settled()), what="the clip on the timeline")
        clip = next(c for t in state["sequence"]["tracks"] if t["track_type"] == "video" for c in t["clips"])
        type(self).clip_id = clip["id"]
        type(self).clip_track = clip["track_id"]
        # The clip is selected with the mouse on the timeline, as a user picks it.
        self.mouse_click(window, page.run("return window.__tavikPage.clipPoint(arguments[0])", clip["id"]))
        wait_until(lambda: clip["id"] in self.state()["selection"] or None, what="the clip selected")
        self.click("#inspector-add-effect")
        self.click('[data-effect-kind="GaussianBlur"]')
        row = '.effect-param[data-param="radius"]'
        wait_until(lambda: page.run("return !!document.querySelector(arguments[0])", row), what="the blur's radius")
        shown = page.run("const row = document.querySelector(arguments[0]);"
                         "const slider = row.querySelector('input[type=range]');"
                         "const field = row.querySelector('input[type=number]');"
                         "return {label: row.querySelector('.effect-param-label').textContent,"
                         " unit: row.querySelector('.effect-param-unit').textContent,"
                         " slider: slider && [Number(slider.min), Number(slider.max), Number(slider.value)],"
                         " field: field.value, id: field.id};", row)
        self.assertEqual((shown["label"], shown["unit"]), ("Radius", "px"), shown)
        self.assertEqual(shown["slider"], [0, 250, 25], shown)
        self.assertEqual(float(shown["field"]), 25.0, shown)
        # The field edits the effect through the back end.
        self.retype(f"#{shown['id']}", "40\ue007")

        def radius():
            s = self.settled()
            c = next(c for t in s["sequence"]["tracks"] for c in t["clips"] if c["id"] == self.clip_id)
            return c["effects"][0]["params"].get("radius") if c["effects"] else None
        try:
            wait_until(lambda: radius() == 40, what="the radius edited to 40")
        except AssertionError:
            field = page.run("return document.getElementById(arguments[0]).value", shown["id"])
            self.fail(f"the radius is {radius()} with {field!r} in its field")
        # A value the render refuses is not sent.
        self.retype(f"#{shown['id']}", "-5\ue007")
        time.sleep(0.5)
        self.assertEqual(radius(), 40)
        # The slider sends its value once the key that moved it is let go: one step, one edit.
        slider = self.element(f"{row} input[type=range]")
        self.session.request("POST", self.session.path(f"/element/{slider}/value"), {"text": "\ue014"})
        wait_until(lambda: radius() is not None and abs(radius() - 40.1) < 1e-9, what="the radius stepped to 40.1")
        self.assertEqual(self.settled()["errors"], {})
        self.assert_panels_inside("1920 × 1080 with an effect")

    def test_5_the_meters_follow_the_program_sound(self):
        if self.pulse.why_not:
            self.skipTest(self.pulse.why_not)
        page = self.in_window("main")
        self.focus_editor()
        self.assertEqual(self.meter()["left"], None, "the meters show a level before anything played")
        # What the program plays is recorded from the sink: the meters must read its level.
        capture = os.path.join(self.home, "program.raw")
        recorder = self.pulse.record(capture)
        # The playhead goes into the clip by a click on the ruler.
        window = self.editor_window()
        self.mouse_click(window, page.run("return window.__tavikPage.pointAt(0.5, arguments[0], true)", self.clip_track))
        wait_until(lambda: abs(self.session.run("return window.__tavikPage.state().playhead") - 0.5) < 0.1 or None,
                   what="the playhead at half a second")
        self.keys_space()
        readings = []
        try:
            wait_until(lambda: (lambda m: m if m["left"] is not None and m["left"] > -40 else None)(self.meter()),
                       what="the meters to show the tone")
            for _ in range(8):
                readings.append(self.meter())
                time.sleep(0.1)
        finally:
            self.keys_space()
            time.sleep(0.3)
            samples = self.pulse.finish(recorder, capture)
        played = tone_rms_db(samples)
        heard = [m for m in readings if m["left"] is not None]
        self.assertTrue(heard, readings)
        # The meters read the sound that played (its RMS: a click as the sound starts or stops
        # would move a peak, not the tone's level), on both channels of the centred clip.
        for m in heard:
            self.assertAlmostEqual(m["leftRms"], played, delta=1.5, msg=f"meters {readings} against the played RMS {played}")
            self.assertAlmostEqual(m["left"], m["right"], delta=0.5, msg=m)
            # A steady tone's peak lies 3 dB over its RMS.
            self.assertAlmostEqual(m["left"] - m["leftRms"], 3.0, delta=1.0, msg=m)
        wait_until(lambda: self.meter()["left"] is None, what="the meters to fall silent after the stop")
        self.screenshot("layout-meters.png")

    def keys_space(self):
        self.xdotool("key", "space")
        time.sleep(0.2)

    def test_6_every_panel_is_inside_the_window_at_1280x800(self):
        self.in_window("main")
        window = self.editor_window()
        self.xdotool("windowsize", str(window), "1280", "800")
        wait_until(lambda: (lambda g: g["WIDTH"] == 1280 and g["HEIGHT"] == 800)(self.geometry(window)),
                   what="the window at 1280x800")
        wait_until(lambda: self.session.run("return window.innerWidth") == 1280, what="the page at 1280 wide")
        time.sleep(0.3)
        self.assert_panels_inside("1280 × 800")
        # The effect's row still shows label, slider, value and unit on one line inside the inspector.
        row = self.session.run("const i = document.querySelector('.inspector').getBoundingClientRect();"
                               "const u = document.querySelector('.effect-param .effect-param-unit').getBoundingClientRect();"
                               "const l = document.querySelector('.effect-param .effect-param-label').getBoundingClientRect();"
                               "return {inspectorRight: i.right, unitRight: u.right, sameLine: Math.abs(u.top - l.top) < 8};")
        self.assertTrue(row["sameLine"], row)
        self.assertLessEqual(row["unitRight"], row["inspectorRight"], row)
        self.screenshot("layout-1280x800.png")

    def test_7_started_again_the_window_keeps_the_users_size(self):
        self.focus_editor()
        self.xdotool("key", "ctrl+s")
        wait_until(lambda: (lambda s: s if not s["dirty"] else None)(self.settled()), what="the save")
        self.xdotool("key", "ctrl+q")

        def asking():
            for label in ("main", "project-manager"):
                if self.in_window(label).run("return !document.getElementById('lifecycle-prompt').hidden"):
                    return label
            return None
        page = self.in_window(wait_until(asking, what="the quit prompt"))
        page.run("setTimeout(() => document.getElementById('lifecycle-confirm').click(), 100)")
        wait_until(lambda: self.exit_status() is not None, what="the application's exit")
        self.assertEqual(self.exit_status(), 0, self.app_log()[-4000:])

        self.start_again()
        page = self.show_main_focused()
        (window,) = wait_until(lambda: self.window_ids("Tavik"), what="the main window shown")
        g = self.geometry(window)
        self.assertEqual((g["WIDTH"], g["HEIGHT"]), (1280, 800), g)


if __name__ == "__main__":
    (ARTEFACTS,) = shell.take_arguments("layout_e2e.py", "<artefact folder>")
    unittest.main(verbosity=2)
