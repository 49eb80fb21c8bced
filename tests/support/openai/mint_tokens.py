#!/usr/bin/python3
"""Mints identity tokens with PyJWT, an implementation independent of ours.

Reads one JSON object on stdin:
  {"key": "<RSA private key PEM path>", "other_key": "<another PEM path>",
   "tokens": [{"claims": {...}, "headers": {...}, "alg": "RS256",
               "signer": "key" | "other_key" | "hs256_public" | "es256" | "none"}]}
and writes {"jwk": <the public JWK of "key">, "tokens": [<token text>, ...]}.
"""
import base64
import hashlib
import hmac
import json
import sys

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from jwt.algorithms import RSAAlgorithm


def b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def load(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def main():
    spec = json.load(sys.stdin)
    key = load(spec["key"])
    other = load(spec["other_key"])
    public_pem = key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
    out = []
    for t in spec["tokens"]:
        claims = t.get("claims", {})
        headers = t.get("headers", {})
        signer = t.get("signer", "key")
        if signer == "hs256_public":
            # The classic confusion attack: an HMAC keyed with the public key.
            # PyJWT refuses to sign it, so it is put together by hand.
            header = dict({"alg": "HS256", "typ": "JWT"}, **headers)
            signing_input = b64(json.dumps(header).encode()) + "." + b64(json.dumps(claims).encode())
            mac = hmac.new(public_pem, signing_input.encode(), hashlib.sha256).digest()
            out.append(signing_input + "." + b64(mac))
        elif signer == "none":
            out.append(jwt.encode(claims, None, algorithm="none", headers=headers))
        elif signer == "es256":
            out.append(jwt.encode(claims, ec.generate_private_key(ec.SECP256R1()), algorithm="ES256",
                                  headers=headers))
        elif signer == "raw":
            # Header and payload texts exactly as given (duplicate keys and
            # other shapes a JSON encoder would not write), signed RS256.
            signing_input = b64(t["header_text"].encode()) + "." + b64(t["payload_text"].encode())
            alg = jwt.get_algorithm_by_name("RS256")
            out.append(signing_input + "." + b64(alg.sign(signing_input.encode(), key)))
        else:
            signing_key = key if signer == "key" else other
            out.append(jwt.encode(claims, signing_key, algorithm=t.get("alg", "RS256"), headers=headers))
    print(json.dumps({"jwk": json.loads(RSAAlgorithm.to_jwk(key.public_key())), "tokens": out}))


main()
