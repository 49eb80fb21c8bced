#include "mcp_connector/adapter_readers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::mcp_connector::adapters {

namespace {

constexpr std::string_view kSpaces = " \t\n\v\f\r";

std::string_view trimmed(std::string_view text, std::string_view strip) {
    const auto first = text.find_first_not_of(strip);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(strip) - first + 1);
}

std::string_view without_trailing(std::string_view text, std::string_view chars) {
    while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(kSpaces, at)) != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(kSpaces, at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}


bool is_boolean_word(const nlohmann::json& option) {
    return option.is_string() && (option == "true" || option == "false");
}

}  // namespace

std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1) {
        found.push_back(text.substr(start, at - start));
    }
    found.push_back(text.substr(start));
    return found;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines = pieces(text, '\n');
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].ends_with('\r')) lines[i].remove_suffix(1);
    }
    return lines;
}

namespace {

// Replies are read from outside servers: a search stops this deep rather
// than recursing once per level of whatever nesting a reply holds.
constexpr int kMaxSearchDepth = 64;

std::optional<std::string> find_key_within(const nlohmann::json& value, std::string_view key, int depth) {
    if (depth > kMaxSearchDepth) return std::nullopt;
    if (value.is_array()) {
        for (const auto& element : value) {
            if (auto hit = find_key_within(element, key, depth + 1)) return hit;
        }
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    if (const auto own = value.find(key); own != value.end()) {
        if (own->is_number()) return own->dump();
        if (own->is_string() && !own->get_ref<const std::string&>().empty()) return own->get<std::string>();
    }
    // nlohmann's objects keep their members in ascending key order.
    for (const auto& [name, member] : value.items()) {
        if (auto hit = find_key_within(member, key, depth + 1)) return hit;
    }
    return std::nullopt;
}

// Attempts of `text_json`: each may read far before it fails, so a reply of
// many broken lines is not tried line after line without end.
constexpr int kMaxJsonAttempts = 64;

}  // namespace

std::optional<std::string> find_key(const nlohmann::json& value, std::string_view key) {
    return find_key_within(value, key, 0);
}

nlohmann::json text_json(std::string_view text) {
    std::istringstream in{std::string(text)};
    int attempts = 0;
    for (std::size_t at = text.find("\n{"); at != std::string_view::npos && attempts < kMaxJsonAttempts;
         at = text.find("\n{", at + 1), ++attempts) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(at + 1));
        nlohmann::json value;
        try {
            // Reading from a stream stops after the value: what follows it is ignored.
            in >> value;
            return value;
        } catch (const nlohmann::json::exception&) {
            continue;
        }
    }
    return nullptr;
}

std::string first_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    const std::string whole = utils::lossy_utf8(line);
    return whole.substr(0, utils::utf8_offset(whole, 300));
}

std::optional<std::string> first_https(std::string_view text) {
    const auto start = text.find("https://");
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t at = start;
    // Byte by byte: no byte of a multi-byte character is one of the ASCII stops.
    while (at < text.size() && utils::unicode_space_at(text, at) == 0 &&
           std::string_view("\"')>]").find(text[at]) == std::string_view::npos) {
        ++at;
    }
    return std::string(text.substr(start, at - start));
}

std::string normalized_status(std::string_view word) {
    std::string lower(word);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* done : {"done", "succeed", "success", "complete", "completed", "finished", "succeeded"}) {
        if (lower == done) return "succeeded";
    }
    for (const char* failed : {"fail", "error", "failed", "failure"}) {
        if (lower == failed) return "failed";
    }
    if (lower == "canceled" || lower == "cancelled") return "cancelled";
    return "running";
}

std::optional<std::string> task_sentence_status(std::string_view text) {
    for (const std::string_view raw : pieces(text, '\n')) {
        const std::string_view line = utils::trim_ascii_space(raw);
        if (!line.starts_with("Task ")) continue;
        const auto words = words_of(line.substr(5));
        if (words.size() < 2) continue;
        return std::string(without_trailing(words[1], "."));
    }
    return std::nullopt;
}

nlohmann::json numeric(const nlohmann::json& value) {
    if (!value.is_string()) return value;
    const std::string& text = value.get_ref<const std::string&>();
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || end != text.data() + text.size()) return value;
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the number alone on overflow: read it as the infinity it is.
        const bool negative = text.front() == '-';
        const auto exponent = text.find_first_of("eE");
        const bool tiny = exponent != std::string::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
        number = tiny ? 0.0 : negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else if (error != std::errc{}) {
        return value;
    }
    if (!std::isfinite(number)) return nullptr;
    if (std::trunc(number) != number) return number;
    if (number >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
}

std::vector<nlohmann::json> numeric_if_duration(std::string_view name, std::vector<nlohmann::json> values) {
    if (name != "duration") return values;
    for (auto& value : values) value = numeric(value);
    return values;
}

std::optional<std::string> tier_of(std::string_view text) {
    const auto words = words_of(text);
    if (words.empty()) return std::nullopt;
    const std::string_view word = without_trailing(words[0], ";.");
    if (!word.ends_with('K')) return std::nullopt;
    const std::string_view digits = word.substr(0, word.size() - 1);
    double number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return std::string(word);
}

std::vector<DescriptionEntry> description_section(std::string_view text, std::string_view heading) {
    std::vector<DescriptionEntry> entries;
    const auto found = text.find(heading);
    if (found == std::string_view::npos) return entries;
    std::vector<std::string_view> lines = pieces(text.substr(found + heading.size()), '\n');
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = utils::trim_ascii_space(lines[i]);
        if (line.empty()) break;
        if (!line.starts_with("- ")) continue;
        const std::string_view rest = line.substr(2);
        const auto colon = rest.find(": ");
        if (colon == std::string_view::npos) continue;
        DescriptionEntry entry;
        for (const std::string_view name : pieces(rest.substr(0, colon), ',')) {
            entry.first.emplace_back(trimmed(utils::trim_ascii_space(name), "`"));
        }
        for (const std::string_view value : pieces(rest.substr(colon + 2), ',')) {
            entry.second.emplace_back(without_trailing(utils::trim_ascii_space(value), "."));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

nlohmann::json enum_param(std::string_view name, const std::vector<nlohmann::json>& options,
                          const std::optional<nlohmann::json>& default_value) {
    nlohmann::json param = {{"name", name}};
    const bool boolean = options.size() == 2 && is_boolean_word(options[0]) && is_boolean_word(options[1]);
    if (boolean) {
        param["type"] = "boolean";
        param["options"] = nlohmann::json::array({true, false});
        if (default_value) param["default"] = default_value->is_string() && *default_value == "true";
    } else {
        param["options"] = options;
        if (default_value) param["default"] = *default_value;
    }
    return param;
}

nlohmann::json row(ConnectorId connector, bool video, std::string_view id, std::string_view name,
                   std::vector<nlohmann::json> aspect_ratios, std::vector<nlohmann::json> parameters) {
    return {{"id", id},
            {"name", name},
            {"provider_name", label(connector)},
            {"connector_id", key(connector)},
            {"output_type", video ? "video" : "image"},
            {"aspect_ratios", std::move(aspect_ratios)},
            {"parameters", std::move(parameters)},
            {"medias", nlohmann::json::array()},
            {"quote_mode", connector == ConnectorId::magnific ? "preflight" : "post_submit"}};
}

}  // namespace tavik::mcp_connector::adapters
