#!/usr/bin/python3
"""A stand-in for `uv run` where the agent's Python tool looks for uv.

It checks the command line and the environment the tool gives uv, then runs
Debian's python3 in place of the managed Python 3.12. Requirements it cannot
resolve end it with status 1 and a resolver-like message, as uv would.
"""

import os
import sys

FIXED = ["--no-config", "run", "--managed-python", "--python", "3.12", "--no-project"]
KNOWN = {"pillow", "numpy", "pillow==12.1.1", "numpy==2.4.2"}


def fail(message):
    sys.stderr.write("stand-in uv: " + message + "\n")
    sys.exit(2)


args = sys.argv[1:]
if args[:6] != FIXED:
    fail("unexpected arguments " + repr(args))
rest = args[6:]
wanted = []
while rest[:1] == ["--with"]:
    wanted.append(rest[1])
    rest = rest[2:]
for variable in ("UV_CACHE_DIR", "UV_PYTHON_INSTALL_DIR", "PYTHONPATH"):
    if not os.environ.get(variable, "").startswith("/"):
        fail(variable + " is not set")
if os.environ.get("PYTHONUTF8") != "1" or os.environ.get("PYTHONUNBUFFERED") != "1":
    fail("PYTHONUTF8 and PYTHONUNBUFFERED must be 1")
unknown = [w for w in wanted if w not in KNOWN]
if unknown:
    sys.stderr.write("  x No solution found when resolving `--with` dependencies:\n")
    sys.stderr.write("  `-> Because " + unknown[0] + " was not found in the package registry, the requirements are unsatisfiable.\n")
    sys.exit(1)
if rest[:1] != ["python"]:
    fail("expected python, got " + repr(rest))
os.execv("/usr/bin/python3", ["python3"] + rest[1:])
