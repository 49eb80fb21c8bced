#!/usr/bin/env python3
"""End-to-end test of local media indexing: the real tavik-app on a display
(run it under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: index_e2e.py <path to tavik-app>

A project is created in the project manager and a 35-second ffmpeg clip is
imported into it. The embedding runtime is laid out in the test's private
data folder as a preparation would leave it, with the tests' stand-in `uv`
running the shipped worker on Debian's Python and the model-library
stand-ins. The page then calls `index_media_semantic` over its bridge until
the answer says `complete`, and hears `media-index-progress` for both
windows. The background indexer works on the same project meanwhile; both
go through one lock and one checkpoint, so whoever stores a window, the
page hears of it and its calls end complete.
"""

import hashlib
import json
import os
import shutil
import unittest

import shell_e2e as shell
from shell_e2e import RunningApp, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
WORKERS = os.path.join(os.path.dirname(HERE), "support", "media_workers")
LOCK = os.path.join(os.path.dirname(os.path.dirname(HERE)), "src", "media_embeddings", "worker", "worker.py.lock")
REVISION = "914f7f89142e33e77833254d9c9b90c3cef7303b"


class IndexEndToEnd(RunningApp):
    """The tests run in name order; each builds on the one before."""

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Index")
        cls.item = None

    def invoked(self, command, args=None):
        status, value = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {value}\n{self.app_log()[-4000:]}")
        return value

    def prepare_runtime(self):
        """The runtime folder as a preparation leaves it; the worker is
        written into it by the application before every start."""
        runtime = os.path.join(self.home, "data", "tavik", "media-embeddings")
        uv_dir = os.path.join(runtime, "uv-0.12.23")
        os.makedirs(uv_dir, exist_ok=True)
        shutil.copy(os.path.join(WORKERS, "fake_uv"), os.path.join(uv_dir, "uv"))
        os.chmod(os.path.join(uv_dir, "uv"), 0o700)
        with open(os.path.join(uv_dir, "pythonpath"), "w", encoding="utf-8") as f:
            f.write(os.path.join(WORKERS, "model_standins"))
        os.makedirs(os.path.join(runtime, "weights", "models--google--embeddinggemma-2", "snapshots", REVISION),
                    exist_ok=True)
        self.assertFalse(self.invoked("media_embedding_status", {})["ready"])
        # The receipt of a finished preparation, naming the shipped lock.
        with open(LOCK, "rb") as f:
            lock_digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(runtime, "ready.json"), "w", encoding="utf-8") as f:
            json.dump({"ready": True, "revision": REVISION, "worker_lock": lock_digest, "profile": "media"}, f)
        self.assertTrue(self.invoked("media_embedding_status", {})["ready"])
        return runtime

    def test_1_create_a_project_and_import_a_clip(self):
        self.in_window("project-manager")
        self.type_into("#pm-new-name", "E2E Index")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        wait_until(lambda: self.window_ids("Tavik - E2E Index"), timeout=shell.STARTUP_TIMEOUT,
                   what="the editor window titled with the project")
        page = self.in_window("main")
        wait_until(lambda: page.run("const s = window.__tavikPage.state();"
                                    "return s.pending === 0 && s.project ? s.project.project_info : null"),
                   what="the project in the editor")
        footage = os.path.join(self.root, "footage")
        os.mkdir(footage)
        clip = os.path.join(footage, "clip.mp4")
        shell.make_clip(clip, 35, "teal")
        [item] = self.invoked("import_media", {"paths": [clip], "expectedProjectRoot": self.root})
        type(self).item = item

    def test_2_the_page_indexes_the_clip_until_complete(self):
        if self.item is None:
            self.skipTest("an earlier step failed: the import")
        self.prepare_runtime()
        self.listen("main", "media-index-progress")
        args = {"mediaId": self.item["id"], "path": self.item["file_path"], "force": False, "prepare": False}
        answers = []
        for _ in range(10):
            answer = self.invoked("index_media_semantic", args)
            answers.append(answer)
            if answer["complete"]:
                break
        last = answers[-1]
        self.assertTrue(last["complete"], answers)
        self.assertEqual(last["completed_windows"], 2, answers)
        self.assertEqual(last["model"], "google/embeddinggemma-2")
        heard = self.heard("main", "media-index-progress", count=2)
        stored = [e for e in heard if e.get("phase") == "indexing"]
        self.assertTrue(stored, heard)
        for event in heard:
            self.assertEqual(event["mediaId"], self.item["id"], event)
        self.assertEqual(max(e["completed"] for e in stored), 2, stored)
        self.assertEqual({e["total"] for e in stored}, {2}, stored)
        status = self.invoked("media_embedding_status", {})
        self.assertTrue(status["ready"], status)
        self.assertEqual(status["unindexed_media_ids"], [], status)


if __name__ == "__main__":
    shell.take_arguments("index_e2e.py")
    if shutil.which("ffmpeg") is None:
        raise SystemExit("ffmpeg is missing: run scripts/setup")
    unittest.main(verbosity=2)
