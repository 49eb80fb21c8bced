"""Test-only stand-in of ONNX Runtime for the face worker: the AuraFace
recognizer cannot be had here, and onnxruntime is not in Debian. Its
session embeds the aligned 112x112 crop as a normalised histogram of local
binary patterns over a 4x4 grid, which tells one photographed face from
another well enough for the worker's matching to run for real."""

import numpy


class SessionOptions:
    intra_op_num_threads = 0


class _Input:
    name = "input.1"


class InferenceSession:
    def __init__(self, path, options=None, providers=None):
        with open(path, "rb"):
            pass
        self.providers = providers

    def get_inputs(self):
        return [_Input()]

    def run(self, outputs, feeds):
        blob = next(iter(feeds.values()))
        gray = blob[0].mean(axis=0)
        centre = gray[1:-1, 1:-1]
        codes = numpy.zeros(centre.shape, dtype=numpy.int32)
        shifts = [(-1, -1), (-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1)]
        for bit, (dy, dx) in enumerate(shifts):
            neighbour = gray[1 + dy:gray.shape[0] - 1 + dy, 1 + dx:gray.shape[1] - 1 + dx]
            codes |= (neighbour >= centre).astype(numpy.int32) << bit
        cells = []
        step = codes.shape[0] // 4
        for row in range(4):
            for column in range(4):
                cell = codes[row * step:(row + 1) * step, column * step:(column + 1) * step]
                cells.append(numpy.bincount(cell.ravel(), minlength=256).astype(numpy.float32))
        embedding = numpy.sqrt(numpy.concatenate(cells))
        return [embedding[None, :]]
