"""Proof that the reranker's model files on disk are the pinned ones.

A file is proven by its size and full SHA-256, or, when the application
hands back the certificate of an earlier run of the same application
process, by an unchanged file identity (device, inode, size and the three
times) taken from the open handle. Every proof is checked again while the
model is open, so a file swapped between the check and the load is caught.
Only a preparation run downloads, into a part file that replaces the target
atomically once its size and digest are right.
"""

import hashlib
import json
import os
import stat
import sys
import urllib.request
import uuid

MODEL = "Qwen3-VL-Reranker-2B.Q4_K_M.gguf"
TEMPLATE = "chat_template.jinja"
MODEL_SHA256 = "e4c2472ca5a85b815ecbcb1f74acd7e8930951f738c4e9d501153b6b4315d642"
MODEL_HUB = os.environ.get("TAVIK_MODEL_HUB", "https://huggingface.co")
GGUF_REPOSITORY = os.environ.get("TAVIK_RERANKER_GGUF_REPOSITORY", "")
# name, repository, revision, bytes, SHA-256, in this order.
FILES = [
    (MODEL, GGUF_REPOSITORY, "ec3ea57e6fc66c4a3b12c97e3080f49291475968", 1107410784, MODEL_SHA256),
    (TEMPLATE, "Qwen/Qwen3-VL-Reranker-2B", "4bd860ac4f15ad1897a214615cccc700f8f71818", 5292,
     "3636d0f0bd6bef02654cdffdc447b79cb2cef8ab02cc75267345946291a489e4"),
]
BLOCK = 1024 * 1024
TIMEOUT = 120


def identity(handle):
    info = os.fstat(handle.fileno())
    if not stat.S_ISREG(info.st_mode) or info.st_ino <= 0:
        return None
    # On POSIX the change time is the status-change time.
    return [str(info.st_dev), str(info.st_ino), str(info.st_size), str(info.st_mtime_ns),
            str(info.st_ctime_ns), str(info.st_ctime_ns)]


def open_regular(path):
    """The open file, or None when nothing is there. A link or a folder in
    the pinned name is refused: it could point anywhere."""
    try:
        entry = os.lstat(path)
    except FileNotFoundError:
        return None
    if not stat.S_ISREG(entry.st_mode):
        raise ValueError("Pinned asset must be an owned regular file")
    handle = open(path, "rb")
    opened = os.fstat(handle.fileno())
    if (opened.st_dev, opened.st_ino) != (entry.st_dev, entry.st_ino):
        handle.close()
        raise ValueError("Pinned asset changed while opening")
    return handle


def _reused(previous, checksum, current):
    return (current is not None and isinstance(previous, dict) and set(previous) == {"sha256", "identity"}
            and previous["sha256"] == checksum and previous["identity"] == current)


def assert_current(path, proof):
    handle = open_regular(path)
    if handle is None:
        raise ValueError("Pinned asset changed during model loading")
    with handle:
        if proof["identity"] is not None and identity(handle) != proof["identity"]:
            raise ValueError("Pinned asset changed during model loading")


def verify_asset(path, size, checksum, previous=None):
    """(proof or None, bytes hashed)."""
    handle = open_regular(path)
    if handle is None:
        return None, 0
    with handle:
        if os.fstat(handle.fileno()).st_size != size:
            return None, 0
        current = identity(handle)
        hashed = 0
        if not _reused(previous, checksum, current):
            digest = hashlib.sha256()
            while True:
                block = handle.read(BLOCK)
                if not block:
                    break
                hashed += len(block)
                if hashed > size:
                    return None, hashed
                digest.update(block)
            if hashed != size or digest.hexdigest() != checksum:
                return None, hashed
        proof = {"sha256": checksum, "identity": current}
        if current is not None and identity(handle) != current:
            raise ValueError("Pinned asset changed during verification")
    assert_current(path, proof)
    return proof, hashed


def _download(root, name, repository, revision, size, checksum):
    url = MODEL_HUB + "/" + repository + "/resolve/" + revision + "/" + name
    part = os.path.join(root, name + "." + str(uuid.uuid4()) + ".part")
    try:
        digest = hashlib.sha256()
        written = 0
        with urllib.request.urlopen(url, timeout=TIMEOUT) as response, open(part, "xb") as out:
            while True:
                block = response.read(BLOCK)
                if not block:
                    break
                written += len(block)
                if written > size:
                    raise ValueError("Refinement download exceeds pinned asset size")
                digest.update(block)
                out.write(block)
            out.flush()
            os.fsync(out.fileno())
        if written != size or digest.hexdigest() != checksum:
            raise ValueError("Refinement asset checksum mismatch")
        os.replace(part, os.path.join(root, name))
    finally:
        if os.path.exists(part):
            os.remove(part)


def _remove_partials(root):
    names = [name + "." for name, *_ in FILES]
    for entry in os.listdir(root):
        if entry.endswith(".part") and any(entry.startswith(prefix) for prefix in names):
            os.remove(os.path.join(root, entry))


def prepare_files(root, online, previous=None):
    os.makedirs(root, exist_ok=True)
    if online:
        # No other run uses the folder while a preparation runs.
        _remove_partials(root)
    previous = previous or {}
    proofs = {}
    hits = 0
    total = 0
    for name, repository, revision, size, checksum in FILES:
        path = os.path.join(root, name)
        proof, hashed = verify_asset(path, size, checksum, previous.get(name))
        total += hashed
        if proof is not None:
            if hashed == 0:
                hits += 1
            proofs[name] = proof
            continue
        if not online:
            raise ValueError("Pinned refinement assets are not prepared offline")
        _download(root, name, repository, revision, size, checksum)
        proof, hashed = verify_asset(path, size, checksum)
        total += hashed
        if proof is None:
            raise ValueError("Pinned asset changed after publication")
        proofs[name] = proof
    counts = json.dumps({"cache_hits": hits, "hashed_bytes": total}, separators=(",", ":"))
    sys.stderr.write("Refinement asset verification: " + counts + "\n")
    return proofs
