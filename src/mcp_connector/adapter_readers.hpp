#pragma once
// Readers of replies from outside MCP servers whose shapes we do not
// control, and the builders of the model rows the generation card offers.
// Nothing here does I/O or fails: malformed input is simply no hit or an
// empty result, because a provider that changes its wording must degrade a
// card, never break it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp_connector/connector_id.hpp"
#include "utils/json/value.hpp"

namespace tavik::mcp_connector::adapters {

// `text` cut at every `separator`, empty pieces kept.
std::vector<std::string_view> pieces(std::string_view text, char separator);
// The lines of `text`, a carriage return before each line feed dropped.
std::vector<std::string_view> text_lines(std::string_view text);

// Depth first: arrays in order, object members in ascending key order. A
// member under `key` holding a number answers its JSON text, a non-empty
// string answers itself; any other value under `key` is searched like the
// rest.
std::optional<std::string> find_key(const nlohmann::json& value, std::string_view key);
// The first JSON value that starts right after a line feed with "{" (text
// after the value ignored); null when none reads.
nlohmann::json text_json(std::string_view text);
// Up to the first line feed (a carriage return before it dropped), at most
// 300 characters.
std::string first_line(std::string_view text);
// From the first "https://" to the first white space, quote, apostrophe,
// ")", ">" or "]".
std::optional<std::string> first_https(std::string_view text);
// "succeeded", "failed", "cancelled" or "running" for a provider's word.
std::string normalized_status(std::string_view word);
// The status word of the first line reading "Task <id> <word>…".
std::optional<std::string> task_sentence_status(std::string_view text);

// A string holding a decimal number becomes that number (an integer when it
// has no fraction, saturated to 64 bits; null for infinities and NaN);
// everything else is returned as it is.
nlohmann::json numeric(const nlohmann::json& value);
std::vector<nlohmann::json> numeric_if_duration(std::string_view name, std::vector<nlohmann::json> values);
// "2K" of "2K (default)": a resolution tier, when the first word is one.
std::optional<std::string> tier_of(std::string_view text);

// The "- name, name: value, value" lines under `heading` in a tool's
// description, up to the first blank line.
using DescriptionEntry = std::pair<std::vector<std::string>, std::vector<std::string>>;
std::vector<DescriptionEntry> description_section(std::string_view text, std::string_view heading);

// A card parameter offering `options`; two options that are each "true" or
// "false" make a boolean one.
nlohmann::json enum_param(std::string_view name, const std::vector<nlohmann::json>& options,
                          const std::optional<nlohmann::json>& default_value);
// One model the card can offer (Magnific, Runway and Kling only).
nlohmann::json row(ConnectorId connector, bool video, std::string_view id, std::string_view name,
                   std::vector<nlohmann::json> aspect_ratios, std::vector<nlohmann::json> parameters);

}  // namespace tavik::mcp_connector::adapters
