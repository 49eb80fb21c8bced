#!/usr/bin/env python3
"""Writes the ISO 639 language table of embedded subtitle streams: every
ISO 639-3 code, and the ISO 639-1 codes with the 639-3 code each stands for.
Usage: gen_iso639_table.py iso_639-3.json output.cpp"""
import json
import sys


def main() -> None:
    source, output = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        entries = json.load(f)["639-3"]
    three = sorted({e["alpha_3"] for e in entries})
    two = sorted({(e["alpha_2"], e["alpha_3"]) for e in entries if "alpha_2" in e})
    for code in three:
        if len(code) != 3 or not code.isascii() or not code.isalpha() or not code.islower():
            sys.exit(f"unexpected ISO 639-3 code {code!r}")
    lines = [
        "// Generated from the iso-codes ISO 639-3 list; do not edit.",
        '#include "mlt_engine/export_captions_iso639.hpp"',
        "",
        "namespace tavik::mlt_engine::export_captions::iso639 {",
        "",
        "namespace {",
        "",
        f"constexpr std::array<std::string_view, {len(three)}> kAlpha3 = {{",
    ]
    lines += [f'    "{c}",' for c in three]
    lines += ["};", "", f"constexpr std::array<Alpha2, {len(two)}> kAlpha2 = {{{{"]
    lines += [f'    {{"{a}", "{b}"}},' for a, b in two]
    lines += [
        "}};",
        "",
        "}  // namespace",
        "",
        "std::span<const std::string_view> alpha3_codes() { return kAlpha3; }",
        "std::span<const Alpha2> alpha2_codes() { return kAlpha2; }",
        "",
        "}  // namespace tavik::mlt_engine::export_captions::iso639",
        "",
    ]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
