#!/usr/bin/env python3
"""End-to-end test of the editor page: the real tavik-app on a display (run
it under `xvfb-run -a`), driven through WebKitWebDriver and, for the mouse
and the keys, through the X server with xdotool as a person would.

Usage: editor_e2e.py <path to tavik-app> [artefact folder]

A project is created in the project manager, two ffmpeg-made clips are
imported and put on the timeline; the Program monitor shows the playhead's
frame and plays with the playhead following, and a bin item clicked shows in
the Source monitor and scrubs there; one clip is moved, trimmed and split, two edits
are undone and one redone, the project is saved and the application quits;
started again, the project opens from the recents with the timeline as it
was, and its folder reads back through the timeline language. The in/out
range is exported to MP4 through the export dialog and the render queue,
and a second export is cancelled. A screenshot of the editor window is kept
in the artefact folder.
"""

import base64
import json
import os
import subprocess
import sys
import time
import unittest

import shell_e2e as shell
from shell_e2e import RunningApp, make_clip, wait_until

ARTEFACTS = None  # set from the command line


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
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.media = os.path.join(cls.home, "media")
        os.mkdir(cls.media)
        cls.clips = [os.path.join(cls.media, "red.mp4"), os.path.join(cls.media, "blue.mp4")]
        make_clip(cls.clips[0], 3, "red")
        make_clip(cls.clips[1], 4, "blue")
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Cut")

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
        for name in ("red.mp4", "blue.mp4"):
            point = self.bin_item_point(name)
            before = self.settled()
            self.mouse_click(window, point, repeat=2)
            self.settled_after_edit(before)
            self.keys("End")  # the next one goes after it
        state = self.settled()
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
        time.sleep(1.0)
        status, playing = page.invoke("get_program_playback_status")
        self.assertEqual(status, "ok", playing)
        moved = self.state()["playhead"]
        self.keys("space")
        wait_until(lambda: not self.painted()["playing"], what="playback to stop")
        stopped = self.state()["playhead"]
        positions = [p["positionSecs"] for p in self.heard("main", "program-playback:position")]
        self.assertGreater(playing["framesPresented"], began["framesPresented"], (began, playing))
        self.assertGreater(moved, 0.25, (positions[-5:], playing))
        self.assertEqual(positions, sorted(positions))
        # The stop answers the last presented frame's time, which may lag the last position event a little.
        self.assertGreater(stopped, 0.25, (moved, stopped))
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
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.session.run("window.scrollTo(0, 0);")
        png = self.session.request("GET", self.session.path("/screenshot"))
        with open(os.path.join(ARTEFACTS, "editor.png"), "wb") as f:
            f.write(base64.b64decode(png))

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
    unittest.main(verbosity=2)
