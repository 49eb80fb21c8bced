"""Test-only helpers of the worker stand-ins: pinned model files cannot be
had here, so tests lay down zero-filled files of the pinned sizes, and a
stand-in pins a worker module's digests to those files once it is
imported."""
import hashlib
import importlib.abc
import importlib.machinery
import sys

BLOCK = 1024 * 1024


def zero_digest(size):
    """SHA-256 of `size` zero bytes."""
    digest = hashlib.sha256()
    zeros = bytes(BLOCK)
    while size > 0:
        step = min(size, BLOCK)
        digest.update(zeros[:step])
        size -= step
    return digest.hexdigest()


class _Loader(importlib.abc.Loader):
    def __init__(self, inner, pin):
        self.inner = inner
        self.pin = pin

    def create_module(self, spec):
        return self.inner.create_module(spec)

    def exec_module(self, module):
        self.inner.exec_module(module)
        self.pin(module)


class _Finder(importlib.abc.MetaPathFinder):
    def __init__(self, name, pin):
        self.name = name
        self.pin = pin

    def find_spec(self, name, path, target=None):
        if name != self.name:
            return None
        spec = importlib.machinery.PathFinder.find_spec(name, path)
        if spec is not None and spec.loader is not None:
            spec.loader = _Loader(spec.loader, self.pin)
        return spec


def on_import(name, pin):
    """Calls pin(module) once the module `name` has been imported."""
    sys.meta_path.insert(0, _Finder(name, pin))
