#pragma once
// The server's text audit of a set of frames with a prompt: one POST with
// the effective bearer and 30 seconds for the exchange; the answer is
// opaque JSON handed back as it came.

#include <expected>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/overlay_placement.hpp"
#include "server/server_error.hpp"

namespace tavik::server {

class TavikServerClient;

struct TextAuditRequest {
    std::vector<TextAuditFrameInput> frames;
    std::string prompt;
};

// POST /v0/media/text-audit.
runtime::Task<std::expected<nlohmann::json, ServerError>> text_audit(const TavikServerClient& client,
                                                                     std::vector<TextAuditFrameInput> frames,
                                                                     std::string prompt);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::TextAuditRequest>
    : tavik::json::Record<tavik::server::TextAuditRequest, "TextAuditRequest"> {
    using R = tavik::server::TextAuditRequest;
    static constexpr auto fields = std::tuple{field<"frames">(&R::frames), field<"prompt">(&R::prompt)};
};

// Compiled once, in text_audit.cpp.
TAVIK_JSON_EXTERN(tavik::server::TextAuditRequest);
