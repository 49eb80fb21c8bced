#!/usr/bin/env python3
"""Turns the video effect table (src/types/video_effect_kinds.tsv) into the
model's parameter records and the page's parameter catalogue.

usage: gen_video_effect_kinds.py --write <table.tsv> <kinds.hpp> <kinds.cpp> <catalogue.gen.ts>
       gen_video_effect_kinds.py --check <table.tsv> <kinds.hpp> <kinds.cpp> <catalogue.gen.ts> <stamp>

Writes src/types/video_effect_kinds.hpp (one record per kind with its
initial values and codec field list, the variant over the kinds and their
names), src/types/video_effect_kinds.cpp (the codecs, compiled once) and
web-ui/src/effects/catalogue.gen.ts (each kind's numbers with their label,
range and unit; the labels of colours and switches). The three are kept in
the source tree, as the page's command wrappers are: the page builds and
tests on its own, and its tests read the model's header. --check is the
build's step: it refuses files that are not the table's, naming the
command that rewrites them, and refuses a table that is not consistent.
"""
import json
import re
import sys

TABLE = "src/types/video_effect_kinds.tsv"
OUTPUTS = "src/types/video_effect_kinds.hpp src/types/video_effect_kinds.cpp web-ui/src/effects/catalogue.gen.ts"
WRITE_COMMAND = f"python3 cmake/gen_video_effect_kinds.py --write {TABLE} {OUTPUTS}"

# Type words of the table: the C++ member type, whether the page shows a
# number for it, and whether it takes a whole number.
TYPES = {
    "number": ("double", True, False),
    "whole": ("std::uint32_t", True, True),
    "optional number": ("std::optional<double>", True, False),
    "colour": ("std::string", False, False),
    "switch": ("bool", False, False),
}
# How a missing key reads: refused, the initial value, or absent (and then
# not written either).
READS = {
    "required": "",
    "default": ".with_default()",
    "absent": ".with_default().skip_if_absent()",
}
# The units the inspector knows how to show.
UNITS = {"-": "", "%": "%", "px": "px", "°": "°", "×": "×", "fps": "fps", "EV": "EV"}
COLUMNS = ["field", "type", "default", "read", "range", "unit", "label", "slider"]

KIND_NAME = re.compile(r"[A-Z][A-Za-z0-9]*")
FIELD_NAME = re.compile(r"[a-z][a-z0-9_]*")
COLOUR = re.compile(r"#[0-9A-F]{6}")
NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?")
WHOLE = re.compile(r"[0-9]+")


class TableError(Exception):
    pass


class Field:
    def __init__(self, name, type_word, default, read, low, high, unit, label, slider):
        self.name = name
        self.type_word = type_word
        self.default = default
        self.read = read
        self.low = low
        self.high = high
        self.unit = unit
        self.label = label
        self.slider = slider

    @property
    def cpp_type(self):
        return TYPES[self.type_word][0]

    @property
    def shown_as_number(self):
        return TYPES[self.type_word][1]

    @property
    def whole(self):
        return TYPES[self.type_word][2]


def parse_range(text, where, what, whole):
    parts = text.split("..")
    if len(parts) != 2 or not all(NUMBER.fullmatch(p) for p in parts):
        raise TableError(f"{where}: cannot read the {what} '{text}' (low..high)")
    low, high = float(parts[0]), float(parts[1])
    if not low < high:
        raise TableError(f"{where}: the {what} {text} is empty")
    if whole and not (low.is_integer() and high.is_integer()):
        raise TableError(f"{where}: the {what} {text} of a whole number has fractional ends")
    return low, high


def parse_default(type_word, text, where):
    if type_word == "optional number":
        if text != "-":
            raise TableError(f"{where}: an optional number has no initial value (write -)")
        return None
    if type_word == "number":
        if not NUMBER.fullmatch(text):
            raise TableError(f"{where}: the initial value '{text}' is not a number")
        return float(text)
    if type_word == "whole":
        if not WHOLE.fullmatch(text) or int(text) > 4294967295:
            raise TableError(f"{where}: the initial value '{text}' is not an unsigned 32-bit number")
        return int(text)
    if type_word == "colour":
        if not COLOUR.fullmatch(text):
            raise TableError(f"{where}: the initial value '{text}' is not a colour (#RRGGBB)")
        return text
    if text not in ("yes", "no"):
        raise TableError(f"{where}: the initial value '{text}' of a switch is not yes or no")
    return text == "yes"


def parse_field(cells, where):
    if len(cells) != len(COLUMNS):
        raise TableError(f"{where}: {len(cells)} columns; a field has {len(COLUMNS)} ({', '.join(COLUMNS)})")
    name, type_word, default_text, read, range_text, unit, label, slider_text = cells
    if not FIELD_NAME.fullmatch(name):
        raise TableError(f"{where}: the field name '{name}' is not snake case")
    if type_word not in TYPES:
        raise TableError(f"{where}: unknown type '{type_word}' for '{name}' (one of {', '.join(TYPES)})")
    if read not in READS:
        raise TableError(f"{where}: unknown read '{read}' for '{name}' (one of {', '.join(READS)})")
    if (type_word == "optional number") != (read == "absent"):
        raise TableError(f"{where}: '{name}': an optional number, and only one, reads as absent")
    if unit not in UNITS:
        raise TableError(f"{where}: unknown unit '{unit}' for '{name}' (one of {', '.join(UNITS)})")
    if not label.strip():
        raise TableError(f"{where}: '{name}' has no label")
    default = parse_default(type_word, default_text, where)
    whole = TYPES[type_word][2]
    low = high = slider = None
    if TYPES[type_word][1]:
        low, high = parse_range(range_text, where, "range", whole)
        if default is not None and not low <= default <= high:
            raise TableError(f"{where}: the initial value {default_text} of '{name}' is outside its range {range_text}")
        if slider_text != "-":
            slider = parse_range(slider_text, where, "slider span", whole)
            if not (low <= slider[0] and slider[1] <= high):
                raise TableError(f"{where}: the slider span {slider_text} of '{name}' leaves its range {range_text}")
    elif range_text != "-" or slider_text != "-" or unit != "-":
        raise TableError(f"{where}: a {type_word} takes no range, unit or slider span (write -)")
    return Field(name, type_word, default, read, low, high, UNITS[unit], label, slider)


def read_table(path):
    kinds = []
    with open(path, encoding="utf-8") as table:
        lines = table.read().split("\n")
    name = path.rsplit("/", 1)[-1]
    for number, line in enumerate(lines, 1):
        where = f"{name}:{number}"
        if not line.strip() or line.startswith("#"):
            continue
        cells = line.split("\t")
        if cells[0] == "kind":
            if len(cells) != 2 or not KIND_NAME.fullmatch(cells[1]):
                raise TableError(f"{where}: a kind line is 'kind<TAB><PascalCaseName>'")
            if any(k[0] == cells[1] for k in kinds):
                raise TableError(f"{where}: the kind {cells[1]} is listed twice")
            kinds.append((cells[1], []))
            continue
        if cells[0] != "":
            raise TableError(f"{where}: a line is a kind or, indented by a tab, one of its fields")
        if not kinds:
            raise TableError(f"{where}: a field before the first kind")
        field = parse_field(cells[1:], where)
        fields = kinds[-1][1]
        if any(f.name == field.name for f in fields):
            raise TableError(f"{where}: {kinds[-1][0]} lists the field '{field.name}' twice")
        fields.append(field)
    if not kinds:
        raise TableError(f"{name}: no kinds")
    # The page keys the labels of colours and switches by field name alone.
    labels = {}
    for kind, fields in kinds:
        for f in fields:
            if f.shown_as_number:
                continue
            if labels.setdefault(f.name, f.label) != f.label:
                raise TableError(f"{name}: the {f.type_word} '{f.name}' of {kind} is labelled "
                                 f"'{f.label}' but elsewhere '{labels[f.name]}'")
    return kinds


def cpp_initialiser(f):
    if f.type_word == "optional number":
        return ""
    if f.type_word == "number":
        return f" = {f.default!r}"
    if f.type_word == "whole":
        return f" = {f.default}"
    if f.type_word == "colour":
        return f' = "{f.default}"'
    return " = true" if f.default else " = false"


HEADER_INTRO = """#pragma once
// Generated by cmake/gen_video_effect_kinds.py from src/types/video_effect_kinds.tsv.
// Do not edit: change the table and run
//   {command}
// (the build refuses a file that is not the table's).
//
// The {count} kinds of video effect parameters. Each kind is a plain record whose
// member initialisers are the values of a newly added effect, and whose codec
// lists its fields in write order: the order is part of the content hash.
// Fields with a read default take the same initial value when their key is
// missing; the optional numbers (Level's channel values) are absent until given.
//
// Coded choices (a light type, a shape, a method) are u32 numbers and
// colours are "#RRGGBB" texts; nothing here checks ranges or colour syntax:
// rendering refuses what it cannot draw.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "utils/json/json.hpp"

namespace tavik::types {{

namespace effect_kind {{

"""

HEADER_MIDDLE = """
// A class rather than an alias of the variant: copying, moving, destroying
// and comparing parameters visit all {count} kinds, and every source that copies
// a clip copies its effects. Defined once (video_effect_params.cpp), they
// are compiled once instead of in each of those sources, where they were a
// fifth of the compile. Build one from a kind, `VideoEffectParams{{Glow{{}}}}`;
// read one with `std::get_if<Glow>(&params)`.
class VideoEffectParams : public VideoEffectParamsVariant {{
public:
    using VideoEffectParamsVariant::VideoEffectParamsVariant;
    VideoEffectParams();
    VideoEffectParams(const VideoEffectParams& other);
    VideoEffectParams(VideoEffectParams&& other) noexcept;
    VideoEffectParams& operator=(const VideoEffectParams& other);
    VideoEffectParams& operator=(VideoEffectParams&& other) noexcept;
    ~VideoEffectParams();
    friend bool operator==(const VideoEffectParams& a, const VideoEffectParams& b);
}};

"""

HEADER_DECLARATIONS = """// The kind's name, as written under "effect_type".
std::string_view type_name(const VideoEffectParams& params);

// The kind with that exact name (no trimming, no case folding) holding the
// values of a newly added effect; nothing for any other text.
std::optional<VideoEffectParams> default_params(std::string_view kind_name);

std::string to_debug_string(const VideoEffectParams& params);

}  // namespace tavik::types

namespace tavik::json {
"""

HEADER_TAGGED = """// {"effect_type":"<Kind>", <fields>}, the tag anywhere on reading; or
// ["<Kind>", <fields>…]. Buffered content may name the kind by its index.
template <>
struct Codec<types::VideoEffectParams>
    : TaggedEnum<types::VideoEffectParams, "VideoEffectParams", "effect_type"> {
    static constexpr auto tags = types::kVideoEffectKindNames;
};

}  // namespace tavik::json

// Compiled once, in video_effect_kinds.cpp.
"""


def wrap_names(names, indent="    ", width=100):
    lines, line = [], indent
    for n in names:
        word = f'"{n}",'
        if len(line) + len(word) + (0 if line == indent else 1) > width:
            lines.append(line)
            line = indent
        line += ("" if line == indent else " ") + word
    lines.append(line)
    return "\n".join(lines)


def header(kinds):
    count = len(kinds)
    out = [HEADER_INTRO.format(command=WRITE_COMMAND, count=count)]
    for kind, fields in kinds:
        out.append(f"struct {kind} {{\n")
        for f in fields:
            out.append(f"    {f.cpp_type} {f.name}{cpp_initialiser(f)};\n")
        out.append(f"    friend bool operator==(const {kind}&, const {kind}&) = default;\n}};\n")
    out.append("\n}  // namespace effect_kind\n\n")
    out.append("// One alternative per kind, in kind-index order: the index is what buffered\n"
               "// content may give in place of the name, and it orders the names listed by an\n"
               "// unknown-kind error.\n")
    out.append("using VideoEffectParamsVariant = std::variant<\n")
    out.append(",\n".join(f"    effect_kind::{kind}" for kind, _ in kinds) + ">;\n")
    out.append(HEADER_MIDDLE.format(count=count))
    out.append(f"inline constexpr std::array<std::string_view, {count}> kVideoEffectKindNames{{\n")
    out.append(wrap_names([kind for kind, _ in kinds]) + "\n};\n\n")
    out.append(HEADER_DECLARATIONS)
    for kind, fields in kinds:
        out.append(f"\ntemplate <>\nstruct Codec<types::effect_kind::{kind}>\n"
                   f"    : Record<types::effect_kind::{kind}, \"variant VideoEffectParams::{kind}\"> {{\n"
                   f"    using K = types::effect_kind::{kind};\n"
                   "    static constexpr auto fields = std::tuple{\n")
        for f in fields:
            out.append(f"        field<\"{f.name}\">(&K::{f.name}){READS[f.read]},\n")
        out.append("    };\n};\n")
    out.append(HEADER_TAGGED)
    for kind, _ in kinds:
        out.append(f"TAVIK_JSON_EXTERN(tavik::types::effect_kind::{kind});\n")
    out.append("TAVIK_JSON_EXTERN(tavik::types::VideoEffectParams);\n")
    return "".join(out)


def source(kinds):
    out = ["// Generated by cmake/gen_video_effect_kinds.py from src/types/video_effect_kinds.tsv.\n"
           "// The codecs of \"types/video_effect_kinds.hpp\", compiled once for the whole program.\n\n"
           "#include \"types/video_effect_kinds.hpp\"\n\n"
           "#include \"utils/json/value.hpp\"\n\n"]
    for kind, _ in kinds:
        out.append(f"TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::{kind});\n")
    out.append("TAVIK_JSON_INSTANTIATE(tavik::types::VideoEffectParams);\n")
    return "".join(out)


def js_number(value):
    return str(int(value)) if float(value).is_integer() else repr(float(value))


def page(kinds):
    out = ["// Generated by cmake/gen_video_effect_kinds.py from src/types/video_effect_kinds.tsv.\n"
           "// Do not edit: change the table and run\n"
           f"//   {WRITE_COMMAND}\n"
           "// (the build refuses a file that is not the table's).\n\n"
           "import type { EffectParamSpec } from \"./parameters\";\n\n"
           "/** The kinds under the names the back end writes as \"effect_type\", in its order. */\n"
           "export const VIDEO_EFFECT_KIND_NAMES = [\n"]
    out.append(wrap_names([kind for kind, _ in kinds], indent="  ", width=100) + "\n] as const;\n\n")
    out.append("/** Each kind's numbers under the keys the back end writes: label, accepted range, unit. */\n"
               "export const EFFECT_PARAM_TABLE: Record<(typeof VIDEO_EFFECT_KIND_NAMES)[number], "
               "Record<string, EffectParamSpec>> = {\n")
    for kind, fields in kinds:
        out.append(f"  {kind}: {{\n")
        for f in fields:
            if not f.shown_as_number:
                continue
            spec = (f"label: {json.dumps(f.label, ensure_ascii=False)}, min: {js_number(f.low)}, "
                    f"max: {js_number(f.high)}, unit: {json.dumps(f.unit, ensure_ascii=False)}")
            if f.whole:
                spec += ", integer: true"
            if f.slider:
                spec += f", slider: [{js_number(f.slider[0])}, {js_number(f.slider[1])}]"
            out.append(f"    {f.name}: {{ {spec} }},\n")
        out.append("  },\n")
    out.append("};\n\n/** The labels of the colours (\"#RRGGBB\") and switches, which take no range. */\n"
               "export const OTHER_PARAM_LABEL_TABLE: Record<string, string> = {\n")
    seen = set()
    for _, fields in kinds:
        for f in fields:
            if f.shown_as_number or f.name in seen:
                continue
            seen.add(f.name)
            out.append(f"  {f.name}: {json.dumps(f.label, ensure_ascii=False)},\n")
    out.append("};\n")
    return "".join(out)


def outputs(kinds):
    return [header(kinds), source(kinds), page(kinds)]


def main(argv):
    if len(argv) == 6 and argv[1] == "--write":
        mode, table, paths, stamp = "write", argv[2], argv[3:6], None
    elif len(argv) == 7 and argv[1] == "--check":
        mode, table, paths, stamp = "check", argv[2], argv[3:6], argv[6]
    else:
        sys.stderr.write(__doc__)
        return 2
    try:
        kinds = read_table(table)
    except TableError as error:
        sys.stderr.write(f"{error}\n")
        return 1
    texts = outputs(kinds)
    if mode == "write":
        for path, text in zip(paths, texts):
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        return 0
    stale = []
    for path, text in zip(paths, texts):
        try:
            with open(path, encoding="utf-8") as current:
                if current.read() == text:
                    continue
        except OSError:
            pass
        stale.append(path)
    if stale:
        sys.stderr.write(f"{', '.join(stale)}: not what {TABLE} gives; rewrite with\n  {WRITE_COMMAND}\n")
        return 1
    with open(stamp, "w", encoding="utf-8") as out:
        out.write("checked\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
