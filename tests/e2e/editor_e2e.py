#!/usr/bin/env python3
"""End-to-end test of the editor page: the real tavik-app on a display (run
it under `xvfb-run -a`), driven through WebKitWebDriver and, for the mouse
and the keys, through the X server with xdotool as a person would.

Usage: editor_e2e.py <path to tavik-app> [artefact folder]

A project is created in the project manager, two ffmpeg-made clips are
imported and put on the timeline, one by a double-click and one dragged
from the bin, each with its sound (a 440 Hz tone) as a linked clip that
shows its waveform; the first click and the first drag on a clip after a
drop reach it. The Program monitor shows the playhead's frame and plays
with the playhead following, its sound recorded from a null sink of a
private PulseAudio daemon over two runs, each sounding as long as its
picture moved; J, K and L shuttle without an error. A bin item clicked
shows in the Source monitor and scrubs there; one clip is moved, trimmed
and split, two edits are undone and one redone, the project is saved and
the application quits; started again, the project opens from the recents
with the timeline as it was, and its folder reads back through the
timeline language. The in/out range is exported to MP4 through the export
dialog and the render queue, its sound read back with ffmpeg, and a second
export is cancelled. Screenshots of the page and the recorded playback are
kept in the artefact folder. Without PulseAudio the run ends as a skip
(exit status 77) once everything else passed.
"""

import array
import base64
import json
import os
import subprocess
import sys
import time
import unittest

import shell_e2e as shell
from shell_e2e import RunningApp, make_clip, wait_until
from sound_check import RATE, PrivatePulse, band_level_db, loud_runs

ARTEFACTS = None  # set from the command line
SKIPPED = 77  # the exit status CTest counts as a skip


def clip_summary(state):
    """The clips of the sequence as comparable rows: track, media, times."""
    rows = []
    for track in state["sequence"]["tracks"]:
        for clip in track["clips"]:
            rows.append((track["id"], clip.get("media_ref"), clip["id"],
                         clip["timeline_in"]["num"] / clip["timeline_in"]["den"],
                         clip["timeline_out"]["num"] / clip["timeline_out"]["den"]))
    return sorted(rows)


STATE = ("const s = window.__tavikPage.state();"
         "return JSON.parse(JSON.stringify({project: s.project && s.project.project_info, sequence: s.sequence,"
         " media: s.media.map(m => ({id: m.id, file_name: m.file_name})), dirty: s.dirty, errors: s.errors,"
         " playhead: s.playhead, selection: s.selection, pending: s.pending}));")


class EditorEndToEnd(RunningApp):
    """The tests run in name order; each builds on the one before."""

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos"), **cls.pulse.client_env()}

    @classmethod
    def setUpClass(cls):
        # The application's sound goes to a null sink of the test's own, where it is recorded.
        cls.pulse = PrivatePulse()
        cls.pulse.start()
        try:
            super().setUpClass()
        except BaseException:
            cls.pulse.stop()
            raise
        cls.media = os.path.join(cls.home, "media")
        os.mkdir(cls.media)
        cls.clips = [os.path.join(cls.media, "red.mp4"), os.path.join(cls.media, "blue.mp4")]
        make_clip(cls.clips[0], 3, "red")
        make_clip(cls.clips[1], 4, "blue")
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Cut")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.pulse.stop()

    # ---- WebDriver and X helpers ----

    def state(self):
        return self.session.run(STATE)

    def settled(self):
        """The editor's state once no command is in flight."""
        return wait_until(lambda: (lambda s: s if s["pending"] == 0 else None)(self.state()), what="the page to settle")

    def settled_after_edit(self, before):
        """The settled state once an edit changed the clips: the page sends its command only after
        it has handled the mouse release, which may come after xdotool returns."""
        return wait_until(lambda: (lambda s: s if clip_summary(s) != clip_summary(before) else None)(self.settled()),
                          what="the edit to reach the sequence")

    def editor_window(self):
        ids = wait_until(lambda: self.window_ids("Tavik - E2E Cut"), timeout=shell.STARTUP_TIMEOUT,
                         what="the editor window titled with the project")
        return ids[0]

    def focus_editor(self):
        window = self.editor_window()
        self.xdotool("windowraise", str(window))
        self.xdotool("windowfocus", "--sync", str(window))
        self.session.run("document.activeElement && document.activeElement.blur && document.activeElement.blur();")
        return window

    def page_offset(self, window):
        """Where the page's (0, 0) lies in the X window: the menu bar sits above the page."""
        geometry = self.xdotool("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        inner = self.session.run("return [window.innerWidth, window.innerHeight]")
        return int(values["WIDTH"]) - inner[0], int(values["HEIGHT"]) - inner[1]

    def mouse_drag(self, window, start, end, steps=8):
        dx, dy = self.page_offset(window)
        # At a person's pace: the page sees the press, the moves and the release apart.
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

    def mouse_click(self, window, point, repeat=1):
        dx, dy = self.page_offset(window)
        self.xdotool("mousemove", "--window", str(window), str(int(point["x"] + dx)), str(int(point["y"] + dy)))
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", "1")

    def keys(self, *names):
        for name in names:
            self.xdotool("key", name)
            time.sleep(0.2)

    def drop_from_bin(self, window, name, state, secs):
        """Drags a bin item by mouse onto the first video track at `secs`; the settled state with it there."""
        track = next(t["id"] for t in state["sequence"]["tracks"] if t["track_type"] == "video")
        start = self.bin_item_point(name)
        end = self.session.run("return window.__tavikPage.pointAt(arguments[0], arguments[1])", secs, track)
        # Enough steps that the drag starts and the timeline hears it pass over before the release.
        self.mouse_drag(window, start, end, steps=24)
        return self.settled_after_edit(state)

    def drop_again(self, window, state):
        """Undoes the drop of blue and drops it again at the same time."""
        blue = self.clip_at(state, self.blue)
        self.focus_editor()
        self.keys("ctrl+z")
        undone = wait_until(lambda: (lambda s: s if not any(c.get("media_ref") == self.blue for t in s["sequence"]["tracks"]
                                                           for c in t["clips"]) else None)(self.settled()),
                            what="the drop undone")
        return self.drop_from_bin(window, "blue.mp4", undone, self.secs(blue["timeline_in"]))

    def clip_at(self, state, media_id, index=0):
        clips = [c for t in state["sequence"]["tracks"] if t["track_type"] == "video"
                 for c in t["clips"] if c.get("media_ref") == media_id]
        clips.sort(key=lambda c: c["timeline_in"]["num"] / c["timeline_in"]["den"])
        return clips[index]

    def secs(self, time_value):
        return time_value["num"] / time_value["den"]


    def ffmpeg_colour(self, path, secs):
        """The mean colour of the frame at `secs` of a clip, as ffmpeg decodes it."""
        raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", f"{secs:.3f}", "-i", path, "-frames:v", "1",
                              "-vf", "scale=1:1:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, check=True, timeout=60).stdout
        return tuple(raw[:3])

    def monitor_colour(self, window, monitor="monitor-program"):
        """The mean colour of the middle of a monitor (the Program monitor unless named), read off the screen."""
        geometry = self.xdotool("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        dx, dy = self.page_offset(window)
        r = self.session.run("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                             "return {x: r.left, y: r.top, w: r.width, h: r.height};", monitor)
        x = int(values["X"]) + dx + int(r["x"] + r["w"] / 4)
        y = int(values["Y"]) + dy + int(r["y"] + r["h"] / 4)
        screen = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True, timeout=60).stdout
        text = subprocess.run(["convert", "xwd:-", "-crop", f"{int(r['w'] / 2)}x{int(r['h'] / 2)}+{x}+{y}",
                               "-resize", "1x1!", "-depth", "8", "-format",
                               "%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]", "info:"],
                              input=screen, capture_output=True, check=True, timeout=60).stdout.decode()
        return tuple(int(v) for v in text.split(","))

    def bin_item_point(self, name):
        return self.session.run(
            "const el = [...document.querySelectorAll('.bin-item')].find(e => e.textContent.includes(arguments[0]));"
            "el.scrollIntoView(); const r = el.getBoundingClientRect();"
            "return {x: r.left + r.width / 2, y: r.top + r.height / 2};", name)

    def wait_for_colour(self, window, monitor, expected, what):
        return wait_until(lambda: (lambda c: c if max(abs(a - b) for a, b in zip(c, expected)) <= 16 else None)(
            self.monitor_colour(window, monitor)), timeout=10, what=f"{what} to be {expected}")

    def painted(self):
        return self.session.run("return window.__tavikPage.monitors()")

    def keep_screenshot(self, name):
        """The page as WebDriver sees it, kept in the artefact folder (the native monitors are
        drawn over the page and are not in it)."""
        os.makedirs(ARTEFACTS, exist_ok=True)
        png = self.session.request("GET", self.session.path("/screenshot"))
        with open(os.path.join(ARTEFACTS, name), "wb") as f:
            f.write(base64.b64decode(png))

    def wait_stopped(self):
        """The playhead once playback stopped and the stop's answer moved it to where the
        picture got to: the page stops playing at once but hears the answer later, and a
        playhead set before then would be moved back."""
        wait_until(lambda: not self.painted()["playing"], what="playback to stop")
        # The back end lets the picture go once it has taken the stop; its answer follows.
        wait_until(lambda: (lambda status, reply: status == "ok" and not reply.get("nativeActive"))(
            *self.session.invoke("get_program_playback_status")), interval=0.02, what="the back end to stop playing")

        # The sound is paused after the picture, on the engine's worker, which may first finish
        # a render: its answer can take a few tenths of a second more.
        def steady():
            before = self.state()["playhead"]
            time.sleep(0.6)
            now = self.state()["playhead"]
            return {"secs": now} if now == before and not self.painted()["playing"] else None
        return wait_until(steady, what="the playhead to rest where playback stopped")["secs"]

    def git(self, *args, check=True):
        """The output of git run on the project's history store."""
        done = subprocess.run(["git", "-C", os.path.join(self.root, ".tavik"), *args], capture_output=True, text=True,
                              timeout=60)
        if check and done.returncode != 0:
            raise AssertionError(f"git {' '.join(args)} failed: {done.stderr}")
        return done.stdout if done.returncode == 0 else ""

    # ---- the path ----

    def test_1_create_a_project_in_the_project_manager(self):
        self.in_window("project-manager")
        self.type_into("#pm-new-name", "E2E Cut")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        self.editor_window()
        self.wait_for_shown("Tavik - E2E Cut", "Tavik Project Manager")
        self.in_window("main")
        state = wait_until(lambda: (lambda s: s if s["project"] else None)(self.state()), what="the project in the editor")
        self.assertEqual(state["project"]["name"], "E2E Cut")
        self.assertTrue(os.path.isfile(os.path.join(self.root, ".tavik", "project.tavik")))

    def test_2_import_two_clips_and_put_them_on_the_timeline(self):
        self.in_window("main")
        # The dialog service's pick hands these paths to the same import.
        self.session.run_async("const [paths, done] = arguments;"
                               "window.__tavikPage.state().importFiles(paths).then(() => done(null));", self.clips)
        state = self.settled()
        self.assertEqual(state["errors"], {}, state["errors"])
        self.assertEqual(sorted(m["file_name"] for m in state["media"]), ["blue.mp4", "red.mp4"])
        type(self).red = next(m["id"] for m in state["media"] if m["file_name"] == "red.mp4")
        type(self).blue = next(m["id"] for m in state["media"] if m["file_name"] == "blue.mp4")

        window = self.focus_editor()
        # Red by a double-click at the playhead; blue dragged from the bin onto red's end.
        before = self.settled()
        self.mouse_click(window, self.bin_item_point("red.mp4"), repeat=2)
        self.drop_from_bin(window, "blue.mp4", self.settled_after_edit(before), 3.0)

        def placed_and_linked():
            # A placement is a group of edits sent one after another: on a loaded machine the
            # state can be read between the sound's clip and the link.
            s = self.settled()
            pictures = [c for t in s["sequence"]["tracks"] if t["track_type"] == "video" for c in t["clips"]]
            return s if len(pictures) == 2 and all(c["linked_clip_id"] for c in pictures) else None
        state = wait_until(placed_and_linked, what="both clips placed with their sound linked")
        red = self.clip_at(state, self.red)
        blue = self.clip_at(state, self.blue)
        self.assertAlmostEqual(self.secs(red["timeline_in"]), 0, places=3)
        self.assertAlmostEqual(self.secs(red["timeline_out"]), 3, delta=0.05)
        self.assertAlmostEqual(self.secs(blue["timeline_in"]), self.secs(red["timeline_out"]), places=3)
        self.assertTrue(state["dirty"])
        # Each video's sound came along, linked, on an audio track, at the same times.
        sounds = {c["media_ref"]: c for t in state["sequence"]["tracks"] if t["track_type"] == "audio" for c in t["clips"]}
        for picture in (red, blue):
            sound = sounds[picture["media_ref"]]
            self.assertEqual((picture["linked_clip_id"], sound["linked_clip_id"]), (sound["id"], picture["id"]))
            self.assertEqual((sound["timeline_in"], sound["timeline_out"]), (picture["timeline_in"], picture["timeline_out"]))
        # The sound clip shows its waveform: the tone's steady level, as bars of the wave's light
        # colour across the middle of its row, three quarters in, clear of the clip's name.
        sound = sounds[self.red]
        at = self.secs(sound["timeline_in"]) + 0.75 * (self.secs(sound["timeline_out"]) - self.secs(sound["timeline_in"]))
        bar = wait_until(lambda: self.session.run(
            "const [secs, track] = arguments; const p = window.__tavikPage.pointAt(secs, track);"
            "const canvas = document.getElementById('timeline-canvas'); const r = canvas.getBoundingClientRect();"
            "const k = canvas.width / r.width; const x = Math.round((p.x - r.left) * k), y = Math.round((p.y - r.top) * k);"
            "const px = canvas.getContext('2d').getImageData(x, y - Math.round(20 * k), 1, Math.round(40 * k)).data;"
            "let lit = 0; for (let i = 0; i < px.length; i += 4) if (px[i + 1] > 185 && px[i] > 110) lit++;"
            "return lit >= 3 * k ? lit / k : 0;", at, sound["track_id"]), what="the waveform drawn on red's sound clip")
        self.keep_screenshot("placed-with-sound.png")
        self.assertLess(bar, 40, "the whole column is lit: not a waveform")

    def test_2_j_the_first_click_and_the_first_drag_after_a_drop_reach_the_clips(self):
        self.in_window("main")
        window = self.focus_editor()
        page = self.session
        # Blue, just dropped: its drop is undone and done again before each gesture, so that
        # each is the first one after a drop.
        state = self.settled()
        red, blue = self.clip_at(state, self.red), self.clip_at(state, self.blue)
        page.run("window.__tavikPage.state().select([])")
        self.assertEqual(self.state()["selection"], [])
        self.drop_again(window, state)
        self.mouse_click(window, page.run("return window.__tavikPage.clipPoint(arguments[0])", red["id"]))
        wait_until(lambda: red["id"] in self.state()["selection"], timeout=5,
                   what="red selected by the first click after a drop")
        self.assertEqual(page.run("return String(window.getSelection())"), "", "the drag selected the page's text")

        state = self.drop_again(window, self.settled())
        dropped = self.clip_at(state, self.blue)
        start = page.run("return window.__tavikPage.clipPoint(arguments[0])", dropped["id"])
        pixels = page.run("return window.__tavikPage.state().viewport.pxPerSecond")
        page.run("const s = window.__tavikPage.state(); if (s.snapping) s.toggleSnapping();")
        self.mouse_drag(window, start, {"x": start["x"] + pixels, "y": start["y"]})
        try:
            state = wait_until(lambda: (lambda s: s if clip_summary(s) != clip_summary(state) else None)(self.settled()),
                               timeout=5, what="blue moved by the first drag after a drop")
        finally:
            page.run("const s = window.__tavikPage.state(); if (!s.snapping) s.toggleSnapping();")
        self.keep_screenshot("moved-after-drop.png")
        self.assertAlmostEqual(self.secs(self.clip_at(state, self.blue)["timeline_in"]),
                               self.secs(blue["timeline_in"]) + 1, delta=2 / 30)
        # The move undone, the timeline is as the two placements left it.
        self.keys("ctrl+z")
        state = wait_until(lambda: (lambda s: s if self.secs(self.clip_at(s, self.blue)["timeline_in"]) ==
                                    self.secs(blue["timeline_in"]) else None)(self.settled()), what="the move undone")
        self.assertEqual(self.state()["errors"], {}, self.state()["errors"])

    def test_2_p_the_program_monitor_shows_the_playhead_and_plays(self):
        page = self.in_window("main")
        window = self.focus_editor()
        state = self.settled()
        red = self.clip_at(state, self.red)
        blue = self.clip_at(state, self.blue)
        # Three scrubs: each painted frame is the clip's as ffmpeg decodes it.
        for secs, clip, path in ((0.5, red, self.clips[0]), (2.0, red, self.clips[0]),
                                 (self.secs(blue["timeline_in"]) + 1.0, blue, self.clips[1])):
            before = self.painted()["painted"]
            page.run("window.__tavikPage.state().setPlayhead(arguments[0])", secs)
            wait_until(lambda: (lambda m: m["painted"] > before and abs(m["lastScrubSecs"] - secs) < 1e-9)(self.painted()),
                       what=f"the monitor painting {secs} s")
            source = self.secs(clip["source_in"]) + secs - self.secs(clip["timeline_in"])
            expected = self.ffmpeg_colour(path, source)
            got = self.wait_for_colour(window, "monitor-program", expected, f"the monitor's colour at {secs} s")
            self.assertEqual(len(got), 3)

        # Play for a second from the start: the playhead follows the back end's position events while
        # the monitor's presented-frame counter rises, and the stop leaves the playhead where it got to.
        page.run("window.__tavikPage.state().setPlayhead(0)")
        self.listen("main", "program-playback:position")
        self.keys("space")
        wait_until(lambda: self.painted()["playing"], what="playback to start")
        status, began = page.invoke("get_program_playback_status")
        self.assertEqual(status, "ok", began)
        # A loaded machine may start slowly: playing means the playhead gets
        # past a quarter second, however long the first frames take.
        wait_until(lambda: self.state()["playhead"] > 0.25, what="the playhead to move past 0.25 s")
        # The playhead follows the clock, the stop answers the picture: on a loaded machine the
        # picture can hold a frame while the clock runs on, so wait for it to get past 0.3 s too
        # (each frame since the start was either presented or dropped).
        def picture_past(secs):
            status, reply = page.invoke("get_program_playback_status")
            frames = (reply["framesPresented"] + reply["droppedFrames"]
                      - began["framesPresented"] - began["droppedFrames"])
            return reply if status == "ok" and frames > secs * 30 else None
        playing = wait_until(lambda: picture_past(0.3), what="the picture to get past 0.3 s")
        moved = self.state()["playhead"]
        self.keys("space")
        stopped = self.wait_stopped()
        positions = [p["positionSecs"] for p in self.heard("main", "program-playback:position")]
        self.assertGreater(playing["framesPresented"], began["framesPresented"], (began, playing))
        self.assertGreater(moved, 0.25, (positions[-5:], playing))
        self.assertEqual(positions, sorted(positions))
        # The stop answers the last presented frame's time, which may lag the last position event a little.
        self.assertGreater(stopped, 0.25, (moved, stopped))
        self.assertEqual(self.state()["errors"], {}, self.state()["errors"])

    def test_2_pa_playback_sounds_the_tone_from_its_first_frame_every_time(self):
        if self.pulse.why_not:
            self.skipTest(self.pulse.why_not)
        page = self.in_window("main")
        self.focus_editor()
        os.makedirs(ARTEFACTS, exist_ok=True)
        capture = os.path.join(ARTEFACTS, "playback.wav")
        recorder = self.pulse.record(capture)
        # Two runs from the start with space, silence after each: a run must not lose its sound
        # because one ran before it.
        began = time.monotonic()
        # Per run: the playhead where it stopped, when the back end's picture clock started,
        # and when its keys went, all on the recording's clock.
        played, pictures, moments = [], [], []

        # A poll through the page takes its own time on a loaded machine, so the picture's start
        # is known only as the span from the last poll that found it stopped to the answer that
        # found it running; the sound must start within a quarter second of that span.
        last_stopped_poll = [0.0]

        def picture_clock_started():
            asked = time.monotonic() - began
            status, reply = page.invoke("get_program_playback_status")
            running = status == "ok" and reply.get("nativeActive")
            if not running:
                last_stopped_poll[0] = asked
            return running
        try:
            for _ in range(2):
                page.run("window.__tavikPage.state().setPlayhead(0)")
                wait_until(lambda: self.state()["playhead"] == 0, what="the playhead at the start")
                moments.append(round(time.monotonic() - began, 2))
                last_stopped_poll[0] = time.monotonic() - began
                self.keys("space")
                wait_until(picture_clock_started, interval=0.02, what="the picture clock to start")
                pictures.append((round(last_stopped_poll[0], 2), round(time.monotonic() - began, 2)))
                time.sleep(1.5)
                moments.append(round(time.monotonic() - began, 2))
                self.keys("space")
                played.append(self.wait_stopped())
                time.sleep(0.3)
        finally:
            samples = self.pulse.finish(recorder, capture)
        self.assertEqual(self.state()["errors"], {}, self.state()["errors"])
        # What the recording holds from before the first key (the sink's last few milliseconds of
        # the test before) is not this test's: silenced, so that it cannot join this run's sound.
        before_key = min(len(samples), int(moments[0] * RATE))
        samples[:before_key] = array.array("h", bytes(2 * before_key))
        runs = loud_runs(samples)
        starts = [line for line in self.app_log().splitlines() if "playback_anchor" in line or "set_preview_mode" in line]
        told = (f"sounding stretches {runs} for runs stopped at {played}, picture clocks started at {pictures},"
                f" keys at {moments}; the back end's playback starts and modes:\n" + "\n".join(starts[-12:]))
        # Each run's sound is what sounded from its key to the next run's key: a run that
        # sounded in two stretches (a stall of the sound on a loaded machine) is still one run,
        # heard from its first stretch's start to its last one's end. What the recording holds
        # from before the first key (the sink's last few milliseconds of the test before) is
        # not this test's.
        keys_down = moments[0::2] + [float("inf")]
        heard = []
        for down, next_down in zip(keys_down, keys_down[1:]):
            mine = [run for run in runs if down <= run[0] < next_down]
            if mine:
                heard.append((mine[0][0], mine[-1][1]))
        self.assertEqual(len(heard), 2, f"{told}\n{self.app_log()[-4000:]}")
        for (start, end), secs, picture in zip(heard, played, pictures):
            self.assertGreater(secs, 0.5, told)
            # The sound starts with the picture, and sounds as long as the picture moved: sound
            # that starts late is missing from the front.
            self.assertGreater(start, picture[0] - 0.25, told)
            self.assertLess(start, picture[1] + 0.25, told)
            self.assertGreater(end - start, secs - 0.25, told)
        # What sounded is the clips' 440 Hz tone.
        tone, off_band = band_level_db(capture, 440), band_level_db(capture, 1500)
        self.assertGreater(tone, -45, (tone, off_band))
        self.assertGreater(tone - off_band, 20, (tone, off_band))

    def test_2_pb_j_k_l_shuttle_without_errors(self):
        page = self.in_window("main")
        self.focus_editor()

        def speed():
            """The playhead's pace against the clock, over half a second."""
            a, t0 = self.state()["playhead"], time.monotonic()
            time.sleep(0.5)
            return (self.state()["playhead"] - a) / (time.monotonic() - t0)

        def shuttle(keys, rate):
            # Pressed quickly, as a person doubling the rate would: the second press comes while
            # the first start is still on its way to the back end.
            self.xdotool("key", "--delay", "60", *keys)
            wait_until(lambda: (lambda m: m["playing"] and m["rate"] == rate)(self.painted()), timeout=10,
                       what=f"playback at {rate}x after {' '.join(keys)}")
            self.assertEqual(self.state()["errors"], {}, self.state()["errors"])

        def stop():
            self.keys("k")
            self.wait_stopped()
            self.assertEqual(self.painted()["rate"], 0)

        page.run("window.__tavikPage.state().setPlayhead(0)")
        wait_until(lambda: self.state()["playhead"] == 0, what="the playhead at the start")
        shuttle(["l", "l"], 2)
        fast = speed()
        self.assertGreater(fast, 1.4, "L L plays at twice the rate")
        # The stop puts the playhead where the picture got to, which on a loaded machine can be
        # half a second behind the clock's position: play on until even a late picture is past 1 s,
        # and far enough that J and J again, each seen only after a loaded machine's delay, still
        # play backwards before the start ends playback.
        wait_until(lambda: self.state()["playhead"] >= 4.0, timeout=10, what="the playhead past 4 s")
        stop()
        # From where it stopped, J plays backwards and J again twice as fast.
        from_secs = self.state()["playhead"]
        self.assertGreater(from_secs, 1.0, fast)
        shuttle(["j"], -1)
        self.assertLess(speed(), -0.5)
        shuttle(["j"], -2)
        stop()
        self.assertLess(self.state()["playhead"], from_secs)
        self.keep_screenshot("after-shuttle.png")
        self.assertFalse(page.run("return !!document.getElementById('monitor-error')"),
                         "a monitor error is shown")
        self.assertEqual(self.state()["errors"], {}, self.state()["errors"])

    def test_2_q_the_source_monitor_shows_the_bin_item_clicked(self):
        page = self.in_window("main")
        window = self.focus_editor()
        # A click on a bin item opens it in the Source monitor: its first frame, as ffmpeg decodes it.
        for name, path in (("red.mp4", self.clips[0]), ("blue.mp4", self.clips[1])):
            self.mouse_click(window, self.bin_item_point(name))
            wait_until(lambda: name in page.run("return document.getElementById('monitor-source-name').textContent"),
                       what=f"{name} named under the Source monitor")
            self.wait_for_colour(window, "monitor-source", self.ffmpeg_colour(path, 0), f"the Source monitor showing {name}")
        # Its slider scrubs it: a click at the slider's right end goes to its end, which the monitor shows.
        slider = page.run("const r = document.getElementById('source-position').getBoundingClientRect();"
                          "return {x: r.right - 2, y: r.top + r.height / 2};")
        self.mouse_click(window, slider)
        end = wait_until(lambda: (lambda v: v if v > 3.5 else None)(
            page.run("return Number(document.getElementById('source-position').value)")), what="the Source slider at blue's end")
        self.assertNotEqual(page.run("return document.getElementById('source-timecode').textContent"), "00:00:00:00")
        self.wait_for_colour(window, "monitor-source", self.ffmpeg_colour(self.clips[1], min(end, 3.9)),
                             "the Source monitor at blue's end")
        self.assertEqual(self.state()["errors"], {}, self.state()["errors"])

    def test_3_move_trim_and_split(self):
        self.in_window("main")
        window = self.focus_editor()
        page = self.session
        # Zoom so that a second is many pixels.
        page.run("const s = window.__tavikPage.state(); s.setViewport({...s.viewport, pxPerSecond: 60, scrollX: 0});"
                 "document.querySelector('.timeline').scrollIntoView({block: 'start'});"
                 "document.querySelector('.timeline-body').scrollTop = 0;")
        time.sleep(0.5)  # drawn at the new zoom
        state = self.settled()
        blue = self.clip_at(state, self.blue)
        start = page.run("return window.__tavikPage.clipPoint(arguments[0])", blue["id"])
        # Move blue one second later (snapping off: no edge to catch it).
        page.run("const s = window.__tavikPage.state(); if (s.snapping) s.toggleSnapping();")
        self.mouse_drag(window, start, {"x": start["x"] + 60, "y": start["y"]})
        state = self.settled_after_edit(state)
        moved = self.clip_at(state, self.blue)
        self.assertAlmostEqual(self.secs(moved["timeline_in"]), self.secs(blue["timeline_in"]) + 1, delta=2 / 30)
        type(self).after_move = clip_summary(state)

        # Trim its end half a second earlier.
        end = page.run("return window.__tavikPage.clipPoint(arguments[0], 'end')", moved["id"])
        self.mouse_drag(window, end, {"x": end["x"] - 30, "y": end["y"]})
        state = self.settled_after_edit(state)
        trimmed = self.clip_at(state, self.blue)
        self.assertAlmostEqual(self.secs(trimmed["timeline_out"]), self.secs(moved["timeline_out"]) - 0.5, delta=2 / 30)
        self.assertAlmostEqual(self.secs(trimmed["timeline_in"]), self.secs(moved["timeline_in"]), places=6)
        type(self).after_trim = clip_summary(state)

        # Split red at 1.5 s: the ruler sets the playhead, a click selects, Ctrl+K cuts.
        red = self.clip_at(state, self.red)
        ruler = page.run("return window.__tavikPage.pointAt(1.5, arguments[0], true)", red["track_id"])
        self.mouse_click(window, ruler)
        self.mouse_click(window, page.run("return window.__tavikPage.clipPoint(arguments[0])", red["id"]))
        before = self.settled()
        self.focus_editor()
        self.keys("ctrl+k")
        try:
            state = wait_until(lambda: (lambda s: s if len([c for t in s["sequence"]["tracks"] for c in t["clips"]
                                                             if t["track_type"] == "video" and c.get("media_ref") == self.red]) == 2
                                             else None)(self.settled()),
                               what="red split in two")
        except AssertionError:
            s = self.settled()
            raise AssertionError(json.dumps({"before": {k: before[k] for k in ("playhead", "selection", "errors")},
                                             "after": {k: s[k] for k in ("playhead", "selection", "errors")}}))
        first, second = self.clip_at(state, self.red, 0), self.clip_at(state, self.red, 1)
        self.assertAlmostEqual(self.secs(first["timeline_out"]), 1.5, delta=1 / 30)
        self.assertAlmostEqual(self.secs(second["timeline_in"]), self.secs(first["timeline_out"]), places=6)

    def test_3_t_ctrl_d_puts_a_transition_on_the_cut_and_delete_removes_it(self):
        self.in_window("main")
        window = self.focus_editor()
        page = self.session
        state = self.settled()
        first = self.clip_at(state, self.red, 0)
        self.assertAlmostEqual(state["playhead"], self.secs(first["timeline_out"]), delta=1 / 30)
        self.keys("ctrl+d")

        def transition_out(s):
            clip = next((c for t in s["sequence"]["tracks"] for c in t["clips"] if c["id"] == first["id"]), None)
            return clip and clip.get("transition_out")

        state = wait_until(lambda: (lambda s: s if transition_out(s) else None)(self.settled()),
                           what="a transition on the cut")
        added = transition_out(state)
        self.assertEqual((added["transition_type"], added["alignment"]), ("Dissolve", "Center"))
        self.assertEqual(state["errors"], {}, state["errors"])

        # Clicked, it is selected; Delete removes it.
        point = page.run("return window.__tavikPage.transitionPoint(arguments[0], 'Out')", first["id"])
        self.mouse_click(window, point)
        wait_until(lambda: page.run("return window.__tavikPage.state().transitionSelection"),
                   what="the transition selected")
        self.focus_editor()
        self.keys("Delete")
        wait_until(lambda: (lambda s: s if not transition_out(s) else None)(self.settled()),
                   what="the transition removed")
        # Both steps are undone, so the history is as the split left it.
        self.keys("ctrl+z")
        wait_until(lambda: (lambda s: s if transition_out(s) else None)(self.settled()), what="the removal undone")
        self.keys("ctrl+z")
        wait_until(lambda: (lambda s: s if not transition_out(s) else None)(self.settled()), what="the transition undone")

    def test_3_u_t_adds_a_text_layer_at_the_playhead(self):
        self.in_window("main")
        self.focus_editor()
        before = self.settled()

        def texts(s):
            return [c for t in s["sequence"]["tracks"] for c in t["clips"] if c.get("type") == "text"]

        self.keys("t")
        state = wait_until(lambda: (lambda s: s if texts(s) else None)(self.settled()), what="a text layer")
        (text,) = texts(state)
        self.assertAlmostEqual(self.secs(text["timeline_in"]), before["playhead"], delta=1 / 30)
        self.assertEqual((state["selection"], state["errors"]), ([text["id"]], {}))
        # One undo step takes it away, with the track it may have needed.
        self.keys("ctrl+z")
        state = wait_until(lambda: (lambda s: s if not texts(s) else None)(self.settled()), what="the text layer undone")
        self.assertEqual(len(state["sequence"]["tracks"]), len(before["sequence"]["tracks"]))

    def test_4_undo_twice_redo_once_and_save(self):
        self.in_window("main")
        self.focus_editor()
        self.keys("ctrl+z")
        self.keys("ctrl+z")
        wait_until(lambda: clip_summary(self.settled()) == self.after_move, what="two undos back to the move")
        self.keys("ctrl+shift+z")
        wait_until(lambda: clip_summary(self.settled()) == self.after_trim, what="the redone trim")
        self.keys("ctrl+s")
        state = wait_until(lambda: (lambda s: s if not s["dirty"] else None)(self.settled()), what="the save")
        self.assertEqual(state["errors"], {}, state["errors"])
        type(self).saved = clip_summary(state)
        # The save is in the project's history, and nothing it wrote is left out of it.
        self.assertIn("user-edit: save E2E Cut", self.git("log", "--format=%s"))
        self.assertEqual(self.git("status", "--porcelain"), "")

        # A marker added and saved again a moment later reaches the history
        # too (the amend of the save just made, or a commit of its own).
        page = self.in_window("main")
        page.run("window.__tavikPage.state().applyEdit({type: 'AddMarker', time_secs: 0.5, name: 'E2E history mark',"
                 " color: '#ffb347'});")
        wait_until(lambda: any(m["name"] == "E2E history mark" for m in self.settled()["sequence"]["markers"]),
                   what="the marker")
        self.focus_editor()
        self.keys("ctrl+s")
        wait_until(lambda: self.git("grep", "-c", "-F", "E2E history mark", "HEAD", check=False),
                   what="the marker in the history")
        self.assertEqual(self.git("status", "--porcelain"), "")
        self.assertEqual(self.git("log", "--format=%s").splitlines()[-1], "Initial commit")
        self.session.run("window.scrollTo(0, 0);")
        self.keep_screenshot("editor.png")

    def test_5_quit_start_again_and_open_from_the_recents(self):
        self.focus_editor()
        self.keys("ctrl+q")

        def asking():
            for label in ("main", "project-manager"):
                if self.in_window(label).run("return !document.getElementById('lifecycle-prompt').hidden"):
                    return label
            return None
        page = self.in_window(wait_until(asking, what="the quit prompt"))
        # Saved: the prompt has nothing to save and only confirms.
        self.assertIsNone(page.run("return document.getElementById('lifecycle-save')"))
        page.run("setTimeout(() => document.getElementById('lifecycle-confirm').click(), 100)")
        wait_until(lambda: self.exit_status() is not None, what="the application's exit")
        self.assertEqual(self.exit_status(), 0, self.app_log())

        self.start_again()
        manager = self.in_window("project-manager")
        wait_until(lambda: manager.run("return [...document.querySelectorAll('.recent-name')].some(e => e.textContent === 'E2E Cut')"),
                   what="the project in the recents")
        manager.run("[...document.querySelectorAll('.recent-open')].find(e => e.textContent.includes('E2E Cut')).click()")
        self.wait_for_shown("Tavik - E2E Cut", "Tavik Project Manager")
        self.in_window("main")
        state = wait_until(lambda: (lambda s: s if s["sequence"] else None)(self.settled()), what="the reopened timeline")
        self.assertEqual(clip_summary(state), self.saved)

    def test_6_the_folder_reads_back_through_the_timeline_language(self):
        # The project was just read from its folder: written out as one text
        # of the timeline language, it lints clean and names both clips' media.
        page = self.in_window("main")
        self.assertTrue(os.path.isfile(os.path.join(self.root, ".tavik", "project.tavik")))
        status, text = page.invoke("export_tavik_text")
        self.assertEqual(status, "ok", text)
        status, findings = page.invoke("validate_tavik_text", {"text": text})
        self.assertEqual(status, "ok", findings)
        self.assertEqual([x for x in findings if x.get("level") == "error"], [], text)
        for name in ("red", "blue"):
            self.assertIn(name, text)
        # The split was undone: red is whole, blue moved and trimmed, each
        # picture with its sound beside it on an audio track.
        self.assertEqual(len(self.saved), 4, self.saved)

    def test_7_a_failing_command_shows_its_error_in_the_page(self):
        page = self.in_window("main")
        page.run("const s = window.__tavikPage.state(); s.applyEdit({type: 'RemoveClips', clip_ids: ['00000000-0000-4000-8000-000000000000'], ripple: false});")
        text = wait_until(lambda: page.run("return document.getElementById('timeline-error')?.textContent"),
                          what="the error text")
        self.assertIn("00000000-0000-4000-8000-000000000000", text)


    def test_8_export_the_marked_range_through_the_dialog(self):
        page = self.in_window("main")
        self.settled()
        exports = os.path.join(self.home, "exports")
        os.mkdir(exports)
        type(self).exports = exports
        self.listen("main", "render-progress")
        page.run("const s = window.__tavikPage.state(); s.setPlayhead(1); s.markIn(); s.setPlayhead(3); s.markOut();")
        self.click("#editor-export")
        wait_until(lambda: page.run("return !!document.querySelector('.export-dialog')"), what="the export dialog")
        self.assertEqual(page.run("return document.getElementById('export-range').value"), "in_out")
        output = os.path.join(exports, "range.mp4")
        self.type_into("#export-output", output)
        self.click("#export-queue")
        notice = wait_until(lambda: page.run("return document.querySelector('.notices .notice')?.textContent"),
                            timeout=300, what="the export's notice")
        self.assertIn("Exported range.mp4", notice, self.app_log()[-4000:])
        self.assertFalse(page.run("return !!document.querySelector('.export-dialog')"))
        progress = [p["progress"] for p in self.heard("main", "render-progress")]
        self.assertAlmostEqual(max(progress), 1.0, places=3)
        self.assertEqual(progress, sorted(progress))

        probe = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", output],
            capture_output=True, text=True, check=True, timeout=60).stdout)
        kinds = {s["codec_type"]: s for s in probe["streams"]}
        self.assertEqual(kinds["video"]["codec_name"], "h264")
        self.assertEqual(kinds["audio"]["codec_name"], "aac")
        sequence = self.state()["sequence"]
        self.assertEqual((kinds["video"]["width"], kinds["video"]["height"]), (sequence["width"], sequence["height"]))
        self.assertAlmostEqual(float(probe["format"]["duration"]), 2.0, delta=0.1)
        # The range lies in red, whose own sound, a 440 Hz tone, is in the file: not silence, not noise.
        tone, off_band = band_level_db(output, 440), band_level_db(output, 1500)
        self.assertGreater(tone, -35, (tone, off_band))
        self.assertGreater(tone - off_band, 20, (tone, off_band))

    def test_9_a_cancelled_export_leaves_no_file(self):
        page = self.in_window("main")
        self.click("#editor-export")
        wait_until(lambda: page.run("return !!document.querySelector('.export-dialog')"), what="the export dialog")
        self.click("#export-codec option[value='ProRes']")
        self.click("#export-range option[value='full_sequence']")
        output = os.path.join(self.exports, "whole.mov")
        self.type_into("#export-output", output)
        self.click("#export-queue")
        wait_until(lambda: page.run("return !!document.querySelector('.queue-rendering button')"), timeout=120,
                   what="the second export rendering")
        page.run("[...document.querySelectorAll('.queue-rendering button')].find(b => b.textContent === 'Cancel').click()")
        wait_until(lambda: page.run("return !!document.querySelector('.queue-cancelled')"), timeout=120,
                   what="the export cancelled")
        self.assertEqual(sorted(os.listdir(self.exports)), ["range.mp4"])
        self.assertIn("Retry", page.run("return document.querySelector('.queue-cancelled').textContent"))

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: editor_e2e.py <tavik-app> [artefact folder]")
    shell.APP = os.path.abspath(sys.argv.pop(1))
    ARTEFACTS = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(os.getcwd(), "editor_e2e_artefacts")
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run this test under xvfb-run -a")
    outcome = unittest.main(verbosity=2, exit=False).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    # Without a sound server the playback's sound went unchecked: the run as a
    # whole is a skip, not a pass.
    pulse = getattr(EditorEndToEnd, "pulse", None)
    unheard = [reason for _, reason in outcome.skipped if pulse is not None and reason == pulse.why_not]
    if unheard:
        print(f"SKIPPED: the playback's sound was not checked: {unheard[0]}", file=sys.stderr)
        sys.exit(SKIPPED)
