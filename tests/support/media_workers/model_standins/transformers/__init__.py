"""Test stand-in for the model library: a "model" without weights that
maps hashed word n-grams, downsampled pixels and the sound's loudness
envelope through one fixed projection, so that texts sharing words, and
pictures alike, land close together. It honours local_files_only the way
a hub cache does: nothing loads until a preparation run has "downloaded"
the model into the cache folder."""
import hashlib
import os
import zlib

import numpy as np

import torch

FEATURES = 2048
HIDDEN = 384
_PROJECTION = np.random.default_rng(20260101).standard_normal((FEATURES, HIDDEN)).astype(np.float64)


def _cached(cache, name, revision):
    return os.path.join(cache, "models--" + name.replace("/", "--"), "snapshots", revision)


def _require(name, revision, cache_dir, local_files_only, **_):
    folder = _cached(cache_dir, name, revision)
    if not os.path.isdir(folder):
        if local_files_only:
            raise OSError("We couldn't connect to the hub and %s is not cached" % name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.json"), "w") as handle:
            handle.write("{}")


def _bucket(token):
    return zlib.crc32(token.encode("utf-8")) % (FEATURES // 2)


def _text_features(text):
    words = [w for w in "".join(c.lower() if c.isalnum() else " " for c in text).split() if w]
    f = np.zeros(FEATURES)
    for w in words:
        f[_bucket(w)] += 1.0
    for a, b in zip(words, words[1:]):
        f[_bucket(a + " " + b)] += 0.5
    return f


def _picture_features(frames):
    f = np.zeros(FEATURES)
    for frame in frames:
        array = np.asarray(frame, dtype=np.float64)
        if array.ndim == 3:
            array = array.mean(axis=2)
        h, w = array.shape
        small = array[:: max(1, h // 16), :: max(1, w // 16)][:16, :16]
        f[FEATURES // 2:FEATURES // 2 + small.size] += small.ravel() / 255.0 - 0.5
    return f / max(1, len(frames))


def _audio_features(samples):
    samples = np.asarray(samples, dtype=np.float64)
    f = np.zeros(FEATURES)
    pieces = np.array_split(samples, 64)
    envelope = [float(np.sqrt(np.mean(p * p))) if p.size else 0.0 for p in pieces]
    f[FEATURES - 64:] = envelope
    return f


class BatchFeature(dict):
    def to(self, device):
        return self


class _Processor:
    def apply_chat_template(self, messages, **kwargs):
        rows = []
        for part in messages[0]["content"]:
            kind = part["type"]
            if kind == "text":
                rows.append(_text_features(part["text"]))
            elif kind == "image":
                rows.append(_picture_features([part["image"]]))
            elif kind == "video":
                rows.append(_picture_features(list(part["video"])))
            elif kind == "audio":
                rows.append(_audio_features(part["audio"]))
        features = np.stack(rows)[None, :, :]
        return BatchFeature(features=features, attention_mask=torch.Tensor(np.ones((1, len(rows)))))


class _Output:
    def __init__(self, hidden):
        self.last_hidden_state = torch.Tensor(hidden)


class _Part:
    def __init__(self, implementation):
        self._attn_implementation = implementation


class AutoConfig:
    def __init__(self):
        self.text_config = _Part("eager")
        self.vision_config = _Part("eager")
        self.audio_config = _Part("eager")

    @classmethod
    def from_pretrained(cls, name, **kwargs):
        _require(name, **kwargs)
        return cls()


class _Model:
    def __init__(self, config):
        self.config = config

    def to(self, device):
        return self

    def eval(self):
        return self

    def __call__(self, features=None, attention_mask=None, **_):
        hidden = features @ _PROJECTION
        # A constant offset keeps an all-zero input from embedding to nothing.
        hidden[..., 0] += 1e-3
        return _Output(hidden)


class AutoProcessor:
    @staticmethod
    def from_pretrained(name, **kwargs):
        _require(name, **kwargs)
        return _Processor()


class AutoModel:
    @staticmethod
    def from_pretrained(name, config=None, torch_dtype=None, attn_implementation=None, **kwargs):
        _require(name, **kwargs)
        return _Model(config or AutoConfig())


# Speech: Whisper's processor and model, standing on PocketSphinx. The
# "features" carry the 16 kHz samples themselves; generation decodes them
# with PocketSphinx's US English acoustic model over the word loop of
# `words.gram` (the tests' vocabulary) and answers Whisper's shape of
# tokens: start of transcript, language, task, no timestamps, then one
# token per recognised word.
_SPECIAL = {50258: "<|startoftranscript|>", 50259: "<|en|>", 50359: "<|transcribe|>", 50363: "<|notimestamps|>"}
_WORDS = {}


def _word_token(word):
    for token, known in _WORDS.items():
        if known == word:
            return token
    token = 1000 + len(_WORDS)
    _WORDS[token] = word
    return token


def _require_folder(folder, local_files_only=False, **_):
    if not os.path.isfile(os.path.join(folder, "config.json")):
        raise OSError("%s is not a prepared Whisper folder" % folder)


class _Tokenizer:
    def convert_ids_to_tokens(self, token):
        return _SPECIAL.get(token) or _WORDS.get(token, "")


class _Features:
    def __init__(self, samples):
        self.input_features = torch.Tensor(np.asarray(samples, dtype=np.float32)[None, :])


class WhisperProcessor:
    def __init__(self):
        self.tokenizer = _Tokenizer()

    @classmethod
    def from_pretrained(cls, folder, **kwargs):
        _require_folder(folder, **kwargs)
        return cls()

    def __call__(self, samples, sampling_rate=None, return_tensors=None):
        if sampling_rate != 16000:
            raise ValueError("Whisper expects 16 kHz samples")
        return _Features(samples)

    def batch_decode(self, generated, skip_special_tokens=False):
        rows = []
        for row in generated.tolist():
            words = [self.tokenizer.convert_ids_to_tokens(t) for t in row
                     if not (skip_special_tokens and t in _SPECIAL)]
            rows.append(" ".join(words))
        return rows


class _WhisperConfig:
    decoder_start_token_id = 50258


class _Logits:
    def __init__(self, rows):
        self.logits = torch.Tensor(np.zeros((1, rows, 8), dtype=np.float32))


class WhisperForConditionalGeneration:
    def __init__(self):
        self.config = _WhisperConfig()
        self._decoder = None

    @classmethod
    def from_pretrained(cls, folder, torch_dtype=None, attn_implementation=None, **kwargs):
        _require_folder(folder, **kwargs)
        return cls()

    def eval(self):
        return self

    def __call__(self, input_features=None, decoder_input_ids=None):
        return _Logits(len(decoder_input_ids.tolist()[0]))

    def _decode(self, samples):
        import pocketsphinx

        if self._decoder is None:
            base = pocketsphinx.get_model_path()
            config = pocketsphinx.Decoder.default_config()
            config.set_string("-hmm", os.path.join(base, "en-us"))
            config.set_string("-jsgf", os.path.join(os.path.dirname(os.path.abspath(__file__)), "words.gram"))
            config.set_string("-dict", os.path.join(base, "cmudict-en-us.dict"))
            config.set_string("-logfn", os.devnull)
            self._decoder = pocketsphinx.Decoder(config)
        pcm = (np.clip(samples, -1.0, 1.0) * 32767.0).astype("<i2").tobytes()
        self._decoder.start_utt()
        self._decoder.process_raw(pcm, False, True)
        self._decoder.end_utt()
        hypothesis = self._decoder.hyp()
        return hypothesis.hypstr.split() if hypothesis is not None else []

    def generate(self, features, task=None, max_new_tokens=None, do_sample=None, num_beams=None):
        words = self._decode(features.numpy()[0])[:max_new_tokens]
        return torch.Tensor(np.array([[50258, 50259, 50359, 50363] + [_word_token(w) for w in words]]))
