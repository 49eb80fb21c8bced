#!/usr/bin/env python3
"""The hosted chat turn end to end: the real tavik-app on a display (run
under `xvfb-run -a`), driven through WebKitWebDriver, against the
product-server stand-in on loopback.

Usage: agent_chat_stream_e2e.py <path to tavik-app> <path to product_server_stand_in>

Signed in, the page runs `agent_chat_stream` (the page has no chat panel
yet, so the test calls the command through the page's bridge and listens
to the chat events itself): a replayed stream reaches the page as its
chunks in order and one done event; `agent_cancel_stream` in the middle of
a long stream ends the turn with done `ok` true promptly.
"""

import json
import time
import unittest

import shell_e2e as shell
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line

LISTEN = """
window.__chatEvents = [];
for (const name of ['agent-chat-chunk', 'agent-chat-done']) {
  window.__TAVIK_IPC__.listen(name, p => window.__chatEvents.push({name, at: performance.now(), payload: p}));
}
return true;
"""

START_TURN = """
const [request] = arguments;
window.__turnAnswer = undefined;
window.__TAVIK_IPC__.invoke('agent_chat_stream', {request})
  .then(v => { window.__turnAnswer = ['ok', v]; }, e => { window.__turnAnswer = ['err', e]; });
return true;
"""


class AgentChatStream(StandInApp):
    @classmethod
    def stand_in_command(cls):
        return [STAND_IN]

    def events(self, message_id):
        found = self.in_window("main").run("return window.__chatEvents")
        return [e for e in found if e["payload"].get("assistant_message_id") == message_id]

    def test_1_signed_in(self):
        page = self.in_window("main")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        self.assertEqual(status, "ok", user)
        self.assertTrue(page.run(LISTEN))

    def test_2_a_turn_streams_its_chunks_in_order_and_ends_once(self):
        page = self.in_window("main")
        page.run(START_TURN, {"message": "transcript:lf", "session_id": "e2e-chat", "assistant_message_id": "e2e-m1"})
        wait_until(lambda: page.run("return window.__turnAnswer"), what="the turn's answer")
        self.assertEqual(page.run("return window.__turnAnswer"), ["ok", None], self.app_log()[-4000:])
        seen = self.events("e2e-m1")
        chunks = [json.loads(e["payload"]["payload"]) for e in seen if e["name"] == "agent-chat-chunk"]
        self.assertEqual([c.get("text", c["type"]) for c in chunks], ["one", "two", "thr", "done"])
        dones = [e["payload"] for e in seen if e["name"] == "agent-chat-done"]
        self.assertEqual(dones, [{"ok": True, "assistant_message_id": "e2e-m1"}])
        self.assertEqual(seen[-1]["name"], "agent-chat-done", "the done event comes last")

    def test_3_cancel_mid_stream_ends_ok_promptly(self):
        page = self.in_window("main")
        page.run(START_TURN, {"message": "transcript:slow", "session_id": "e2e-chat-2",
                              "assistant_message_id": "e2e-m2"})
        wait_until(lambda: len(self.events("e2e-m2")) >= 3, what="the slow stream's first chunks")
        status, turns = page.invoke("agent_active_turns")
        self.assertEqual(status, "ok", turns)
        self.assertIn("e2e-m2", [t["assistant_message_id"] for t in turns])
        cancelled_at = page.run(
            "window.__TAVIK_IPC__.invoke('agent_cancel_stream', {assistantMessageId: 'e2e-m2'});"
            "return performance.now()")
        wait_until(lambda: page.run("return window.__turnAnswer"), what="the cancelled turn's answer")
        self.assertEqual(page.run("return window.__turnAnswer"), ["ok", None])
        dones = [e for e in self.events("e2e-m2") if e["name"] == "agent-chat-done"]
        self.assertEqual([d["payload"] for d in dones], [{"ok": True, "assistant_message_id": "e2e-m2"}])
        waited_ms = dones[0]["at"] - cancelled_at
        print(f"cancel to done: {waited_ms:.0f} ms")
        # The loop looks at the flag every 250 ms at most; a loaded machine
        # gets a generous margin.
        self.assertLess(waited_ms, 2000)
        status, turns = page.invoke("agent_active_turns")
        self.assertEqual((status, turns), ("ok", []))


if __name__ == "__main__":
    STAND_IN, = shell.take_arguments("agent_chat_stream_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
