#include "tools.hpp"

#include <set>
#include <vector>

#include "sessions.hpp"
#include "tavik-control/parameters.hpp"
#include "utils/utf8.hpp"

namespace tavik::cli {

namespace {

nlohmann::json member_or_null(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nlohmann::json(nullptr) : *it;
}

std::set<std::string> required_names(const nlohmann::json& schema) {
    std::set<std::string> out;
    const nlohmann::json required = member_or_null(schema, "required");
    if (!required.is_array()) return out;
    for (const auto& name : required) {
        if (name.is_string()) out.insert(name.get<std::string>());
    }
    return out;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The first line, its first sentence, at most 160 characters.
std::string summary_of(std::string_view description) {
    std::string_view line = description.substr(0, description.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const std::size_t stop = line.find(". "); stop != std::string_view::npos) line = line.substr(0, stop + 1);
    const auto prefix = utils::utf8_prefix(line);
    if (!prefix.invalid && prefix.complete == line.size()) return std::string(line.substr(0, utils::utf8_offset(line, 160)));
    return std::string(line.substr(0, 160));
}

Outcome<std::vector<nlohmann::json>> session_tools(const std::filesystem::path& data_dir,
                                                   const std::optional<std::string>& session_id) {
    auto picked = Sessions::load(data_dir).pick(session_id);
    if (!picked) return std::unexpected(std::move(picked).error());
    return list(picked->second);
}

}  // namespace

nlohmann::json shape(const nlohmann::json& schema) {
    nlohmann::json out = nlohmann::json::object();
    out["type"] = member_or_null(schema, "type");
    out["about"] = member_or_null(schema, "description");
    for (const char* key : {"enum", "oneOf", "anyOf", "allOf"}) {
        if (schema.is_object() && schema.contains(key)) out[key] = schema[key];
    }
    const nlohmann::json properties = member_or_null(schema, "properties");
    if (properties.is_object()) {
        const auto required = required_names(schema);
        nlohmann::json fields = nlohmann::json::object();
        for (const auto& [name, property] : properties.items()) {
            nlohmann::json field = shape(property);
            field["required"] = required.contains(name);
            fields[name] = std::move(field);
        }
        out["fields"] = std::move(fields);
    }
    const nlohmann::json items = member_or_null(schema, "items");
    if (items.is_object()) out["items"] = shape(items);
    return out;
}

Printed tools_listing(const std::vector<nlohmann::json>& tools, const std::optional<std::string>& word) {
    const std::optional<std::string> lowered = word ? std::optional(ascii_lower(*word)) : std::nullopt;
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& tool : tools) {
        const nlohmann::json name = member_or_null(tool, "name");
        if (!name.is_string()) continue;
        const nlohmann::json described = member_or_null(tool, "description");
        const std::string description = described.is_string() ? described.get<std::string>() : std::string();
        const std::string& name_text = name.get_ref<const std::string&>();
        if (lowered && name_text.find(*lowered) == std::string::npos &&
            ascii_lower(description).find(*lowered) == std::string::npos) {
            continue;
        }
        nlohmann::json takes = nullptr;
        if (tool.contains("inputSchema")) {
            if (auto line = control::parameters(tool["inputSchema"])) takes = *line;
        }
        entries.push_back({{"name", name_text}, {"summary", summary_of(description)}, {"takes", takes}});
    }
    const std::size_t count = entries.size();
    return Printed{{{"ok", true}, {"count", count}, {"tools", std::move(entries)}, {"next", "tavik help <tool>"}}, 0};
}

Outcome<Printed> tool_help(const std::vector<nlohmann::json>& tools, std::string_view tool) {
    const nlohmann::json* found = nullptr;
    for (const auto& candidate : tools) {
        if (member_or_null(candidate, "name") == tool) {
            found = &candidate;
            break;
        }
    }
    if (found == nullptr) {
        return std::unexpected(
            Failure::usage("no tool named " + std::string(tool) + " in this session", "tavik tools [word]"));
    }
    nlohmann::json schema = member_or_null(*found, "inputSchema");
    if (schema.is_null()) schema = nlohmann::json::object();
    const auto required = required_names(schema);
    nlohmann::json flags = nlohmann::json::array();
    std::string example = "tavik " + std::string(tool);
    const nlohmann::json properties = member_or_null(schema, "properties");
    if (properties.is_object()) {
        for (const auto& [name, property] : properties.items()) {
            nlohmann::json entry = shape(property);
            const bool needed = required.contains(name);
            std::string flag = "--";
            for (char c : name) flag += c == '_' ? '-' : c;
            entry["required"] = needed;
            entry["flag"] = flag;
            if (needed) {
                const std::string type = entry["type"].is_string() ? entry["type"].get<std::string>() : "value";
                example += " " + flag + " <" + type + ">";
            }
            flags.push_back(std::move(entry));
        }
    }
    while (!example.empty() && (example.back() == ' ' || example.back() == '\t' || example.back() == '\n')) {
        example.pop_back();
    }
    return Printed{{{"ok", true},
                    {"tool", std::string(tool)},
                    {"description", member_or_null(*found, "description")},
                    {"flags", std::move(flags)},
                    {"example", example}},
                   0};
}

Outcome<Printed> tools(const std::filesystem::path& data_dir, const std::optional<std::string>& word,
                       const std::optional<std::string>& session_id) {
    auto listed = session_tools(data_dir, session_id);
    if (!listed) return std::unexpected(std::move(listed).error());
    return tools_listing(*listed, word);
}

Outcome<Printed> help(const std::filesystem::path& data_dir, std::string_view tool,
                      const std::optional<std::string>& session_id) {
    auto listed = session_tools(data_dir, session_id);
    if (!listed) return std::unexpected(std::move(listed).error());
    return tool_help(*listed, tool);
}

}  // namespace tavik::cli
