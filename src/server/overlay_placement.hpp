#pragma once
// Overlay placement on video (POST /v0/media/overlay-placement): sampled
// frames, the overlay's description and the aspect ratio; the server's
// answer is passed on as JSON.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::server {

class TavikServerClient;

struct TextAuditFrameInput {
    std::string tc;
    std::uint32_t fps = 0;
    nlohmann::json image;
};

struct OverlayPlacementRequest {
    std::vector<TextAuditFrameInput> frames;
    nlohmann::json overlay;
    std::string aspect;
};

runtime::Task<std::expected<nlohmann::json, ServerError>> overlay_placement(const TavikServerClient& client,
                                                                            OverlayPlacementRequest request);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::TextAuditFrameInput>
    : tavik::json::Record<tavik::server::TextAuditFrameInput, "TextAuditFrameInput"> {
    using F = tavik::server::TextAuditFrameInput;
    static constexpr auto fields = std::tuple{field<"tc">(&F::tc), field<"fps">(&F::fps), field<"image">(&F::image)};
};

template <>
struct tavik::json::Codec<tavik::server::OverlayPlacementRequest>
    : tavik::json::Record<tavik::server::OverlayPlacementRequest, "OverlayPlacementRequest"> {
    using R = tavik::server::OverlayPlacementRequest;
    static constexpr auto fields =
        std::tuple{field<"frames">(&R::frames), field<"overlay">(&R::overlay), field<"aspect">(&R::aspect)};
};

// Compiled once, in overlay_placement.cpp.
TAVIK_JSON_EXTERN(tavik::server::TextAuditFrameInput);
TAVIK_JSON_EXTERN(tavik::server::OverlayPlacementRequest);
