#!/usr/bin/env python3
"""End-to-end test of the face check's status: the real tavik-app on a
display (run it under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: face_e2e.py <path to tavik-app>

On a fresh data folder the page asks `face_identity_status` over its bridge
from the project manager: the face runtime is not ready, and asking made no
face runtime or cache folder (the status only looks).
"""

import os
import shutil
import unittest

import shell_e2e as shell
from shell_e2e import RunningApp


class FaceStatusEndToEnd(RunningApp):
    def test_status_on_a_fresh_data_folder_is_not_ready_and_creates_nothing(self):
        status, value = self.in_window("project-manager").invoke("face_identity_status", {})
        self.assertEqual(status, "ok", f"face_identity_status: {value}\n{self.app_log()[-4000:]}")
        self.assertEqual(value, {"ready": False})
        made = [os.path.join(top, name) for top, folders, _ in os.walk(self.home) for name in folders
                if name == "face-identity"]
        self.assertEqual(made, [])


if __name__ == "__main__":
    shell.take_arguments("face_e2e.py")
    unittest.main(verbosity=2)
