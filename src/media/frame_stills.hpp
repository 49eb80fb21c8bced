#pragma once
// Frame stills kept as files "tavik_frame_<media id>_<milliseconds>.png":
// rendering one full-size still of a media item into a folder, and reading
// such a name back into the request that made it, so a still deleted from
// the cache can be made again on demand.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "thumbnails/thumbnail_retry.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media {

// The media id and the time in seconds a still's file name stands for;
// none for any other name.
std::optional<std::pair<utils::Uuid, double>> frame_cache_request(const std::filesystem::path& path);

// The whole milliseconds of `seconds` in a still's name: cut toward zero,
// negative and NaN times as 0, saturating. A time read back from a name
// (milliseconds ÷ 1000) gives its milliseconds again, although the quotient
// may lie a hair below them in floating point.
std::uint64_t frame_milliseconds(double seconds);

// "tavik_frame_<32 lower-case hex digits>_<milliseconds>.png"
std::string frame_file_name(const utils::Uuid& media_id, double seconds);

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The item's display geometry: width × pixel aspect (1.0 unless finite and
// above 0) by height, rounded half away from zero, scaled down only where a
// side would pass the 32-bit range. None when the display width is not a
// finite number above 0.
std::optional<FrameSize> frame_display_size(const types::MediaInfo& info);

// Renders the frame-exact still of `media_id` at `time_secs` at its display
// size into `folder` (made when missing), replacing a file of the same name,
// and answers its path. MediaNotFound (the id, hyphenated) when neither the
// project nor the loaded entries hold it; EditRejected "media has no video
// stream", "media has invalid display geometry", the extraction's size
// error ("thumbnail dimensions {}x{} must be within 1..=4096") and render
// errors, "failed to extract frame" for no bytes; Internal "failed to create
// frames dir: {}", "failed to write frame: {}".
runtime::Task<Result<std::filesystem::path>> extract_frame_into(std::shared_ptr<state::app::AppState> state,
                                                                utils::Uuid media_id, double time_secs,
                                                                std::filesystem::path folder,
                                                                thumbnail::SharedThumbnailSessions sessions);

}  // namespace tavik::commands::media
