#pragma once
// How every partner pipeline command reads the farm's answer: the body held
// in memory up to 16 MiB, a success status parsed as one JSON value, any
// other status turned into "Zerv-Q HTTP {status}: {first 500 characters}".
// The farm sits on a private network the page named, so its answers are
// bounded like any outside input.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ai_studio/zervq_pipeline.hpp"

namespace tavik::commands::zervq_pipeline {

inline constexpr std::size_t kMaxResponseBytes = std::size_t{16} << 20;

// Sends `prepared` (blocking) and answers the farm's JSON, or the text the
// page is shown: the HTTP client's error, "Zerv-Q response exceeds the size
// limit", the status message above or the JSON parser's error.
std::expected<nlohmann::json, std::string> json_response(PipelineRequest prepared);

// Compact JSON text as the farm and the record files get it (a string that
// is not UTF-8 has its bad bytes replaced rather than failing the call).
std::string compact_json(const nlohmann::json& value);

// One JSON value from the farm or from a stored answer, or the parser's text.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

// "Zerv-Q HTTP {status}: {text}", `body` read as UTF-8 (invalid sequences
// replaced) and cut after 500 characters.
std::string status_message(long status, const std::string& body);

}  // namespace tavik::commands::zervq_pipeline
