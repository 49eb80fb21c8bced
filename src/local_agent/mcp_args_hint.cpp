#include "local_agent/mcp_args_hint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "local_agent/mcp_result.hpp"

namespace tavik::local_agent::mcp {

namespace args_hint {

std::optional<std::string> parameters(const nlohmann::json& schema) {
    if (!schema.is_object()) return std::nullopt;
    const auto properties = schema.find("properties");
    if (properties == schema.end() || !properties->is_object()) return std::nullopt;
    std::vector<std::string> parts;
    std::set<std::string> required_names;
    const auto required = schema.find("required");
    if (required != schema.end() && required->is_array()) {
        for (const auto& name : *required) {
            if (!name.is_string()) continue;
            parts.push_back(name.get<std::string>() + " (required)");
            required_names.insert(name.get<std::string>());
        }
    }
    for (const auto& [name, unused] : properties->items()) {  // nlohmann keeps keys sorted
        if (!required_names.contains(name)) parts.push_back(name);
    }
    if (parts.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
    return out;
}

std::optional<Owner> owner(const nlohmann::json& schema, std::string_view name, std::vector<std::string> path,
                           int depth) {
    if (!schema.is_object()) return std::nullopt;
    const auto properties = schema.find("properties");
    const bool has_properties = properties != schema.end() && properties->is_object();
    if (has_properties && properties->contains(name)) return Owner{std::move(path), schema};
    const auto required = schema.find("required");
    if (required != schema.end() && required->is_array()) {
        for (const auto& entry : *required) {
            if (entry.is_string() && entry.get_ref<const std::string&>() == name) return Owner{std::move(path), schema};
        }
    }
    if (depth > 3 || !has_properties) return std::nullopt;
    for (const auto& [property, sub_schema] : properties->items()) {
        std::vector<std::string> deeper = path;
        deeper.push_back(property);
        if (auto found = owner(sub_schema, name, std::move(deeper), depth + 1)) return found;
    }
    return std::nullopt;
}

std::string with_parameters(std::string text, bool is_error, const nlohmann::json& schema,
                            const nlohmann::json& arguments) {
    if (!is_error) return text;
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return text;
    const auto error = parsed.find("error");
    if (error == parsed.end() || !error->is_string()) return text;
    const std::string message = error->get<std::string>();
    if (message.find("missing field `") == std::string::npos && message.find("unknown field `") == std::string::npos &&
        message.find("invalid type: ") == std::string::npos) {
        return text;
    }
    Owner found{{}, schema};
    const std::size_t open = message.find('`');
    if (open != std::string::npos) {
        const std::size_t close = message.find('`', open + 1);
        if (close != std::string::npos) {
            if (auto named = owner(schema, std::string_view(message).substr(open + 1, close - open - 1), {}, 0)) {
                found = std::move(*named);
            }
        }
    }
    const auto listed = parameters(found.schema);
    if (!listed) return text;

    std::vector<std::string> sent;
    const nlohmann::json* at = &arguments;
    bool reached = true;
    for (const auto& step : found.path) {
        if (!at->is_object() || !at->contains(step)) {
            reached = false;
            break;
        }
        at = &(*at)[step];
    }
    if (reached && at->is_object()) {
        for (const auto& [member, unused] : at->items()) sent.push_back(member);
        std::sort(sent.begin(), sent.end());
    }
    std::string label = "this tool";
    if (!found.path.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < found.path.size(); ++i) {
            if (i) joined += ".";
            joined += found.path[i];
        }
        label = fmt::format("`{}`", joined);
    }
    std::string sent_text;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (i) sent_text += ", ";
        sent_text += sent[i];
    }
    parsed["takes"] = fmt::format("{} takes {}", label, *listed);
    parsed["sent"] = std::move(sent_text);
    return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace args_hint

namespace guide {

std::optional<std::string> refusal(const server::local_runtime::ToolHandler* server_tool, std::string_view name,
                                   const nlohmann::json& arguments) {
    const bool guided = name == "scene_build_props" || name == "propose_generation" ||
                        (name == "create_node" && arguments.is_object() && arguments.contains("prompt"));
    if (!guided || !server_tool || !*server_tool) return std::nullopt;
    const auto reply = (*server_tool)(name, arguments);
    if (reply.is_error) return std::nullopt;
    const nlohmann::json parsed = nlohmann::json::parse(reply.text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("error")) return std::nullopt;
    return reply.text;
}

}  // namespace guide

namespace {

std::string_view json_kind_of(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer";
        case nlohmann::json::value_t::number_float:
            return "floating point";
        default:
            return "value";
    }
}

bool matches_schema_type(const nlohmann::json& value, std::string_view type) {
    if (type == "string") return value.is_string();
    if (type == "integer") {
        return value.is_number_integer() ||
               (value.is_number_float() &&
                value.get<double>() == static_cast<double>(static_cast<long long>(value.get<double>())));
    }
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    if (type == "null") return value.is_null();
    return true;  // a type this reader does not know is left to the tool
}

// The type words a property's schema allows; none when it does not say.
std::vector<std::string> declared_types(const nlohmann::json& property) {
    std::vector<std::string> out;
    if (!property.is_object()) return out;
    const auto type = property.find("type");
    if (type == property.end()) return out;
    if (type->is_string()) out.push_back(type->get<std::string>());
    if (type->is_array()) {
        for (const auto& t : *type) {
            if (t.is_string()) out.push_back(t.get<std::string>());
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> argument_error(std::string_view tool, const nlohmann::json& schema,
                                          const nlohmann::json& arguments) {
    if (!arguments.is_object()) {
        return fmt::format("invalid args for {}: invalid type: {}, expected a map", tool, json_kind_of(arguments));
    }
    if (!schema.is_object()) return std::nullopt;
    const auto required = schema.find("required");
    if (required != schema.end() && required->is_array()) {
        for (const auto& name : *required) {
            if (name.is_string() && !arguments.contains(name.get_ref<const std::string&>())) {
                return fmt::format("invalid args for {}: missing field `{}`", tool, name.get_ref<const std::string&>());
            }
        }
    }
    const auto properties = schema.find("properties");
    const bool has_properties = properties != schema.end() && properties->is_object();
    const auto additional = schema.find("additionalProperties");
    const bool closed = additional != schema.end() && additional->is_boolean() && !additional->get<bool>();
    for (const auto& [member, value] : arguments.items()) {
        if (!has_properties || !properties->contains(member)) {
            if (closed) return fmt::format("invalid args for {}: unknown field `{}`", tool, member);
            continue;
        }
        const auto types = declared_types((*properties)[member]);
        if (types.empty()) continue;
        const bool ok = std::any_of(types.begin(), types.end(),
                                    [&](const std::string& type) { return matches_schema_type(value, type); });
        if (!ok) {
            return fmt::format("invalid args for {}: invalid type: {}, expected {} for field `{}`", tool,
                               json_kind_of(value), types.front(), member);
        }
    }
    return std::nullopt;
}

}  // namespace tavik::local_agent::mcp
