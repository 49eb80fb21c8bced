#pragma once
// Everything the render graph needs to write one proxy of a media item: a
// contract that plays the whole media once at the proxy's size and rate, and
// the encoder settings of the proxy profile.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "mlt_engine/source_spec.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/media.hpp"
#include "types/proxy_profile.hpp"

namespace tavik::mlt_engine::proxy {

// The four ways a plan fails; every message names the media's file name in
// quotes.
struct MltProxyPlanError {
    struct Source {
        MltSourceSpecError error;
    };
    struct MissingVideoDimensions {
        std::string name;
    };
    struct FrameRangeOverflow {
        std::string name;
    };
    std::variant<Source, MissingVideoDimensions, FrameRangeOverflow> kind;

    std::string to_string() const;
};

inline constexpr const char* kProxyComment = "Tavik MLT Proxy v4";
inline constexpr const char* kOptimizedMediaComment = "Tavik MLT Optimized Media v3 (MJPEG/AVI Intra)";

struct MltProxyPlan {
    mlt::timeline::TimelineSpec spec;
    mlt::timeline::ExportOptions options;
    // Pixels of the source are square (within 0.001): the graph may decode
    // the media natively planar.
    bool square_pixels = false;

    // The plan for `item` at width x height (normally even, at least 2).
    static std::expected<MltProxyPlan, MltProxyPlanError> build_with_dimensions(const types::MediaItem& item,
                                                                               types::ProxyProfile profile,
                                                                               std::uint32_t width,
                                                                               std::uint32_t height);
};

// The encoder settings of `profile`, with the audio rows only for a source
// that has audio.
mlt::timeline::ExportOptions proxy_export_options(types::ProxyProfile profile, bool has_audio);

}  // namespace tavik::mlt_engine::proxy
