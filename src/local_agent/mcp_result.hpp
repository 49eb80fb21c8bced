#pragma once
// The MCP tool results a local agent gets, and the record a finished call
// leaves in its turn. Objects are compact JSON, members in key order.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "server/local_runtime.hpp"

namespace tavik::local_agent::mcp {

// {"content":[{"text":…,"type":"text"}],"isError":…}
nlohmann::json tool_result(std::string text, bool is_error);

// {"error":<message>} as compact text.
std::string error_object(std::string_view message);

// `text` read as JSON, or the text itself as a JSON string.
nlohmann::json json_or_string(std::string_view text);

// {"arguments","id","name","result","status":"ok"|"error"}
nlohmann::json call_record(std::string card_id, std::string name, nlohmann::json arguments, std::string_view text,
                           bool is_error);

namespace result {

inline constexpr std::string_view kFramesUnavailable =
    "Some requested frame images are unavailable. Do not infer their visual content from metadata; request fresh "
    "frames.";

// The finished tool's result with the frame images its text asks for: kept
// previews by `local_image_id` (each taken out of the store), else what the
// frame handler gives. One image short turns the result into the
// unavailable-frames error.
nlohmann::json tool_result(std::string text, bool is_error, const server::local_runtime::FramesHandler* post_frames);

}  // namespace result

}  // namespace tavik::local_agent::mcp
