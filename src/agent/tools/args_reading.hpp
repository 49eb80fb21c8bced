#pragma once
// Reading a tool's argument record whose keys are all optional: an empty
// argument text, `null` or `{}` gives the defaults without reading; anything
// else is read as the record's JSON object through the JSON layer (unknown
// keys skipped, a repeated key or text after the object refused, nesting
// and number ranges bounded).

#include <expected>
#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::executor {

// "  x  " -> "x" (spaces, tabs, line breaks).
std::string_view trim_args(std::string_view args);

// The record, or "invalid args: {}" with the reader's message.
template <class T>
std::expected<T, std::string> parse_args_opt(std::string_view args) {
    const std::string_view text = trim_args(args);
    if (text.empty() || text == "null" || text == "{}") return T{};
    auto read = json::from_text<T>(text);
    if (!read) return std::unexpected("invalid args: " + read.error().to_string());
    return std::move(*read);
}

// A record with required keys: the reader's message on failure (an empty
// text fails too).
template <class T>
std::expected<T, std::string> parse_args_required(std::string_view args) {
    auto read = json::from_text<T>(args);
    if (!read) return std::unexpected(read.error().to_string());
    return std::move(*read);
}

}  // namespace tavik::commands::agent_tools::executor
