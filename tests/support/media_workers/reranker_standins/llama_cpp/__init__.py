"""Test-only stand-in of llama-cpp-python: neither the engine nor the GGUF
model can be had here. It keeps the calls the reranker worker makes (load,
tokenize, detokenize, reset, eval, the final position's logits, close) and
scores a prompt by the words its query and document share, so that the
worker's own checks, ordering and protocol run for real."""

import os
import re

__version__ = os.environ.get("TAVIK_RERANKER_STANDIN_VERSION", "0.3.36")

YES = 256
NO = 257
VOCAB = 258


class Llama:
    def __init__(self, model_path, **options):
        with open(model_path, "rb"):
            pass
        self.options = options
        self.metadata = {"general.architecture": os.environ.get("TAVIK_RERANKER_STANDIN_ARCH", "qwen3vl")}
        self._tokens = []
        self.n_tokens = 0
        self.scores = []

    def tokenize(self, text, add_bos=False, special=False):
        if text == b"yes":
            return [YES]
        if text == b"no":
            return [NO]
        return list(text)

    def detokenize(self, tokens):
        return b"".join(b"yes" if t == YES else b"no" if t == NO else bytes([t]) for t in tokens)

    def reset(self):
        self._tokens = []
        self.n_tokens = 0
        self.scores = []

    def eval(self, tokens):
        self._tokens += list(tokens)
        self.n_tokens = len(self._tokens)
        text = self.detokenize(self._tokens).decode("utf-8", "replace")
        found = re.search(r"<Query>:(.*)\n<Document>:(.*)<\|im_end\|>", text, re.S)
        shared = 0
        if found:
            query = set(found.group(1).lower().split())
            document = set(found.group(2).lower().split())
            shared = len(query & document)
        row = [0.0] * VOCAB
        row[YES] = float(shared)
        row[NO] = 1.0
        self.scores = [None] * (self.n_tokens - 1) + [row]

    def close(self):
        self._tokens = []
