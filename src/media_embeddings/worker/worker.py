# /// script
# requires-python = "==3.12.*"
# dependencies = [
#     "torch==2.14.1",
#     "torchvision==0.29.1",
#     "transformers==5.19.0",
#     "sentence-transformers==6.1.0",
#     "numpy==2.5.3",
#     "pillow==12.3.0",
#     "librosa==1.0.0",
# ]
#
# [tool.uv.sources]
# torch = [{ index = "pytorch-cu130", marker = "sys_platform == 'win32'" }]
# torchvision = [{ index = "pytorch-cu130", marker = "sys_platform == 'win32'" }]
#
# [[tool.uv.index]]
# name = "pytorch-cu130"
# url = "https://download.pytorch.org/whl/cu130"
# explicit = true
# ///
"""Local embedding worker.

Turns a query text, or one source window (up to eight frames and its
16 kHz sound) that the application decoded into local files, into one
256-value unit vector, and on request transcribes the window's speech.
Standard output carries only the protocol: one compact JSON object per line.
Everything else goes to standard error.
"""

import argparse
import json
import math
import os
import queue
import sys
import threading
import time

MODEL = "google/embeddinggemma-2"
REVISION = "914f7f89142e33e77833254d9c9b90c3cef7303b"
DIMENSIONS = 256
MAX_FRAMES = 8
MAX_SAMPLES = 480000
SAMPLE_RATE = 16000
FIRST_IDLE_SECONDS = 5.0
LATER_IDLE_SECONDS = 175.0
UTILITY_QOS = 0x11


class RequestError(Exception):
    pass


def emit(stream, message):
    line = json.dumps(message, separators=(",", ":"), ensure_ascii=True, allow_nan=False)
    stream.write(line + "\n")
    stream.flush()


def set_utility_qos():
    if sys.platform != "darwin":
        return None
    import ctypes

    libc = ctypes.CDLL("/usr/lib/libSystem.dylib")
    if libc.pthread_set_qos_class_self_np(UTILITY_QOS, 0) != 0:
        raise SystemExit("Cannot set embedding worker Utility QoS")
    qos = ctypes.c_uint(0)
    relative = ctypes.c_int(0)
    libc.pthread_get_qos_class_np(libc.pthread_self(), ctypes.byref(qos), ctypes.byref(relative))
    if qos.value != UTILITY_QOS:
        raise SystemExit("Unexpected embedding worker QoS")
    return qos.value


def choose_device(torch):
    mps = getattr(torch.backends, "mps", None)
    if mps is not None and mps.is_available():
        return "mps"
    if torch.cuda.is_available():
        major, minor = torch.cuda.get_device_capability()
        if "sm_%d%d" % (major, minor) in torch.cuda.get_arch_list():
            return "cuda"
    return "cpu"


def choose_dtype(torch, device):
    if device == "cuda" and torch.cuda.is_bf16_supported():
        return torch.bfloat16
    if device == "mps":
        import platform

        release = platform.mac_ver()[0] or "0"
        if int(release.split(".")[0]) >= 14:
            return torch.bfloat16
    return torch.float32


def gpu_budget(torch, device):
    four_gib = 4 * 1024 ** 3
    if device == "mps":
        recommended = torch.mps.recommended_max_memory()
        budget = min(four_gib, recommended // 2)
        torch.mps.set_per_process_memory_fraction(budget / recommended)
        return budget
    if device == "cuda":
        total = torch.cuda.get_device_properties(0).total_memory
        budget = min(four_gib, total // 2)
        torch.cuda.set_per_process_memory_fraction(budget / total, 0)
        return budget
    return None


class LocalEncoder:
    """The pinned multimodal model behind one `encode` call."""

    def __init__(self, torch, cache, device, dtype, query_only, download):
        import transformers

        self.torch = torch
        self.device = device
        self.dtype = dtype
        self.query_only = query_only
        options = dict(revision=REVISION, cache_dir=cache, local_files_only=not download,
                       trust_remote_code=False)
        self.processor = transformers.AutoProcessor.from_pretrained(MODEL, **options)
        config = None
        if query_only:
            config = transformers.AutoConfig.from_pretrained(MODEL, **options)
            for part in ("vision_config", "audio_config"):
                if hasattr(config, part):
                    setattr(config, part, None)
        kwargs = dict(options, torch_dtype=dtype, attn_implementation="eager")
        if config is not None:
            kwargs["config"] = config
        self.model = transformers.AutoModel.from_pretrained(MODEL, **kwargs).to(device).eval()
        if (device == "mps" and dtype == torch.bfloat16) or (query_only and device == "cpu"):
            language = getattr(self.model, "language_model", None)
            if language is not None and hasattr(language, "set_attn_implementation"):
                language.set_attn_implementation("sdpa")

    def attention(self):
        config = getattr(self.model, "config", None)

        def implementation(part):
            sub = getattr(config, part, None) if config is not None else None
            return getattr(sub, "_attn_implementation", None) if sub is not None else None

        return {"text": implementation("text_config"), "vision": implementation("vision_config"),
                "audio": implementation("audio_config")}

    def encode(self, text=None, image=None, video=None, video_metadata=None, audio=None):
        import numpy as np

        content = []
        if text is not None:
            content.append({"type": "text", "text": text})
        if image is not None:
            content.append({"type": "image", "image": image})
        if video is not None:
            content.append({"type": "video", "video": video})
        if audio is not None:
            content.append({"type": "audio", "audio": audio})
        messages = [{"role": "user", "content": content}]
        inputs = self.processor.apply_chat_template(
            messages, tokenize=True, return_dict=True, return_tensors="pt", add_generation_prompt=False,
            text_kwargs={"padding": True, "truncation": "longest_first"},
            images_kwargs={},
            videos_kwargs={"do_sample_frames": False, "num_frames": MAX_FRAMES, "max_soft_tokens": 70,
                           "add_timestamps": True, "video_metadata": video_metadata},
            audio_kwargs={"padding": True, "sampling_rate": SAMPLE_RATE},
            load_audio_from_video=False)
        inputs = inputs.to(self.device)
        with self.torch.inference_mode():
            outputs = self.model(**inputs)
        hidden = outputs.last_hidden_state.float().cpu().numpy()[0]
        mask = inputs["attention_mask"].float().cpu().numpy()[0]
        pooled = (hidden * mask[:, None]).sum(axis=0) / max(float(mask.sum()), 1e-9)
        pooled = pooled / max(float(np.linalg.norm(pooled)), 1e-12)
        vector = pooled[:DIMENSIONS].astype(np.float64)
        norm = float(np.linalg.norm(vector))
        vector = vector / max(norm, 1e-12)
        if vector.shape != (DIMENSIONS,) or not np.all(np.isfinite(vector)):
            raise RequestError("Invalid model embedding")
        norm = float(np.linalg.norm(vector))
        if norm < 1e-8:
            raise RequestError("Empty model embedding")
        return [float(v) for v in vector / norm]


def read_frames(paths):
    from PIL import Image

    frames = []
    for path in paths:
        with Image.open(path) as image:
            frames.append(image.convert("RGB"))
    return frames


def read_pcm(path):
    import numpy as np

    samples = np.fromfile(path, dtype="<f4")
    if samples.size == 0 or samples.size > MAX_SAMPLES or not np.all(np.isfinite(samples)):
        raise RequestError("Expected at most thirty seconds of 16kHz mono PCM")
    return samples


def finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def video_part(frames, request):
    import numpy as np

    start = request.get("start")
    duration = request.get("duration")
    times = request.get("frame_times")
    if (not finite(start) or start < 0 or not finite(duration) or duration <= 0 or duration > 30
            or not isinstance(times, list) or len(times) != len(frames)):
        raise RequestError("Invalid MLT source timestamps")
    relative = []
    for t in times:
        if not finite(t):
            raise RequestError("Invalid MLT source timestamps")
        r = t - start
        if r < 0 or r >= duration or (relative and r <= relative[-1]):
            raise RequestError("Invalid MLT source timestamps")
        relative.append(r)
    video = np.stack([np.asarray(frame) for frame in frames])
    metadata = {"fps": 1000, "duration": duration, "total_num_frames": int(math.ceil(duration * 1000)),
                "frames_indices": [int(round(r * 1000)) for r in relative]}
    return video, metadata


class Worker:
    def __init__(self, args, torch, qos):
        self.args = args
        self.torch = torch
        self.qos = qos
        self.query_only = args.profile == "query"
        self.speech = None
        self.cuda_fallback = None
        self.device = choose_device(torch)
        self.dtype = choose_dtype(torch, self.device)
        self.budget = gpu_budget(torch, self.device)
        started = time.monotonic()
        self.encoder = self.load()
        if args.prepare:
            import worker_speech

            self.speech = worker_speech.SpeechEncoder(args.cache, download=True)
        self.validate()
        self.load_seconds = time.monotonic() - started

    def fall_back(self, error):
        self.cuda_fallback = ("%s: %s" % (type(error).__name__, error))[:300]
        self.torch.cuda.empty_cache()
        self.device = "cpu"
        self.dtype = self.torch.float32
        self.budget = None

    def load(self):
        try:
            return LocalEncoder(self.torch, self.args.cache, self.device, self.dtype, self.query_only,
                                self.args.prepare)
        except Exception as error:
            if self.device != "cuda":
                raise
            self.fall_back(error)
            return LocalEncoder(self.torch, self.args.cache, self.device, self.dtype, self.query_only,
                                self.args.prepare)

    def validate(self):
        try:
            self.encoder.encode(text="ready")
        except Exception as error:
            if self.device != "cuda":
                raise
            self.fall_back(error)
            self.encoder = self.load()
            self.encoder.encode(text="ready")

    def speech_available(self):
        import worker_speech

        return worker_speech.available(self.args.cache)

    def ready_message(self):
        import worker_speech

        return {
            "ready": True, "model": MODEL, "revision": REVISION, "profile": self.args.profile,
            "media_towers_loaded": not self.query_only, "dimensions": DIMENSIONS, "device": self.device,
            "dtype": str(self.dtype),
            "mps_budget_bytes": self.budget if self.device == "mps" else None,
            "gpu_budget_bytes": self.budget if self.device in ("mps", "cuda") else None,
            "cuda_fallback": self.cuda_fallback, "attention": self.encoder.attention(),
            "load_seconds": self.load_seconds, "qos_class": self.qos,
            "speech": {"ready": self.speech_available(), "contract": worker_speech.CONTRACT,
                       "loaded": self.speech is not None},
        }

    def handle(self, request):
        started = time.monotonic()
        if not isinstance(request, dict):
            raise RequestError("Unknown embedding request")
        speech_asked = bool(request.get("speech"))
        if self.query_only and (set(request) != {"query"}):
            raise RequestError("A query worker cannot decode media or load speech")
        if "query" in request:
            if speech_asked:
                raise RequestError("Speech analysis requires an MLT source window")
            if not isinstance(request["query"], str):
                raise RequestError("Unknown embedding request")
            vector = self.encoder.encode(text=request["query"])
            return {"vector": vector, "seconds": time.monotonic() - started,
                    "speech_model_loaded": self.speech is not None}
        image = video = metadata = audio = None
        frames = request.get("frames")
        if frames is not None:
            if not isinstance(frames, list) or not 1 <= len(frames) <= MAX_FRAMES:
                raise RequestError("Expected 1..8 MLT frames")
            if not all(isinstance(p, str) for p in frames):
                raise RequestError("Expected 1..8 MLT frames")
            pictures = read_frames(frames)
            if request.get("image"):
                image = pictures[0]
            else:
                video, metadata = video_part(pictures, request)
        if request.get("pcm") is not None:
            if not isinstance(request["pcm"], str):
                raise RequestError("Expected at most thirty seconds of 16kHz mono PCM")
            audio = read_pcm(request["pcm"])
        if image is None and video is None and audio is None:
            raise RequestError("Unknown embedding request")
        transcript = None
        if speech_asked:
            if not self.speech_available():
                raise RequestError("Prepare local speech search with Analyze media first")
            if audio is not None:
                if self.speech is None:
                    import worker_speech

                    self.speech = worker_speech.SpeechEncoder(self.args.cache, download=False)
                transcript = self.speech.transcribe(audio)
        vector = self.encoder.encode(image=image, video=video, video_metadata=metadata, audio=audio)
        reply = {"vector": vector}
        if speech_asked:
            if transcript is None:
                reply["speech"] = None
            else:
                spoken = self.encoder.encode(text=transcript["embedding_text"])
                reply["speech"] = {"vector": spoken, "transcript": transcript}
        reply["seconds"] = time.monotonic() - started
        reply["speech_model_loaded"] = self.speech is not None
        return reply

    def release_gpu_cache(self):
        if self.device == "mps":
            self.torch.mps.empty_cache()
        elif self.device == "cuda":
            self.torch.cuda.empty_cache()


def read_lines(stream, lines):
    for line in stream:
        lines.put(line)
    lines.put(None)


def serve(worker, protocol):
    lines = queue.Queue()
    threading.Thread(target=read_lines, args=(sys.stdin, lines), daemon=True).start()
    while True:
        try:
            line = lines.get(timeout=FIRST_IDLE_SECONDS)
        except queue.Empty:
            worker.release_gpu_cache()
            try:
                line = lines.get(timeout=LATER_IDLE_SECONDS)
            except queue.Empty:
                return
        if line is None:
            return
        try:
            request = json.loads(line)
            reply = worker.handle(request)
            text = json.dumps(reply, separators=(",", ":"), ensure_ascii=True, allow_nan=False)
        except Exception as error:
            text = json.dumps({"error": str(error) or type(error).__name__}, separators=(",", ":"),
                              ensure_ascii=True)
        protocol.write(text + "\n")
        protocol.flush()


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="worker.py")
    parser.add_argument("--cache", required=True)
    parser.add_argument("--prepare", action="store_true")
    parser.add_argument("--profile", choices=("media", "query"), default="media")
    args = parser.parse_args(argv)
    if args.prepare and args.profile == "query":
        parser.error("Explicit preparation requires the full media profile")
    return args


def run(argv):
    args = parse_args(argv)
    os.environ["HF_HUB_DISABLE_TELEMETRY"] = "1"
    os.environ["TOKENIZERS_PARALLELISM"] = "false"
    # The protocol keeps the real standard output; whatever the libraries
    # print goes to standard error (the application's worker.log).
    protocol = os.fdopen(os.dup(1), "w", encoding="utf-8")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    qos = set_utility_qos()
    import torch

    torch.set_num_threads(2)
    torch.set_num_interop_threads(1)
    worker = Worker(args, torch, qos)
    emit(protocol, worker.ready_message())
    serve(worker, protocol)


def main():
    try:
        run(sys.argv[1:])
    except SystemExit as stop:
        if stop.code is not None and not isinstance(stop.code, int):
            sys.stderr.write("%s\n" % (stop.code,))
        sys.stderr.flush()
        os._exit(stop.code if isinstance(stop.code, int) else 1)
    except BaseException:
        import traceback

        traceback.print_exc()
        sys.stderr.flush()
        os._exit(1)
    sys.stderr.flush()
    # Skips the interpreter's clean-up so a retiring worker frees its memory at once.
    os._exit(0)


if __name__ == "__main__":
    main()
