#!/usr/bin/env python3
"""Checks that every record codec in a header is compiled once.

A record's or tagged enumeration's codec declared in a header is instantiated
in every unit that reads or writes it unless the header also declares it
compiled elsewhere (TAVIK_JSON_EXTERN and its _WRITTEN / _FROM_VALUES forms,
"utils/json/json.hpp"). A missing declaration still builds and runs, only
slower, so nothing else would notice it: this check names each such codec.
"""
import pathlib
import re
import sys

ROOTS = ("src", "taviklang", "tavik-mlt")
CODEC = re.compile(
    r"template\s*<\s*>\s*struct\s+(?:::)?(?:tavik::)?(?:json::)?Codec<([^{};]+?)>\s*(?:final\s*)?:"
    r"\s*(?:public\s+)?(?:::)?(?:tavik::)?(?:json::)?(?:Record|TaggedEnum)<")
EXTERN = re.compile(r"^TAVIK_JSON_EXTERN(?:_WRITTEN|_FROM_VALUES)?\((.+)\);", re.M)


def bare(name):
    name = " ".join(name.split())
    for prefix in ("::", "tavik::"):
        if name.startswith(prefix):
            name = name[len(prefix):]
    return name


def main(top):
    missing = []
    for root in ROOTS:
        for header in sorted((top / root).rglob("*.hpp")):
            rel = header.relative_to(top).as_posix()
            if rel.startswith("src/utils/json/"):
                continue  # the layer itself and its examples
            text = header.read_text(encoding="utf-8")
            declared = [bare(n) for n in EXTERN.findall(text)]
            for match in CODEC.finditer(text):
                name = bare(match.group(1))
                if not any(d == name or d.endswith("::" + name) for d in declared):
                    missing.append(f"{rel}: Codec<{name}> has no TAVIK_JSON_EXTERN")
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")))
