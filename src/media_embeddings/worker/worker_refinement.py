# /// script
# requires-python = "==3.12.*"
# dependencies = [
#   "llama-cpp-python==0.3.36",
#   "numpy==2.5.3",
#   "diskcache==5.6.3",
#   "typing-extensions==4.15.0",
#   "jinja2==3.1.6",
# ]
# ///
"""The reranker worker: one process, one job.

A preparation run (--prepare) fetches and proves the pinned model files and
shows that the engine can load, score and close the model. A scoring run
reads one request of the contract, scores each candidate's transcript
against the query from the final-token logits of "yes" and "no", and
answers with a receipt. Nothing is generated, cut or rewritten; only a
preparation run may go online. The answer is one line on the real standard
output, written once at the end or not at all; everything else, the
engine's own chatter included, goes to standard error (worker.log), which
never holds request text or an exception's message.
"""

import argparse
import hashlib
import json
import os
import resource
import sys
import threading
import time

import worker_refinement_assets as assets
import worker_refinement_contract as contract

ENGINE = "0.3.36"
ARCHITECTURE = "qwen3vl"
REQUEST_LIMIT = 65536
CERTIFICATE_LIMIT = 4096
MEMORY_BUDGET = 3221225472
WATCH_SECONDS = 0.25
PROMPT_TOKENS = 512


def parse_args(argv):
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--prepare", action="store_true")
    parser.add_argument("--asset-cache", action="store_true")
    parser.add_argument("--verified-assets")
    args = parser.parse_args(argv)
    args.certificate = None
    if args.verified_assets is not None:
        if not args.asset_cache or args.prepare or len(args.verified_assets) > CERTIFICATE_LIMIT:
            raise ValueError("Invalid native in-memory asset certificate")
        try:
            certificate = json.loads(args.verified_assets)
        except ValueError:
            certificate = None
        if not isinstance(certificate, dict) or set(certificate) != {name for name, *_ in assets.FILES}:
            raise ValueError("Invalid pinned asset certificate membership")
        args.certificate = certificate
    return args


def peak_bytes():
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return peak if sys.platform == "darwin" else peak * 1024


class Watchdog:
    """Ends the process at once when the peak resident size passes the
    budget: a model run that outgrows it would push the editor into swap."""

    def __init__(self):
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)

    def watch(self):
        while not self.stop_event.wait(WATCH_SECONDS):
            try:
                over = peak_bytes() > MEMORY_BUDGET
            except Exception:
                os._exit(93)
            if over:
                os._exit(92)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stop_event.set()
        self.thread.join()


def read_request(stream):
    line = stream.buffer.readline(REQUEST_LIMIT + 1)
    line = line.rstrip(b"\r\n")
    if not line or len(line) > REQUEST_LIMIT:
        raise ValueError("Refinement input exceeds protocol limit")
    request = json.loads(line.decode("utf-8"))
    contract.validate_request(request)
    return request, hashlib.sha256(line).hexdigest()


class Reranker:
    def __init__(self, template, model):
        self.template = template
        self.model = model
        self.yes = self.label(b"yes")
        self.no = self.label(b"no")

    def label(self, word):
        tokens = self.model.tokenize(word, add_bos=False, special=False)
        if len(tokens) != 1 or self.model.detokenize(tokens) != word:
            raise ValueError("Actual yes/no tokens do not match the pinned format")
        return tokens[0]

    def render(self, query, text):
        expected = contract.prompt(query, text)
        messages = [
            {"role": "system", "content": contract.SYSTEM},
            {"role": "user", "content": "<Instruct>: " + contract.INSTRUCTION + "<Query>:" + query
             + "\n<Document>:" + text},
        ]
        rendered = self.template.render(messages=messages, tools=None, add_generation_prompt=True,
                                        add_vision_id=False)
        if rendered != expected:
            raise ValueError("Pinned official prompt format differs")
        return rendered

    def score(self, request):
        scores = []
        for candidate in request["candidates"]:
            # A shared prefix kept between candidates changed the logits and
            # so the ranks: every candidate starts from an empty context.
            self.model.reset()
            prompt = self.render(request["query"], candidate["text"])
            tokens = self.model.tokenize(prompt.encode("utf-8"), add_bos=False, special=True)
            if not 1 <= len(tokens) <= PROMPT_TOKENS:
                raise ValueError("Original prompt exceeds budget; do not truncate it")
            self.model.eval(tokens)
            if self.model.n_tokens != len(tokens):
                raise ValueError("Incomplete original prompt execution")
            logits = self.model.scores[self.model.n_tokens - 1] if self.model.n_tokens > 0 else None
            if logits is None or len(logits) == 0:
                raise ValueError("No actual final-token logits")
            yes_logit = float(logits[self.yes])
            no_logit = float(logits[self.no])
            scores.append({"slot": candidate["slot"], "score": contract.relevance(yes_logit, no_logit),
                           "yes_logit": yes_logit, "no_logit": no_logit})
        return scores


PROBE = {
    "contract": contract.CONTRACT,
    "query": "ready",
    "scope": {"project_id": None, "created_at": "ready"},
    "candidates": [{"slot": 0, "media_id": "ready", "fingerprint": "ready", "generation": 1,
                    "source_in": 0, "source_out": 1, "text": "ready"}],
}


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False, allow_nan=False)


def run(argv, stdin, answer_stream):
    args = parse_args(argv)
    timings = {"input_sha256": None, "asset_verification_seconds": 0.0, "engine_import_seconds": 0.0,
               "model_initialization_seconds": 0.0, "scoring_seconds": 0.0, "native_close_seconds": 0.0}
    request = None
    if not args.prepare:
        request, timings["input_sha256"] = read_request(stdin)
    watchdog = Watchdog()
    watchdog.start()
    started = time.monotonic()
    proofs = assets.prepare_files(args.cache, args.prepare, args.certificate)
    timings["asset_verification_seconds"] = time.monotonic() - started

    started = time.monotonic()
    import jinja2
    import llama_cpp

    if getattr(llama_cpp, "__version__", None) != ENGINE:
        raise ValueError("Unexpected native refinement engine")
    with open(os.path.join(args.cache, assets.TEMPLATE), "r", encoding="utf-8") as handle:
        template = jinja2.Environment(undefined=jinja2.StrictUndefined).from_string(handle.read())
    timings["engine_import_seconds"] = time.monotonic() - started

    def recheck():
        for name, *_ in assets.FILES:
            assets.assert_current(os.path.join(args.cache, name), proofs[name])

    started = time.monotonic()
    model = llama_cpp.Llama(model_path=os.path.join(args.cache, assets.MODEL), n_ctx=1024, n_batch=128,
                            n_threads=2, n_threads_batch=2, n_gpu_layers=0, use_mmap=True, logits_all=False,
                            seed=0, verbose=False)
    timings["model_initialization_seconds"] = time.monotonic() - started
    closed = False
    try:
        recheck()
        if model.metadata.get("general.architecture") != ARCHITECTURE:
            raise ValueError("Unexpected pinned model architecture")
        reranker = Reranker(template, model)
        started = time.monotonic()
        if args.prepare:
            # The probe tests execution and teardown, not quality.
            reranker.score(PROBE)
            result = {"ready": True, "contract": contract.CONTRACT, "engine": ENGINE,
                      "model_sha256": assets.MODEL_SHA256, "native_close_completed": False}
        else:
            result = {"input_sha256": timings["input_sha256"], "scores": reranker.score(request),
                      "generated_tokens": 0, "vision_loaded": False, "native_close_completed": False}
        timings["scoring_seconds"] = time.monotonic() - started
        recheck()
    finally:
        started = time.monotonic()
        model.close()
        closed = True
        timings["native_close_seconds"] = time.monotonic() - started
    result["native_close_completed"] = closed
    if request is not None:
        contract.validate_result(request, result, timings["input_sha256"])
    watchdog.stop()
    if peak_bytes() > MEMORY_BUDGET:
        raise ValueError("Owned refinement exceeded memory budget")
    sys.stderr.write("Refinement timings: " + compact(timings) + "\n")
    answer = {"result": result, "verified_assets": proofs} if args.asset_cache else result
    answer_stream.write(compact(answer) + "\n")
    answer_stream.flush()


def main():
    # The protocol stream is kept apart before anything can print to it.
    answer_stream = os.fdopen(os.dup(sys.stdout.fileno()), "w", encoding="utf-8")
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    sys.stdout = sys.stderr
    try:
        run(sys.argv[1:], sys.stdin, answer_stream)
    except BaseException as failure:
        sys.stderr.write("Refinement failed: " + type(failure).__name__ + "\n")
        sys.stderr.flush()
        os._exit(1)
    sys.stderr.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
