#pragma once
// Whether the loaded MLT can decode and encode ordinary media files: both
// come from its FFmpeg-based `avformat` producer and consumer, so the page
// can warn before an import, a preview or an export is tried.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
struct RepositoryInventory;
}  // namespace tavik::mlt

namespace tavik::commands::ffmpeg_guard {

struct FfmpegStatus {
    bool available = false;
    std::optional<std::string> version;  // "MLT {version}"
    // "missing MLT media services: producer:avformat, consumer:avformat"
    std::optional<std::string> error;
};

// The status for a runtime of MLT `version` whose repository offers
// `inventory`. Never fails.
FfmpegStatus ffmpeg_status(const std::string& version, const mlt::RepositoryInventory& inventory);

// What the runtime found when it loaded its repository; opens no file.
FfmpegStatus check_ffmpeg_available(const mlt::MltRuntime& runtime);

// Binds `check_ffmpeg_available`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::ffmpeg_guard

template <>
struct tavik::json::Codec<tavik::commands::ffmpeg_guard::FfmpegStatus>
    : tavik::json::Record<tavik::commands::ffmpeg_guard::FfmpegStatus, "FfmpegStatus"> {
    using T = tavik::commands::ffmpeg_guard::FfmpegStatus;
    static constexpr auto fields =
        std::tuple{field<"available">(&T::available), field<"version">(&T::version), field<"error">(&T::error)};
};

// Compiled once, in ffmpeg_guard.cpp.
TAVIK_JSON_EXTERN(tavik::commands::ffmpeg_guard::FfmpegStatus);
