"""Speech sidecar of the embedding worker: pinned Whisper tiny behind the
Silero voice-activity detector, with the assets checked by size and SHA-256
before they are loaded. Only a preparation start may download them."""

import hashlib
import json
import math
import os
import shutil
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "worker_speech_manifest.json"), "r", encoding="utf-8") as handle:
    MANIFEST = json.load(handle)
CONTRACT = MANIFEST["contract"]
MODEL_HUB = os.environ.get("TAVIK_MODEL_HUB", "https://huggingface.co")
SAMPLE_RATE = 16000
CHUNK = 512
THRESHOLD = 0.5
MINIMUM_SPEECH_SECONDS = 0.25
MAX_SAMPLES = 480000
MAX_NEW_TOKENS = 128
RECEIPT_LIMIT = 16384
BLOCK = 1024 * 1024
LANGUAGES = {
    "en": "english", "ko": "korean", "ja": "japanese", "zh": "chinese", "de": "german", "fr": "french",
    "es": "spanish", "it": "italian", "pt": "portuguese", "ru": "russian", "nl": "dutch", "sv": "swedish",
    "pl": "polish", "tr": "turkish", "ar": "arabic", "hi": "hindi", "vi": "vietnamese", "th": "thai",
    "id": "indonesian", "uk": "ukrainian", "cs": "czech", "fi": "finnish", "da": "danish", "no": "norwegian",
    "el": "greek", "he": "hebrew", "hu": "hungarian", "ro": "romanian", "haw": "hawaiian",
}


class SpeechError(Exception):
    pass


def speech_dir(cache):
    return os.path.join(cache, "speech")


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        while True:
            block = handle.read(BLOCK)
            if not block:
                break
            digest.update(block)
    return digest.hexdigest()


def matches(path, expected):
    if not os.path.isfile(path) or os.path.getsize(path) != expected["bytes"]:
        return False
    return sha256_of(path) == expected["sha256"]


def ensure_asset(path, url, expected, download):
    if matches(path, expected):
        return
    if not download:
        raise SpeechError("Prepare the pinned local speech assets with Analyze media")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = path + ".partial"
    try:
        received = 0
        with urllib.request.urlopen(url, timeout=120) as response, open(partial, "wb") as out:
            while True:
                block = response.read(BLOCK)
                if not block:
                    break
                received += len(block)
                if received > expected["bytes"]:
                    raise SpeechError("Speech asset exceeds its pinned length")
                out.write(block)
        if not matches(partial, expected):
            raise SpeechError("Speech asset differs from its pinned hash or length")
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def asset_paths(cache):
    base = speech_dir(cache)
    assets = [("whisper/" + name, os.path.join(base, "whisper", name), expected)
              for name, expected in MANIFEST["files"].items()]
    assets.append(("silero-vad.jit", os.path.join(base, "silero-vad.jit"), MANIFEST["vad"]))
    return assets


def available(cache):
    try:
        with open(os.path.join(speech_dir(cache), "ready.json"), "rb") as handle:
            text = handle.read(RECEIPT_LIMIT + 1)
        if len(text) > RECEIPT_LIMIT:
            return False
        receipt = json.loads(text)
        if receipt.get("contract") != CONTRACT or receipt.get("ready") is not True:
            return False
        assets = asset_paths(cache)
        files = receipt.get("files")
        if not isinstance(files, dict) or set(files) != {name for name, _, _ in assets}:
            return False
        for name, path, expected in assets:
            if not os.path.isfile(path):
                return False
            stat = os.stat(path)
            if stat.st_size != expected["bytes"]:
                return False
            if files[name] != {"bytes": stat.st_size, "mtime_ns": stat.st_mtime_ns}:
                return False
        return True
    except Exception:
        return False


def language_name(code):
    name = LANGUAGES.get(code, code)
    return name[:1].upper() + name[1:].lower()


class SpeechEncoder:
    def __init__(self, cache, download):
        import torch
        import transformers

        self.cache = cache
        self.torch = torch
        base = speech_dir(cache)
        for name in MANIFEST["files"]:
            if os.path.basename(name) != name or name in ("", ".", ".."):
                raise SpeechError("Invalid pinned speech asset name")
        for name, path, expected in asset_paths(cache):
            if name == "silero-vad.jit":
                url = MANIFEST["vad"]["url"]
            else:
                url = "%s/%s/resolve/%s/%s" % (MODEL_HUB, MANIFEST["model"], MANIFEST["revision"],
                                               name[len("whisper/"):])
            ensure_asset(path, url, expected, download)
        shutil.copyfile(os.path.join(HERE, "worker_speech_licenses.txt"), os.path.join(base, "LICENSES.txt"))
        self.vad = torch.jit.load(os.path.join(base, "silero-vad.jit"), map_location="cpu")
        whisper = os.path.join(base, "whisper")
        self.processor = transformers.WhisperProcessor.from_pretrained(whisper, local_files_only=True)
        self.model = transformers.WhisperForConditionalGeneration.from_pretrained(
            whisper, local_files_only=True, torch_dtype=torch.float32, attn_implementation="sdpa").eval()
        self.validate()
        files = {}
        for name, path, _ in asset_paths(cache):
            stat = os.stat(path)
            files[name] = {"bytes": stat.st_size, "mtime_ns": stat.st_mtime_ns}
        partial = os.path.join(base, "ready.partial")
        with open(partial, "w", encoding="utf-8") as out:
            json.dump({"ready": True, "contract": CONTRACT, "files": files}, out, separators=(",", ":"))
        os.replace(partial, os.path.join(base, "ready.json"))

    def validate(self):
        torch = self.torch
        with torch.inference_mode():
            probability = float(self.vad(torch.zeros(CHUNK), SAMPLE_RATE).item())
            if not (0.0 <= probability <= 1.0):
                raise SpeechError("Invalid local speech model inference")
            features = self.processor(torch.zeros(SAMPLE_RATE).numpy(), sampling_rate=SAMPLE_RATE,
                                      return_tensors="pt").input_features
            start = torch.tensor([[self.model.config.decoder_start_token_id]])
            logits = self.model(input_features=features, decoder_input_ids=start).logits
            if not bool(torch.isfinite(logits).all()):
                raise SpeechError("Invalid local speech model inference")

    def longest_speech(self, samples):
        torch = self.torch
        self.vad.reset_states()
        longest = run = 0.0
        with torch.inference_mode():
            for at in range(0, len(samples), CHUNK):
                chunk = samples[at:at + CHUNK]
                real = len(chunk)
                padded = torch.zeros(CHUNK)
                padded[:real] = torch.from_numpy(chunk)
                probability = float(self.vad(padded, SAMPLE_RATE).item())
                if not math.isfinite(probability) or not (0.0 <= probability <= 1.0):
                    raise SpeechError("Invalid VAD probability")
                if probability >= THRESHOLD:
                    run += real / SAMPLE_RATE
                    longest = max(longest, run)
                else:
                    run = 0.0
        return min(longest, len(samples) / SAMPLE_RATE)

    def transcribe(self, audio):
        import numpy as np

        if not available(self.cache):
            raise SpeechError("Prepared speech assets changed")
        samples = np.asarray(audio, dtype=np.float32)
        if samples.ndim != 1 or not 1 <= samples.size <= MAX_SAMPLES or not np.all(np.isfinite(samples)):
            raise SpeechError("Expected bounded MLT 16kHz mono PCM")
        longest = self.longest_speech(samples)
        if longest < MINIMUM_SPEECH_SECONDS:
            return None
        features = self.processor(samples, sampling_rate=SAMPLE_RATE, return_tensors="pt").input_features
        with self.torch.inference_mode():
            generated = self.model.generate(features, task="transcribe", max_new_tokens=MAX_NEW_TOKENS,
                                            do_sample=False, num_beams=1)
        tokens = generated[0].tolist()
        text = self.processor.batch_decode(generated, skip_special_tokens=True)[0].strip()
        language = None
        for token in tokens[:4]:
            content = self.processor.tokenizer.convert_ids_to_tokens(token)
            if content.startswith("<|") and content.endswith("|>"):
                inner = content[2:-2]
                if 2 <= len(inner) <= 3 and inner.isascii() and inner.isalpha() and inner.islower():
                    language = inner
                    break
        if not text or len(text) > 2048 or language is None:
            return None
        return {
            "text": text, "language": language, "maximum_contiguous_speech_seconds": longest,
            "embedding_text": "Speech in " + language_name(language) + ". Transcript: " + text,
            "verified": False, "contract": CONTRACT,
        }
