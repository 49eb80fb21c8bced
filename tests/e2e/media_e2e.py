#!/usr/bin/env python3
"""End-to-end test of the media bin: the real tavik-app on a display (run it
under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: media_e2e.py <path to tavik-app>

A project is created in the project manager. Three ffmpeg-made files are
imported into it through the media import command, called over the page's
bridge: two lie in a folder of the project and are referenced where they
are, in a bin named after that folder; the third comes from a temporary
folder and is copied into the project. The page hears `media-imported` and
shows the three in its bin; their thumbnails are made and announced with
`thumbnail-ready`. One referenced item is deleted from the bin with its
file moved to the desktop Trash of the test's private home; the page's Undo
button puts it back into its bin, offline, its file still in the Trash.

The page's own Import button links the picked files into the project folder
and loads them as entries of its window only; the project's media list,
which deletion and thumbnails work on, is filled by the media import
command. The page has no delete control, so the deletion is a call over its
bridge too.
"""

import hashlib
import os
import shutil
import struct
import subprocess
import unittest
import urllib.parse

import shell_e2e as shell
from shell_e2e import RunningApp, make_clip, wait_until

NIL_UUID = "00000000-0000-0000-0000-000000000000"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def png_size(path):
    """Width and height of a PNG file, read from its header chunk."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != PNG_SIGNATURE or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def same_file(a, b):
    return os.path.realpath(a) == os.path.realpath(b)


class MediaBinEndToEnd(RunningApp):
    """The tests run in name order; each builds on the one before."""

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Media")
        cls.outside = os.path.join(cls.home, "media")
        os.mkdir(cls.outside)
        cls.trash = os.path.join(cls.home, "data", "Trash")
        # Filled in by the steps, in order; a later step skips when one it
        # builds on did not get there.
        cls.ids = None
        cls.in_trash = None

    def after(self, what, value):
        if value is None:
            self.skipTest(f"an earlier step failed: {what}")

    # ---- WebDriver helpers ----

    def invoked(self, command, args=None):
        """The answer of a command called through the page's bridge; a failure fails the test."""
        status, value = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {value}\n{self.app_log()[-4000:]}")
        return value

    def project_items(self):
        """The open project's media items by id, as the back end holds them."""
        return {m["id"]: m for m in self.invoked("get_project_state")["media_items"]}

    def page_media(self):
        """The bin's items as the page's store holds them, once no command is in flight."""
        page = self.in_window("main")

        def settled():
            return page.run("const s = window.__tavikPage.state();"
                           "return s.pending === 0 ? JSON.parse(JSON.stringify("
                           "{media: s.media.map(m => ({id: m.id, file_name: m.file_name, folder_id: m.folder_id,"
                           " is_offline: m.is_offline})), errors: s.errors})) : null;")
        state = wait_until(settled, what="the page to settle")
        self.assertEqual(state["errors"], {}, state["errors"])
        return {m["id"]: m for m in state["media"]}

    def bin_rows(self):
        """The rows the bin draws: name and the line under it."""
        return self.in_window("main").run(
            "return [...document.querySelectorAll('.bin-item')].map(e => ["
            " e.querySelector('.bin-name').textContent, e.querySelector('.bin-meta').textContent]);")

    def rows_in_every_bin(self):
        """The rows of the top bin and of the footage bin, visited in turn."""
        page = self.in_window("main")
        top = self.bin_rows()
        wait_until(lambda: page.run("return [...document.querySelectorAll('.bin-folder')]"
                                    ".some(e => e.textContent.includes('footage'))"), what="the footage bin's row")
        page.run("[...document.querySelectorAll('.bin-folder')].find(e => e.textContent.includes('footage'))"
                 ".querySelector('.bin-folder-open').click();")
        inside = wait_until(lambda: self.bin_rows() if page.run(
            "return document.querySelector(\"#bin-path [data-folder-id='top']\")?.disabled === false") else None,
            what="the footage bin open")
        page.run("document.querySelector(\"#bin-path [data-folder-id='top']\").click();")
        wait_until(lambda: page.run(
            "return document.querySelector(\"#bin-path [data-folder-id='top']\")?.disabled === true"),
            what="the top bin again")
        return top + inside

    def trashed_entries(self):
        """Original path → file in the desktop Trash, from the Trash's info files."""
        entries = {}
        info = os.path.join(self.trash, "info")
        if not os.path.isdir(info):
            return entries
        for name in os.listdir(info):
            if not name.endswith(".trashinfo"):
                continue
            with open(os.path.join(info, name), encoding="utf-8") as f:
                lines = f.read().splitlines()
            paths = [line[len("Path="):] for line in lines if line.startswith("Path=")]
            if lines[:1] == ["[Trash Info]"] and paths:
                entries[urllib.parse.unquote(paths[0])] = os.path.join(self.trash, "files", name[:-len(".trashinfo")])
        return entries

    # ---- the path ----

    def test_1_create_a_project_in_the_project_manager(self):
        self.in_window("project-manager")
        self.type_into("#pm-new-name", "E2E Media")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        wait_until(lambda: self.window_ids("Tavik - E2E Media"), timeout=shell.STARTUP_TIMEOUT,
                   what="the editor window titled with the project")
        self.wait_for_shown("Tavik - E2E Media", "Tavik Project Manager")
        page = self.in_window("main")
        project = wait_until(lambda: page.run("const s = window.__tavikPage.state();"
                                              "return s.pending === 0 && s.project ? s.project.project_info : null"),
                             what="the project in the editor")
        self.assertEqual(project["name"], "E2E Media")
        self.assertTrue(os.path.isfile(os.path.join(self.root, ".tavik", "project.tavik")))

    def test_2_import_three_files_and_the_page_hears_of_them(self):
        footage = os.path.join(self.root, "footage")
        os.mkdir(footage)
        cls = type(self)
        cls.red = os.path.join(footage, "red.mp4")
        cls.green = os.path.join(self.outside, "green.mp4")
        cls.blue = os.path.join(footage, "blue.mp4")
        make_clip(cls.red, 2, "red")
        make_clip(cls.green, 3, "green")
        make_clip(cls.blue, 2, "blue")
        cls.blue_digest = digest(cls.blue)

        self.listen("main", "media-imported")
        self.listen("main", "media-folders-changed")
        items = self.invoked("import_media", {"paths": [self.red, self.green, self.blue],
                                              "expectedProjectRoot": self.root})
        self.assertEqual([m["file_name"] for m in items], ["red.mp4", "green.mp4", "blue.mp4"])
        ids = {m["file_name"]: m["id"] for m in items}
        self.assertEqual(len(set(ids.values())), 3)
        for item in items:
            self.assertFalse(item["is_offline"], item)
            self.assertEqual((item["media_info"]["width"], item["media_info"]["height"]), (320, 180), item)

        # The footage folder became a bin; its files are referenced where they are.
        folders = self.invoked("get_project_state")["media_folders"]
        [bin_folder] = [f for f in folders if f["name"] == "footage"]
        cls.footage_bin = bin_folder["id"]
        by_name = {m["file_name"]: m for m in items}
        for name, source in (("red.mp4", self.red), ("blue.mp4", self.blue)):
            self.assertTrue(same_file(by_name[name]["file_path"], source), by_name[name])
            self.assertEqual(by_name[name]["folder_id"], self.footage_bin, by_name[name])
        # The temporary file was copied into the project, its original left alone.
        green = by_name["green.mp4"]
        self.assertFalse(same_file(green["file_path"], self.green), green)
        self.assertTrue(same_file(os.path.dirname(green["file_path"]), self.root), green)
        self.assertEqual(digest(green["file_path"]), digest(self.green))
        self.assertNotEqual(green.get("folder_id"), NIL_UUID, green)

        [announced] = self.heard("main", "media-imported")
        self.assertEqual([m["id"] for m in announced], [m["id"] for m in items])
        changed = self.heard("main", "media-folders-changed")
        self.assertIn(self.footage_bin, [f["id"] for f in changed[-1]])

        # The page reads the project again, as after an open, and its bin lists all three.
        page = self.in_window("main")
        page.run_async("const [done] = arguments; window.__tavikPage.state().loadProject().then(() => done(null));")
        media = self.page_media()
        self.assertEqual(sorted(m["file_name"] for m in media.values()), ["blue.mp4", "green.mp4", "red.mp4"])
        # The bin shows its folders: green at the top, red and blue in the footage bin.
        rows = wait_until(lambda: (lambda r: r if len(r) == 3 else None)(self.rows_in_every_bin()),
                          what="three bin rows")
        self.assertEqual(sorted(name for name, _ in rows), ["blue.mp4", "green.mp4", "red.mp4"])
        for name, meta in rows:
            self.assertIn("320×180", meta, name)
            self.assertNotIn("offline", meta, name)
        cls.ids = ids

    def test_3_thumbnails_are_made_and_announced(self):
        self.after("the import", self.ids)
        self.listen("main", "thumbnail-ready")
        ids = list(self.ids.values())
        self.assertEqual(self.invoked("regenerate_thumbnails", {"mediaIds": ids}), "completed", self.app_log()[-4000:])
        ready = self.heard("main", "thumbnail-ready", count=3)
        paths = {event["media_id"]: event["thumbnail_path"] for event in ready}
        self.assertEqual(sorted(paths), sorted(ids))
        self.assertEqual(len(set(paths.values())), 3, paths)
        for media_id, path in paths.items():
            size = png_size(path)
            self.assertIsNotNone(size, f"{media_id}: {path} is no PNG")
            self.assertGreater(size[0], 0, path)
            self.assertGreater(size[1], 0, path)
        # The items record where their thumbnail is.
        items = self.project_items()
        for media_id, path in paths.items():
            self.assertEqual(items[media_id]["thumbnail_path"], path)

    def test_4_delete_one_item_with_its_file_to_the_trash(self):
        self.after("the import", self.ids)
        blue = self.ids["blue.mp4"]
        self.assertEqual(self.invoked("inspect_media_item_delete", {"mediaIds": [blue]}),
                         {"fileCount": 1, "inUseCount": 0})
        deleted = self.invoked("delete_media_item", {"mediaId": blue, "trashOriginalFile": True})
        self.assertEqual(deleted["id"], blue)
        self.assertEqual(deleted["folder_id"], NIL_UUID, deleted)
        self.assertTrue(deleted["is_offline"], deleted)

        # The file left its place for the desktop Trash of the test's home.
        self.assertFalse(os.path.lexists(self.blue), "the deleted item's file is still in place")
        trashed = self.trashed_entries()
        self.assertIn(os.path.realpath(self.blue), {os.path.realpath(p) for p in trashed}, trashed)
        in_trash = next(f for p, f in trashed.items() if same_file(p, self.blue))
        self.assertEqual(digest(in_trash), self.blue_digest)
        type(self).in_trash = in_trash
        listed = subprocess.run(["trash-list"], env=self.env, capture_output=True, text=True, timeout=60)
        if listed.returncode == 0:
            self.assertIn(self.blue, listed.stdout)
        # The other items and their files are untouched.
        for name, path in (("red.mp4", self.red), ("green.mp4", self.green)):
            self.assertTrue(os.path.isfile(path), name)
        items = self.project_items()
        self.assertEqual(items[self.ids["red.mp4"]]["folder_id"], self.footage_bin)
        self.assertFalse(items[self.ids["red.mp4"]]["is_offline"])
        self.assertEqual(items[blue]["folder_id"], NIL_UUID)

        # The bin treats it as gone: it cannot be deleted a second time.
        status, failure = self.in_window("main").invoke("delete_media_item",
                                                        {"mediaId": blue, "trashOriginalFile": False})
        self.assertEqual(status, "err", failure)
        self.assertEqual(failure.get("code"), "MediaNotFound", failure)

        history = self.invoked("get_undo_history")
        self.assertEqual(history["entries"][history["current"] - 1]["label"], "Remove from Media Bin", history)

    def test_5_undo_puts_the_item_back_into_its_bin(self):
        self.after("the deletion", self.in_trash)
        blue = self.ids["blue.mp4"]
        self.in_window("main")
        self.click("#editor-undo")
        media = wait_until(lambda: (lambda m: m if m.get(blue, {}).get("folder_id") == self.footage_bin else None)(
            self.page_media()), what="the undone deletion in the page")
        # Back in its bin, offline: the undo does not take the file out of the Trash.
        self.assertTrue(media[blue]["is_offline"], media[blue])
        items = self.project_items()
        self.assertEqual(items[blue]["folder_id"], self.footage_bin, items[blue])
        self.assertTrue(items[blue]["is_offline"], items[blue])
        self.assertFalse(os.path.lexists(self.blue))
        self.assertTrue(os.path.isfile(self.in_trash))
        rows = dict(wait_until(lambda: (lambda r: r if any(n == "blue.mp4" and "offline" in m for n, m in r) else None)(
            self.rows_in_every_bin()), what="blue shown offline in the bin"))
        self.assertNotIn("offline", rows["red.mp4"])
        self.assertNotIn("offline", rows["green.mp4"])

        # Back in the bin, the bin counts it again.
        self.assertEqual(self.invoked("inspect_media_item_delete", {"mediaIds": [blue]}),
                         {"fileCount": 1, "inUseCount": 0})


if __name__ == "__main__":
    shell.take_arguments("media_e2e.py")
    if shutil.which("ffmpeg") is None:
        raise SystemExit("ffmpeg is missing: run scripts/setup")
    unittest.main(verbosity=2)
