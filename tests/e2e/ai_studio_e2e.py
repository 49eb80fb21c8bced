#!/usr/bin/env python3
"""AI studio end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver, against the product-server
stand-in on loopback.

Usage: ai_studio_e2e.py <path to tavik-app> <path to product_server_stand_in>

Signed in, with a project open, the page follows a generation task that the
stand-in finishes over its event stream: it hears the task's progress and
"gen-task-done", then lands the result named in the last progress event in
the open project's AI studio results, with its provenance beside it and
inside the PNG. A second landing answers the same file.

The local model library answers the page on this platform: its snapshot
says "unsupported-platform", a refresh lists the stand-in's catalogue and
an install is refused with its fixed message.

Then a person does the same in the page: in the AI Studio tab they follow
the task, see it finish, press "Add to bin" and find the result in the bin;
the Models tab says why nothing installs on this device.
"""

import hashlib
import json
import os
import sqlite3
import time
import unittest
import urllib.request

import shell_e2e as shell
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line
TASK = "e2e-task-1"


class AiStudio(StandInApp):
    """The tests run in name order; each builds on the one before."""

    @classmethod
    def stand_in_command(cls):
        return [STAND_IN, "--finished-task", TASK, "--local-models"]

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Studio")
        cls.result_url = None

    def invoked(self, command, args=None):
        status, value = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {value}\n{self.app_log()[-4000:]}")
        return value

    def test_1_sign_in_and_open_a_project(self):
        page = self.in_window("project-manager")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        self.assertEqual(status, "ok", user)
        self.type_into("#pm-new-name", "E2E Studio")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        wait_until(lambda: self.window_ids("Tavik - E2E Studio"), timeout=shell.STARTUP_TIMEOUT,
                   what="the editor window titled with the project")
        main = self.in_window("main")
        wait_until(lambda: main.run("const s = window.__tavikPage.state();"
                                    "return s.pending === 0 && s.project ? s.project.project_info : null"),
                   what="the project in the editor")

    def test_2_the_page_follows_the_task_to_its_end(self):
        self.listen("main", "gen-task-progress")
        self.listen("main", "gen-task-done")
        self.assertIsNone(self.invoked("gen_stream_task", {"taskId": TASK}))
        [done] = self.heard("main", "gen-task-done")
        self.assertEqual(done, {"task_id": TASK, "ok": True, "error": None})
        progress = self.heard("main", "gen-task-progress", count=2)
        self.assertEqual([p["status"] for p in progress], ["running", "completed"], progress)
        self.assertEqual(progress[0]["progress"], 0.5)
        type(self).result_url = progress[-1]["result_url"]
        self.assertTrue(self.result_url.startswith(self.base_url + "/e2e/results/"), self.result_url)

    def test_3_the_result_lands_in_the_open_project(self):
        if self.result_url is None:
            self.skipTest("an earlier step failed: the task stream")
        args = {"taskId": TASK, "url": self.result_url, "expectedProjectRoot": self.root,
                "provenance": {"prompt": "a red kite", "model": "m1", "node_kind": "image", "task_id": TASK,
                               "created_at": "2027-01-01T00:00:00Z", "params": {}}}
        landed = self.invoked("download_ai_studio_result", args)
        studio = os.path.join(self.root, ".tavik", "ai-studio")
        self.assertEqual(os.path.realpath(landed), os.path.realpath(os.path.join(studio, "media", "results",
                                                                                 TASK + ".png")))
        with open(landed, "rb") as f:
            png = f.read()
        self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"), png[:16])
        # The provenance is written in the background after the answer.
        def recorded():
            with open(landed, "rb") as f:
                body = f.read()
            return b"parameters" in body and os.path.exists(os.path.join(studio, "generations.sqlite3"))
        wait_until(recorded, what="the provenance in the PNG and the index")
        with sqlite3.connect(os.path.join(studio, "generations.sqlite3")) as db:
            tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        self.assertTrue(tables, "the provenance index holds no table")
        self.assertEqual(self.invoked("download_ai_studio_result", args), landed, "a landed result is reused")

    def test_4_the_local_model_library_answers_but_installs_nothing(self):
        snapshot = self.invoked("local_model_library_snapshot")
        self.assertEqual(snapshot["support"], {"supported": False, "reason": "unsupported-platform"})
        self.assertIsNone(snapshot["catalog"])
        # The catalogue lists the stand-in's manifest with its own digest.
        route = "/v0/local-models/packages/sample-model/1.0.0.json"
        with urllib.request.urlopen(self.base_url + route, timeout=30) as response:
            manifest = response.read()
        package = json.loads(manifest)
        entry = {key: package[key] for key in ("id", "version", "label", "description", "mark")}
        entry["package"] = {"path": route, "size_bytes": len(manifest), "sha256": hashlib.sha256(manifest).hexdigest()}
        catalog = json.dumps({"schema_version": 1, "revision": "e2e", "models": [entry]}).encode()
        put = urllib.request.Request(self.base_url + "/e2e/local-models/catalog", data=catalog, method="PUT")
        urllib.request.urlopen(put, timeout=30).close()

        refreshed = self.invoked("local_model_library_refresh")
        self.assertEqual([m["id"] for m in refreshed["catalog"]["models"]], [package["id"]])
        self.assertIn(entry["package"]["sha256"], refreshed["packages"])
        shown = self.invoked("local_model_catalog_presentation")
        # Key order is the back end's (its own tests hold it); the bridge may not keep it.
        self.assertEqual([sorted(m) for m in shown], [["description", "id", "label", "mark"]])
        self.assertEqual(shown[0]["id"], package["id"])
        status, message = self.in_window("main").invoke("local_model_library_install", {"modelId": package["id"]})
        self.assertEqual((status, message), ("err", "Local model execution requires a supported Windows x86-64 app"))
        self.assertEqual(self.invoked("local_model_library_snapshot")["operations"], [])

    def press(self, css):
        """Clicks a control of the editor page, brought into view first (the tab strip is long)."""
        page = self.in_window("main")
        # The studio's own writes under ".tavik/ai-studio" are this window's: they never
        # bring up the notice of a change on disk, which would stand over the page.
        notice = page.run("const e = document.getElementById('external-edit-notice'); return e ? e.textContent : null")
        self.assertIsNone(notice, "the editor asks about a change on disk it made itself")
        page.run("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest', inline: 'nearest'})", css)
        try:
            self.click(css)
        except shell.WebDriverError as failure:
            over = page.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                            "const e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                            "return [r.x, r.y, r.width, r.height, innerWidth, innerHeight, e && e.outerHTML.slice(0, 300)]", css)
            raise AssertionError(f"{css}: {failure}: {over}")

    def test_5_the_studio_tab_follows_the_task_and_lands_it_in_the_bin(self):
        page = self.in_window("main")
        self.press("#tab-studio")
        wait_until(lambda: page.run("return !!document.getElementById('studio-task-id')"), what="the studio tab")
        self.type_into("#studio-task-id", TASK)
        self.press("#studio-follow")
        row = f'[data-task="{TASK}"]'
        wait_until(lambda: page.run("const r = document.querySelector(arguments[0]);"
                                    "return r && r.dataset.phase === 'completed' && !!r.querySelector('.studio-land')", row),
                   what="the task finished in the studio")
        # Every notice of a change on disk from here on is heard, even one the
        # page would show and take down again.
        page.run("window.__e2eExternal = []; window.__TAVIK_IPC__.listen('workspace://external-edit',"
                 " (paths) => window.__e2eExternal.push(paths));")
        self.press(row + " .studio-land")
        def in_bin():
            return page.run("return window.__tavikPage.state().media.map((m) => m.file_path)"
                            ".filter((p) => p.endsWith(arguments[0]))", "/" + TASK + ".png")
        wait_until(lambda: in_bin() or page.run("return !!document.getElementById('studio-error')"), what="the result in the bin")
        self.assertIsNone(page.run("const e = document.getElementById('studio-error'); return e ? e.textContent : null"))
        self.assertIn("In the bin", page.run("return document.querySelector(arguments[0]).textContent", row))
        self.assertIsNone(page.run("const e = document.getElementById('studio-error'); return e ? e.textContent : null"))
        # The landing's files are stamped as this window's own writes: once the
        # watcher's batches are past, nothing was reported as changed on disk.
        time.sleep(2)
        self.assertEqual(page.run("return window.__e2eExternal"), [], "the landing was taken for a change on disk")
        self.assertFalse(page.run("return !!document.getElementById('external-edit-notice')"))

    def test_6_the_models_tab_says_why_nothing_installs_here(self):
        page = self.in_window("main")
        self.press("#tab-models")
        wait_until(lambda: page.run("const e = document.getElementById('models-unsupported'); return e && e.textContent"),
                   what="the models tab's reason")
        self.assertIn("Windows x86-64", page.run("return document.getElementById('models-unsupported').textContent"))
        self.assertEqual(page.run("return document.querySelectorAll('.models-install').length"), 0)


if __name__ == "__main__":
    STAND_IN, = shell.take_arguments("ai_studio_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
