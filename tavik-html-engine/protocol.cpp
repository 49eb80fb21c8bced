#include "tavik-html-engine/protocol.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "tavik-html-engine/page_runtime_text.hpp"

namespace tavik::html_engine {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal u32 with an optional leading "+"; the whole text must be the number.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string fill_runtime_placeholders(std::string_view text, std::uint32_t height) {
    std::string out(text);
    replace_all(out, "__TAVIK_HEIGHT__", std::to_string(height));
    replace_all(out, "__TAVIK_CELL__", std::to_string(kStripCell));
    replace_all(out, "__TAVIK_BITS__", std::to_string(kStripBits));
    // The runtime's off-platform branches are the ones that apply here.
    replace_all(out, "__TAVIK_MACOS__", "false");
    return out;
}

std::string runtime_script(std::uint32_t height) { return fill_runtime_placeholders(page_runtime_text(), height); }

std::optional<std::uint32_t> parse_frame_pending(std::string_view message) {
    if (message.size() < kFramePendingPrefix.size() || !message.starts_with(kFramePendingPrefix)) {
        return std::nullopt;
    }
    std::string_view rest = message.substr(kFramePendingPrefix.size());
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
    return parse_u32(rest);
}

std::optional<std::pair<std::uint32_t, std::string>> parse_request_message(std::string_view message,
                                                                           std::string_view prefix) {
    if (!message.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = message.substr(prefix.size());
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto id = parse_u32(rest.substr(0, blank));
    if (!id) return std::nullopt;
    return std::pair{*id, std::string(rest.substr(blank + 1))};
}

std::string script_time(double time) {
    if (std::isnan(time)) return "NaN";
    if (std::isinf(time)) return time > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, time);
    std::string out(buffer, error == std::errc() ? end : buffer);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string frame_script(double time, std::uint32_t id) {
    return "window.__tavik && window.__tavik.frame(" + script_time(time) + ", " + std::to_string(id) + ");";
}

std::string audit_script(double time, std::uint32_t id) {
    return "window.__tavik && window.__tavik.audit(" + script_time(time) + ", " + std::to_string(id) + ");";
}

std::string evaluation_script(std::string_view script, std::uint32_t id) {
    std::string out = "(async () => { let value = null; try { value = await (";
    out += script;
    out += "); } catch (error) {} console.log('";
    out += kAuditPrefix;
    out += std::to_string(id);
    out += " ' + JSON.stringify(value === undefined ? null : value)); })();";
    return out;
}

}  // namespace tavik::html_engine
