#!/usr/bin/env python3
"""Migration end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver. The page lists the projects
found under a folder of older files, migrates two of them into the managed
projects folder and receives the batch's report; a second batch finds them
already migrated.

Usage: migration_e2e.py <path to tavik-app> <folder of legacy fixtures>
"""

import os
import shutil
import sys
import unittest

import shell_e2e
from shell_e2e import RunningApp

FIXTURES = None  # set from the command line


class Migration(RunningApp):
    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    def test_1_the_page_lists_candidates_migrates_two_and_hears_the_report(self):
        old = os.path.join(self.home, "old projects")
        os.makedirs(os.path.join(old, "node_modules"))
        for name in ("Trailer.tavik", "Interview.tavik", os.path.join("node_modules", "Skipped.tavik")):
            shutil.copyfile(os.path.join(FIXTURES, "inline_tracks.tavik"), os.path.join(old, name))
        shutil.copyfile(os.path.join(FIXTURES, "damaged.tavik"), os.path.join(old, "Broken.tavik"))

        page = self.in_window("project-manager")
        status, candidates = page.invoke("discover_project_migrations", {"roots": [old]})
        self.assertEqual(status, "ok", candidates)
        found = {os.path.basename(c["sourcePath"]): (c["kind"], c["status"]) for c in candidates}
        self.assertEqual(found, {"Trailer.tavik": ("legacy-tavik", "ready"),
                                 "Interview.tavik": ("legacy-tavik", "ready"),
                                 "Broken.tavik": ("legacy-tavik", "invalid")})

        sources = [os.path.join(old, "Trailer.tavik"), os.path.join(old, "Interview.tavik")]
        status, report = page.invoke("migrate_projects_bulk", {"sourcePaths": sources})
        self.assertEqual(status, "ok", report)
        self.assertEqual((report["imported"], report["alreadyMigrated"], report["failed"]), (2, 0, 0), report)
        managed = os.path.join(self.home, "videos", "Tavik")
        for item in report["results"]:
            self.assertEqual(item["status"], "imported", item)
            self.assertEqual(os.path.dirname(item["targetPath"]), managed)
            self.assertTrue(os.path.isfile(os.path.join(item["targetPath"], ".tavik", "project.tavik")), item)
        # The sources stay where they were.
        for source in sources:
            self.assertTrue(os.path.isfile(source), source)

        status, again = page.invoke("migrate_projects_bulk", {"sourcePaths": sources})
        self.assertEqual(status, "ok", again)
        self.assertEqual((again["imported"], again["alreadyMigrated"]), (0, 2), again)
        status, listed = page.invoke("discover_project_migrations", {"roots": [old]})
        self.assertEqual(sorted(c["status"] for c in listed), ["already-migrated", "already-migrated", "invalid"])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: migration_e2e.py <tavik-app> <folder of legacy fixtures>")
    shell_e2e.APP = os.path.abspath(sys.argv.pop(1))
    FIXTURES = os.path.abspath(sys.argv.pop(1))
    for tool in ("WebKitWebDriver", "xdotool"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: run scripts/setup")
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run this test under xvfb-run -a")
    unittest.main(verbosity=2)
