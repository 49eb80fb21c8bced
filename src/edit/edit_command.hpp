#pragma once
// EditCommand: the one vocabulary in which every change to a timeline is
// requested (from the page, the agent, the journal), with its JSON reading
// and writing, debug text and the agent's JSON Schema. The kinds and their
// fields are declared once, in kinds.tsv; nothing here applies a command.
//
//   json::Result<EditCommand> c = read_edit_command(args.at("command"));
//   json::Result<nlohmann::json> v = write_edit_command(*c);   // keys sorted
//   EditCommand copy = *c;                                      // deep

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "edit/edit_command_kinds.hpp"

namespace tavik::commands::edit {

// From a JSON value (the page's argument, the agent's tool call).
json::Result<EditCommand> read_edit_command(const nlohmann::json& value);
// From members an enclosing record buffered first (the journal's `command`):
// there the kind may also be given by its position.
json::Result<EditCommand> read_buffered_edit_command(const nlohmann::json& value);
// An object under its kind's own name; fails (rather than writing null) on a
// number that is not finite, so that every written command reads back.
json::Result<nlohmann::json> write_edit_command(const EditCommand& command);

std::string_view kind_name(const EditCommand& command);
// Position of a kind or alias name, or kKindCount.
std::size_t kind_position(std::string_view name);
// A kind's fields in table order (the order of the sequence form and of the
// debug text); `may_end` when a sequence may stop before the field.
struct FieldInfo {
    std::string_view key;
    bool may_end;
};
std::span<const FieldInfo> kind_fields(std::size_t position);
// The kind at `position` with every field at its initial value.
EditCommand default_command(std::size_t position);

// `Kind { field: value, … }`, for logs; never read back.
std::string to_debug_string(const EditCommand& command);

// Draft-07 schema titled "EditCommand": one alternative per kind in position
// order, each requiring `type` and the kind's required fields.
const nlohmann::json& edit_command_schema();

}  // namespace tavik::commands::edit
