#include "tavik-mlt/timeline/types.hpp"

#include "tavik-mlt/src/timeline/abi.hpp"
#include "utils/path_components.hpp"

namespace tavik::mlt::timeline {

namespace {

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return utils::same_path_components(a.native(), b.native());
}

}  // namespace

namespace clip_source {
bool operator==(const MediaFile& a, const MediaFile& b) { return same_path(a.path, b.path); }
bool operator==(const StillImage& a, const StillImage& b) { return same_path(a.path, b.path); }
bool operator==(const OrientedMedia& a, const OrientedMedia& b) {
    return same_path(a.path, b.path) && a.source_width == b.source_width &&
           a.source_height == b.source_height && a.rotation_degrees == b.rotation_degrees &&
           a.flip_horizontal == b.flip_horizontal;
}
bool operator==(const RgbaStill& a, const RgbaStill& b) { return same_path(a.path, b.path); }
bool operator==(const RgbaAnimated& a, const RgbaAnimated& b) { return same_path(a.path, b.path); }
}  // namespace clip_source

namespace video_filter {
bool operator==(const InputLut1d& a, const InputLut1d& b) { return same_path(a.path, b.path); }
bool operator==(const InputLut3d& a, const InputLut3d& b) { return same_path(a.path, b.path); }
}  // namespace video_filter

std::expected<NativeSubtitleCue, MltError> native_subtitle_cue(const EmbeddedSubtitleCue& cue,
                                                               const char* text) {
    if (cue.start > kMltAbiMax) {
        return std::unexpected(
            MltError::invalid_timeline("embedded subtitle start exceeds the MLT ABI"));
    }
    if (cue.end > kMltAbiMax) {
        return std::unexpected(
            MltError::invalid_timeline("embedded subtitle end exceeds the MLT ABI"));
    }
    return NativeSubtitleCue{static_cast<std::int32_t>(cue.start),
                             static_cast<std::int32_t>(cue.end), text};
}

}  // namespace tavik::mlt::timeline
