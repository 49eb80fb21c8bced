#pragma once
// Reference media of a Dreamina video request: which generation mode the
// roles select, and the upload of each local file as a resource of the
// request's canvas. A reference is outside input and is uploaded at quote
// time, before the user approves anything, so a path must lead to a regular
// file whose leading bytes FFmpeg recognises as the role's media type;
// anything else (a key, a document, a text file named ".png") is refused
// and never leaves the machine.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dreamina_mcp/dreamina_state.hpp"
#include "runtime/runtime.hpp"

namespace tavik::dreamina::references {

std::expected<std::string, std::string> generation_mode(catalog::GenerationKind kind, const nlohmann::json& params);

// A copy of `params` whose media values are "res:<resource id>".
runtime::Task<std::expected<nlohmann::json, std::string>> prepare(std::string canvas_id, nlohmann::json params);

nlohmann::json catalog_media(const nlohmann::json& record);
std::optional<std::uint64_t> catalog_total(const nlohmann::json& record, catalog::GenerationKind kind);
bool has_end_frame(const nlohmann::json& mode);

// "image", "video" or "audio" when FFmpeg's probe knows the leading bytes
// as such a format.
std::optional<std::string> probed_media_type(std::string_view leading_bytes);

}  // namespace tavik::dreamina::references
