#!/usr/bin/env python3
"""Turns the IPC registration list (src/ipc/commands.tsv) into the C++ command
table: the compiled entries, an open-addressing hash index over their names
(so dispatch finds a name without walking the list), and the list's own text
in the line form the front-window gate reads; and into the declared rows of
ipc/command_rows.hpp (each compiled command's arguments, answer form and
failure form).

It also writes the page's typed wrappers of the compiled commands
(web-ui/src/api/commands.gen.ts), which are kept in the source tree so that
the page builds and type-checks on its own; the build refuses a page file
that is not the list's.

usage: gen_command_table.py <commands.tsv> <table.cpp> <rows.cpp>
       gen_command_table.py --page <commands.tsv> <commands.gen.ts>
       gen_command_table.py --check-page <commands.tsv> <commands.gen.ts> <stamp>
"""

import re
import sys

# Must match command_name_hash() in src/ipc/command_table.hpp.
FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3
MASK64 = (1 << 64) - 1
INDEX_SIZE = 2048  # power of two, about three times the compiled names

NAME_RE = re.compile(r"^[a-z0-9_]{4,48}$")
PATH_RE = re.compile(r"^[a-z_][a-z0-9_]*(::[a-z_][a-z0-9_]*)*$")
KEY_RE = re.compile(r"^[a-z][A-Za-z0-9]*$")
TYPE_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_<>, ]*$")

# The argument kinds of ipc::ArgKind, and whether each names a type.
ARG_KINDS = {
    "string": False,
    "boolean": False,
    "u16": False,
    "u32": False,
    "u64": False,
    "f32": False,
    "f64": False,
    "uuid": False,
    "string_array": False,
    "record": True,
    "any_json": False,
    "channel": False,
    "app": False,
    "window": False,
    "managed": True,
    "session": False,
}
ANSWER_FORMS = ("json", "null", "bare", "value")  # ipc::AnswerForm
FAILURE_FORMS = ("tavik_error", "message", "never")  # ipc::FailureForm
MAX_ARGS = 11  # CommandRow::kMaxArgs
ARG_RE = re.compile(r"^([^:?()]+)(\?)?:([a-z0-9_]+)(?:\((.*)\))?$")


def name_hash(seed, name):
    h = (FNV_OFFSET ^ seed) & MASK64
    for byte in name.encode():
        h ^= byte
        h = (h * FNV_PRIME) & MASK64
    return (h ^ (h >> 29)) & MASK64


def fail(where, message):
    sys.exit(f"{where}: {message}")


def tsv_lines(path):
    """The list's lines that are neither blank nor comments, as the place
    (path:line) an error names and the tab-separated columns."""
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.strip() and not line.startswith("#"):
                yield f"{path}:{number}", line.split("\t")


def read_list(path):
    conditions = {}
    entries = []
    for where, cols in tsv_lines(path):
        if cols[0] == "@condition":
            if len(cols) != 4 or cols[2] not in ("yes", "no"):
                fail(where, "expected @condition<TAB>name<TAB>yes|no<TAB>reason")
            conditions[cols[1]] = cols[2] == "yes"
            continue
        if cols[0] == "path":
            continue  # column header
        if len(cols) != 8:
            fail(where, f"expected 8 tab-separated columns, found {len(cols)}")
        path_, mode, owner, condition, args, answer, failure, page_answer = cols
        if not PATH_RE.match(path_):
            fail(where, f"bad path {path_!r}")
        if mode not in ("sync", "async", "-"):
            fail(where, f"bad mode {mode!r}")
        if not owner.strip() or '"' in owner or "\\" in owner:
            fail(where, f"bad owner {owner!r}")
        row = read_row(where, args, answer, failure)
        if not page_answer.strip() or page_answer != page_answer.strip():
            fail(where, f"bad page answer type {page_answer!r}")
        entries.append((where, path_, mode, owner, condition, row, page_answer))
    return conditions, entries


def read_row(where, args, answer, failure):
    """The declared row (args, answer, failure), or None for "-" "-" "-"."""
    if answer == "-":
        if args != "-" or failure != "-":
            fail(where, "a command without an answer form declares no arguments and no failure form")
        return None
    if answer not in ANSWER_FORMS:
        fail(where, f"unknown answer form {answer!r} (one of {', '.join(ANSWER_FORMS)})")
    if failure not in FAILURE_FORMS:
        fail(where, f"unknown failure form {failure!r} (one of {', '.join(FAILURE_FORMS)})")
    specs = []
    if args != "-":
        keys = set()
        for text in args.split(", "):
            m = ARG_RE.match(text)
            if not m:
                fail(where, f"cannot read the argument {text!r} (key[?]:kind or key[?]:kind(Type))")
            key, optional, kind, type_ = m.group(1), bool(m.group(2)), m.group(3), m.group(4)
            if not KEY_RE.match(key):
                fail(where, f"argument key {key!r} is not lower camel case")
            if key in keys:
                fail(where, f"argument {key!r} is read twice")
            keys.add(key)
            if kind not in ARG_KINDS:
                fail(where, f"unknown argument kind {kind!r} for {key!r} (one of {', '.join(ARG_KINDS)})")
            if ARG_KINDS[kind] != (type_ is not None):
                if ARG_KINDS[kind]:
                    fail(where, f"argument {key!r} of kind {kind} names no type: {kind}(Type)")
                fail(where, f"argument {key!r} of kind {kind} takes no type")
            if type_ is not None and (not type_ or not TYPE_RE.match(type_)):
                fail(where, f"bad type name {type_!r} for {key!r}")
            specs.append((key, kind, optional, type_ or ""))
    if len(specs) > MAX_ARGS:
        fail(where, f"{len(specs)} arguments; a row holds at most {MAX_ARGS}")
    return (specs, answer, failure)


def parse_condition(where, text, conditions):
    """A condition is '-' or words that all hold; 'not X' negates X."""
    if text == "-":
        return [], True
    words = text.split(" ")
    terms, holds, i = [], True, 0
    while i < len(words):
        negate = words[i] == "not"
        if negate:
            i += 1
        if i >= len(words) or words[i] not in conditions:
            fail(where, f"unknown condition in {text!r}")
        value = conditions[words[i]] != negate
        terms.append(("not " if negate else "") + words[i])
        holds = holds and value
        i += 1
    return terms, holds


def cpp_string(text):
    """A string literal, in C++ and TypeScript alike."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def compile_list(list_path):
    """The compiled commands (name, path, mode, owner, row, page answer) in
    list order, and the list's lines in the front-window gate's form."""
    conditions, entries = read_list(list_path)
    compiled = []
    list_lines = []
    seen = {}
    for where, path_, mode, owner, condition, row, page_answer in entries:
        terms, holds = parse_condition(where, condition, conditions)
        if terms:
            list_lines.append("    [" + ", ".join(terms) + "]")
        list_lines.append(f"    tavik::{path_},")
        if not holds:
            continue
        name = path_.rsplit("::", 1)[-1]
        if not NAME_RE.match(name):
            fail(where, f"IPC name {name!r} is not 4 to 48 of [a-z0-9_]")
        if mode == "-":
            fail(where, f"{name} is compiled in this build but has no mode")
        if name in seen:
            fail(where, f"{name} is compiled twice (first at {seen[name]})")
        seen[name] = where
        compiled.append((name, path_, mode, owner, row, page_answer))
    return compiled, list_lines


def write_cpp(list_path, out_path, rows_path):
    compiled, list_lines = compile_list(list_path)
    rows = [(name, mode, row) for name, _path, mode, _owner, row, _page in compiled if row is not None]

    if len(compiled) >= 0xFFFF or len(compiled) * 2 > INDEX_SIZE:
        fail(list_path, "the hash index is too small for the list")

    # Choose the seed whose linear-probing index has the shortest longest probe.
    best = None
    for seed in range(256):
        slots = [0] * INDEX_SIZE
        longest = 0
        for index, (name, *_rest) in enumerate(compiled):
            slot = name_hash(seed, name) & (INDEX_SIZE - 1)
            probe = 1
            while slots[slot]:
                slot = (slot + 1) & (INDEX_SIZE - 1)
                probe += 1
            slots[slot] = index + 1
            longest = max(longest, probe)
        if best is None or longest < best[1]:
            best = (seed, longest, slots)
    seed, longest, slots = best

    out = []
    out.append("// Generated by cmake/gen_command_table.py from src/ipc/commands.tsv. Do not edit.")
    out.append('#include "ipc/command_table_data.hpp"')
    out.append("")
    out.append("namespace tavik::ipc::detail {")
    out.append("")
    out.append(f"const CommandEntry kCompiledCommands[{len(compiled)}] = {{")
    for name, path_, mode, owner, _row, _page in compiled:
        out.append(
            f"    {{{cpp_string(name)}, {cpp_string(path_)}, {cpp_string(owner)}, "
            f"CommandMode::{mode}}},"
        )
    out.append("};")
    out.append(f"const std::size_t kCompiledCommandCount = {len(compiled)};")
    out.append("")
    out.append(f"static_assert(kIndexSize == {INDEX_SIZE});")
    out.append(f"const std::uint64_t kIndexSeed = {seed}u;")
    out.append(f"const std::size_t kIndexLongestProbe = {longest};")
    out.append(f"const std::uint16_t kIndex[kIndexSize] = {{")
    for row in range(0, INDEX_SIZE, 16):
        out.append("    " + ", ".join(str(v) for v in slots[row : row + 16]) + ",")
    out.append("};")
    out.append("")
    out.append("const char kRegistrationListText[] =")
    out.append('    "tavik_command_handlers![\\n"')
    for line in list_lines:
        out.append("    " + cpp_string(line)[:-1] + '\\n"')
    out.append('    "]\\n";')
    out.append("")
    out.append("}  // namespace tavik::ipc::detail")
    out.append("")

    write(out_path, "\n".join(out))
    write(rows_path, rows_source(rows))


def rows_source(rows):
    out = []
    out.append("// Generated by cmake/gen_command_table.py from src/ipc/commands.tsv. Do not edit.")
    out.append('#include "ipc/command_rows_data.hpp"')
    out.append("")
    out.append("namespace tavik::ipc::detail {")
    out.append("")
    out.append(f"constinit const CommandRow kCommandRows[{len(rows)}] = {{")
    for name, mode, (specs, answer, failure) in rows:
        args = []
        for key, kind, optional, type_ in specs:
            args.append(
                f"{{{cpp_string(key)}, ArgKind::{kind}, {'true' if optional else 'false'}, {cpp_string(type_)}}}"
            )
        out.append(
            f"    {{{cpp_string(name)}, CommandMode::{mode}, {{{', '.join(args)}}}, "
            f"AnswerForm::{answer}, FailureForm::{failure}}},"
        )
    out.append("};")
    out.append(f"const std::size_t kCommandRowCount = {len(rows)};")
    out.append("")
    out.append("}  // namespace tavik::ipc::detail")
    out.append("")
    return "\n".join(out)


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)



# The page's type of each argument kind; kinds missing here are not the
# page's to send (the shell supplies them).
PAGE_KINDS = {
    "string": "string",
    "boolean": "boolean",
    "u16": "number",
    "u32": "number",
    "u64": "number",
    "f32": "number",
    "f64": "number",
    "uuid": "Uuid",
    "string_array": "string[]",
    "any_json": "unknown",
    "channel": "`tavik-channel:${number}`",
}
# The back end's records that the page builds itself, by the page's type of
# the same name; the page passes any other record as it received it.
PAGE_RECORDS = {"EditCommand", "ProjectSettings", "ExportSettings"}
# Where the page declares each type a wrapper names.
PAGE_TYPE_MODULES = {
    "../export/queue": ("RenderQueueItem", "RenderQueueStatus"),
    "../export/settings": ("ExportSettings",),
    "./commands": ("EditorWindowActivation", "ProjectWindowLaunch"),
    "./editCommands.gen": ("EditCommand",),
    "./records": (
        "AutoSaveStatus",
        "AutosaveRecoveryInfo",
        "EditResult",
        "ImportOutcome",
        "ProjectSettings",
        "ProjectState",
        "RecentProject",
        "Sequence",
        "Team",
        "UndoHistory",
        "Uuid",
    ),
}
PAGE_BUILTINS = {"Array", "Record", "Uint8Array", "ArrayBuffer"}
PAGE_COMMAND = "python3 cmake/gen_command_table.py --page src/ipc/commands.tsv web-ui/src/api/commands.gen.ts"


def camel(name):
    head, *rest = name.split("_")
    return head + "".join(part[:1].upper() + part[1:] for part in rest)


def page_source(list_path):
    compiled, _lines = compile_list(list_path)
    module_of = {t: module for module, types in PAGE_TYPE_MODULES.items() for t in types}
    used = set()

    def names_in(where, text):
        # Identifiers outside string literals that name a type.
        bare = re.sub(r'"[^"]*"', '""', text)
        for word in re.findall(r"\b[A-Z][A-Za-z0-9_]*\b", bare):
            if word in PAGE_BUILTINS:
                continue
            if word not in module_of:
                fail(where, f"the page type {word} is not one the generator knows the module of (PAGE_TYPE_MODULES)")
            used.add(word)

    wrappers = []
    seen = {}
    for name, _path, _mode, _owner, row, page_answer in compiled:
        key = camel(name)
        if key in seen:
            fail(list_path, f"{name} and {seen[key]} have the same wrapper name {key}")
        seen[key] = name
        answer = "unknown" if page_answer == "-" else page_answer
        names_in(f"{list_path}: {name}", answer)
        if row is None:
            wrappers.append(f"  {key}: (args?: InvokeArgs) => invoke<{answer}>({cpp_string(name)}, args),")
            continue
        fields = []
        for arg_key, kind, optional, type_ in row[0]:
            if kind == "record":
                page_type = type_ if type_ in PAGE_RECORDS else "unknown"
            elif kind in PAGE_KINDS:
                page_type = PAGE_KINDS[kind]
            else:
                continue
            names_in(f"{list_path}: {name}", page_type)
            if optional and page_type != "unknown":
                page_type += " | null"
            fields.append((arg_key, optional, page_type))
        if not fields:
            wrappers.append(f"  {key}: () => invoke<{answer}>({cpp_string(name)}),")
            continue
        shape = "{ " + "; ".join(f"{k}{'?' if o else ''}: {t}" for k, o, t in fields) + " }"
        param = f"args: {shape}" + (" = {}" if all(o for _k, o, _t in fields) else "")
        wrappers.append(f"  {key}: ({param}) => invoke<{answer}>({cpp_string(name)}, args),")

    out = []
    out.append("// Generated by cmake/gen_command_table.py from src/ipc/commands.tsv.")
    out.append("// Do not edit: change the list and run")
    out.append(f"//   {PAGE_COMMAND}")
    out.append("// (the build refuses a file that is not the list's).")
    out.append("")
    imports = {}
    for word in used:
        imports.setdefault(module_of[word], []).append(word)
    imports.setdefault("../ipc", [])
    for module in sorted(imports):
        words = sorted(imports[module])
        if module == "../ipc":
            out.append('import { invoke, type InvokeArgs } from "../ipc";')
        else:
            line = f"import type {{ {', '.join(words)} }} from {cpp_string(module)};"
            if len(line) > 120:
                line = "import type {\n" + "".join(f"  {w},\n" for w in words) + f"}} from {cpp_string(module)};"
            out.append(line)
    out.append("")
    out.append("/**")
    out.append(" * One typed wrapper for every command this build compiles, named by its IPC")
    out.append(" * name in lower camel case. A command with a declared row takes the page")
    out.append(" * arguments of its row (the shell supplies the application, window, session")
    out.append(" * and managed ones); an optional one may be left out or null. A command")
    out.append(" * without a row reads its arguments itself and takes them unchecked.")
    out.append(" */")
    out.append("export const commands = {")
    out.extend(wrappers)
    out.append("} as const;")
    out.append("")
    out.append("export type Commands = typeof commands;")
    out.append("")
    return "\n".join(out)


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "--page":
        write(args[2], page_source(args[1]))
    elif len(args) == 4 and args[0] == "--check-page":
        list_path, page_path, stamp = args[1], args[2], args[3]
        try:
            with open(page_path, encoding="utf-8") as f:
                current = f.read()
        except FileNotFoundError:
            current = None
        if current != page_source(list_path):
            sys.exit(f"{page_path} is not generated from {list_path}: run\n  {PAGE_COMMAND}\nfrom the repository root")
        write(stamp, "")
    elif len(args) == 3 and not args[0].startswith("--"):
        write_cpp(*args)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
