#!/usr/bin/env python3
"""Teams end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver, against the product-server
stand-in on loopback.

Usage: teams_e2e.py <path to tavik-app> <path to product_server_stand_in>

Signed in, the person types a team's name into the project manager's Teams
panel and creates it, then renames it there; the stand-in holds the team
under the new name, owned by the signed-in account.
"""

import json
import unittest

import shell_e2e
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line


class Teams(StandInApp):
    @classmethod
    def stand_in_command(cls):
        return [STAND_IN]

    def stand_in_report(self):
        self.server.stdin.write("report\n")
        self.server.stdin.flush()
        return json.loads(self.server.stdout.readline())

    def test_the_page_creates_and_renames_a_team(self):
        page = self.in_window("project-manager")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        self.assertEqual(status, "ok", user)

        self.type_into("#team-new-name", "Night shift")
        self.click("#team-create")
        row = wait_until(lambda: page.run("return document.querySelector('.team-row')?.dataset.teamId"),
                         what="the new team in the panel")
        self.assertEqual(page.run("return document.getElementById('team-new-name').value"), "")
        [stored] = self.stand_in_report()["teams"]
        self.assertEqual((stored["team_id"], stored["name"], stored["owner"]), (row, "Night shift", "user-ada"))

        self.type_into(f".team-row[data-team-id='{row}'] .team-name", "Day shift")
        page.run("document.querySelector('.team-row .team-name').blur()")
        wait_until(lambda: self.stand_in_report()["teams"][0]["name"] == "Day shift", what="the rename at the server")
        self.assertIsNone(page.run("return document.querySelector('.team-row [role=alert]')"))
        self.assertEqual(page.run("return document.querySelector('.team-row .team-name').value"), "Day shift")


if __name__ == "__main__":
    STAND_IN, = shell_e2e.take_arguments("teams_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
