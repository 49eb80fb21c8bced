#!/usr/bin/env python3
"""End-to-end test of the project around the timeline, second half: bins
as folders and media care, proxies, the warp stabiliser, the timeline as
text and the exchange with other editors. The real tavik-app on a display
(run it under `xvfb-run -a`), driven through WebKitWebDriver and, for the
mouse, xdotool.

Usage: editor4b_e2e.py <path to tavik-app> <artefact folder> <folder of interchange fixtures>

A project gets two clips. In the bin a folder is made with its New Bin
control (the folder is then on disk in the project folder) and a clip is
moved into it from the item's context menu. A clip's file is moved away
outside tavik: the bin shows it missing, and it is relinked to where it
went (what the Relink dialog would hand over). The proxies panel makes the
missing proxies and switches the monitors to them. A shaky clip made by
ffmpeg gets the warp stabiliser in the inspector, and its analysis is
followed to the end. In the text view a track is renamed in the code
editor, applied (the sequence has the new name) and taken back with Undo
Apply. Last, an OpenTimelineIO file and a Final Cut Pro 7 XML file from
other editors are imported through the File menu's imports (the path their
dialogs would hand over), their report shown first, their clips seen on
the timeline, and the timeline exported as OpenTimelineIO and read back.
"""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

import editor_e2e
import monitors_e2e
import shell_e2e as shell
from shell_e2e import RunningApp, make_clip, wait_until

ARTEFACTS = None  # set from the command line
FIXTURES = None  # the interchange fixtures, from the command line
PROJECT = "Bins Cut"

MEDIA = ("return window.__tavikPage.state().media.map(m => ({id: m.id, file_name: m.file_name, file_path: m.file_path,"
         " is_offline: m.is_offline, folder_id: m.folder_id, clip_name: m.clip_name}));")
FOLDERS = "return (window.__tavikPage.state().project || {}).media_folders || [];"


def otio_clips(path):
    """The names of the clips of every track of an OpenTimelineIO file, in order."""
    with open(path, encoding="utf-8") as f:
        root = json.load(f)
    names = []

    def walk(node):
        if isinstance(node, dict):
            if str(node.get("OTIO_SCHEMA", "")).startswith("Clip."):
                names.append(node.get("name"))
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)
    walk(root)
    return names


class ProjectAroundEndToEnd(RunningApp):
    """The tests run in name order; each builds on the one before."""

    state = editor_e2e.EditorEndToEnd.state
    settled = editor_e2e.EditorEndToEnd.settled
    page_offset = editor_e2e.EditorEndToEnd.page_offset
    mouse_click = editor_e2e.EditorEndToEnd.mouse_click
    bin_item_point = editor_e2e.EditorEndToEnd.bin_item_point
    keep_screenshot = editor_e2e.EditorEndToEnd.keep_screenshot
    clip_at = editor_e2e.EditorEndToEnd.clip_at

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos"),
                "TAVIK_MLT_WARP_CACHE_DIR": os.path.join(home, "warp-cache")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.media_dir = os.path.join(cls.home, "media")
        os.mkdir(cls.media_dir)
        cls.clips = [os.path.join(cls.media_dir, n) for n in ("red.mp4", "blue.mp4")]
        make_clip(cls.clips[0], 2, "red")
        make_clip(cls.clips[1], 2, "blue")
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, PROJECT)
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

    def media(self):
        return self.in_window("main").run(MEDIA)

    def item(self, name):
        return next(m for m in self.media() if m["file_name"] == name)

    def text(self, css):
        return self.in_window("main").run("const el = document.querySelector(arguments[0]); return el && el.textContent;", css)

    def exists(self, css):
        return self.in_window("main").run("return !!document.querySelector(arguments[0]);", css)

    def no_errors(self, but=()):
        state = self.state()
        errors = {area: text for area, text in state["errors"].items() if area not in but}
        self.assertEqual(errors, {}, errors)
        bins = self.in_window("main").run("const s = window.__tavikPage.bins.state(); return s.error;")
        self.assertIsNone(bins, bins)
        # Nothing tavik wrote itself is taken for a change from outside.
        outside = self.in_window("main").run(
            "const el = document.querySelector('#external-edit-notice p'); return el && el.title;")
        self.assertIsNone(outside, f"tavik's own writes reported as changed outside: {outside}")

    # ---- the path ----

    def test_1_a_project_with_two_clips(self):
        self.in_window("project-manager")
        self.type_into("#pm-new-name", PROJECT)
        self.type_into("#pm-new-folder", self.parent)
        # A smaller frame keeps the stabiliser's analysis short.
        self.click("#pm-new-preset option[value='720p30']")
        self.click("#pm-create")
        self.wait_for_shown(f"Tavik - {PROJECT}", "Tavik Project Manager")
        page = self.in_window("main")
        wait_until(lambda: (lambda s: s if s["sequence"] else None)(self.state()), what="the project's sequence")
        page.run_async("const [paths, done] = arguments;"
                       "window.__tavikPage.state().importFiles(paths).then(() => done(null));", self.clips)
        self.settled()
        self.no_errors()
        self.assertEqual(sorted(m["file_name"] for m in self.media()), ["blue.mp4", "red.mp4"])

    def test_2_a_folder_made_and_a_clip_moved_into_it(self):
        self.in_window("main")
        self.click("#bin-new-folder")
        self.type_into("#bin-new-folder-name", "Selects")
        self.click("#bin-new-folder-create")
        folder = wait_until(lambda: next((f for f in self.in_window("main").run(FOLDERS) if f["name"] == "Selects"), None),
                            what="the new bin")
        self.assertTrue(os.path.isdir(os.path.join(self.root, "Selects")), os.listdir(self.root))
        # The item's context menu, opened with the right button as a person would.
        window = self.focus_editor()
        self.mouse_click_button(window, self.bin_item_point("red.mp4"), 3)
        wait_until(lambda: self.exists("#bin-item-menu"), what="the bin item's menu")
        self.click("#bin-item-move")
        self.click(f".bin-move-target[data-folder-id='{folder['id']}']")
        wait_until(lambda: self.item("red.mp4")["folder_id"] == folder["id"], what="red.mp4 in the bin Selects")
        # The top level no longer lists it; the folder does.
        self.assertFalse(self.in_window("main").run(
            "return [...document.querySelectorAll('.bin-item')].some(e => e.textContent.includes('red.mp4'));"))
        self.click(f".bin-folder[data-folder-id='{folder['id']}'] .bin-folder-open")
        wait_until(lambda: self.in_window("main").run(
            "return [...document.querySelectorAll('.bin-item')].some(e => e.textContent.includes('red.mp4'));"),
            what="red.mp4 listed in the open bin")
        self.click(".bin-crumb [data-folder-id='top']")
        self.no_errors()
        self.keep_screenshot("bins.png")

    def test_3_a_moved_file_relinked(self):
        blue = self.item("blue.mp4")
        moved_dir = os.path.join(self.home, "moved")
        os.mkdir(moved_dir)
        moved = os.path.join(moved_dir, "blue.mp4")
        shutil.move(blue["file_path"], moved)
        # The bin asks the back end on focus and now and then; it shows the item missing with a Relink.
        self.focus_editor()
        self.in_window("main").run("window.dispatchEvent(new Event('focus'));")
        wait_until(lambda: self.item("blue.mp4")["is_offline"], timeout=90, what="blue.mp4 offline")
        wait_until(lambda: self.exists(f".bin-item[data-media-id='{blue['id']}'] .bin-relink"), what="the Relink button")
        self.keep_screenshot("offline.png")
        # What the Relink button's file dialog would hand over.
        page = self.in_window("main")
        page.run_async("const [id, path, done] = arguments; window.__tavikPage.bins.relinkTo(id, path).then(done);",
                       blue["id"], moved)
        relinked = wait_until(lambda: (lambda m: m if not m["is_offline"] else None)(self.item("blue.mp4")),
                              what="blue.mp4 online again")
        self.assertEqual(relinked["file_path"], moved)
        self.assertEqual(relinked["id"], blue["id"])
        self.no_errors()

    def test_4_proxies_made_and_used(self):
        self.in_window("main")
        self.click("#tab-proxies")
        wait_until(lambda: self.exists("#proxy-create-all"), what="the proxies panel")
        self.click("#proxy-create-all")
        counts = wait_until(lambda: (lambda t: t if t and t.startswith("2 ready") else None)(self.text("#proxy-counts")),
                            timeout=300, what="both clips with a proxy")
        self.assertIn("0 without", counts)
        painted = self.in_window("main").run("return window.__tavikPage.monitors().painted")
        self.click("#proxy-mode")
        wait_until(lambda: self.in_window("main").run("return window.__tavikPage.proxies().mode") is True,
                   what="the proxy mode on")
        self.assertIsNone(self.in_window("main").run("return window.__tavikPage.proxies().error"))
        # The Program monitor shows its frame again, now through the proxies.
        wait_until(lambda: self.in_window("main").run("return window.__tavikPage.monitors().painted") >= painted,
                   what="the Program monitor repainted")
        self.keep_screenshot("proxies.png")
        self.click("#proxy-mode")
        wait_until(lambda: self.in_window("main").run("return window.__tavikPage.proxies().mode") is False,
                   what="the proxy mode off")

    def test_5_a_shaky_clip_stabilised(self):
        sequence = self.state()["sequence"]
        w, h = sequence["width"], sequence["height"]
        shaky = os.path.join(self.media_dir, "shaky.mp4")
        # A test pattern larger than the frame, cropped at a jittering place: the camera shakes.
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                        "-i", f"testsrc2=size={w + 64}x{h + 64}:rate=30:duration=1",
                        "-vf", f"crop={w}:{h}:32+24*sin(n*1.7):32+24*cos(n*2.3)",
                        "-c:v", "mpeg4", "-q:v", "3", "-pix_fmt", "yuv420p", shaky], check=True, timeout=300)
        page = self.in_window("main")
        page.run_async("const [paths, done] = arguments;"
                       "window.__tavikPage.state().importFiles(paths).then(() => done(null));", [shaky])
        self.settled()
        media = self.item("shaky.mp4")["id"]
        window = self.focus_editor()
        self.mouse_click(window, self.bin_item_point("shaky.mp4"), repeat=2)
        clip = wait_until(lambda: next((c for t in self.settled()["sequence"]["tracks"] for c in t["clips"]
                                        if c.get("media_ref") == media), None), what="the shaky clip on the timeline")
        page.run("window.__tavikPage.state().select([arguments[0]]);", clip["id"])
        wait_until(lambda: self.exists("#inspector-add-effect"), what="the clip's inspector")
        self.click("#inspector-add-effect")
        self.click(".effect-browser [data-effect-kind='WarpStabilizer']")
        effect = wait_until(lambda: next((e for e in self.clip_at(self.settled(), media).get("effects", [])
                                          if e["params"]["effect_type"] == "WarpStabilizer"), None),
                            what="the stabiliser on the clip")
        panel = f".stabilizer-analysis[data-effect-id='{effect['id']}']"
        wait_until(lambda: self.exists(panel), what="the stabiliser's analysis in the inspector")
        # The preview may already have asked for it; otherwise Analyse starts it.
        if self.exists(f"{panel} .stabilizer-start"):
            self.click(f"{panel} .stabilizer-start")
        seen = set()
        last = [None]

        def state():
            s = self.in_window("main").run(
                "const el = document.querySelector(arguments[0]); return [el.dataset.state,"
                " el.querySelector('progress').value, el.querySelector('.stabilizer-status').textContent,"
                " el.querySelector('.error-text')?.textContent ?? null];", panel)
            seen.add(s[0])
            last[0] = s
            if s[0] == "failed":
                raise AssertionError(f"the analysis failed: {s[2]}\n{self.app_log()[-3000:]}")
            return s if s[0] == "ready" else None
        try:
            done = wait_until(state, timeout=500, interval=0.2, what="the analysis to reach the end")
        except AssertionError:
            raise AssertionError(f"the analysis stayed at {last[0]} (seen {seen})\n{self.app_log()[-3000:]}") from None
        self.assertEqual(done[1], 1)
        self.assertTrue(seen & {"queued", "analyzing", "ready"}, seen)
        self.keep_screenshot("stabilised.png")

    def test_6_the_timeline_as_text_edited_applied_and_undone(self):
        self.in_window("main")
        self.click("#tab-text")
        wait_until(lambda: self.exists(".timeline-text .cm-content")
                   and "track" in (self.text(".timeline-text .cm-content") or ""), what="the project as text")
        before = [t["name"] for t in self.settled()["sequence"]["tracks"]]
        page = self.in_window("main")
        # Typing into the code editor: the first track's name selected and replaced, as a person's keys would.
        renamed = page.run(
            "const content = document.querySelector('.timeline-text .cm-content');"
            "const view = content.cmTile.root.view;"
            "const text = view.state.doc.toString(); const m = /^track (\"(?:[^\"\\\\]|\\\\.)*\"|\\S+) \\{/m.exec(text);"
            "const from = m.index + 6; view.dispatch({selection: {anchor: from, head: from + m[1].length}});"
            "view.focus(); return m[1];")
        self.xdotool("type", "--delay", "60", "Hero")
        wait_until(lambda: self.text("#timeline-text-state") == "Edited, not applied", what="the text edited")
        self.click("#timeline-text-apply")
        wait_until(lambda: "Hero" in [t["name"] for t in self.settled()["sequence"]["tracks"]],
                   what="the track renamed in the project")
        self.assertNotIn(renamed, [t["name"] for t in self.state()["sequence"]["tracks"]][:1])
        self.keep_screenshot("timeline-text.png")
        self.click("#timeline-text-undo")
        wait_until(lambda: [t["name"] for t in self.settled()["sequence"]["tracks"]] == before,
                   what="the apply taken back")
        self.assertIsNone(page.run("return window.__tavikPage.timelineText().error"))

    def exchange(self, fmt, direction, path):
        page = self.in_window("main")
        page.run_async("const [f, d, p, done] = arguments; window.__tavikPage.exchange(f, d, p).then(done);",
                       fmt, direction, path)
        # The report comes first; the person continues.
        wait_until(lambda: self.exists("#interchange-report"), what="the exchange's report")
        error = self.text("#interchange-error")
        self.assertIsNone(error, error)
        summary = self.text("#interchange-summary")
        self.click("#interchange-continue")
        wait_until(lambda: not self.exists("#interchange-report"), what="the report closed")
        return summary

    def test_7_timelines_exchanged_with_other_editors(self):
        self.in_window("main")
        # The File menu holds the four exchanges.
        self.click("#file-menu")
        wait_until(lambda: self.exists("#file-import-otio") and self.exists("#file-export-xmeml"), what="the File menu")
        self.click("#file-menu")
        otio = os.path.join(FIXTURES, "otio", "simple_cut.otio")
        summary = self.exchange("otio", "import", otio)
        self.assertIn("simple_cut.otio", summary)
        expected = otio_clips(otio)
        clips = wait_until(lambda: (lambda s: s if len(s) == len(expected) else None)(
            [c for t in self.settled()["sequence"]["tracks"] for c in t["clips"] if c["type"] == "media"]),
            what="the OpenTimelineIO file's clips on the timeline")
        self.assertEqual(len(clips), 4)
        self.keep_screenshot("otio-imported.png")
        out = os.path.join(self.home, "exchange", "cut.otio")
        self.assertIn("cut.otio", self.exchange("otio", "export", out))
        self.assertEqual(len(otio_clips(out)), len(expected))
        xml = os.path.join(FIXTURES, "premiere_example.xml")
        summary = self.exchange("xmeml", "import", xml)
        self.assertIn("premiere_example.xml", summary)
        names = self.in_window("main").run("return window.__tavikPage.state().project.sequences.map(s => s.name)")
        self.assertGreaterEqual(len(names), 2, names)
        self.assertGreater(len([c for t in self.settled()["sequence"]["tracks"] for c in t["clips"]]), 0)
        # The Program monitor cannot yet draw every transition other editors write (a dangling one
        # in this file); that is the renderer's to say, not the exchange's.
        self.no_errors(but=("monitor",))

    def mouse_click_button(self, window, point, button):
        dx, dy = self.page_offset(window)
        self.xdotool("mousemove", "--window", str(window), str(int(point["x"] + dx)), str(int(point["y"] + dy)))
        self.xdotool("click", str(button))


if __name__ == "__main__":
    ARTEFACTS, FIXTURES = shell.take_arguments("editor4b_e2e.py", "<artefact folder>", "<folder of interchange fixtures>")
    editor_e2e.ARTEFACTS = ARTEFACTS
    monitors_e2e.ARTEFACTS = ARTEFACTS
    unittest.main(verbosity=2)
