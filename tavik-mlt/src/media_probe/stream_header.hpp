#pragma once
// Facts of one stream read from the file's header with libavformat, for
// what Debian's MLT 7.12 does not pass on exactly: the source's colour
// primaries (its frames carry the profile's primaries in MLT's own
// numbering) and the sample aspect ratio as a fraction (MLT prints it with
// six digits).

#include <cstdint>
#include <optional>
#include <string>

namespace tavik::mlt::media_probe {

struct StreamHeader {
    // ITU-T H.273 code point; none when the header declares none.
    std::optional<std::int32_t> color_primaries;
    // num / den; none when the header declares none.
    std::optional<double> sample_aspect_ratio;
};

// None when the file cannot be opened or has no such stream.
std::optional<StreamHeader> read_stream_header(const std::string& path, int stream_index);

}  // namespace tavik::mlt::media_probe
