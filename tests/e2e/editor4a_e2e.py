#!/usr/bin/env python3
"""End-to-end test of the project around the timeline, first half: the
account, older projects, the trash, the storage shelf and the versions
panel. The real tavik-app on a display (run it under `xvfb-run -a`),
driven through WebKitWebDriver and, for the mouse, xdotool, against the
product-server stand-in on loopback.

Usage: editor4a_e2e.py <path to tavik-app> <artefact folder>
                       <product_server_stand_in> <folder of legacy fixtures>

In the project manager a person signs in by e-mail code, edits the
profile's name, searches a folder of older projects (what its folder
dialog would hand over), migrates the two that can be migrated, and opens
an older single-file project, which is converted into the projects folder
first. In the editor a clip inside the project folder is put on the
timeline; deleting its media asks first (the clip uses it), moves the file
into the project trash and offers an Undo, which brings it back; deleted
again, it comes back from the trash panel. On the storage shelf a folder is
made, renamed and deleted, each seen on disk. The versions panel reaches
the workspace history and reloads the project from disk (the undo history
goes), also when the folder changed outside tavik. At the end the person
signs out.
"""

import base64
import os
import shutil
import unittest
import uuid

import editor_e2e
import shell_e2e as shell
from shell_e2e import StandInApp, make_clip, wait_until

ARTEFACTS = None  # set from the command line
STAND_IN = None
FIXTURES = None

MEDIA = ("return window.__tavikPage.state().media.map(m => ({id: m.id, file_path: m.file_path,"
         " is_offline: m.is_offline, folder_id: m.folder_id}));")


class ProjectAroundEndToEnd(StandInApp):
    """The tests run in name order; each builds on the one before."""

    state = editor_e2e.EditorEndToEnd.state
    settled = editor_e2e.EditorEndToEnd.settled
    page_offset = editor_e2e.EditorEndToEnd.page_offset
    mouse_click = editor_e2e.EditorEndToEnd.mouse_click
    bin_item_point = editor_e2e.EditorEndToEnd.bin_item_point

    @classmethod
    def stand_in_command(cls):
        return [STAND_IN]

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs(ARTEFACTS, exist_ok=True)

    def keep_screenshot(self, name):
        shot = self.session.request("GET", self.session.path("/screenshot"))
        with open(os.path.join(ARTEFACTS, name), "wb") as f:
            f.write(base64.b64decode(shot))

    def text_of(self, css):
        return self.session.run("const el = document.querySelector(arguments[0]); return el ? el.textContent : null;", css)

    def shown(self, css, timeout=shell.WAIT_TIMEOUT):
        return wait_until(lambda: self.session.run("return !!document.querySelector(arguments[0])", css),
                          timeout=timeout, what=f"{css} on the page")

    def media(self):
        return self.in_window("main").run(MEDIA)

    def editor_window(self):
        name = self.state()["project"]["name"]
        return wait_until(lambda: self.window_ids(f"Tavik - {name}"), timeout=shell.STARTUP_TIMEOUT,
                          what="the editor window titled with the project")[0]

    # ---- the path ----

    def test_1_sign_in_by_email_code_and_edit_the_profile(self):
        page = self.in_window("project-manager")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.shown("#account-send-code")
        self.type_into("#account-email", "ada@example.com")
        self.click("#account-send-code")
        self.shown("#account-code")
        self.type_into("#account-code", "000000")
        self.click("#account-verify")
        wait_until(lambda: self.text_of("#account-error"), what="the wrong code refused")
        self.assertEqual(page.run("return document.getElementById('account').dataset.signedIn"), "false")
        self.type_into("#account-code", "123 456")
        self.click("#account-verify")
        wait_until(lambda: page.run("return document.getElementById('account').dataset.userId") == "user-ada",
                   what="the page signed in")
        self.click("#account-edit")
        self.shown("#account-profile")
        # The server's choices are offered as lists.
        self.assertTrue(page.run("return document.getElementById('account-profession').tagName === 'SELECT'"))
        self.type_into("#account-name", "Ada Lovelace")
        self.click("#account-profile-save")
        wait_until(lambda: "Ada Lovelace" in (self.text_of("#account-who") or ""), what="the profile's new name shown")
        self.keep_screenshot("account.png")

    def test_2_older_projects_are_found_and_migrated(self):
        old = os.path.join(self.home, "old projects")
        os.makedirs(old)
        for name in ("Trailer.tavik", "Interview.tavik"):
            shutil.copyfile(os.path.join(FIXTURES, "inline_tracks.tavik"), os.path.join(old, name))
        shutil.copyfile(os.path.join(FIXTURES, "damaged.tavik"), os.path.join(old, "Broken.tavik"))
        page = self.in_window("project-manager")
        # What the folder dialog would hand over.
        page.run("window.__tavikPage.older.findIn(arguments[0])", old)
        wait_until(lambda: page.run("return document.querySelectorAll('.pm-candidate').length") == 3,
                   what="the three candidates listed")
        broken = page.run("return document.querySelector(\".pm-candidate[data-path$='Broken.tavik'] input\").disabled")
        self.assertTrue(broken, "a project that cannot be migrated is not offered")
        self.click("#pm-migrate")
        report = wait_until(lambda: page.run("const r = document.getElementById('pm-report');"
                                             "return r && {imported: r.dataset.imported, failed: r.dataset.failed};"),
                            what="the batch's report")
        self.assertEqual(report, {"imported": "2", "failed": "0"})
        self.keep_screenshot("older-projects.png")
        targets = page.run("return [...document.querySelectorAll('#pm-report li')].map(li => li.dataset.target)")
        for target in targets:
            self.assertTrue(os.path.isfile(os.path.join(target, ".tavik", "project.tavik")), target)
        self.assertEqual(page.run("return document.querySelectorAll('.pm-candidate[data-status=\"already-migrated\"]').length"), 2)

    def test_3_an_older_single_file_project_is_converted_and_opens(self):
        legacy = os.path.join(self.home, "old projects", "Single.tavik")
        shutil.copyfile(os.path.join(FIXTURES, "inline_tracks.tavik"), legacy)
        page = self.in_window("project-manager")
        page.run("window.__tavikPage.older.chooseLegacy(arguments[0])", legacy)
        self.shown("#pm-convert")
        self.click("#pm-convert-projects")
        main = self.in_window("main")
        state = wait_until(lambda: (lambda s: s if s["project"] else None)(self.state()), timeout=shell.STARTUP_TIMEOUT,
                           what="the converted project open in the editor")
        entry = state["project"]["file_path"]
        self.assertTrue(entry.endswith("/.tavik/project.tavik"), entry)
        type(self).root = entry[: -len("/.tavik/project.tavik")]
        self.assertEqual(os.path.dirname(self.root), os.path.join(self.home, "videos", "Tavik"))
        self.assertTrue(os.path.isfile(legacy), "the legacy file stays")
        if not state["sequence"]:
            main.run_async("const done = arguments[0]; window.__TAVIK_IPC__.invoke('create_sequence_with_settings',"
                           " {name: 'Sequence 1', width: 320, height: 180, fps: 30})"
                           ".then(() => window.__tavikPage.state().loadProject()).then(() => done(null));")
            wait_until(lambda: self.state()["sequence"], what="a sequence to edit in")

    def test_4_deleting_media_asks_moves_it_to_the_trash_and_undoes(self):
        # At the top of the project folder: media in a subfolder is filed in a bin of that name.
        type(self).clip = os.path.join(self.root, "clip.mp4")
        make_clip(self.clip, 2, "orange")
        page = self.in_window("main")
        # What the import dialog would hand over.
        page.run_async("const [paths, done] = arguments;"
                       "window.__tavikPage.state().importFiles(paths).then(() => done(null));", [self.clip])
        state = self.settled()
        self.assertEqual(state["errors"], {}, state["errors"])
        media_id = next(m["id"] for m in state["media"] if m["file_name"] == "clip.mp4")
        # The file the project refers to (an import may keep its own copy inside the project).
        type(self).clip = next(m["file_path"] for m in self.media() if m["id"] == media_id)
        self.assertTrue(self.clip.startswith(self.root + "/"), self.clip)
        window = self.editor_window()
        self.xdotool("windowraise", str(window))
        self.mouse_click(window, self.bin_item_point("clip.mp4"), repeat=2)
        wait_until(lambda: any(c.get("media_ref") == media_id for t in self.settled()["sequence"]["tracks"]
                               for c in t["clips"]), what="the clip on the timeline")

        def delete_asking(through_menu=False):
            item = f".bin-item[data-media-id='{media_id}']"
            try:
                self.shown(item, timeout=20)
            except AssertionError:
                self.keep_screenshot("no-bin-item.png")
                raise AssertionError(f"no bin item; media {self.media()}") from None
            if through_menu:
                # A right click on the item opens its menu.
                point = self.bin_item_point("clip.mp4")
                dx, dy = self.page_offset(window)
                self.xdotool("mousemove", "--window", str(window), str(int(point["x"] + dx)), str(int(point["y"] + dy)))
                self.xdotool("click", "3")
                self.shown("#bin-item-delete")
                self.click("#bin-item-delete")
            else:
                self.click(item)
                self.click("#bin-delete")
            self.shown("#trash-prompt")
            self.assertIn("used on a timeline", self.text_of("#trash-prompt-question"))
            self.click("#trash-confirm")
            wait_until(lambda: not os.path.exists(self.clip), what="the file moved out of the project")
            wait_until(lambda: next(m for m in self.media() if m["id"] == media_id)["is_offline"],
                       what="the media shown offline")

        delete_asking()
        self.assertFalse(page.run("return !!document.getElementById('trash-prompt')"))
        offer = self.text_of(".trash-offer")
        self.assertRegex(offer, r"[45]:\d\d", "the Undo shows the time left")
        self.keep_screenshot("trash-undo-offer.png")
        self.click(".trash-undo")
        wait_until(lambda: os.path.isfile(self.clip), what="the undo bringing the file back")
        wait_until(lambda: not next(m for m in self.media() if m["id"] == media_id)["is_offline"],
                   what="the media online again")
        wait_until(lambda: not page.run("return !!document.querySelector('.trash-offer')"), what="the Undo gone")

        delete_asking(through_menu=True)
        self.click("#tab-trash")
        self.shown(".trash-operation")
        self.assertIn("clip.mp4", self.text_of(".trash-operation .trash-names"))
        self.keep_screenshot("trash-panel.png")
        self.click(".trash-operation .trash-restore")
        wait_until(lambda: os.path.isfile(self.clip), what="the restore bringing the file back")
        wait_until(lambda: page.run("return document.getElementById('trash-view').dataset.operations") == "0",
                   what="the trash empty again")
        self.assertFalse(next(m for m in self.media() if m["id"] == media_id)["is_offline"])

    def test_5_a_shelf_folder_is_made_renamed_and_deleted(self):
        page = self.in_window("main")
        self.click("#tab-storage")
        wait_until(lambda: page.run("return document.getElementById('storage-view')?.dataset.root") == self.root,
                   what="the storage listing of the project")
        shelf = os.path.join(self.root, ".tavik", "storage")
        self.click("li[data-path='.tavik/storage'] .storage-mkdir")
        self.type_into(".storage-name-input", "Plates")
        self.click("#storage-view form button[type=submit]")
        wait_until(lambda: os.path.isdir(os.path.join(shelf, "Plates")), what="the folder made on disk")
        self.shown("li[data-path='.tavik/storage/Plates']")
        self.click("li[data-path='.tavik/storage/Plates'] .storage-rename-folder")
        self.type_into(".storage-name-input", "Plates Two")
        self.click("#storage-view form button[type=submit]")
        wait_until(lambda: os.path.isdir(os.path.join(shelf, "Plates Two")), what="the folder renamed on disk")
        self.assertFalse(os.path.exists(os.path.join(shelf, "Plates")))
        self.shown("li[data-path='.tavik/storage/Plates Two']")
        self.click("li[data-path='.tavik/storage/Plates Two'] .storage-delete-folder")
        self.click("li[data-path='.tavik/storage/Plates Two'] .storage-delete-folder-confirm")
        wait_until(lambda: not os.path.exists(os.path.join(shelf, "Plates Two")), what="the folder deleted on disk")
        self.assertFalse(self.text_of("#storage-error"))
        self.keep_screenshot("storage.png")

    def test_6_the_versions_panel_reaches_the_history_and_reloads_from_disk(self):
        page = self.in_window("main")
        self.click("#tab-versions")
        workspace = str(uuid.uuid4())
        self.type_into("#versions-workspace", workspace)
        self.click("#versions-list")
        # Signed in, the request passes the identity checks and reaches the project's history.
        error = wait_until(lambda: self.text_of("#versions-error"), what="the history's answer")
        self.assertIn(f"Private draft Workspace not found: {workspace}", error)
        self.keep_screenshot("versions.png")

        # What the reload reads is the saved project.
        self.click("#editor-save")
        wait_until(lambda: not self.settled()["dirty"], what="the project saved")
        status, history = page.invoke("get_undo_history")
        self.assertEqual(status, "ok", history)
        self.assertGreater(len(history["entries"]), 0, "the edits so far are in the undo history")
        self.click("#versions-reload")
        self.click("#versions-confirm-yes")
        wait_until(lambda: page.invoke("get_undo_history")[1]["entries"] == [], what="the undo history dropped")
        state = self.settled()
        self.assertTrue(any(m["file_name"] == "clip.mp4" for m in state["media"]), "the reloaded project keeps its media")

        # Something outside tavik writes into the managed folder: the page offers the reload.
        with open(os.path.join(self.root, ".tavik", "outside-note.txt"), "w", encoding="utf-8") as f:
            f.write("written by another program\n")
        self.shown("#external-edit-notice", timeout=30)
        self.keep_screenshot("external-edit.png")
        self.click("#external-edit-reload")
        wait_until(lambda: not page.run("return !!document.getElementById('external-edit-notice')"),
                   what="the reload done")
        self.assertEqual(self.settled()["errors"], {})

    def test_7_sign_out(self):
        page = self.in_window("project-manager")
        self.click("#account-sign-out")
        wait_until(lambda: page.run("return document.getElementById('account').dataset.signedIn") == "false",
                   what="the page signed out")
        self.assertEqual(page.invoke("auth_cached_identity"), ["ok", None])
        self.shown("#account-send-code")


if __name__ == "__main__":
    ARTEFACTS, STAND_IN, FIXTURES = shell.take_arguments("editor4a_e2e.py", "<artefact folder>",
                                                         "<product_server_stand_in>", "<folder of legacy fixtures>")
    unittest.main(verbosity=2)
