#pragma once
// The records that overlay composite requests and results are made of.

#include <cstdint>
#include <optional>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::overlay_composite {

// One finished composite as the page reads it; filled from the cache's
// render record.
struct OverlayCompositeResult {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_secs = 0;
    // Set only when an HTML layer was fitted into a frame of another aspect
    // ratio.
    std::optional<std::string> fit_notice;
    friend bool operator==(const OverlayCompositeResult&, const OverlayCompositeResult&) = default;
};

}  // namespace tavik::overlay_composite

template <>
struct tavik::json::Codec<tavik::overlay_composite::OverlayCompositeResult>
    : tavik::json::Record<tavik::overlay_composite::OverlayCompositeResult, "OverlayCompositeResult"> {
    using R = tavik::overlay_composite::OverlayCompositeResult;
    static constexpr auto fields = std::tuple{
        field<"path">(&R::path),
        field<"width">(&R::width),
        field<"height">(&R::height),
        field<"durationSecs">(&R::duration_secs),
        field<"fitNotice">(&R::fit_notice).skip_if_absent(),
    };
};
