#!/usr/bin/env python3
"""End-to-end test of web references in the media bin: the real tavik-app on
a display (run it under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: web_reference_e2e.py <path to tavik-app>

A stand-in web site is served on loopback under the host name "refs.test",
which the application is told (through its test variable for loopback web
hosts) to lead to 127.0.0.1; every other name and every address literal is
checked by the public address guard as always. In a new project, the bin's
web reference field is given the address of a page with one picture: the
page shows the picture the application saved in the project's preview
cache, and its Import button puts it into the bin. The address typed as
127.0.0.1 is refused with the guard's words, a second lookup of the same
page is answered from the cache, and a page with only a small picture says
that nothing was found.
"""

import hashlib
import http.server
import os
import shutil
import struct
import threading
import unittest
import zlib

import shell_e2e as shell
from shell_e2e import RunningApp, wait_until

HOST = "refs.test"


def png(width, height, colour):
    """A PNG of one colour with a lighter band, made here."""
    band = tuple(min(255, c + 80) for c in colour)
    rows = b"".join(b"\x00" + bytes(band if y % 40 < 8 else colour) * width for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def digest(data):
    return hashlib.sha256(data).hexdigest()


class StandInSite:
    """The web site the references come from, on 127.0.0.1; it counts what it is asked."""

    def __init__(self, files):
        self.files = files
        self.hits = {}
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                with site.lock:
                    site.hits[path] = site.hits.get(path, 0) + 1
                found = site.files.get(path)
                if found is None:
                    self.send_error(404)
                    return
                body, kind = found
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def count(self, path):
        with self.lock:
            return self.hits.get(path, 0)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


DUNES = png(320, 180, (150, 110, 60))
ICON = png(150, 150, (40, 90, 160))


def page(title, picture):
    return (f"<!DOCTYPE html><html><head><title>{title}</title></head><body>"
            f"<h1>{title}</h1><p>Reference page.</p><img src=\"{picture}\" alt=\"\"></body></html>").encode()


class WebReferenceEndToEnd(RunningApp):
    """The tests run in name order; each builds on the one before."""

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos"),
                "TAVIK_TEST_LOOPBACK_WEB_HOSTS": HOST}

    @classmethod
    def setUpClass(cls):
        cls.site = StandInSite({
            "/dunes.html": (page("Dunes", "pictures/dunes.png"), "text/html; charset=utf-8"),
            "/pictures/dunes.png": (DUNES, "image/png"),
            "/icon.html": (page("Icon", "/pictures/icon.png"), "text/html; charset=utf-8"),
            "/pictures/icon.png": (ICON, "image/png"),
        })
        try:
            super().setUpClass()
        except BaseException:
            cls.site.stop()
            raise
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E References")
        cls.previews = os.path.join(cls.root, ".tavik", "cache", "web-previews")
        cls.saved = None
        cls.imported = None

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.site.stop()

    def after(self, what, value):
        if value is None:
            self.skipTest(f"an earlier step failed: {what}")

    def address(self, path, host=HOST):
        return f"http://{host}:{self.site.port}{path}"

    def invoked(self, command, args=None):
        status, value = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {value}\n{self.app_log()[-4000:]}")
        return value

    def view(self):
        """The web reference view as the page draws it."""
        return self.in_window("main").run(
            "const q = (s) => document.querySelector(s);"
            "return {phase: q('#web-ref-status')?.dataset.phase ?? null,"
            " status: q('#web-ref-status')?.textContent ?? null,"
            " error: q('#web-ref-error')?.textContent ?? null,"
            " previews: [...document.querySelectorAll('.web-ref-preview')].map(b => {"
            "   const img = b.querySelector('img');"
            "   return {path: b.dataset.path, pressed: b.getAttribute('aria-pressed'),"
            "           src: img ? img.src : null, width: img && img.complete ? img.naturalWidth : 0,"
            "           height: img && img.complete ? img.naturalHeight : 0};"
            " })};")

    def press(self, css):
        """Clicks a control of the bin, first scrolled into the bin panel's view (the
        driver does not scroll the panel's own scroll area)."""
        self.in_window("main").run("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", css)
        self.click(css)

    def look_up(self, address):
        """Types `address` into the field and asks for its pictures, as a user does."""
        self.in_window("main").run("document.querySelector('#web-ref-url').scrollIntoView({block: 'center'});")
        self.type_into("#web-ref-url", address)
        self.press("#web-ref-find")

    def settled_view(self):
        """The view once the lookup it shows has ended."""
        return wait_until(lambda: (lambda v: v if v["phase"] != "fetching" and (v["phase"] or v["error"]) else None)(
            self.view()), timeout=60, what="the lookup to end")

    # ---- the path ----

    def test_1_create_a_project_and_open_the_web_reference_view(self):
        self.in_window("project-manager")
        self.type_into("#pm-new-name", "E2E References")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        wait_until(lambda: self.window_ids("Tavik - E2E References"), timeout=shell.STARTUP_TIMEOUT,
                   what="the editor window titled with the project")
        self.wait_for_shown("Tavik - E2E References", "Tavik Project Manager")
        page = self.in_window("main")
        wait_until(lambda: page.run("const s = window.__tavikPage.state();"
                                    "return s.pending === 0 && s.project ? s.project.project_info : null"),
                   what="the project in the editor")
        self.press("#web-ref > summary")
        wait_until(lambda: page.run("return document.getElementById('web-ref').open && "
                                    "document.getElementById('web-ref-url').offsetParent !== null"),
                   what="the web reference field")

    def test_2_an_address_of_this_machine_is_refused_with_the_guards_words(self):
        self.look_up(self.address("/dunes.html", host="127.0.0.1"))
        shown = self.settled_view()
        self.assertEqual(shown["error"], "private or reserved targets are not allowed", shown)
        self.assertEqual(shown["previews"], [])
        self.assertEqual(self.site.count("/dunes.html"), 0)
        # Words that are no web address never leave the page.
        self.look_up("a picture of dunes")
        shown = wait_until(lambda: (lambda v: v if v["error"] and "not a web address" in v["error"] else None)(
            self.view()), what="the words for text that is no address")
        self.assertEqual(shown["previews"], [])

    def test_3_a_page_shows_its_picture_saved_in_the_preview_cache(self):
        self.look_up(self.address("/dunes.html"))
        shown = wait_until(lambda: (lambda v: v if v["previews"] and v["previews"][0]["width"] else None)(
            self.view()), timeout=60, what="the page's picture shown")
        self.assertEqual(shown["phase"], "found", shown)
        self.assertIsNone(shown["error"], shown)
        [preview] = shown["previews"]
        self.assertEqual((preview["width"], preview["height"]), (320, 180), preview)
        self.assertTrue(preview["src"].startswith("blob:"), preview)
        self.assertEqual(preview["pressed"], "true", preview)
        # The picture was saved in the project's preview cache under a name made from the address.
        path = preview["path"]
        self.assertEqual(os.path.realpath(os.path.dirname(path)), os.path.realpath(self.previews), path)
        name, ext = os.path.splitext(os.path.basename(path))
        self.assertEqual(ext, ".png", path)
        self.assertRegex(name, r"^[0-9a-f]{64}$")
        with open(path, "rb") as f:
            self.assertEqual(digest(f.read()), digest(DUNES))
        self.assertEqual((self.site.count("/dunes.html"), self.site.count("/pictures/dunes.png")), (1, 1))
        type(self).saved = path

    def test_4_import_puts_the_picture_into_the_bin(self):
        self.after("the preview", self.saved)
        before = {m["id"] for m in self.invoked("get_project_state")["media_items"]}
        self.press("#web-ref-import")
        shown = wait_until(lambda: (lambda v: v if (v["status"] or "").startswith("Imported") or v["error"] else None)(
            self.view()), timeout=60, what="the import to end")
        self.assertIsNone(shown["error"], f"{shown}\n{self.app_log()[-4000:]}")
        project = self.invoked("get_project_state")
        added = [m for m in project["media_items"] if m["id"] not in before]
        self.assertEqual(len(added), 1, added)
        [item] = added
        with open(item["file_path"], "rb") as f:
            self.assertEqual(digest(f.read()), digest(DUNES), item)
        # The page read the project again: its store and its bin hold the item.
        page = self.in_window("main")
        wait_until(lambda: page.run("const s = window.__tavikPage.state();"
                                    "return s.pending === 0 && s.media.some(m => m.id === arguments[0]);", item["id"]),
                   what="the item in the page's store")
        folder = next((f for f in project["media_folders"] if f["id"] == item.get("folder_id")), None)
        if folder is not None:
            wait_until(lambda: page.run("return [...document.querySelectorAll('.bin-folder')]"
                                        ".some(e => e.textContent.includes(arguments[0]))", folder["name"]),
                       what="the item's bin")
            page.run("[...document.querySelectorAll('.bin-folder')].find(e => e.textContent.includes(arguments[0]))"
                     ".querySelector('.bin-folder-open').click();", folder["name"])
        wait_until(lambda: page.run("return document.querySelector(`.bin-item[data-media-id='${arguments[0]}']`)"
                                    " !== null", item["id"]), what="the item's row in the bin")
        type(self).imported = item["id"]

    def test_5_the_same_page_again_is_answered_from_the_cache(self):
        self.after("the preview", self.saved)
        self.look_up(self.address("/icon.html"))
        shown = wait_until(lambda: (lambda v: v if v["phase"] == "none" or v["error"] else None)(self.view()),
                           timeout=60, what="the lookup of the page with a small picture")
        self.assertIsNone(shown["error"], shown)
        self.assertIn("No usable picture", shown["status"], shown)
        self.assertEqual(shown["previews"], [])
        self.assertEqual(self.site.count("/pictures/icon.png"), 1)

        # This time the address is dropped onto the view, as a link dragged out of a browser.
        page = self.in_window("main")
        page.run("const zone = document.querySelector('.web-ref-drop'); const data = new DataTransfer();"
                 "data.setData('text/uri-list', '# the dunes page\\r\\n' + arguments[0]);"
                 "for (const type of ['dragenter', 'dragover', 'drop'])"
                 "  zone.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data}));",
                 self.address("/dunes.html"))
        wait_until(lambda: page.run("return document.querySelector('#web-ref-url').value") == self.address("/dunes.html"),
                   what="the dropped address in the field")
        shown = wait_until(lambda: (lambda v: v if v["previews"] else None)(self.view()), timeout=60,
                           what="the cached picture")
        self.assertEqual([p["path"] for p in shown["previews"]], [self.saved])
        self.assertEqual((self.site.count("/dunes.html"), self.site.count("/pictures/dunes.png")), (1, 1))


if __name__ == "__main__":
    shell.take_arguments("web_reference_e2e.py")
    unittest.main(verbosity=2)
