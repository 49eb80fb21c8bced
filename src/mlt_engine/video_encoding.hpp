#pragma once
// The H.264 encoder of the editor's long-GOP intermediate renders and the
// options each one needs for a bitrate-driven encode. On Linux only the
// software encoder is present; callers pass `X264`. The other encoders keep
// their options so that a plan built elsewhere reads the same.

#include <array>
#include <string_view>

#include "tavik-mlt/timeline/export/options.hpp"

namespace tavik::mlt_engine::video_encoding {

class LongGopEncoder {
public:
    enum Kind { VideoToolbox, MediaFoundation, OpenH264, X264 };

    constexpr LongGopEncoder(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)

    // Every encoder, in the order they are tried where more than one exists.
    static constexpr std::array<Kind, 4> all() { return {VideoToolbox, MediaFoundation, OpenH264, X264}; }

    constexpr Kind kind() const { return kind_; }
    constexpr bool operator==(const LongGopEncoder&) const = default;

    // The FFmpeg codec name.
    std::string_view codec_name() const;

    // Sets the video codec to this encoder and the video bitrate to
    // `bitrate`, with the rate-control setting this encoder needs to hold it.
    void apply_h264_bitrate(mlt::timeline::ExportOptions& options, std::string_view bitrate) const;

private:
    Kind kind_;
};

}  // namespace tavik::mlt_engine::video_encoding
