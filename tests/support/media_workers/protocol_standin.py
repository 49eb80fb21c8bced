"""A worker that speaks the embedding protocol with the standard library
only, misbehaving on purpose: the first argument names the behaviour.

  ok               ready as a media worker, answers every request
  die              writes to its standard error and exits before any ready line
  wrong-revision   a ready line with another model revision
  line N           answers each request with a line of exactly N bytes
  ready-never      never sends its ready line
  silent           reads requests and never answers
  close            closes its output at the first request and lives on
  linger           ignores the end of its input (and a helper in its group
                   sleeps too), so only a kill ends it
  error            answers {"error": "boom"}
  late N           while a file `late-once` lies in its folder: removes it,
                   writes its pid to `got-request` at the first request and
                   answers that one N seconds later with a vector of its own
                   (one-hot); every other request at once
"""
import json
import os
import signal
import subprocess
import sys
import time

REVISION = "914f7f89142e33e77833254d9c9b90c3cef7303b"
mode = sys.argv[1]
argument = sys.argv[2] if len(sys.argv) > 2 and not sys.argv[2].startswith("--") else None
out = sys.stdout


def send(obj):
    out.write(json.dumps(obj, separators=(",", ":")) + "\n")
    out.flush()


vector = [1.0 / 16.0] * 256
if mode == "ready-never":
    time.sleep(300)
profile = "query" if "--profile" in sys.argv and sys.argv[sys.argv.index("--profile") + 1] == "query" else "media"
if mode == "die":
    sys.stderr.write("stand-in failed to load\n")
    sys.exit(1)
if mode == "linger":  # before the ready line: the test reads the ids once started
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    helper = subprocess.Popen(["/bin/sleep", "300"])
    with open(os.path.join(os.getcwd(), "linger.pids"), "w") as f:
        f.write("%d %d\n" % (os.getpid(), helper.pid))
send({"ready": True, "model": "google/embeddinggemma-2",
      "revision": "0" * 40 if mode == "wrong-revision" else REVISION, "profile": profile,
      "media_towers_loaded": profile == "media", "dimensions": 256, "pid": os.getpid(),
      "speech": {"ready": False, "contract": "", "loaded": False}})
late = mode == "late" and os.path.exists(os.path.join(os.getcwd(), "late-once"))
if late:
    os.remove(os.path.join(os.getcwd(), "late-once"))
for line in sys.stdin:
    if mode == "silent":
        continue
    if late:
        late = False
        with open(os.path.join(os.getcwd(), "got-request.partial"), "w") as f:
            f.write("%d\n" % os.getpid())
        os.replace(os.path.join(os.getcwd(), "got-request.partial"), os.path.join(os.getcwd(), "got-request"))
        time.sleep(float(argument))
        send({"vector": [1.0] + [0.0] * 255, "seconds": 0.0, "speech_model_loaded": False})
        continue
    if mode == "close":
        out.close()
        os.close(1)
        time.sleep(300)
    if mode == "error":
        send({"error": "boom"})
        continue
    if mode == "line":
        size = int(argument)
        body = json.dumps({"vector": vector, "seconds": 0, "speech_model_loaded": False, "pad": ""},
                          separators=(",", ":"))
        pad = size - 1 - len(body)
        body = body[:-2] + "x" * pad + '"}'
        out.write(body + "\n")
        out.flush()
        continue
    send({"vector": vector, "seconds": 0.0, "speech_model_loaded": False, "pid": os.getpid()})
if mode == "linger":
    time.sleep(300)
