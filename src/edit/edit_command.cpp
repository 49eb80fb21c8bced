#include "edit/edit_command.hpp"

#include "edit/edit_command_table.hpp"
#include "utils/json/value.hpp"

namespace tavik::json {

bool Codec<commands::edit::EditCommand>::read(detail::ValueReader& r, commands::edit::EditCommand& out) {
    using commands::edit::detail::kKindOps;
    using commands::edit::detail::kKindTable;
    return r.read_tagged("type", "internally tagged enum EditCommand", kKindTable,
                         [&](std::size_t index) { return kKindOps[index].read(r, out); });
}

bool Codec<commands::edit::EditCommand>::write(detail::ValueWriter& w, const commands::edit::EditCommand& v) {
    w.begin_object();
    if (!w.key("type") || !w.string(commands::edit::kKindNames[v.index()])) return false;
    if (!commands::edit::detail::kKindOps[v.index()].write(w, v)) return false;
    w.end_object();
    return true;
}

}  // namespace tavik::json

namespace tavik::commands::edit {

json::Result<EditCommand> read_edit_command(const nlohmann::json& value) {
    return json::from_value<EditCommand>(value);
}

json::Result<EditCommand> read_buffered_edit_command(const nlohmann::json& value) {
    return json::from_buffered_value<EditCommand>(value);
}

json::Result<nlohmann::json> write_edit_command(const EditCommand& command) {
    return json::to_value(command);
}

std::string_view kind_name(const EditCommand& command) { return kKindNames[command.index()]; }

std::size_t kind_position(std::string_view name) { return detail::kKindTable.find(name); }

std::span<const FieldInfo> kind_fields(std::size_t position) { return detail::kKindFields.at(position); }

EditCommand default_command(std::size_t position) {
    EditCommand out;
    detail::kKindOps.at(position).make(out);
    return out;
}

std::string to_debug_string(const EditCommand& command) {
    return detail::kKindOps[command.index()].debug(command);
}

namespace {

nlohmann::json build_schema() {
    nlohmann::json alternatives = nlohmann::json::array();
    for (const detail::KindOps& ops : detail::kKindOps) alternatives.push_back(ops.schema());
    return {{"$schema", "http://json-schema.org/draft-07/schema#"},
            {"title", "EditCommand"},
            {"oneOf", alternatives}};
}

}  // namespace

const nlohmann::json& edit_command_schema() {
    static const nlohmann::json schema = build_schema();
    return schema;
}

}  // namespace tavik::commands::edit
