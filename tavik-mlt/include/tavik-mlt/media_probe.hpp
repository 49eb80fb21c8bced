#pragma once
// The facts of one media file through MLT's avformat producer: its video and
// audio streams, picture size, rate, aspect, orientation, colour and length.
// Each probe builds and closes its own profile and producer and decodes one
// frame; nothing is cached.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik-mlt/api.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/media_probe/support.hpp"

namespace tavik::mlt {

class MltRuntime;

using media_probe::ColorRange;

struct VideoStreamProbe {
    std::string codec;
    double sample_aspect_ratio = 1.0;
    double frame_rate = 0.0;
    std::optional<std::int32_t> colorspace;
    std::optional<std::int32_t> color_primaries;
    std::optional<std::int32_t> color_transfer;
    ColorRange color_range = ColorRange::Unknown;
    std::uint16_t rotation = 0;
    bool mirrored = false;
    std::uint32_t stream_index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool variable_frame_rate = false;
};

struct AudioStreamProbe {
    std::string codec;
    std::uint32_t stream_index = 0;
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
};

struct MediaProbe {
    std::optional<VideoStreamProbe> video;
    std::optional<AudioStreamProbe> audio;
    double duration_seconds = 0.0;
};

// What the decoded first frame reports.
struct FirstFrameFacts {
    std::optional<std::string> display_matrix;
    std::optional<std::int32_t> colorspace;
    std::optional<std::int32_t> color_primaries;
    std::optional<std::int32_t> color_transfer;
    ColorRange color_range = ColorRange::Unknown;
};

// The probe itself; the caller holds the decoder gate.
std::expected<MediaProbe, MltError> probe_media(const MltRuntime& runtime,
                                                const std::filesystem::path& path);

// Seeks to the start, decodes one frame in the producer's own format and
// reads its colour and orientation facts.
std::expected<FirstFrameFacts, MltError> decode_first_frame(const MltApi& api, MltProducer producer,
                                                            const std::filesystem::path& path);

// The codec name without a decoder-variant suffix ("aac_at" → "aac").
std::string canonical_codec_name(std::string_view name);

// The whole degrees of a codec rotation, snapped to 0, 90, 180 or 270 when
// within one degree, else 0.
std::uint16_t snapped_rotation(double degrees);

}  // namespace tavik::mlt
