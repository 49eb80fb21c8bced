#include "args.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "utils/debug_quote.hpp"
#include "utils/json/value.hpp"

namespace tavik::cli::args {

namespace {

std::string flag_of(std::string_view name) {
    std::string out = "--";
    for (char c : name) out += c == '_' ? '-' : c;
    return out;
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
    auto value = json::from_text<nlohmann::json>(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::int64_t> whole_number(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> decimal_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The value converted by the property's types, or the conversion's error.
std::expected<nlohmann::json, std::string> convert(const std::vector<std::string>& kinds, const std::string& text) {
    std::string_view kind;
    for (const auto& name : kinds) {
        if (name != "null") {
            kind = name;
            break;
        }
    }
    if (kind == "string") return nlohmann::json(text);
    if (kind == "integer") {
        auto value = whole_number(text);
        if (!value) return std::unexpected(utils::debug_quoted(text) + " is not a whole number");
        return nlohmann::json(*value);
    }
    if (kind == "number") {
        auto value = decimal_number(text);
        if (!value) return std::unexpected(utils::debug_quoted(text) + " is not a number");
        return nlohmann::json(*value);
    }
    if (kind == "boolean") {
        if (text == "true") return nlohmann::json(true);
        if (text == "false") return nlohmann::json(false);
        return std::unexpected(utils::debug_quoted(text) + " is not true or false");
    }
    if (kind == "object") {
        auto value = parse_json(text);
        if (!value || !value->is_object()) return std::unexpected(std::string("needs a JSON object"));
        return std::move(*value);
    }
    if (kind == "array") {
        if (auto value = parse_json(text); value && value->is_array()) return std::move(*value);
        nlohmann::json pieces = nlohmann::json::array();
        std::string_view rest = text;
        for (;;) {
            const std::size_t comma = rest.find(',');
            pieces.push_back(std::string(trim(rest.substr(0, comma))));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return pieces;
    }
    if (auto value = parse_json(text)) return std::move(*value);
    return nlohmann::json(text);
}

}  // namespace

std::vector<std::string> types(const nlohmann::json& property) {
    std::vector<std::string> out;
    if (!property.is_object()) return out;
    auto type = property.find("type");
    if (type == property.end()) return out;
    if (type->is_string()) {
        out.push_back(type->get<std::string>());
    } else if (type->is_array()) {
        for (const auto& name : *type) {
            if (name.is_string()) out.push_back(name.get<std::string>());
        }
    }
    return out;
}

std::expected<nlohmann::json, UsageError> arguments(std::string_view tool, const nlohmann::json& schema,
                                                    const std::vector<std::string>& words) {
    const std::string help_hint = "tavik help " + std::string(tool);
    const auto refuse = [&](std::string message) { return std::unexpected(UsageError{std::move(message), help_hint}); };
    static const nlohmann::json kNoProperties = nlohmann::json::object();
    const nlohmann::json* properties = &kNoProperties;
    bool has_properties = false;
    if (schema.is_object()) {
        if (auto found = schema.find("properties"); found != schema.end() && found->is_object()) {
            properties = &*found;
            has_properties = true;
        }
    }

    nlohmann::json out = nlohmann::json::object();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.size() < 2 || !word.starts_with("--")) {
            return refuse("unexpected argument " + utils::debug_quoted(word));
        }
        const std::string typed = word.substr(2);
        if (typed == "json") {
            if (i + 1 >= words.size()) return refuse("--json needs an object");
            auto merged = parse_json(words[++i]);
            if (!merged || !merged->is_object()) return refuse("--json must be a JSON object");
            for (auto& [key, value] : merged->items()) out[key] = value;
            continue;
        }
        std::string name = typed;
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        auto property = properties->find(name);
        if (property == properties->end()) {
            std::string hint;
            if (properties->empty() || !has_properties) {
                hint = std::string(tool) + " takes no flags";
            } else {
                hint = std::string(tool) + " takes";
                for (const auto& [key, unused] : properties->items()) hint += " " + flag_of(key);
            }
            return std::unexpected(UsageError{std::string(tool) + " has no --" + typed, std::move(hint)});
        }
        const std::vector<std::string> kinds = types(*property);
        const bool plain_boolean = kinds.size() == 1 && kinds[0] == "boolean";
        std::string value_text;
        if (i + 1 < words.size() && (!plain_boolean || !words[i + 1].starts_with("--"))) {
            value_text = words[++i];
        } else if (plain_boolean) {
            value_text = "true";
        } else {
            return refuse("--" + typed + " needs a value");
        }
        auto value = convert(kinds, value_text);
        if (!value) return refuse("--" + typed + ": " + value.error());
        if (auto held = out.find(name); held != out.end() && held->is_array() && value->is_array()) {
            for (auto& element : *value) held->push_back(std::move(element));
        } else {
            out[name] = std::move(*value);
        }
    }

    std::string missing;
    if (schema.is_object()) {
        if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
            for (const auto& name : *required) {
                if (!name.is_string() || out.contains(name.get_ref<const std::string&>())) continue;
                if (!missing.empty()) missing += " ";
                missing += flag_of(name.get_ref<const std::string&>());
            }
        }
    }
    if (!missing.empty()) return refuse(std::string(tool) + " needs " + missing);
    return out;
}

}  // namespace tavik::cli::args
