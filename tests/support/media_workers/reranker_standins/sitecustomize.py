"""Test-only: the pinned GGUF model and chat template cannot be had here, so
a test lays down a model file of the pinned size filled with zero bytes and
this folder's chat_template.jinja, padded to the pinned size. Once the
reranker's asset module is imported, this hook makes it hash against the
digests of those files while its proofs and certificates still name the
pinned digests, so size checks, hashing, identities and the certificate
round trip run for real."""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from pinned_zeros import on_import, zero_digest  # noqa: E402


def file_digest(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def pin(module):
    local = {module.MODEL: zero_digest(module.FILES[0][3]),
             module.TEMPLATE: file_digest(os.path.join(HERE, "chat_template.jinja"))}
    pinned = {name: checksum for name, _, _, _, checksum in module.FILES}
    module.FILES = [(name, repo, rev, size, local[name]) for name, repo, rev, size, _ in module.FILES]
    inner_verify = module.verify_asset
    inner_prepare = module.prepare_files

    def verify_asset(path, size, checksum, previous=None):
        name = os.path.basename(path)
        if isinstance(previous, dict) and previous.get("sha256") == pinned.get(name):
            previous = dict(previous, sha256=local[name])
        return inner_verify(path, size, checksum, previous)

    def prepare_files(root, online, previous=None):
        proofs = inner_prepare(root, online, previous)
        return {name: dict(proof, sha256=pinned[name]) for name, proof in proofs.items()}

    module.verify_asset = verify_asset
    module.prepare_files = prepare_files


on_import("worker_refinement_assets", pin)
