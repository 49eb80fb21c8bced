#!/usr/bin/env python3
"""Turns the edit command kind list (src/edit/kinds.tsv) into the
C++ structs of every kind, the variant over them and their codec tables.

usage: gen_edit_commands.py <kinds.tsv> <output folder> <parts>

Writes edit_command_kinds.hpp, edit_command_table.cpp and the parts
edit_command_part_<n>.cpp, each compiling a share of the kinds; and
edit_command_routes.hpp/.cpp: the sequence editor's handler family of every
kind and the clip and track ids each kind names (`command_refs`), so that
routing and the tracks delta read the same one list.

Reading, writing, schema, debug text and copying are written once in C++
over these tables (src/edit/); this script only spells out the
declarations, so that a kind is added in exactly one place.
"""
import re
import sys

# Type words of the kind list and the C++ types that hold them.
SIMPLE = {
    "id": "utils::Uuid",
    "Time": "types::Time",
    "number": "double",
    "number (32-bit float)": "float",
    "integer (unsigned 32-bit)": "std::uint32_t",
    "integer (unsigned 16-bit)": "std::uint16_t",
    "integer (signed 32-bit)": "std::int32_t",
    "index": "Index",
    "boolean": "bool",
    "string": "std::string",
    "AnimatableValue of number": "types::AnimatableValue<double>",
    "Keyframe of number": "types::Keyframe<double>",
    "KeyframeTrack of list of BezierPoint": "types::KeyframeTrack<std::vector<types::BezierPoint>>",
    "AudioCrossfade": "types::AudioCrossfade",
    "AudioEffectParams": "types::AudioEffectParams",
    "AudioEffect": "types::AudioEffect",
    "AutomationMode": "types::AutomationMode",
    "BlendMode": "types::clip::BlendMode",
    "CaptionClip": "types::clip::CaptionClip",
    "CaptionCue": "types::caption::CaptionCue",
    "CaptionFile": "types::caption::CaptionFile",
    "CaptionFormat": "types::caption::CaptionFormat",
    "CaptionLayer": "types::caption::CaptionLayer",
    "CaptionStyle": "types::caption::CaptionStyle",
    "ClipEdge": "sequence::ClipEdge",
    "ColorOps": "types::ColorOps",
    "CueAnchor": "types::caption::CueAnchor",
    "DimensionValue": "types::DimensionValue",
    "EasingType": "types::EasingType",
    "EffectTimeRange": "types::EffectTimeRange",
    "InsertMode": "sequence::InsertMode",
    "KeyframeProp": "sequence::KeyframeProp",
    "KeyframeValue": "sequence::KeyframeValue",
    "Marker": "types::Marker",
    "MaskParams": "types::MaskParams",
    "MaskShape": "types::MaskShape",
    "Mask": "Box<types::Mask>",
    "SequenceColorSettings": "types::SequenceColorSettings",
    "ShapeType": "types::clip::ShapeType",
    "SpatialOps": "types::SpatialOps",
    "TextAlign": "types::clip::TextAlign",
    "TextBackground": "types::clip::TextBackground",
    "TextMotion": "types::clip::TextMotion",
    "TextShadow": "types::clip::TextShadow",
    "TextStroke": "types::clip::TextStroke",
    "TextStyle": "types::clip::TextStyle",
    "TimeRange": "sequence::TimeRange",
    "TitleLayer": "types::clip::TitleLayer",
    "TrackType": "types::TrackType",
    "Track": "Box<types::Track>",
    "TransitionAlign": "types::TransitionAlign",
    "TransitionDirection": "types::TransitionDirection",
    "TransitionType": "types::TransitionType",
    "VideoEffectParams": "types::VideoEffectParams",
    "VideoEffect": "types::VideoEffect",
    "ClipItem": "types::clip::ClipItem",
    "ResponsivePin": "types::clip::ResponsivePin",
    "ResponsivePinReference": "types::clip::ResponsivePinReference",
}

# The sequence editor's handler families, in the order of `EditFamily`.
FAMILIES = [
    ("clip", "Clip"),
    ("trim", "Trim"),
    ("replace", "Replace"),
    ("clip_properties", "ClipProperties"),
    ("transitions", "Transitions"),
    ("effect", "Effect"),
    ("track", "Track"),
    ("linking", "Linking"),
    ("grouping", "Grouping"),
    ("text", "Text"),
    ("layers", "Layers"),
    ("caption_clips", "CaptionClips"),
    ("subtitle", "Subtitle"),
    ("paste", "Paste"),
    ("marker", "Marker"),
    ("sequence", "Sequence"),
]

# How a referenced field yields ids, by its C++ type.
CLIP_REF = {
    "utils::Uuid": "out.clip_ids.push_back(k.{f});",
    "std::optional<utils::Uuid>": "if (k.{f}) out.clip_ids.push_back(*k.{f});",
    "std::vector<utils::Uuid>": "out.clip_ids.insert(out.clip_ids.end(), k.{f}.begin(), k.{f}.end());",
    "std::optional<std::vector<utils::Uuid>>":
        "if (k.{f}) out.clip_ids.insert(out.clip_ids.end(), k.{f}->begin(), k.{f}->end());",
    "std::vector<types::clip::ClipItem>": "for (const auto& c : k.{f}) out.clip_ids.push_back(c.id());",
}
TRACK_REF = {
    "utils::Uuid": "out.track_id = k.{f};",
    "std::optional<utils::Uuid>": "out.track_id = k.{f};",
}

PRESENCE = {
    "required",
    "optional",
    "default none",
    "optional, omitted when none",
    "default empty list, omitted when empty",
}


def cxx_type(word):
    nullable = False
    for suffix in (", or null", " or null"):
        if word.endswith(suffix):
            word = word[: -len(suffix)]
            nullable = True
            break
    if word.startswith("list of "):
        inner = "std::vector<" + cxx_type(word[len("list of "):])[0] + ">"
    elif word in SIMPLE:
        inner = SIMPLE[word]
    else:
        sys.exit("unknown type word: " + word)
    return ("std::optional<" + inner + ">" if nullable else inner), nullable


def main():
    src, out_dir, parts = sys.argv[1], sys.argv[2], int(sys.argv[3])
    kinds = []
    aliases = []
    routes = {}
    for number, line in enumerate(open(src, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        cells = line.split("\t")
        if cells[0] == "kind":
            if len(cells) != 4:
                sys.exit(f"{src}:{number}: a kind line needs name, family and references")
            if cells[2] not in dict(FAMILIES):
                sys.exit(f"{src}:{number}: unknown family {cells[2]!r}")
            kinds.append((cells[1], []))
            routes[cells[1]] = (cells[2], cells[3], number)
        elif cells[0] == "alias":
            aliases.append((cells[1], cells[2]))
        elif cells[0] == "" and kinds:
            _, name, word, presence = cells
            if presence not in PRESENCE:
                sys.exit(f"{src}:{number}: unknown presence {presence!r}")
            typ, nullable = cxx_type(word)
            if presence != "required" and not nullable and not presence.startswith("default empty"):
                sys.exit(f"{src}:{number}: {presence} needs a type that admits null")
            kinds[-1][1].append((name, typ, presence))
        else:
            sys.exit(f"{src}:{number}: cannot read {line!r}")
    index = {k: i for i, (k, _) in enumerate(kinds)}

    write_if_changed(out_dir + "/edit_command_kinds.hpp", header(kinds))
    write_if_changed(out_dir + "/edit_command_table.cpp", table(kinds, aliases, index))
    write_if_changed(out_dir + "/edit_command_routes.hpp", routes_header(kinds, routes))
    write_if_changed(out_dir + "/edit_command_routes.cpp", routes_source(src, kinds, routes))
    per_part = -(-len(kinds) // parts)
    for p in range(parts):
        chunk = list(enumerate(kinds))[p * per_part:(p + 1) * per_part]
        write_if_changed(f"{out_dir}/edit_command_part_{p}.cpp", part(chunk))


def write_if_changed(path, text):
    try:
        if open(path, encoding="utf-8").read() == text:
            return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


BANNER = "// Generated by cmake/gen_edit_commands.py from src/edit/kinds.tsv. Do not edit."


def header(kinds):
    o = [BANNER, "#pragma once", '#include "edit/edit_command_support.hpp"', ""]
    o.append("namespace tavik::commands::edit {")
    o.append("")
    for name, fields in kinds:
        o.append(f"struct {name} {{")
        for f, typ, presence in fields:
            o.append(f"    {typ} {f}{{}};")
        # Without its own comparison a kind would convert to EditCommand and
        # compare through the variant again, for ever.
        o.append(f"    friend bool operator==(const {name}&, const {name}&) = default;")
        o.append("};")
    o.append("")
    o.append("using EditCommandVariant = std::variant<")
    o.append(",\n".join("    " + k for k, _ in kinds) + ">;")
    o.append("")
    o.append("// A class rather than an alias of the variant: copying, moving, destroying")
    o.append("// and comparing a command visit all its alternatives, and defined out of")
    o.append("// line (edit_command.cpp) they are compiled once instead of in every file")
    o.append("// that holds a command. Build one from a kind: `EditCommand{MoveClip{…}}`;")
    o.append("// read one with `std::get_if<MoveClip>(&command)`.")
    o.append("class EditCommand : public EditCommandVariant {")
    o.append("public:")
    o.append("    using EditCommandVariant::EditCommandVariant;")
    o.append("    EditCommand();")
    o.append("    EditCommand(const EditCommand& other);")
    o.append("    EditCommand(EditCommand&& other) noexcept;")
    o.append("    EditCommand& operator=(const EditCommand& other);")
    o.append("    EditCommand& operator=(EditCommand&& other) noexcept;")
    o.append("    ~EditCommand();")
    o.append("    friend bool operator==(const EditCommand& a, const EditCommand& b);")
    o.append("};")
    o.append("")
    o.append(f"inline constexpr std::size_t kKindCount = {len(kinds)};")
    o.append("inline constexpr std::array<std::string_view, kKindCount> kKindNames{")
    o.append(",\n".join(f'    "{k}"' for k, _ in kinds) + "};")
    o.append("")
    o.append("}  // namespace tavik::commands::edit")
    o.append("")
    o.append("namespace tavik::json {")
    o.append("")
    for name, fields in kinds:
        t = f"commands::edit::{name}"
        o.append(f'template <>\nstruct Codec<{t}> : Record<{t}, "variant EditCommand::{name}"> {{')
        o.append("    static constexpr auto fields = std::tuple{")
        for f, typ, presence in fields:
            expr = f'field<"{f}">(&{t}::{f})'
            if presence == "default none":
                expr += ".with_default()"
            elif presence == "optional, omitted when none":
                expr += ".with_default().skip_if_absent()"
            elif presence == "default empty list, omitted when empty":
                expr += f".with_default().skip_if(&commands::edit::detail::is_empty<{typ}>)"
            o.append(f"        {expr},")
        o.append("    };")
        o.append("};")
    o.append("")
    o.append("// Read from and written to value trees only; each kind's reading and")
    o.append("// writing is compiled once, in the generated part that holds it.")
    o.append("template <>")
    o.append("struct Codec<commands::edit::EditCommand> {")
    o.append("    static bool read(detail::ValueReader& r, commands::edit::EditCommand& out);")
    o.append("    static bool write(detail::ValueWriter& w, const commands::edit::EditCommand& v);")
    o.append("};")
    o.append("")
    o.append("}  // namespace tavik::json")
    return "\n".join(o) + "\n"


def ops(name):
    return (f"bool read_{name}(json::detail::ValueReader&, EditCommand&);\n"
            f"bool write_{name}(json::detail::ValueWriter&, const EditCommand&);\n"
            f"std::string debug_{name}(const EditCommand&);\n"
            f"nlohmann::json schema_{name}();\n"
            f"void make_{name}(EditCommand&);")


def table(kinds, aliases, index):
    o = [BANNER, '#include "edit/edit_command_table.hpp"', "",
         "namespace tavik::commands::edit::detail {", ""]
    for name, _ in kinds:
        o.append(ops(name))
    o.append("")
    o.append("const std::array<KindOps, kKindCount> kKindOps{{")
    for name, _ in kinds:
        o.append(f"    {{&read_{name}, &write_{name}, &debug_{name}, &schema_{name}, &make_{name}}},")
    o.append("}};")
    o.append("")
    by_kind = {}
    for a, k in aliases:
        if k not in index:
            sys.exit("alias of an unknown kind: " + k)
        by_kind.setdefault(k, []).append(a)
    entries = []
    for i, (name, _) in enumerate(kinds):
        entries.append((name, i))
        for a in by_kind.get(name, []):
            entries.append((a, i))
    o.append(f"static constexpr std::array<json::detail::NameEntry, {len(entries)}> kEntries{{{{")
    for n, i in entries:
        o.append(f'    {{"{n}", {i}}},')
    o.append("}};")
    o.append(f"static constexpr std::array<std::string_view, {len(entries)}> kAllNames{{")
    o.append(",\n".join(f'    "{n}"' for n, _ in entries) + "};")
    o.append("const json::detail::NameTable kKindTable{kEntries, kAllNames, kKindCount};")
    o.append("")
    for name, fields in kinds:
        if not fields:
            continue
        o.append(f"static constexpr std::array<FieldInfo, {len(fields)}> kFields_{name}{{{{")
        for f, typ, presence in fields:
            o.append(f'    {{"{f}", {"true" if presence.startswith("default") or presence.endswith("omitted when none") else "false"}}},')
        o.append("}};")
    o.append("const std::array<std::span<const FieldInfo>, kKindCount> kKindFields{{")
    for name, fields in kinds:
        o.append(f"    kFields_{name}," if fields else "    {},")
    o.append("}};")
    o.append("")
    o.append("}  // namespace tavik::commands::edit::detail")
    return "\n".join(o) + "\n"


def routes_header(kinds, routes):
    o = [BANNER, "#pragma once", "", "#include <array>", "#include <cstdint>", "#include <optional>",
         "#include <string_view>", "#include <vector>", "",
         '#include "edit/edit_command_kinds.hpp"', "",
         "namespace tavik::commands::edit {", ""]
    o.append("// The handler families of the sequence editor; every kind belongs to one.")
    o.append("enum class EditFamily : std::uint8_t {")
    o.append(",\n".join("    " + c for _, c in FAMILIES) + ",")
    o.append("};")
    o.append(f"inline constexpr std::size_t kEditFamilyCount = {len(FAMILIES)};")
    o.append("inline constexpr std::array<std::string_view, kEditFamilyCount> kEditFamilyNames{")
    o.append(",\n".join(f'    "{n}"' for n, _ in FAMILIES) + "};")
    o.append("")
    o.append("// The family of each kind, by the kind's position.")
    o.append("inline constexpr std::array<EditFamily, kKindCount> kKindFamilies{")
    fam = dict(FAMILIES)
    o.append(",\n".join(f"    EditFamily::{fam[routes[k][0]]}  /* {k} */" for k, _ in kinds) + "};")
    o.append("")
    o.append("inline EditFamily family_of(const EditCommand& command) { return kKindFamilies[command.index()]; }")
    o.append("")
    o.append("// The clip ids and the track id (at most one) a command names.")
    o.append("struct CommandRefs {")
    o.append("    std::vector<utils::Uuid> clip_ids;")
    o.append("    std::optional<utils::Uuid> track_id;")
    o.append("    friend bool operator==(const CommandRefs&, const CommandRefs&) = default;")
    o.append("};")
    o.append("")
    o.append("// Nothing when the command's effect cannot be bounded by ids (which")
    o.append("// differs from two empty lists).")
    o.append("std::optional<CommandRefs> command_refs(const EditCommand& command);")
    o.append("")
    o.append("}  // namespace tavik::commands::edit")
    return "\n".join(o) + "\n"


def routes_source(src, kinds, routes):
    o = [BANNER, '#include "edit/edit_command_routes.hpp"', "",
         "namespace tavik::commands::edit {", "",
         "std::optional<CommandRefs> command_refs(const EditCommand& command) {",
         "    CommandRefs out;",
         "    switch (command.index()) {"]
    for i, (name, fields) in enumerate(kinds):
        _, refs, number = routes[name]
        if refs == "-":
            o.append(f"        case {i}: return std::nullopt;  // {name}")
            continue
        if refs == "none":
            o.append(f"        case {i}: return out;  // {name}")
            continue
        types_of = {f: typ for f, typ, _ in fields}
        body = []
        tracks = 0
        for token in refs.split(" "):
            role, _, f = token.partition(":")
            if f not in types_of:
                sys.exit(f"{src}:{number}: {name} has no field {f!r}")
            table = {"clip": CLIP_REF, "track": TRACK_REF}.get(role)
            if table is None or types_of[f] not in table:
                sys.exit(f"{src}:{number}: {token!r} cannot be read as a {role} reference")
            tracks += role == "track"
            body.append(table[types_of[f]].format(f=f))
        if tracks > 1:
            sys.exit(f"{src}:{number}: {name} names more than one track")
        o.append(f"        case {i}: {{  // {name}")
        o.append(f"            const auto& k = *std::get_if<{i}>(&command);")
        o.extend("            " + b for b in body)
        o.append("            return out;")
        o.append("        }")
    o.append("        default: return std::nullopt;")
    o.append("    }")
    o.append("}")
    o.append("")
    o.append("}  // namespace tavik::commands::edit")
    return "\n".join(o) + "\n"


def part(chunk):
    o = [BANNER, '#include "edit/edit_command_impl.hpp"', "",
         "namespace tavik::commands::edit::detail {", ""]
    for i, (name, _) in chunk:
        o.append(ops(name))
        o.append(f"""
bool read_{name}(json::detail::ValueReader& r, EditCommand& out) {{
    return json::Codec<{name}>::read(r, out.emplace<{i}>());
}}
bool write_{name}(json::detail::ValueWriter& w, const EditCommand& v) {{
    return json::Codec<{name}>::write_fields(w, *std::get_if<{i}>(&v));
}}
std::string debug_{name}(const EditCommand& v) {{ return debug_kind("{name}", *std::get_if<{i}>(&v)); }}
nlohmann::json schema_{name}() {{ return kind_schema<{name}>("{name}"); }}
void make_{name}(EditCommand& out) {{ out.emplace<{i}>(); }}
""")
    o.append("}  // namespace tavik::commands::edit::detail")
    return "\n".join(o) + "\n"


if __name__ == "__main__":
    main()
