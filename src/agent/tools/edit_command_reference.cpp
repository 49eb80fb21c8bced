#include "agent/tools/edit_command_reference.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "agent/tools/edit_schema.hpp"
#include "agent/tools/edit_timecodes.hpp"
#include "agent/tools/edit_timeline.hpp"
#include "agent/tools/tool_result.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::edit_reference {

namespace {

constexpr std::string_view kToolName = "edit_command_reference";

TavikError reference_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

std::vector<std::string> offered_names() {
    std::vector<std::string> names;
    for (const auto& variant : edit_schema::command_schema().at("oneOf")) {
        std::string name = edit_schema::kind_of(variant);
        if (!name.empty() && !edit_schema::is_undo_only(name)) names.push_back(std::move(name));
    }
    return names;
}

std::string listing_answer() {
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& variant : edit_schema::command_schema().at("oneOf")) {
        const std::string name = edit_schema::kind_of(variant);
        if (name.empty() || edit_schema::is_undo_only(name)) continue;
        const std::string summary = edit_schema::about(variant);
        lines.push_back(summary.empty() ? name : name + " — " + summary);
    }
    nlohmann::json answer = {
        {"commands", std::move(lines)},
        {"next", "edit_command_reference {types:[...]} for their fields, then edit_timeline {commands:[...]}"},
        {"time", edit_timecodes::time_note()}};
    return answer.dump();
}

// The offered variant an asked name resolves to: exactly, else the one
// variant whose lowercased name is a prefix of the lowercased ask (or the
// other way) within two letters.
std::string resolve_asked(const std::string& asked, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name == asked) return name;
    }
    const std::string low = utils::ascii_lower(asked);
    std::string match;
    std::size_t matches = 0;
    for (const std::string& name : names) {
        const std::string other = utils::ascii_lower(name);
        const std::size_t gap = low.size() > other.size() ? low.size() - other.size() : other.size() - low.size();
        if (gap > 2) continue;
        if (low.starts_with(other) || other.starts_with(low)) {
            match = name;
            ++matches;
        }
    }
    return matches == 1 ? match : std::string();
}

std::string comma_joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace

Result<std::string> edit_command_reference(const std::vector<std::string>& asked) {
    if (asked.empty()) return listing_answer();
    if (asked.size() > kMaxAskedTypes) {
        return std::unexpected(reference_rejected("name at most " + std::to_string(kMaxAskedTypes) + " types per call"));
    }
    const std::vector<std::string> names = offered_names();
    nlohmann::json entries = nlohmann::json::array();
    nlohmann::json unknown = nlohmann::json::array();
    std::vector<std::string> listed;
    std::vector<std::string> refusals;
    std::map<std::string, nlohmann::json> definitions;
    std::size_t found_count = 0;
    for (const std::string& name : asked) {
        const std::string found = resolve_asked(name, names);
        if (found.empty()) {
            const std::vector<std::string> closest = edit_timeline::closest_edits(name);
            unknown.push_back({{"closest", closest}, {"type", name}});
            refusals.push_back(nlohmann::json(name).dump() +
                               (closest.empty() ? std::string() : " (closest: " + comma_joined(closest) + ")"));
            continue;
        }
        ++found_count;
        if (std::find(listed.begin(), listed.end(), found) != listed.end()) continue;
        listed.push_back(found);
        nlohmann::json schema = *edit_schema::variant_schema(found);
        edit_schema::collect_definitions(schema, definitions);
        edit_timecodes::as_timecodes(schema, "", found);
        nlohmann::json entry = {{"schema", std::move(schema)}, {"type", found}};
        if (name != found) entry["asked"] = name;
        entries.push_back(std::move(entry));
    }
    if (found_count == 0) {
        std::string list;
        for (const std::string& refusal : refusals) {
            if (!list.empty()) list += "; ";
            list += refusal;
        }
        return std::unexpected(
            reference_rejected("no edit is called " + list + "; edit_command_reference without types lists every edit"));
    }
    nlohmann::json shown = nlohmann::json::object();
    for (auto& [name, definition] : definitions) {
        if (name == "Time") {
            shown[name] = {{"description", edit_timecodes::time_note()}, {"type", "string"}};
            continue;
        }
        edit_timecodes::as_timecodes(definition, "", name);
        shown[name] = std::move(definition);
    }
    nlohmann::json answer = {{"commands", std::move(entries)}, {"definitions", std::move(shown)}};
    if (!unknown.empty()) answer["unknown"] = std::move(unknown);
    return answer.dump();
}

runtime::Task<ToolOutcome> run(ToolCall call) {
    const std::string_view text = utils::trim_ascii_space(call.args);
    EditCommandReferenceArgs args;
    if (!text.empty() && text != "null") {
        auto read = json::from_text<EditCommandReferenceArgs>(text);
        if (!read) {
            co_return ToolOutcome{tool_result::error_json("invalid args for " + std::string(kToolName) + ": " +
                                                          read.error().to_string()),
                                  true};
        }
        args = std::move(*read);
    }
    const std::vector<std::string> asked = args.types.value_or(std::vector<std::string>{});
    co_return outcome_of(edit_command_reference(asked));
}

}  // namespace tavik::commands::agent_tools::edit_reference

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::edit_reference::EditCommandReferenceArgs);
