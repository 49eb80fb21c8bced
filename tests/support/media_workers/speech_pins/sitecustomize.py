"""Test-only: the pinned Whisper and Silero files cannot be had here, so a
test lays down files of the pinned sizes filled with zero bytes, and this
start-up hook pins the SHA-256 of such a file in the speech sidecar's
manifest once the sidecar is imported. Its size checks, hashing, receipt
and loading then run for real over those files."""
import hashlib
import importlib.abc
import importlib.machinery
import sys

BLOCK = 1024 * 1024


def zero_digest(size):
    digest = hashlib.sha256()
    zeros = bytes(BLOCK)
    while size > 0:
        step = min(size, BLOCK)
        digest.update(zeros[:step])
        size -= step
    return digest.hexdigest()


def pin(module):
    manifest = module.MANIFEST
    for expected in list(manifest["files"].values()) + [manifest["vad"]]:
        expected["sha256"] = zero_digest(expected["bytes"])


class _Loader(importlib.abc.Loader):
    def __init__(self, inner):
        self.inner = inner

    def create_module(self, spec):
        return self.inner.create_module(spec)

    def exec_module(self, module):
        self.inner.exec_module(module)
        pin(module)


class _Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name != "worker_speech":
            return None
        spec = importlib.machinery.PathFinder.find_spec(name, path)
        if spec is not None and spec.loader is not None:
            spec.loader = _Loader(spec.loader)
        return spec


sys.meta_path.insert(0, _Finder())
