#pragma once
// The media probe in media item terms: what MLT's avformat producer reports
// of a file, turned into the picture as it is displayed (quarter turns swap
// width and height and invert the pixel aspect), the colour space the file
// declares, and stills told apart from one-frame movies. Every probe is
// handed the MLT runtime it runs on: the one the application manages.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/color_pipeline.hpp"
#include "types/media.hpp"

namespace tavik::mlt {
struct MediaProbe;
}

namespace tavik::commands::media {

// What the engine's probe tells about one file, in media item terms.
struct ProbedMedia {
    types::MediaInfo media_info;
    std::int16_t display_rotation_degrees = 0;  // 0, 90, 180 or 270
    bool display_flip_horizontal = false;
    // `source` as the file declares it; `interpretation` always empty.
    types::MediaColorMetadata color;
};

// The ColourPrimaries and TransferCharacteristics code points of ITU-T H.273
// as the colour spaces we know; every other code is Unknown.
types::ColorPrimaries primaries_from_h273(std::int32_t code);
types::ColorTransfer transfer_from_h273(std::optional<std::int32_t> code);

// The raw probe of the file at `path` in media item terms (pure; the probe
// itself is not repeated here).
ProbedMedia probed_media_from(const mlt::MediaProbe& probe, const std::filesystem::path& path);

// The engine's media probe of `path` under the decoder gate at `priority`
// (blocking). MediaProbe "MLT media probe failed for '{path}': {engine
// error}" when it fails. Importing, relinking and sequence movies ask in
// the foreground; callers that must yield to playback leave the default.
Result<ProbedMedia> probe_media_with_metadata_at(const mlt::MltRuntime& runtime, const std::filesystem::path& path,
                                                 mlt::RenderPriority priority = mlt::RenderPriority::Background);

}  // namespace tavik::commands::media
