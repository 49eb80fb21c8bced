#!/usr/bin/env python3
"""Live team session end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver, against the product-server
stand-in with its collaboration WebSocket peer on loopback.

Usage: collab_e2e.py <path to tavik-app> <path to product_server_stand_in>

The page has no collaboration view of its own yet, so the test calls the
collaboration commands through the page's bridge and keeps the events the
page hears. The page signs in, makes a project and joins its live session:
it hears the status "connected" and the roster the peer sends, its presence
reaches the peer, and leaving closes the peer's socket.
"""

import json
import os
import unittest

import shell_e2e
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line
STATUS_EVENT = "collab://status"
PEERS_EVENT = "collab://peers"
# What the peer sends as soon as the page's socket is accepted: the roster,
# then one more member.
WELCOME = {"type": "welcome", "peers": [{"user_id": "user-grace", "name": "Grace"}],
           "you": {"user_id": "user-ada"}}
JOINED = {"type": "peer_joined", "user": {"user_id": "user-lin", "name": "Lin"}}


class LiveSession(StandInApp):
    """The tests run in name order against one application and one peer."""

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def stand_in_command(cls):
        return [STAND_IN, "--ws-peer", "--ws-frame", json.dumps(WELCOME), "--ws-frame", json.dumps(JOINED)]

    def peer_report(self):
        """What the peer saw: upgrade paths, received frames, client closes."""
        self.server.stdin.write("report\n")
        self.server.stdin.flush()
        return json.loads(self.server.stdout.readline())

    def states(self):
        return [event["state"] for event in self.in_window("main").run(
            "return window.__e2eHeard[arguments[0]]", STATUS_EVENT)]

    def test_1_the_page_joins_its_project_and_hears_the_status_and_the_roster(self):
        page = self.in_window("main")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456",
                                                       "locale": "en"})
        self.assertEqual(status, "ok", user)
        status, created = page.invoke("create_local_project")
        self.assertEqual(status, "ok", created)
        meta = os.path.join(os.path.dirname(created["project_info"]["file_path"]), "meta.json")
        with open(meta, encoding="utf-8") as f:
            type(self).project_id = json.load(f)["project_id"]

        self.listen("main", STATUS_EVENT)
        self.listen("main", PEERS_EVENT)
        # Without an id the page joins the project of its own window.
        self.assertEqual(page.invoke("collab_join"), ["ok", None])
        wait_until(lambda: "connected" in self.states(), what="the status connected")
        self.assertEqual(self.states()[0], "connecting")
        # The second roster event holds both members, as the roster keeps them.
        peers = self.heard("main", PEERS_EVENT, count=2)
        self.assertEqual(peers[0], {"peers": WELCOME["peers"], "you": WELCOME["you"]})
        self.assertEqual(peers[-1], {"peers": WELCOME["peers"] + [JOINED["user"]], "you": WELCOME["you"]})

        status, now = page.invoke("collab_status")
        self.assertEqual(status, "ok", now)
        self.assertEqual(now["project_id"], self.project_id)
        self.assertIs(now["connected"], True)
        self.assertEqual(now["peers"], WELCOME["peers"] + [JOINED["user"]])
        self.assertEqual(self.peer_report()["paths"], [f"/v0/ws/canvas/{self.project_id}"])

    def test_2_presence_from_the_page_reaches_the_peer(self):
        page = self.in_window("main")
        cursor = {"cursor": {"x": 120, "y": 48}, "selection": ["clip-1"]}
        self.assertEqual(page.invoke("collab_send_presence", {"payload": cursor}), ["ok", None])
        received = wait_until(lambda: self.peer_report()["received"] or None, what="the presence at the peer")
        self.assertEqual([json.loads(frame) for frame in received], [dict(cursor, type="presence")])

    def test_3_leaving_closes_the_socket_and_the_session(self):
        page = self.in_window("main")
        heard_before = len(self.states())
        self.assertEqual(page.invoke("collab_leave"), ["ok", None])
        closes = wait_until(lambda: self.peer_report()["client_closes"] or None, what="the socket's close at the peer")
        self.assertEqual(len(closes), 1, closes)
        status, now = page.invoke("collab_status")
        self.assertEqual(status, "ok", now)
        self.assertEqual(now, {"connected": False, "peers": [], "project_id": None, "you": None})
        # A left session says nothing more: no later event claims it connected.
        self.assertNotIn("connected", self.states()[heard_before:])
        report = self.peer_report()
        self.assertEqual(len(report["paths"]), 1, "the session did not connect again")
        self.assertEqual(len(report["received"]), 1, "nothing else was sent")


if __name__ == "__main__":
    STAND_IN, = shell_e2e.take_arguments("collab_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
