#!/usr/bin/env python3
"""End-to-end test of the editor's colour panel: the real tavik-app on a
display (run it under `xvfb-run -a`), driven through WebKitWebDriver and,
for the mouse, through the X server with xdotool as a person would.

Usage: editor3_e2e.py <path to tavik-app> <artefact folder> [peer environment]

The peer environment is what melt needs beside the test's own variables to
load the application's MLT module, as "NAME=value" words in one argument.

A project gets a moving test pattern, put on the timeline by a double-click
in the bin and selected by a click. In the inspector's colour panel the
midtones wheel is dragged, then a point of the master curve: while each
drag is held the Program monitor shows the grade live, and that picture
is compared with melt's frame of the sequence's graph once the grade is
committed (one edit per drag). Both grades are undone again. On the
Program monitor the clip's bottom right handle is dragged half way in (the
committed scale is half, and the monitor's corner turns black), then the
picture is dragged aside, shown live from the spatial baseline, and both
transforms are undone. A rectangle mask is dragged out on the monitor (the
monitor's corner turns black), feathered and inverted in the inspector (the
corner shows the picture again), and a free-form mask is clicked point by
point. The clip's crop is dragged on the monitor by its left edge, and the
rectangle's outline keyed, then dragged aside two seconds later (a key
there), each undone as one step. A text layer is added, typed and sized in the inspector, and the
box of its white pixels in a frame exported through the dialog is the size
the renderer measured; a rectangle and a text layer are added to it and
ordered, its box dragged on the monitor and its words typed there in
place. An SRT file is imported (its repaired timecode
listed), a cue dragged later on the cue strip, and the file exported as
WebVTT and read back by ffmpeg with the cue's new time; the SRT is also put
on the caption track as clips and the track exported as SRT. A cue's words
are dragged on the Program monitor (shown moved by the monitor, the new
margins committed on release). The scopes
are opened and follow a scrub; the history panel walks every step back to
the start and forward again; the sequence is duplicated, renamed and deleted
from its tabs; the pattern is played in the Source monitor, marked and
inserted at the playhead; a speed ramp is applied with its length shown
first; a wipe is dragged from the transition browser onto a cut and its
kind, direction, length and alignment changed in the inspector; a chat
message is laid over the clip as a text overlay, its structure shown and
its words changed in place; effects pointed at in the effect browser are
shown on the clip before one is applied with a click. Screenshots of the
panels and the compared pictures stay in the artefact folder.
"""

import os
import re
import subprocess
import sys
import time
import unittest

import editor_e2e
import monitors_e2e
import shell_e2e as shell
from monitors_e2e import make_pattern, psnr
from shell_e2e import RunningApp, wait_until

ARTEFACTS = None  # set from the command line
PROJECT = "Grade Cut"
# The live picture is the baseline frame graded on the monitor; melt's is
# the same frame graded by the render's filters and scaled by ImageMagick.
# The two lie near 35 dB apart (rounding, and the curve sampled into a
# table on the monitor); the frame before the grade lies near 15 dB from the
# live picture. The bound is the one the monitors test compares scrubs by.
LIVE_PSNR_BOUND = monitors_e2e.PSNR_BOUND


class ColourEndToEnd(RunningApp):
    """The tests run in name order; each builds on the one before."""

    state = editor_e2e.EditorEndToEnd.state
    settled = editor_e2e.EditorEndToEnd.settled
    page_offset = editor_e2e.EditorEndToEnd.page_offset
    mouse_click = editor_e2e.EditorEndToEnd.mouse_click
    keys = editor_e2e.EditorEndToEnd.keys
    bin_item_point = editor_e2e.EditorEndToEnd.bin_item_point
    keep_screenshot = editor_e2e.EditorEndToEnd.keep_screenshot
    clip_at = editor_e2e.EditorEndToEnd.clip_at
    secs = editor_e2e.EditorEndToEnd.secs
    painted = editor_e2e.EditorEndToEnd.painted
    window_origin = monitors_e2e.MonitorsEndToEnd.window_origin
    place_of = monitors_e2e.MonitorsEndToEnd.place_of
    place_of_selector = monitors_e2e.MonitorsEndToEnd.place_of_selector
    placed = monitors_e2e.MonitorsEndToEnd.placed
    rate = monitors_e2e.MonitorsEndToEnd.rate
    frame_secs = monitors_e2e.MonitorsEndToEnd.frame_secs
    scrub = monitors_e2e.MonitorsEndToEnd.scrub
    screen_png = monitors_e2e.MonitorsEndToEnd.screen_png
    melt_scaled = monitors_e2e.MonitorsEndToEnd.melt_scaled
    newest_graph = monitors_e2e.MonitorsEndToEnd.newest_graph

    @classmethod
    def more_env(cls, home):
        cls.graphs = os.path.join(home, "graphs")
        os.mkdir(cls.graphs)
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos"), "TAVIK_MLT_DUMP_DIR": cls.graphs}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        media = os.path.join(cls.home, "media")
        os.mkdir(media)
        cls.pattern = os.path.join(media, "pattern.mp4")
        make_pattern(cls.pattern, 4)
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        os.makedirs(ARTEFACTS, exist_ok=True)

    def editor_window(self):
        ids = wait_until(lambda: self.window_ids(f"Tavik - {PROJECT}"), timeout=shell.STARTUP_TIMEOUT,
                         what="the editor window titled with the project")
        return ids[0]

    def focus_editor(self):
        window = self.editor_window()
        self.xdotool("windowraise", str(window))
        self.xdotool("windowfocus", "--sync", str(window))
        return window

    def element_point(self, css, fx=0.5, fy=0.5):
        """A point of an element at fractions of its box, in page pixels, once it is scrolled into view."""
        return self.in_window("main").run(
            "const [css, fx, fy] = arguments; const el = document.querySelector(css);"
            "el.scrollIntoView({block: 'center'}); const r = el.getBoundingClientRect();"
            "return {x: r.left + r.width * fx, y: r.top + r.height * fy};", css, fx, fy)

    def grade(self):
        clip = self.clip_at(self.settled(), self.media)
        return clip.get("color_ops") or {}

    def hold_drag(self, window, start, end, steps=10):
        """Presses at `start` and moves to `end` at a person's pace, leaving the button down."""
        dx, dy = self.page_offset(window)
        self.xdotool("mousemove", "--window", str(window), str(int(start["x"] + dx)), str(int(start["y"] + dy)))
        time.sleep(0.2)
        self.xdotool("mousedown", "1")
        for i in range(1, steps + 1):
            x = start["x"] + (end["x"] - start["x"]) * i / steps
            y = start["y"] + (end["y"] - start["y"]) * i / steps
            self.xdotool("mousemove", "--window", str(window), str(int(x + dx)), str(int(y + dy)))
            time.sleep(0.06)

    def live_picture(self, name):
        """The Program monitor's picture once the held drag's grade was presented live and has rested."""
        page = self.in_window("main")
        try:
            wait_until(lambda: int(page.run("return document.getElementById('color-panel').dataset.livePresented")) > 0,
                       timeout=60, what="a live picture of the dragged grade")
        except AssertionError:
            reason = page.run("const r = document.getElementById('color-live-reason'); return r && r.textContent")
            raise AssertionError(f"no live picture: {reason}\n{self.app_log()[-4000:]}") from None
        # The last move's picture: the count stays put once the drag has rested.
        def rested():
            before = page.run("return document.getElementById('color-panel').dataset.livePresented")
            time.sleep(0.5)
            return page.run("return document.getElementById('color-panel').dataset.livePresented") == before
        wait_until(rested, timeout=30, what="the live pictures to rest")
        place = self.place_of("monitor-program")
        return self.screen_png(place, name, 2), place

    def committed(self, before, member):
        """The grade once the release's edit reached the clip with `member` changed."""
        return wait_until(lambda: (lambda g: g if g.get(member) and g.get(member) != before.get(member) else None)(
            self.grade()), what=f"the grade's {member} committed")

    def assert_like_melt(self, screen, place, frame, graph_before, name):
        """The live picture is melt's frame of the graph with the committed grade, and plainly not the frame
        of the graph before it."""
        graph = wait_until(lambda: (lambda g: g if g != graph_before else None)(self.newest_graph("PlaybackPrefetch")),
                           timeout=60, what="the graph with the committed grade")
        got = psnr(screen, self.melt_scaled(graph, frame, place, f"{name}-melt.png", 2))
        before = psnr(screen, self.melt_scaled(graph_before, frame, place, f"{name}-before-melt.png", 2))
        self.assertGreater(got, LIVE_PSNR_BOUND,
                           f"the live picture against melt's frame {frame} of {graph} ({before:.1f} dB against the "
                           "frame before the drag)")
        self.assertLess(before, got, "the live picture is nearer the frame before the drag")
        return graph

    # ---- the path ----

    def test_1_a_pattern_on_the_timeline_selected(self):
        self.in_window("project-manager")
        self.type_into("#pm-new-name", PROJECT)
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        self.wait_for_shown(f"Tavik - {PROJECT}", "Tavik Project Manager")
        page = self.in_window("main")
        wait_until(lambda: (lambda s: s if s["sequence"] else None)(self.state()), what="the project's sequence")
        page.run_async("const [paths, done] = arguments;"
                       "window.__tavikPage.state().importFiles(paths).then(() => done(null));", [self.pattern])
        state = self.settled()
        self.assertEqual(state["errors"], {}, state["errors"])
        type(self).media = state["media"][0]["id"]
        window = self.focus_editor()
        self.mouse_click(window, self.bin_item_point("pattern.mp4"), repeat=2)
        state = wait_until(lambda: (lambda s: s if any(c.get("media_ref") == self.media for t in s["sequence"]["tracks"]
                                                       for c in t["clips"]) else None)(self.settled()),
                           what="the pattern on the timeline")
        clip = self.clip_at(state, self.media)
        page.run("window.__tavikPage.state().select([])")
        # The double-click's item may still be held by WebKit's drag of bin items, which the
        # next press ends instead of reaching the timeline: a person clicks again.
        point = page.run("return window.__tavikPage.clipPoint(arguments[0])", clip["id"])
        for attempt in range(3):
            self.mouse_click(window, point)
            try:
                wait_until(lambda: self.state()["selection"] == [clip["id"]], timeout=10,
                           what="the pattern selected by a click")
                break
            except AssertionError:
                if attempt == 2:
                    self.keep_screenshot("not-selected.png")
                    raise AssertionError(f"selection {self.state()['selection']} after clicks at {point}") from None
        wait_until(lambda: page.run("return !!document.getElementById('color-panel')"), what="the colour panel")
        self.placed()

    def test_2_a_wheel_drag_shows_live_and_commits_one_edit(self):
        page = self.in_window("main")
        frame = 20
        self.scrub(self.frame_secs(frame))
        graph_before = self.newest_graph("PlaybackPrefetch")
        before = self.grade()
        window = self.focus_editor()
        centre = self.element_point("#color-wheel-midtone_color")
        # Towards blue (240°), two thirds out.
        rim = self.element_point("#color-wheel-midtone_color", 0.5 - 0.33 * 0.5, 0.5 + 0.33 * 0.866)
        self.keep_screenshot("colour-panel.png")
        self.hold_drag(window, centre, rim)
        try:
            screen, place = self.live_picture("wheel-live-screen.png")
        finally:
            self.xdotool("mouseup", "1")
        grade = self.committed(before, "midtone_color")
        wheel = grade["midtone_color"]
        self.assertAlmostEqual(wheel["hue"], 240, delta=12)
        self.assertGreater(wheel["saturation"], 40)
        self.assertEqual(self.state()["errors"], {})
        type(self).graph = self.assert_like_melt(screen, place, frame, graph_before, "wheel")
        self.keep_screenshot("colour-panel-after-wheel.png")

    def test_3_a_curve_drag_shows_live_and_commits_one_edit(self):
        frame = 20
        before = self.grade()
        window = self.focus_editor()
        # The master curve's middle, pulled up: the picture brightens.
        start = self.element_point("#color-curve", 0.5, 0.5)
        end = self.element_point("#color-curve", 0.5, 0.25)
        self.hold_drag(window, start, end)
        try:
            screen, place = self.live_picture("curve-live-screen.png")
        finally:
            self.xdotool("mouseup", "1")
        grade = self.committed(before, "rgb_curves")
        master = grade["rgb_curves"]["master"]["points"]
        self.assertEqual(len(master), 3, master)
        self.assertAlmostEqual(master[1]["x"], 0.5, delta=0.03)
        self.assertGreater(master[1]["y"], 0.65)
        # The wheel's grade stays with the curve's.
        self.assertEqual(grade["midtone_color"], before["midtone_color"])
        self.assert_like_melt(screen, place, frame, self.graph, "curve")
        self.keep_screenshot("colour-panel-after-curve.png")

    def test_4_each_grade_undoes_as_one_step(self):
        page = self.in_window("main")
        for what, undone in (("the curve", lambda: not self.grade().get("rgb_curves")),
                             ("the wheel", lambda: not self.grade().get("midtone_color"))):
            self.click("#editor-undo")
            wait_until(undone, what=f"{what} undone")
        self.assertTrue(self.clip_at(self.settled(), self.media), "an undo went past the grade")
        self.assertEqual(page.run("return window.__tavikPage.state().errors"), {})

    def spatial(self):
        return self.clip_at(self.settled(), self.media).get("spatial") or {}

    def drag_on_program(self, start, end):
        """A drag over the Program monitor at fractions of its place, let go at the end."""
        window = self.focus_editor()
        self.hold_drag(window, self.element_point("#monitor-program", *start),
                       self.element_point("#monitor-program", *end))
        time.sleep(0.2)
        self.xdotool("mouseup", "1")

    def test_5_a_corner_dragged_on_the_monitor_scales_the_clip(self):
        page = self.in_window("main")
        # The same frame as the grades', painted again.
        self.scrub(self.frame_secs(20) + 0.001)
        wait_until(lambda: page.run("return document.getElementById('transform-overlay').dataset.active") == "true",
                   what="the selected clip's outline on the monitor")
        corner = self.place_of("monitor-program")
        self.assert_frame_reaches(corner, True)
        # The bottom right handle, half way in towards the centre: half the size.
        self.drag_on_program((0.995, 0.995), (0.75, 0.75))
        spatial = wait_until(lambda: (lambda s: s if s.get("scale") else None)(self.spatial()),
                             what="the scale committed")
        scale = spatial["scale"]["value"]
        self.assertEqual(scale["width"]["unit"], "percent")
        self.assertAlmostEqual(scale["width"]["value"], 50, delta=4)
        self.assertAlmostEqual(scale["height"]["value"], scale["width"]["value"], delta=0.01)
        self.assertEqual(self.state()["errors"], {})
        # The Program monitor paints the smaller picture: its corner now shows the frame's black.
        self.assert_frame_reaches(corner, False)
        # The inspector shows the committed scale, and the monitor takes its safe areas.
        shown = float(page.run("return document.getElementById('transform-width').value"))
        self.assertAlmostEqual(shown, scale["width"]["value"], delta=0.01)
        self.click("#transform-safe-areas")
        self.keep_screenshot("transform-scaled.png")
        self.click("#transform-safe-areas")
        self.assertEqual(self.state()["errors"], {})

    def test_6_the_clip_dragged_on_the_monitor_moves_live(self):
        page = self.in_window("main")
        before = self.spatial()
        window = self.focus_editor()
        self.hold_drag(window, self.element_point("#monitor-program", 0.5, 0.5),
                       self.element_point("#monitor-program", 0.6, 0.5))
        try:
            wait_until(lambda: int(page.run("return document.getElementById('transform-overlay').dataset.livePresented")) > 0,
                       timeout=60, what="the moved picture shown live")
        except AssertionError:
            reason = page.run("return document.getElementById('transform-overlay').dataset.liveReason")
            raise AssertionError(f"no live picture of the move: {reason}\n{self.app_log()[-3000:]}") from None
        finally:
            self.xdotool("mouseup", "1")
        spatial = wait_until(lambda: (lambda s: s if s.get("position") and s != before else None)(self.spatial()),
                             what="the move committed")
        position = spatial["position"]["value"]
        self.assertAlmostEqual(position["x"]["value"], 60, delta=2)
        self.assertAlmostEqual(position["y"]["value"], 50, delta=1)
        self.assertEqual(spatial["scale"], before["scale"])

    def test_7_each_transform_drag_undoes_as_one_step(self):
        # The scale's edit wrote the whole placement, the picture centred.
        for what, undone in (("the move", lambda: self.spatial()["position"]["value"]["x"]["value"] == 50),
                             ("the scale", lambda: not self.spatial().get("scale"))):
            self.click("#editor-undo")
            wait_until(undone, what=f"{what} undone")
        self.assertEqual(self.state()["errors"], {})

    def test_7_then_the_crop_dragged_on_the_monitor(self):
        page = self.in_window("main")
        self.click("#transform-crop-mode")
        wait_until(lambda: page.run("return document.getElementById('transform-overlay').dataset.cropping") == "true",
                   what="the monitor cropping the clip")
        # The left edge's middle, a quarter of the way in.
        self.drag_on_program((0.004, 0.5), (0.25, 0.5))
        crop = wait_until(lambda: (lambda s: s["crop"]["value"] if s.get("crop") else None)(self.spatial()),
                          what="the crop committed")
        self.assertAlmostEqual(crop["x"]["value"], 25, delta=3)
        self.assertAlmostEqual(crop["width"]["value"], 100 - crop["x"]["value"], delta=0.01)
        self.assertEqual(crop["y"]["value"], 0)
        shown = float(page.run("return document.getElementById('transform-crop-left').value"))
        self.assertAlmostEqual(shown, crop["x"]["value"], delta=0.01)
        self.keep_screenshot("transform-cropped.png")
        self.click("#transform-crop-mode")
        self.click("#editor-undo")
        wait_until(lambda: not self.spatial().get("crop"), what="the crop undone")
        self.assertEqual(self.state()["errors"], {})

    def replace_into(self, css, text):
        """Types over a number field's whole text as a person does (click, select all, type, Enter), where
        clearing it first would leave it empty, which puts its value back when it loses the focus."""
        self.focus_editor()
        self.click(css)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "50", text)
        self.xdotool("key", "Return")

    def masks(self):
        return self.clip_at(self.settled(), self.media).get("masks") or []

    def test_8_masks_drawn_on_the_monitor(self):
        page = self.in_window("main")
        corner = self.place_of("monitor-program")
        self.assert_frame_reaches(corner, True)
        # A rectangle dragged over the middle: the clip shows inside it only.
        self.click("#mask-draw-Rect")
        self.drag_on_program((0.25, 0.25), (0.75, 0.75))
        masks = wait_until(lambda: (lambda m: m if m else None)(self.masks()), what="the rectangle mask added")
        shape = masks[0]["shape"]
        self.assertEqual(shape["shape_type"], "Rect")
        for key, expected in (("x", 0.25), ("y", 0.25), ("width", 0.5), ("height", 0.5)):
            self.assertAlmostEqual(shape[key], expected, delta=0.03, msg=key)
        self.assert_frame_reaches(corner, False)
        # Its feather from the inspector, then inverted: the corner shows the picture again.
        self.type_into("#mask-0-feather", "12\ue007")
        wait_until(lambda: self.masks()[0]["params"]["feather"] == 12, what="the feather set")
        self.click("#mask-0-inverted")
        wait_until(lambda: self.masks()[0]["params"]["inverted"], what="the mask inverted")
        self.assert_frame_reaches(corner, True)
        self.keep_screenshot("mask-panel.png")
        # A free-form mask of three clicked points, closed on the first.
        self.click("#mask-draw-FreeForm")
        window = self.focus_editor()
        for point in ((0.1, 0.1), (0.4, 0.1), (0.25, 0.4), (0.1, 0.1)):
            self.mouse_click(window, self.element_point("#monitor-program", *point))
            time.sleep(0.3)
        masks = wait_until(lambda: (lambda m: m if len(m) == 2 else None)(self.masks()), what="the free-form mask added")
        self.assertEqual(masks[1]["shape"]["shape_type"], "FreeForm")
        self.assertEqual(len(masks[1]["shape"]["points"]), 3)
        self.assertEqual(page.run("return window.__tavikPage.state().errors"), {})
        self.keys("Escape")

    def test_8_then_a_mask_outline_keyed_and_moved_at_a_later_time(self):
        page = self.in_window("main")
        # Keyed where the playhead stands: the rectangle becomes its outline, kept at the clip's start too.
        self.click("#mask-0-key")
        track = lambda: (self.masks()[0].get("path_keyframes") or {}).get("keyframes") or []
        keys = wait_until(lambda: (lambda k: k if len(k) == 2 else None)(track()), what="the outline keyed")
        self.assertEqual(self.masks()[0]["shape"]["shape_type"], "FreeForm")
        self.assertEqual(keys[0]["value"], keys[1]["value"])
        self.assertEqual(len(keys[0]["value"]), 4)
        # Two seconds in, the outline dragged aside on the monitor: a third key, moved.
        self.scrub(self.frame_secs(60))
        self.click("#mask-0-edit")
        wait_until(lambda: page.run("return document.getElementById('mask-overlay')?.dataset.mask") == self.masks()[0]["id"],
                   what="the mask held on the monitor")
        self.drag_on_program((0.5, 0.5), (0.6, 0.5))
        keys = wait_until(lambda: (lambda k: k if len(k) == 3 else None)(track()), what="the moved outline keyed")
        self.assertAlmostEqual(self.secs(keys[2]["time"]), 2, delta=0.05)
        moved = keys[2]["value"][0]["x"] - keys[1]["value"][0]["x"]
        self.assertAlmostEqual(moved, 0.1, delta=0.03)
        self.assertAlmostEqual(keys[1]["value"][0]["y"], keys[2]["value"][0]["y"], delta=0.005)
        self.assertEqual(page.run("return document.getElementById('mask-0-keys').dataset.keys"), "3")
        self.keep_screenshot("mask-keyed.png")
        self.click("#mask-0-edit")
        # Each gesture undoes as one step, the first with the rectangle it turned into an outline.
        self.click("#editor-undo")
        wait_until(lambda: len(track()) == 2, what="the moved key undone")
        self.click("#editor-undo")
        wait_until(lambda: not track() and self.masks()[0]["shape"]["shape_type"] == "Rect", what="the first key undone")
        self.assertEqual(self.state()["errors"], {})

    def test_9_a_title_typed_shows_in_an_exported_frame(self):
        page = self.in_window("main")
        page.run("window.__tavikPage.state().setPlayhead(1)")
        self.click("#timeline-new-text")
        title = wait_until(lambda: (lambda s: next((c for t in s["sequence"]["tracks"] for c in t["clips"]
                                                    if c["type"] == "text" and c["id"] in s["selection"]), None))(
            self.settled()), what="a text layer added and selected")
        self.type_into("#inspector-text", "TITLE")
        # Leaving the field sends the text; the size is sent on Enter.
        self.replace_into("#inspector-font-size", "160")
        text = lambda: next(c for t in self.settled()["sequence"]["tracks"] for c in t["clips"] if c["id"] == title["id"])
        try:
            wait_until(lambda: text()["content"] == "TITLE" and text()["font_size"] == 160, what="the title's text and size")
        except AssertionError:
            clip = text()
            raise AssertionError(f"the title holds {clip.get('content')!r} at {clip.get('font_size')}: "
                                 f"{self.state()['errors']}") from None
        measured = wait_until(lambda: (lambda t: t if t.startswith("Drawn ") and "×" in t else None)(
            page.run("return document.getElementById('text-measured').textContent")), what="the title measured")
        width, height = (int(v) for v in measured[len("Drawn "):-len(" px")].split(" × "))
        self.assertGreater(width, height)
        self.keep_screenshot("text-panel.png")

        # The second from 1 s to 2 s exported through the dialog.
        exports = os.path.join(self.home, "exports")
        os.makedirs(exports, exist_ok=True)
        page.run("const s = window.__tavikPage.state(); s.setPlayhead(1); s.markIn(); s.setPlayhead(2); s.markOut();")
        self.click("#editor-export")
        wait_until(lambda: page.run("return !!document.querySelector('.export-dialog')"), what="the export dialog")
        output = os.path.join(exports, "title.mp4")
        self.type_into("#export-output", output)
        self.click("#export-queue")
        notice = wait_until(lambda: page.run("return document.querySelector('.notices .notice')?.textContent"),
                            timeout=300, what="the export's notice")
        self.assertIn("Exported title.mp4", notice, self.app_log()[-4000:])
        sequence = self.state()["sequence"]
        w, h = sequence["width"], sequence["height"]
        raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", "0.5", "-i", output, "-frames:v", "1", "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-"], capture_output=True, check=True, timeout=60).stdout
        self.assertEqual(len(raw), w * h * 3)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", "0.5", "-i", output, "-frames:v", "1",
                        os.path.join(ARTEFACTS, "title-exported.png")], check=False, timeout=60)
        # The white title stands on the black the inverted mask leaves in the middle: the box of
        # its white pixels is the size the renderer measured.
        xs, ys = [], []
        for y in range(h // 4, 3 * h // 4):
            row = raw[(y * w + w // 4) * 3:(y * w + 3 * w // 4) * 3]
            for i in range(0, len(row), 3):
                if row[i] > 200 and row[i + 1] > 200 and row[i + 2] > 200:
                    xs.append(w // 4 + i // 3)
                    ys.append(y)
        self.assertTrue(xs, "no white title in the exported frame")
        self.assertAlmostEqual(max(xs) - min(xs), width, delta=width * 0.3)
        self.assertAlmostEqual(max(ys) - min(ys), height, delta=height * 0.5)
        self.assertAlmostEqual((max(xs) + min(xs)) / 2, w / 2, delta=w * 0.05)

    def title(self):
        return next(c for t in self.settled()["sequence"]["tracks"] for c in t["clips"] if c["type"] == "text")

    def test_9_ab_title_layers_and_the_text_on_the_monitor(self):
        page = self.in_window("main")
        title = self.title()
        page.run("const s = window.__tavikPage.state(); s.select([arguments[0]]); s.setPlayhead(1.5);", title["id"])
        wait_until(lambda: page.run("return !!document.getElementById('title-layers')"), what="the title's layers")
        layers = lambda: self.title().get("layers") or []
        self.click("#title-add-rectangle")
        wait_until(lambda: len(layers()) == 1 and layers()[0]["layer_type"] == "shape", what="a rectangle layer")
        self.replace_into("#title-layer-0-width", "300")
        wait_until(lambda: layers()[0]["width"] == 300, what="the rectangle's width")
        self.click("#title-add-text")
        wait_until(lambda: len(layers()) == 2, what="a text layer")
        self.assertEqual(layers()[1]["layer_type"], "text")
        self.type_into("#title-layer-1-content", "SECOND\ue007")
        wait_until(lambda: layers()[1]["content"] == "SECOND", what="the text layer's words")
        # Moved underneath the rectangle.
        self.click("#title-layer-1-down")
        wait_until(lambda: [l["layer_type"] for l in layers()] == ["text", "shape"], what="the text layer moved down")
        self.keep_screenshot("title-layers.png")

        # The title's box on the monitor dragged a tenth of the frame right.
        wait_until(lambda: page.run("return document.getElementById('text-overlay')?.dataset.box") == "true",
                   what="the title's box on the monitor")
        before = self.title()["position"]["value"]
        x0, y0 = before["x"]["value"], before["y"]["value"]
        self.assertEqual(before["x"]["unit"], "percent")
        self.drag_on_program((x0 / 100, y0 / 100), (x0 / 100 + 0.1, y0 / 100))
        moved = wait_until(lambda: (lambda p: p if abs(p["x"]["value"] - x0) > 1 else None)(self.title()["position"]["value"]),
                           what="the title moved on the monitor")
        self.assertAlmostEqual(moved["x"]["value"], x0 + 10, delta=2)
        self.assertAlmostEqual(moved["y"]["value"], y0, delta=1)
        self.assertAlmostEqual(float(page.run("return document.getElementById('text-x').value")), moved["x"]["value"], delta=0.01)
        # A double-click on it opens its words in place; typed over and sent with Enter.
        window = self.focus_editor()
        wait_until(lambda: page.run("return document.getElementById('text-overlay')?.dataset.box") == "true",
                   what="the moved title's box")
        self.mouse_click(window, self.element_point("#monitor-program", moved["x"]["value"] / 100, moved["y"]["value"] / 100),
                         repeat=2)
        wait_until(lambda: page.run("return document.activeElement && document.activeElement.id") == "text-on-monitor",
                   what="the title's words open on the monitor")
        self.keep_screenshot("title-typed-on-monitor.png")
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "50", "NEW")
        self.xdotool("key", "Return")
        wait_until(lambda: self.title()["content"] == "NEW", what="the words typed on the monitor")
        self.assertFalse(page.run("return !!document.getElementById('text-on-monitor')"))
        self.assertEqual(self.state()["errors"], {})

    def caption_file(self):
        docs = self.settled()["sequence"].get("caption_documents") or []
        if not docs or not docs[0]["files"]:
            return None
        doc = docs[0]
        return next((f for f in doc["files"] if f["id"] == doc.get("active_file_id")), doc["files"][0])

    def cues(self):
        file = self.caption_file()
        cues = [c for layer in file["layers"] for c in layer["cues"]] if file else []
        return sorted(cues, key=lambda c: self.secs(c["start"]))

    def test_9_b_captions_imported_retimed_and_exported(self):
        page = self.in_window("main")
        srt = os.path.join(self.home, "lines.srt")
        # The second cue's times use a full stop for the comma, which the reader repairs.
        with open(srt, "w", encoding="utf-8") as f:
            f.write("1\n00:00:00,500 --> 00:00:01,500\nFirst line\n\n"
                    "2\n00:00:02.000 --> 00:00:03.000\nSecond line\n\n"
                    "3\n00:00:03,500 --> 00:00:04,500\nThird line\n")
        warnings = page.run_async("const [path, done] = arguments;"
                                  "window.__tavikPage.captions.importFrom(path).then(done, e => done('failed: ' + e));", srt)
        self.assertIsInstance(warnings, list, warnings)
        self.assertTrue(any("'.'" in w for w in warnings), warnings)
        cues = wait_until(lambda: (lambda c: c if len(c) == 3 else None)(self.cues()), what="the three cues imported")
        self.assertEqual([c["text"] for c in cues], ["First line", "Second line", "Third line"])
        shown = page.run("return [...document.querySelectorAll('#caption-import-warnings li')].map(l => l.textContent)")
        self.assertEqual(shown, warnings)
        self.keep_screenshot("captions-panel.png")

        # The second cue dragged right on the cue strip by a quarter second's pixels.
        second = cues[1]
        strip = page.run("const el = document.getElementById('cue-strip'); el.scrollIntoView({block: 'center'});"
                         "const r = el.getBoundingClientRect(); return {x: r.left, w: r.width};")
        block = self.element_point(f".cue-block[data-cue-id='{second['id']}']")
        span = float(page.run("return document.getElementById('cue-strip').dataset.span"))
        px = 0.5 * strip["w"] / span
        window = self.focus_editor()
        self.hold_drag(window, block, {"x": block["x"] + px, "y": block["y"]})
        self.xdotool("mouseup", "1")
        moved = wait_until(lambda: (lambda c: c if abs(self.secs(c[1]["start"]) - 2) > 0.1 else None)(self.cues()),
                           what="the second cue retimed")[1]
        self.assertAlmostEqual(self.secs(moved["start"]), 2.5, delta=0.1)
        self.assertAlmostEqual(self.secs(moved["end"]) - self.secs(moved["start"]), 1.0, delta=1 / 29)

        # Exported as WebVTT and read back by ffmpeg.
        vtt = os.path.join(self.home, "lines.vtt")
        written = page.run_async("const [path, done] = arguments; const s = window.__tavikPage.state().sequence;"
                                 "const d = s.caption_documents[0]; const f = d.files.find(x => x.id === d.active_file_id) || d.files[0];"
                                 "window.__tavikPage.captions.exportTo(f, path, 'vtt').then(() => done(null), e => done(String(e)));", vtt)
        self.assertIsNone(written)
        with open(vtt, encoding="utf-8") as f:
            self.assertTrue(f.read().startswith("WEBVTT"))
        back = subprocess.run(["ffmpeg", "-v", "error", "-i", vtt, "-f", "srt", "-"], capture_output=True, text=True,
                              check=True, timeout=60).stdout
        times = re.findall(r"(\d+):(\d+):(\d+),(\d+) --> (\d+):(\d+):(\d+),(\d+)", back)
        starts = [int(h) * 3600 + int(m) * 60 + int(s) + int(ms) / 1000 for h, m, s, ms, *_ in times]
        self.assertEqual(len(starts), 3, back)
        self.assertAlmostEqual(starts[1], self.secs(moved["start"]), delta=0.002)
        self.assertIn("Second line", back)

        # The same SRT put straight onto the caption track as clips, and the track written back as SRT.
        added = page.run_async("const [path, done] = arguments;"
                               "window.__tavikPage.captions.importSrtFrom(path).then(done, e => done('failed: ' + e));", srt)
        self.assertEqual(added, 3, added)
        clips = wait_until(lambda: (lambda c: c if len(c) == 3 else None)(
            [c for t in self.settled()["sequence"]["tracks"] if t["track_type"] == "caption" for c in t["clips"]]),
            what="three caption clips on the caption track")
        self.assertEqual(sorted(c["content"] for c in clips), ["First line", "Second line", "Third line"])
        written = os.path.join(self.home, "track.srt")
        failed = page.run_async("const [path, done] = arguments;"
                                "window.__tavikPage.captions.exportSrtTo(path).then(() => done(null), e => done(String(e)));", written)
        self.assertIsNone(failed)
        back = subprocess.run(["ffmpeg", "-v", "error", "-i", written, "-f", "srt", "-"], capture_output=True, text=True,
                              check=True, timeout=60).stdout
        self.assertEqual(len(re.findall(r"-->", back)), 3, back)
        self.assertIn("Third line", back)
        self.assertEqual(self.state()["errors"], {})

    def test_9_ac_scopes_follow_the_scrub(self):
        page = self.in_window("main")
        # Frames before the title and the captions come in: the pattern alone.
        self.scrub(self.frame_secs(5))
        self.click("#tab-scopes")
        scopes = lambda key: page.run("return document.getElementById('scopes')?.dataset[arguments[0]]", key)
        wait_until(lambda: int(scopes("received") or 0) > 0, timeout=60, what="the scopes' first picture")
        first = scopes("signature")
        # The pattern moves: another frame measures otherwise.
        self.scrub(self.frame_secs(25))
        wait_until(lambda: scopes("signature") != first and abs(float(scopes("time") or -1) - self.frame_secs(25)) < 0.05,
                   timeout=60, what="the scopes following the scrub")
        self.keep_screenshot("scopes-waveform.png")
        for kind in ("parade", "vectorscope", "histogram"):
            before = int(scopes("received"))
            page.run("const s = document.getElementById('scopes-kind'); s.value = arguments[0];"
                     "s.dispatchEvent(new Event('change', {bubbles: true}));", kind)
            wait_until(lambda: int(scopes("received")) > before, what=f"the {kind} drawn")
            self.keep_screenshot(f"scopes-{kind}.png")
        # The sequence's own frame, as a scrub renders it.
        before = int(scopes("received"))
        page.run("const s = document.getElementById('scopes-input'); s.value = 'sequence';"
                 "s.dispatchEvent(new Event('change', {bubbles: true}));")
        wait_until(lambda: int(scopes("received")) > before, what="the sequence frame measured")
        self.click("#tab-captions")
        self.assertEqual(self.state()["errors"], {})

    def test_9_ba_a_cue_dragged_on_the_monitor(self):
        page = self.in_window("main")
        first = self.cues()[0]
        self.assertTrue(self.settled()["sequence"].get("active_caption_document_id"), "no active caption document")
        # With no clip selected, the first cue's words on the monitor take the pointer.
        page.run("const s = window.__tavikPage.state(); s.select([]); s.setPlayhead(1.0);")
        overlay = lambda key: page.run("return document.getElementById('caption-overlay')?.dataset[arguments[0]]", key)
        wait_until(lambda: overlay("cueId") == first["id"], what="the first cue's words on the monitor")
        # Where the page draws the words from (percent of the frame), the document style's margins applied.
        x0, y0 = float(overlay("x")), float(overlay("y"))
        start = self.element_point("#caption-overlay")
        monitor = page.run("const r = document.getElementById('monitor-program').getBoundingClientRect();"
                           "return {w: r.width, h: r.height};")
        window = self.focus_editor()
        # Dragged up by a tenth of the frame and a twentieth to the left.
        self.hold_drag(window, start, {"x": start["x"] - monitor["w"] * 0.05, "y": start["y"] - monitor["h"] * 0.1})
        self.assertEqual(overlay("selected"), "true")
        self.keep_screenshot("caption-dragged-on-monitor.png")
        time.sleep(0.2)
        self.xdotool("mouseup", "1")
        moved = wait_until(lambda: (lambda c: c if c.get("margin_v") is not None else None)(
            next(c for c in self.cues() if c["id"] == first["id"])), what="the cue's place committed")
        # A SubRip cue's margins are percent: its anchor across, and up from the bottom.
        self.assertAlmostEqual(moved["margin_l_exact"], x0 - 5, delta=1.5)
        self.assertAlmostEqual(moved["margin_v_exact"], 100 - (y0 - 10), delta=1.5)
        self.assertEqual(moved["margin_l"], round(moved["margin_l_exact"]))
        self.assertEqual(moved["text"], first["text"])
        self.assertGreater(int(wait_until(lambda: (lambda n: n if n and int(n) > 0 else None)(overlay("dragShown")),
                                          what="the monitor showing the cue dragged")), 0)
        # The selection box follows the words to their new place.
        box = self.element_point("#caption-overlay")
        self.assertAlmostEqual(box["x"], start["x"] - monitor["w"] * 0.05, delta=monitor["w"] * 0.02)
        self.assertAlmostEqual(box["y"], start["y"] - monitor["h"] * 0.1, delta=monitor["h"] * 0.02)
        self.assertEqual(self.state()["errors"], {})

    def test_9_d_the_history_walked_back_to_the_start_and_forward(self):
        page = self.in_window("main")
        # The history panel walks every step back to the start, and forward again.
        self.click("#tab-history")
        history = lambda key: page.run("return document.getElementById('history')?.dataset[arguments[0]]", key)
        entries = int(wait_until(lambda: (lambda n: n if n and int(n) > 5 else None)(history("entries")),
                                 what="the history listed"))
        self.keep_screenshot("history-panel.png")
        self.click("#history-start")
        wait_until(lambda: history("current") == "0", timeout=120, what="every step undone")
        self.assertIsNone(next((c for t in self.settled()["sequence"]["tracks"] for c in t["clips"]
                                if c.get("media_ref") == self.media), None), "the pattern is still on the timeline")
        self.click(f".history-entry[data-index='{entries - 1}']")
        wait_until(lambda: history("current") == str(entries), timeout=120, what="every step redone")
        self.assertTrue(self.clip_at(self.settled(), self.media), "the pattern did not come back")
        self.click("#tab-captions")

    def test_9_e_sequences_in_tabs(self):
        page = self.in_window("main")
        project = lambda: page.run("return window.__tavikPage.state().project")
        main = self.state()["sequence"]
        self.click("#sequence-duplicate")
        copy = wait_until(lambda: next((s for s in project()["sequences"] if s["id"] != main["id"]), None),
                          what="the sequence duplicated")
        self.assertEqual(self.state()["sequence"]["id"], copy["id"])
        # Renamed by a double-click on its tab.
        window = self.focus_editor()
        self.mouse_click(window, self.element_point(f".sequence-tab[data-sequence-id='{copy['id']}']"), repeat=2)
        wait_until(lambda: page.run("return !!document.getElementById('sequence-rename')"), what="the tab open for its name")
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "50", "Second cut")
        self.xdotool("key", "Return")
        wait_until(lambda: any(s["name"] == "Second cut" for s in project()["sequences"]), what="the copy renamed")
        self.keep_screenshot("sequence-tabs.png")
        self.click("#sequence-delete")
        wait_until(lambda: len(project()["sequences"]) == 1 and self.state()["sequence"]["id"] == main["id"],
                   what="the copy deleted and the first sequence open again")
        self.assertEqual(self.state()["errors"], {})

    def test_9_f_a_bin_item_played_in_the_source_monitor_and_inserted(self):
        page = self.in_window("main")
        window = self.focus_editor()
        self.mouse_click(window, self.bin_item_point("pattern.mp4"))
        wait_until(lambda: page.run("return !document.getElementById('source-play').disabled"), what="the item in the Source monitor")
        source = lambda: page.run("const t = document.querySelector('.source-transport');"
                                  "const m = document.getElementById('source-marks').dataset;"
                                  "return {playing: t.dataset.playing, at: document.getElementById('source-position').value,"
                                  " marks: {in: m.in, out: m.out}};")
        self.click("#source-play")
        wait_until(lambda: source()["playing"] == "true" and float(source()["at"]) > 0.3, timeout=60,
                   what="the item playing on")
        self.click("#source-play")
        wait_until(lambda: source()["playing"] == "false", what="the item paused")
        self.keep_screenshot("source-playing.png")
        # Marks a second apart: in where it paused, out a shuttle further on.
        self.click("#source-back")
        # (A position of 0 is an answer: wrapped, so the wait takes it.)
        start, = wait_until(lambda: (lambda a: (a,) if a < 3 else None)(float(source()["at"])), what="the item shuttled back")
        self.click("#source-mark-in")
        self.click("#source-forward")
        wait_until(lambda: abs(float(source()["at"]) - min(start + 1, 4 - 1 / 30)) < 0.05, what="the item shuttled on")
        self.click("#source-mark-out")
        marks = wait_until(lambda: (lambda m: m if m.get("in") and m.get("out") else None)(source()["marks"]),
                           what="both marks set")
        mark_in, mark_out = float(marks["in"]), float(marks["out"])
        self.assertGreater(mark_out, mark_in)
        # Inserted at the playhead past the end of what the timeline holds.
        before = {c["id"] for t in self.settled()["sequence"]["tracks"] for c in t["clips"]}
        end = max(self.secs(c["timeline_out"]) for t in self.settled()["sequence"]["tracks"] for c in t["clips"])
        # The timeline's in mark there (the out mark an earlier test left before it goes): source in, source out
        # and timeline in, a three-point edit.
        page.run("const s = window.__tavikPage.state(); s.setPlayhead(arguments[0]); s.markIn();", end + 1)
        self.click("#source-insert")
        added = wait_until(lambda: [c for t in self.settled()["sequence"]["tracks"] for c in t["clips"]
                                    if c["id"] not in before and c.get("media_ref") == self.media], what="the marked stretch inserted")
        clip = added[0]
        self.assertAlmostEqual(self.secs(clip["source_in"]), mark_in, delta=1 / 29)
        self.assertAlmostEqual(self.secs(clip["source_out"]), mark_out, delta=1 / 29, msg=f"marks {marks}, now {source()}")
        self.assertAlmostEqual(self.secs(clip["timeline_in"]), end + 1, delta=1 / 29)
        self.assertEqual(self.state()["errors"], {})

    def test_9_g_a_speed_ramp_with_its_length_shown_first(self):
        page = self.in_window("main")
        clip = self.clip_at(self.settled(), self.media)
        page.run("const s = window.__tavikPage.state(); s.select([arguments[0]]); s.setPlayhead(arguments[1]);",
                 clip["id"], self.secs(clip["timeline_in"]) + 1)
        wait_until(lambda: page.run("return !!document.getElementById('speed-ramp')"), what="the clip's inspector")
        # Points of the ramp at two playheads, the second at twice the speed: the length it gives, then applied.
        self.click("#speed-ramp-add")
        wait_until(lambda: page.run("return !!document.getElementById('speed-ramp-0-speed')"), what="a ramp point")
        page.run("window.__tavikPage.state().setPlayhead(arguments[0])", self.secs(clip["timeline_in"]) + 2)
        self.click("#speed-ramp-add")
        wait_until(lambda: page.run("return !!document.getElementById('speed-ramp-1-speed')"), what="a second ramp point")
        page.run("document.getElementById('speed-ramp-1-speed').scrollIntoView({block: 'center'})")
        self.replace_into("#speed-ramp-1-speed", "2")
        told = lambda: page.run("return document.getElementById('speed-ramp-duration')?.textContent")
        try:
            shown = wait_until(lambda: (lambda t: t if t and t.startswith("Lasts") else None)(told()), timeout=60,
                               what="the length under the ramp")
        except AssertionError:
            raise AssertionError(f"the ramp's length: {told()!r}") from None
        self.click("#speed-ramp-apply")
        points = wait_until(lambda: self.clip_at(self.settled(), self.media).get("source_speed_points") or None,
                            what="the ramp applied")
        self.assertEqual([p["value"] for p in points], [1, 2])
        self.keep_screenshot("speed-ramp.png")
        self.assertEqual(self.state()["errors"], {}, shown)

    def choose(self, css, value):
        """Picks `value` in the select `css` as its change event reports it."""
        self.in_window("main").run("const s = document.querySelector(arguments[0]); s.scrollIntoView({block: 'center'});"
                                   "s.value = arguments[1]; s.dispatchEvent(new Event('change', {bubbles: true}));", css, value)

    def test_9_h_a_transition_dragged_onto_a_cut_and_edited(self):
        page = self.in_window("main")
        clip = self.clip_at(self.settled(), self.media)
        a, b = self.secs(clip["timeline_in"]), self.secs(clip["timeline_out"])
        # The clip cut in two at the playhead, so there is a cut to put a transition on.
        page.run("const s = window.__tavikPage.state(); s.select([arguments[0]]); s.setPlayhead(arguments[1]);"
                 "s.splitAtPlayhead();", clip["id"], (a + b) / 2)
        track = lambda: next(t for t in self.settled()["sequence"]["tracks"] if t["id"] == clip["track_id"])
        left = lambda: next(c for c in track()["clips"] if c["id"] == clip["id"])
        wait_until(lambda: self.secs(left()["timeline_out"]) < b - 0.1, what="the clip cut in two")
        cut = self.secs(left()["timeline_out"])
        self.assertTrue(any(abs(self.secs(c["timeline_in"]) - cut) < 1e-9 for c in track()["clips"]), track()["clips"])
        page.run("window.__tavikPage.state().select([])")
        self.click("#tab-transitions")
        wait_until(lambda: page.run("return !!document.getElementById('transition-browser')"), what="the transition browser")
        self.keep_screenshot("transition-browser.png")
        # A wipe dragged from the browser and let go near the cut. WebKit under Xvfb starts no native drag
        # from the X pointer, so the drag's events go to the page's own handlers as the engine sends them.
        page.run("document.querySelector(`.transition-kind[data-transition-kind='Wipe']`).scrollIntoView({block: 'nearest'})")
        end = page.run("return window.__tavikPage.pointAt(arguments[0], arguments[1])", cut + 0.05, clip["track_id"])
        carried = page.run(
            "const [kind, x, y] = arguments; const dt = new DataTransfer();"
            "const item = document.querySelector(`.transition-kind[data-transition-kind='${kind}']`);"
            "item.dispatchEvent(new DragEvent('dragstart', {bubbles: true, cancelable: true, dataTransfer: dt}));"
            "const canvas = document.getElementById('timeline-canvas');"
            "const over = new DragEvent('dragover', {bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: dt});"
            "canvas.dispatchEvent(over);"
            "canvas.dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: dt}));"
            "return {kind: dt.getData('application/x-tavik-transition'), accepted: over.defaultPrevented};",
            "Wipe", end["x"], end["y"])
        self.assertEqual(carried, {"kind": "Wipe", "accepted": True})
        placed = wait_until(lambda: left().get("transition_out"), what="the wipe on the cut")
        self.assertEqual(placed["transition_type"], "Wipe")
        self.assertEqual(placed["alignment"], "Center")
        wait_until(lambda: page.run("return document.getElementById('transition-inspector')?.dataset.kind") == "Wipe",
                   what="the dropped transition in the inspector")
        # Its kind, direction, length and alignment changed in the inspector, one edit each.
        self.choose("#transition-kind", "Push")
        wait_until(lambda: left()["transition_out"]["transition_type"] == "Push", what="the kind changed")
        self.choose("#transition-direction", "Up")
        wait_until(lambda: left()["transition_out"].get("direction") == "Up", what="the direction set")
        page.run("document.getElementById('transition-duration').scrollIntoView({block: 'center'})")
        self.replace_into("#transition-duration", "0.5")
        # On the sequence's frame grid.
        wait_until(lambda: abs(self.secs(left()["transition_out"]["duration"]) - 0.5) < 0.05, what="the length typed")
        self.choose("#transition-alignment", "Start")
        wait_until(lambda: left()["transition_out"]["alignment"] == "Start", what="the alignment changed")
        self.keep_screenshot("transition-inspector.png")
        self.assertEqual(left()["transition_out"]["transition_type"], "Push")
        self.assertEqual(self.state()["errors"], {})

    def test_9_i_a_text_overlay_laid_over_the_clip(self):
        page = self.in_window("main")
        clip = self.clip_at(self.settled(), self.media)
        before = {c["id"] for t in self.settled()["sequence"]["tracks"] for c in t["clips"]}
        media_before = {m["id"] for m in self.state()["media"]}
        page.run("window.__tavikPage.state().select([arguments[0]])", clip["id"])
        self.click("#overlay-open")
        wait_until(lambda: page.run("return !!document.getElementById('overlay-panel')"), what="the overlay panel")
        for css, text in (("#overlay-0-sender", "Ana"), ("#overlay-0-text", "See you at eight")):
            page.run("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css)
            self.type_into(css, text)
        # A second message would come after this short clip ends (the page shows the back end's refusal); one is laid.
        self.click("#overlay-add-message")
        wait_until(lambda: page.run("return !!document.getElementById('overlay-1-text')"), what="a second message")
        page.run("document.querySelector('.overlay-message[data-index=\"1\"] button').click()")
        wait_until(lambda: not page.run("return !!document.getElementById('overlay-1-text')"), what="the second message removed")
        self.keep_screenshot("overlay-panel.png")
        self.click("#overlay-place")
        # The layer is placed above the clip for its span, and selected.
        refused = lambda: page.run("return document.getElementById('overlay-error')?.textContent || null")
        placed = wait_until(lambda: [c for t in self.settled()["sequence"]["tracks"] for c in t["clips"] if c["id"] not in before]
                            or refused(), timeout=120, what="the overlay's layer on the timeline")
        self.assertIsInstance(placed, list, f"the overlay was refused: {placed}")
        layer = placed[0]
        self.assertAlmostEqual(self.secs(layer["timeline_in"]), self.secs(clip["timeline_in"]), delta=1 / 29)
        self.assertAlmostEqual(self.secs(layer["timeline_out"]), self.secs(clip["timeline_out"]), delta=1 / 29)
        self.assertNotEqual(layer["track_id"], clip["track_id"])
        wait_until(lambda: self.state()["selection"] == [layer["id"]], what="the overlay's layer selected")
        self.assertTrue({m["id"] for m in self.state()["media"]} - media_before, "no overlay document in the bin")
        self.assertEqual(self.state()["errors"], {})

    def test_9_j_the_overlay_layer_edited_through_its_structure(self):
        page = self.in_window("main")
        sequence = self.settled()["sequence"]
        # The layer selected by the last step shows its document's structure and its own messages.
        wait_until(lambda: page.run("return document.getElementById('graphic-panel')?.textContent || ''")
                   .find(f"{sequence['width']}×{sequence['height']}") >= 0, what="the overlay's graphic structure")
        wait_until(lambda: page.run("return document.getElementById('overlay-panel')?.dataset.layer") == "true",
                   what="the overlay's own messages")
        self.assertEqual(page.run("return document.getElementById('overlay-0-text').value"), "See you at eight")
        self.keep_screenshot("graphic-panel.png")
        page.run("document.getElementById('overlay-0-text').scrollIntoView({block: 'center'})")
        self.type_into("#overlay-0-text", "See you at nine")
        self.click("#overlay-update")
        wait_until(lambda: page.run("return document.getElementById('overlay-panel')?.dataset.updated") == "1",
                   timeout=120, what="the overlay drawn again")
        self.assertEqual(page.run("return document.getElementById('overlay-0-text').value"), "See you at nine")
        self.assertEqual(self.state()["errors"], {})

    def effect_look(self):
        """The effect browser's picture: its kind, its size and how far its pixels lie from grey."""
        return self.in_window("main").run(
            "const f = document.getElementById('effect-preview'); const img = document.getElementById('effect-preview-picture');"
            "if (!f || f.dataset.state !== 'shown' || !img || !img.complete || !img.naturalWidth) return null;"
            "const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;"
            "const g = c.getContext('2d'); g.drawImage(img, 0, 0); const d = g.getImageData(0, 0, c.width, c.height).data;"
            "let spread = 0; for (let i = 0; i < d.length; i += 4) spread += Math.max(d[i], d[i+1], d[i+2]) - Math.min(d[i], d[i+1], d[i+2]);"
            "return {kind: f.dataset.kind, width: c.width, height: c.height, spread: spread / (d.length / 4)};")

    def test_9_k_an_effect_previewed_before_it_is_applied(self):
        page = self.in_window("main")
        clip = self.clip_at(self.settled(), self.media)
        page.run("const s = window.__tavikPage.state(); s.select([arguments[0]]); s.setPlayhead(arguments[1]);",
                 clip["id"], self.secs(clip["timeline_in"]) + 1)
        self.click("#tab-history")
        history = lambda: page.run("return document.getElementById('history')?.dataset.current")
        entries = int(wait_until(lambda: history(), what="the history listed"))
        self.click("#inspector-add-effect")
        wait_until(lambda: page.run("return !!document.querySelector('.effect-browser')"), what="the effect browser")
        window = self.focus_editor()
        dx, dy = self.page_offset(window)
        sequence = self.settled()["sequence"]

        def point_at(kind):
            at = self.element_point(f".effect-browser [data-effect-kind='{kind}']")
            self.xdotool("mousemove", "--window", str(window), str(int(at["x"] + dx)), str(int(at["y"] + dy)))
            try:
                return wait_until(lambda: (lambda l: l if l and l["kind"] == kind else None)(self.effect_look()),
                                  timeout=120, what=f"the look at {kind}")
            except AssertionError:
                told = page.run("return document.getElementById('effect-preview')?.textContent")
                raise AssertionError(f"no look at {kind}: {told!r}\n{self.app_log()[-3000:]}") from None

        # The pattern is all colours; a tint at its defaults turns it grey, a blur keeps its colours.
        blurred = point_at("GaussianBlur")
        self.assertEqual((blurred["width"], blurred["height"]),
                         (round(sequence["width"] / 4), round(sequence["height"] / 4)))
        self.assertGreater(blurred["spread"], 40, blurred)
        tinted = point_at("Tint")
        self.keep_screenshot("effect-preview.png")
        self.assertLess(tinted["spread"], 8, tinted)
        # Looking changed nothing: no effect on the clip, no step in the history.
        time.sleep(1)
        self.assertEqual(self.clip_at(self.settled(), self.media).get("effects", []), clip.get("effects", []))
        self.assertEqual(int(history()), entries)
        # The click applies it, as one edit.
        self.click(".effect-browser [data-effect-kind='Tint']")
        applied = wait_until(lambda: (lambda c: c if any(e["params"]["effect_type"] == "Tint" for e in c.get("effects", []))
                                      else None)(self.clip_at(self.settled(), self.media)), what="the tint on the clip")
        self.assertEqual(len(applied["effects"]), len(clip.get("effects", [])) + 1)
        wait_until(lambda: history() == str(entries + 1), what="one step in the history")
        self.assertEqual(self.state()["errors"], {})

    def assert_frame_reaches(self, place, reaches):
        """Whether the picture fills the monitor's bottom right corner (not the black around a smaller one)."""
        corner = monitors_e2e.Box(place.x + place.w * 0.9, place.y + place.h * 0.9, place.w * 0.08, place.h * 0.08)

        def lit():
            colour = monitors_e2e.mean_colour(monitors_e2e.grab(), corner)
            return (max(colour) > 40) == reaches
        wait_until(lit, timeout=60, interval=0.3,
                   what="the picture in the monitor's corner" if reaches else "the monitor's corner black")


if __name__ == "__main__":
    peer = sys.argv.pop(3) if len(sys.argv) > 3 else ""
    monitors_e2e.PEER_ENV = dict(word.split("=", 1) for word in peer.split() if "=" in word)
    ARTEFACTS, = shell.take_arguments("editor3_e2e.py", "<artefact folder>")
    monitors_e2e.ARTEFACTS = ARTEFACTS
    editor_e2e.ARTEFACTS = ARTEFACTS
    unittest.main(verbosity=2)
