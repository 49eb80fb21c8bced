#!/usr/bin/env python3
"""End-to-end test of the previz scene edit: the real tavik-app on a display
(run it under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: previz_e2e.py <path to tavik-app>

A project is created in the project manager and a scene folder with a
hand-written "scene.json" is put into its "Previz" folder. The page then
edits the scene over its bridge: the answer is the new scene, the page
hears "previz-scene:written" for the folder, and an undo puts the file's
old bytes back (and is heard too).

Then a person uses the Previz tab: they create a scene by name, add a
piece to it and move it (the file follows), open the hand-written scene and
send its camera's still to the bin, rendered by the offscreen engine.
"""

import json
import os
import unittest

import shell_e2e as shell
from shell_e2e import RunningApp, wait_until

SCENE = """{"version":1,"id":"3f9c0a7b12de","name":"Kitchen","fps":24,"notes":"kept",
 "set":[{"id":"t1","name":"Table","kind":"table","position":[0,0,0],"size":[1.2,0.75,0.8]}],
 "actors":[],
 "cameras":[{"id":"c1","code":"1A","in":0,"out":4,"marks":[{"t":0,"position":[0,1.6,4],"target":[0,1,0],"focal":35}]}]}
"""


class PrevizEndToEnd(RunningApp):
    """The tests run in name order; each builds on the one before."""

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Previz")
        cls.scene = None

    def invoked(self, command, args=None):
        status, value = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {value}\n{self.app_log()[-4000:]}")
        return value

    def scene_text(self):
        with open(os.path.join(self.scene, "scene.json"), encoding="utf-8") as f:
            return f.read()

    def test_1_create_a_project_with_a_scene(self):
        self.in_window("project-manager")
        self.type_into("#pm-new-name", "E2E Previz")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        wait_until(lambda: self.window_ids("Tavik - E2E Previz"), timeout=shell.STARTUP_TIMEOUT,
                   what="the editor window titled with the project")
        page = self.in_window("main")
        wait_until(lambda: page.run("const s = window.__tavikPage.state();"
                                    "return s.pending === 0 && s.project ? s.project.project_info : null"),
                   what="the project in the editor")
        scene = os.path.join(self.root, "Previz", "Kitchen")
        os.makedirs(scene)
        with open(os.path.join(scene, "scene.json"), "w", encoding="utf-8") as f:
            f.write(SCENE)
        type(self).scene = scene

    def test_2_an_edit_answers_the_scene_and_undo_restores_the_file(self):
        if self.scene is None:
            self.skipTest("an earlier step failed: the project")
        self.listen("main", "previz-scene:written")
        moved = {"id": "t1", "name": "Table", "kind": "table", "position": [0.5, 0, 0], "size": [1.2, 0.75, 0.8]}
        answer = self.invoked("edit_previz_scene",
                              {"sceneDir": self.scene, "edit": {"set": [moved]}, "label": "Move Table"})
        self.assertEqual(answer["set"][0]["position"], [0.5, 0.0, 0.0], answer)
        self.assertNotIn("notes", answer)
        self.assertEqual(answer["cameras"][0]["sensor"], {"width": 24.89, "height": 14.0})
        written = self.scene_text()
        self.assertIn('"notes": "kept"', written)
        self.assertEqual(json.loads(written)["set"][0]["position"], [0.5, 0.0, 0.0])
        self.assertEqual(self.heard("main", "previz-scene:written"), [self.scene])

        self.invoked("undo", {})
        self.assertEqual(self.scene_text(), SCENE)
        self.assertEqual(self.heard("main", "previz-scene:written", count=2), [self.scene, self.scene])
        self.invoked("redo", {})
        self.assertEqual(self.scene_text(), written)

    def press(self, css):
        """Clicks a control of the editor page, brought into view first (the tab strip is long)."""
        page = self.in_window("main")
        page.run("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest', inline: 'nearest'})", css)
        self.click(css)

    def page_error(self):
        return self.in_window("main").run("const e = document.getElementById('previz-error'); return e ? e.textContent : null")

    def test_3_a_scene_is_created_and_edited_in_the_previz_tab(self):
        if self.scene is None:
            self.skipTest("an earlier step failed: the project")
        page = self.in_window("main")
        self.press("#tab-previz")
        wait_until(lambda: page.run("return !!document.getElementById('previz-new-name')"), what="the previz tab")
        self.type_into("#previz-new-name", "Alley")
        self.press("#previz-create")
        wait_until(lambda: page.run("const s = document.getElementById('previz-scene');"
                                    "return s && s.querySelector('h4').textContent"), what="the new scene open")
        folder = page.run("return document.querySelector('.previz-open[aria-pressed=\"true\"]').dataset.folder")
        self.assertTrue(os.path.isfile(os.path.join(folder, "scene.json")), folder)
        self.assertTrue(os.path.realpath(folder).startswith(os.path.realpath(self.root)), folder)

        self.type_into("#previz-piece-name", "Crate")
        self.press("#previz-add-piece")
        find_crate = ("const p = [...document.querySelectorAll('#previz-scene [data-piece]')]"
                      ".find((li) => li.textContent.startsWith('Crate')); return p ? p.dataset.piece : null")
        piece = wait_until(lambda: page.run(find_crate), what="the crate in the scene")
        self.press(f'[data-piece="{piece}"] .previz-move')
        self.type_into(f'[data-piece="{piece}"] .previz-move-x', "2")
        self.press(f'[data-piece="{piece}"] .previz-move-save')
        wait_until(lambda: page.run("return document.querySelector(arguments[0]).textContent", f'[data-piece="{piece}"] .previz-position') == "2, 0, 0",
                   what="the crate moved")
        with open(os.path.join(folder, "scene.json"), encoding="utf-8") as f:
            stored = json.load(f)
        [crate] = [p for p in stored["set"] if p["id"] == piece]
        self.assertEqual((crate["name"], crate["position"]), ("Crate", [2.0, 0.0, 0.0]))

    def test_4_a_camera_still_is_extracted_to_the_bin(self):
        if self.scene is None:
            self.skipTest("an earlier step failed: the project")
        page = self.in_window("main")
        self.press("#previz-list")
        kitchen = '.previz-open[data-folder$="/Kitchen"]'
        wait_until(lambda: page.run("return !!document.querySelector(arguments[0])", kitchen), what="the kitchen scene listed")
        self.press(kitchen)
        wait_until(lambda: page.run("return !!document.querySelector('[data-camera=\"c1\"] .previz-extract-still')"),
                   what="the kitchen's camera")
        before = len(page.run("return window.__tavikPage.state().media"))
        self.press('[data-camera="c1"] .previz-extract-still')
        wait_until(lambda: page.run("return !!document.getElementById('previz-extracted')") or self.page_error(),
                   timeout=180, what="the extraction's end")
        self.assertIsNone(self.page_error(), self.app_log()[-3000:])
        media = page.run("return window.__tavikPage.state().media.map((m) => m.file_path)")
        self.assertEqual(len(media), before + 1, media)
        self.assertTrue(os.path.isfile(media[-1]), media[-1])


if __name__ == "__main__":
    shell.take_arguments("previz_e2e.py")
    unittest.main(verbosity=2)
