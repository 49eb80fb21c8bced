#!/usr/bin/env python3
"""The page's team tab end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver, against the product-server
stand-in on loopback serving a team's administration, a team project's
members and its published files.

Usage: team_page_e2e.py <path to tavik-app> <path to product_server_stand_in>

With a team project open in the editor, the person opens the Team tab, sees
the team's members, invites someone by e-mail, publishes a file from disk,
downloads it into another folder and renames it; the stand-in holds the
invite, the ready file under its new name, and the downloaded copy has the
published bytes.
"""

import json
import os
import unittest
import uuid

import shell_e2e
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line
SETTINGS = {"default_sequence_width": 1920, "default_sequence_height": 1080, "default_fps": 29.97,
            "scratch_disk_path": None}
CONTENT = b"plate bytes " * 1000


class TeamPage(StandInApp):
    """The tests run in name order against one application and one stand-in."""

    project_id = str(uuid.uuid4())
    team_id = None

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def stand_in_command(cls):
        return [STAND_IN, "--sync-documents", "--team-admin"]

    def tell(self, line):
        self.server.stdin.write(line + "\n")
        self.server.stdin.flush()
        return self.server.stdout.readline().strip()

    def ok(self, command, args=None):
        status, answer = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {answer}")
        return answer

    def page_has(self, css):
        return self.in_window("main").run("return !!document.querySelector(arguments[0])", css)

    def attribute(self, css, name):
        return self.in_window("main").run("const el = document.querySelector(arguments[0]); return el ? el.getAttribute(arguments[1]) : null;", css, name)

    def press(self, css):
        page = self.in_window("main")
        # Binding the team project writes its folder, and the editor may ask
        # about that change on disk; this window's copy is the one to keep.
        if page.run("return !!document.getElementById('external-edit-keep')"):
            self.click("#external-edit-keep")
        page.run("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest', inline: 'nearest'})", css)
        self.click(css)

    def fill(self, css, text):
        self.in_window("main").run("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest'})", css)
        self.type_into(css, text)

    def errors(self):
        return self.in_window("main").run("return [...document.querySelectorAll('#team-panel [role=alert]')].map(e => e.textContent)")

    def test_1_the_team_tab_shows_the_members(self):
        self.ok("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.ok("auth_request_otp", {"email": "ada@example.com", "locale": "en"})
        self.ok("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        team = self.ok("teams_create", {"name": "Harbour crew"})
        TeamPage.team_id = team["id"] if "id" in team else team["team_id"]
        self.ok("create_managed_team_project", {"name": "Harbour", "teamId": self.team_id, "projectId": self.project_id,
                                                "settings": SETTINGS})
        self.assertEqual(self.tell(f"team-project {self.team_id} {self.project_id} user-ada"), "ok")

        page = self.in_window("main")
        self.assertEqual(page.invoke("plugin:window|show", {"label": "main"}), ["ok", None])
        page.run("location.reload()")
        wait_until(lambda: self.page_has("#editor-project-name"), what="the editor with the project")
        self.press("#tab-team")
        wait_until(lambda: self.page_has("#team-members [data-user-id='user-ada']"), what="the team's members")
        wait_until(lambda: self.page_has("#project-members [data-user-id='user-ada']"), what="the project's members")
        self.assertEqual(self.attribute("#project-members [data-user-id='user-ada'] select", "aria-label"),
                         "Access of Member user-ada to this project")
        self.assertEqual(self.errors(), [])

    def test_2_a_member_is_invited(self):
        self.fill("#team-invite-email", "cy@example.com")
        self.press("#team-invite-send")
        wait_until(lambda: self.page_has("#team-invites [data-invite-id]"), what="the invite in the tab")
        [invite] = json.loads(self.tell(f"team-report {self.team_id}"))["invites"]
        self.assertEqual((invite["email"], invite["role"]), ("cy@example.com", "member"))
        self.assertEqual(self.errors(), [])

    def test_3_a_file_is_published_downloaded_and_renamed(self):
        source = os.path.join(self.home, "plate.mov")
        with open(source, "wb") as f:
            f.write(CONTENT)
        self.fill("#publish-path", source)
        self.press("#publish-send")
        wait_until(lambda: self.page_has(".published-file[data-status='ready']"), what="the published file listed")
        file_id = self.attribute(".published-file", "data-published-file-id")
        stored = json.loads(self.tell(f"published-report {file_id}"))
        self.assertEqual((stored["display_name"], stored["status"], stored["size_bytes"]), ("plate.mov", "ready", len(CONTENT)))

        downloads = os.path.join(self.home, "downloads")
        os.makedirs(downloads)
        self.fill("#download-folder", downloads)
        self.press(f".published-file[data-published-file-id='{file_id}'] .published-file-download")
        placed = os.path.join(downloads, "plate.mov")
        wait_until(lambda: os.path.exists(placed), what="the downloaded copy")
        with open(placed, "rb") as f:
            self.assertEqual(f.read(), CONTENT)

        name = f".published-file[data-published-file-id='{file_id}'] .published-file-name"
        self.fill(name, "plate final.mov")
        self.in_window("main").run("document.querySelector(arguments[0]).blur()", name)
        wait_until(lambda: json.loads(self.tell(f"published-report {file_id}"))["display_name"] == "plate final.mov",
                   what="the rename at the server")
        self.assertEqual(self.errors(), [])


if __name__ == "__main__":
    STAND_IN, = shell_e2e.take_arguments("team_page_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
