"""The reranker's side of the refinement contract "learned-asr-pair-v1".

The application checks the same rules before it sends a request; this
module checks them again before anything reaches the model, and checks the
worker's own result before it is written. Every rule rejects rather than
repairs: a transcript that is cut or rewritten would be scored as if it were
the original. Nothing here imports a model.
"""

import hashlib
import json
import math

CONTRACT = "learned-asr-pair-v1"
SYSTEM = (
    "Judge whether the Document meets the requirements based on the Query and the Instruct provided. "
    'Note that the answer can only be "yes" or "no".'
)
INSTRUCTION = "Given a search query, retrieve relevant candidates that answer the query."

_REQUEST_FIELDS = ("contract", "query", "scope", "candidates")
_SCOPE_FIELDS = ("project_id", "created_at")
_CANDIDATE_FIELDS = ("slot", "media_id", "fingerprint", "generation", "source_in", "source_out", "text")
_RESULT_FIELDS = ("input_sha256", "scores", "generated_tokens", "vision_loaded", "native_close_completed")
_SCORE_FIELDS = ("slot", "score", "yes_logit", "no_logit")
_MAX_GENERATION = 2**63 - 1
_MAX_WINDOW = 30.00000001


def exact_fields(value, fields):
    if not isinstance(value, dict) or set(value) != set(fields):
        raise ValueError("Unexpected refinement protocol fields")
    return value


def text(value, limit):
    if (
        not isinstance(value, str)
        or not value.strip()
        or len(value.encode("utf-8")) > limit
        or "<|" in value
        or "|>" in value
    ):
        raise ValueError("Invalid original text; never silently truncate or rewrite it")
    return value


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _is_number(value):
    return (isinstance(value, (int, float))) and not isinstance(value, bool)


def validate_request(request):
    exact_fields(request, _REQUEST_FIELDS)
    if request["contract"] != CONTRACT:
        raise ValueError("Unsupported refinement contract")
    text(request["query"], 4096)
    scope = exact_fields(request["scope"], _SCOPE_FIELDS)
    if scope["project_id"] is not None:
        text(scope["project_id"], 128)
    text(scope["created_at"], 128)
    candidates = request["candidates"]
    if not isinstance(candidates, list) or not 1 <= len(candidates) <= 3:
        raise ValueError("Refine only the original first three candidate slots")
    slots = []
    for candidate in candidates:
        exact_fields(candidate, _CANDIDATE_FIELDS)
        slot = candidate["slot"]
        if not _is_int(slot) or not 0 <= slot <= 2:
            raise ValueError("Invalid original candidate slot")
        text(candidate["media_id"], 128)
        text(candidate["fingerprint"], 256)
        text(candidate["text"], 16384)
        generation = candidate["generation"]
        if not _is_int(generation) or not 1 <= generation <= _MAX_GENERATION:
            raise ValueError("Missing baseline generation")
        start, end = candidate["source_in"], candidate["source_out"]
        if (
            not _is_number(start)
            or not _is_number(end)
            or not math.isfinite(start)
            or not math.isfinite(end)
            or start < 0
            or not end > start
            or end - start > _MAX_WINDOW
        ):
            raise ValueError("Invalid original source window")
        slots.append(slot)
    if slots != sorted(set(slots)):
        raise ValueError("Duplicate or reordered original candidate slots")
    return request


def request_digest(request):
    validate_request(request)
    line = json.dumps(request, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False)
    return hashlib.sha256(line.encode("utf-8")).hexdigest()


def prompt(query, document):
    text(query, 4096)
    text(document, 16384)
    return (
        "<|im_start|>system\n"
        + SYSTEM
        + "<|im_end|>\n<|im_start|>user\n"
        + "<Instruct>: "
        + INSTRUCTION
        + "<Query>:"
        + query
        + "\n<Document>:"
        + document
        + "<|im_end|>\n<|im_start|>assistant\n"
    )


def relevance(yes, no):
    if not _is_number(yes) or not _is_number(no) or not math.isfinite(yes) or not math.isfinite(no):
        raise ValueError("Nonfinite actual final logits")
    d = yes - no
    if d >= 0:
        return 1.0 / (1.0 + math.exp(-d))
    e = math.exp(d)
    return e / (1.0 + e)


def validate_result(request, result, input_sha256=None):
    validate_request(request)
    exact_fields(result, _RESULT_FIELDS)
    expected = input_sha256 if input_sha256 is not None else request_digest(request)
    if (
        result["input_sha256"] != expected
        or not _is_int(result["generated_tokens"])
        or result["generated_tokens"] != 0
        or result["vision_loaded"] is not False
        or result["native_close_completed"] is not True
    ):
        raise ValueError("Incomplete or mismatched actual native execution")
    scores = result["scores"]
    if not isinstance(scores, list) or len(scores) != len(request["candidates"]):
        raise ValueError("Missing complete candidate scores")
    for score, candidate in zip(scores, request["candidates"]):
        exact_fields(score, _SCORE_FIELDS)
        if (
            not _is_int(score["slot"])
            or score["slot"] != candidate["slot"]
            or not _is_number(score["score"])
            or score["score"] != relevance(score["yes_logit"], score["no_logit"])
        ):
            raise ValueError("Changed candidate or score does not match its actual final logits")
    return result
