"""Test stand-in for the few parts of torch the embedding worker touches:
a CPU-only tensor over numpy, dtypes, device queries and thread limits.
No weights and no autograd: the worker's own protocol, checks and file
reading run for real on top of it."""
import contextlib

import numpy as _np


class dtype:
    def __init__(self, name, np_type):
        self.name = name
        self.np_type = np_type

    def __str__(self):
        return "torch." + self.name

    __repr__ = __str__


float32 = dtype("float32", _np.float32)
bfloat16 = dtype("bfloat16", _np.float32)
THREADS = {"intra": None, "inter": None}


class Tensor:
    def __init__(self, array):
        self.array = _np.asarray(array)

    @property
    def shape(self):
        return self.array.shape

    def float(self):
        return Tensor(self.array.astype(_np.float32))

    def cpu(self):
        return self

    def to(self, *args, **kwargs):
        return self

    def numpy(self):
        return self.array

    def item(self):
        return self.array.item()

    def tolist(self):
        return self.array.tolist()

    def all(self):
        return bool(self.array.all())

    def __bool__(self):
        return bool(self.array)

    def __len__(self):
        return len(self.array)

    def __getitem__(self, key):
        return Tensor(self.array[key])

    def __setitem__(self, key, value):
        self.array[key] = value.array if isinstance(value, Tensor) else value


def zeros(n):
    return Tensor(_np.zeros(n, dtype=_np.float32))


def from_numpy(array):
    return Tensor(array)


def tensor(data):
    return Tensor(_np.asarray(data))


def isfinite(t):
    return Tensor(_np.isfinite(t.array))


def set_num_threads(n):
    THREADS["intra"] = n


def set_num_interop_threads(n):
    THREADS["inter"] = n


@contextlib.contextmanager
def inference_mode():
    yield


no_grad = inference_mode


class _Mps:
    @staticmethod
    def is_available():
        return False

    @staticmethod
    def empty_cache():
        pass


class _Backends:
    mps = _Mps()


backends = _Backends()
mps = _Mps()


class _Cuda:
    @staticmethod
    def is_available():
        return False

    @staticmethod
    def empty_cache():
        pass


cuda = _Cuda()


class _Vad:
    """Voice activity by loudness: a 512-sample chunk louder than -40 dBFS
    counts as speech."""

    def __call__(self, chunk, rate):
        samples = chunk.array.astype(_np.float64)
        rms = float(_np.sqrt(_np.mean(samples * samples))) if samples.size else 0.0
        return Tensor(_np.float32(1.0 if rms > 0.01 else 0.0))

    def reset_states(self):
        pass


class _Jit:
    @staticmethod
    def load(path, map_location=None):
        with open(path, "rb"):
            pass
        return _Vad()


jit = _Jit()
