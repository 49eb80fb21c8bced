"""Test-only: the pinned Whisper and Silero files cannot be had here, so a
test lays down files of the pinned sizes filled with zero bytes, and this
start-up hook pins the SHA-256 of such a file in the speech sidecar's
manifest once the sidecar is imported. Its size checks, hashing, receipt
and loading then run for real over those files."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from pinned_zeros import on_import, zero_digest  # noqa: E402


def pin(module):
    manifest = module.MANIFEST
    for expected in list(manifest["files"].values()) + [manifest["vad"]]:
        expected["sha256"] = zero_digest(expected["bytes"])


on_import("worker_speech", pin)
