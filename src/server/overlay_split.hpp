#pragma once
// The overlay split: the page asks the server to split a generation prompt
// into a background prompt and overlay parts. The records are sent and
// answered unchanged.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::server {

struct OverlaySplitRequest {
    std::string prompt;
    std::string task;
    std::string lang;
    std::optional<std::string> duration_tc;
    std::optional<std::uint32_t> fps;
    friend bool operator==(const OverlaySplitRequest&, const OverlaySplitRequest&) = default;
};

struct OverlaySplitResult {
    bool has_overlay = false;
    std::string background_prompt;
    std::vector<nlohmann::json> overlays;
    std::vector<std::string> kept_in_scene_text;
    double confidence = 0;
    std::string rationale;
    friend bool operator==(const OverlaySplitResult&, const OverlaySplitResult&) = default;
};

class TavikServerClient;

// POST /v0/prompt/overlay-split once, with a 30 s limit and the effective
// bearer: 401 Unauthorized (no recovery), 403 Forbidden with the whole body.
runtime::Task<std::expected<OverlaySplitResult, ServerError>> overlay_split(const TavikServerClient& client,
                                                                           OverlaySplitRequest request);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::OverlaySplitRequest>
    : tavik::json::Record<tavik::server::OverlaySplitRequest, "OverlaySplitRequest"> {
    using R = tavik::server::OverlaySplitRequest;
    static constexpr auto fields = std::tuple{
        field<"prompt">(&R::prompt),
        field<"task">(&R::task),
        field<"lang">(&R::lang),
        field<"duration_tc">(&R::duration_tc).skip_if_absent(),
        field<"fps">(&R::fps).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::server::OverlaySplitResult>
    : tavik::json::Record<tavik::server::OverlaySplitResult, "OverlaySplitResult"> {
    using R = tavik::server::OverlaySplitResult;
    static constexpr auto fields = std::tuple{
        field<"has_overlay">(&R::has_overlay),
        field<"background_prompt">(&R::background_prompt),
        field<"overlays">(&R::overlays).with_default(),
        field<"kept_in_scene_text">(&R::kept_in_scene_text).with_default(),
        field<"confidence">(&R::confidence).with_default(),
        field<"rationale">(&R::rationale).with_default(),
    };
};

// Compiled once, in overlay_split.cpp.
TAVIK_JSON_EXTERN(tavik::server::OverlaySplitRequest);
TAVIK_JSON_EXTERN(tavik::server::OverlaySplitResult);
