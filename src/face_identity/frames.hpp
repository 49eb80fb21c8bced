#pragma once
// The pictures of a take that the face worker looks at: a still picture as
// it is, or eight frames of a video at the centres of eight equal slices of
// its length, rendered through the editor's own MLT path into PNG files at
// most 1024 pixels on their longer side (never enlarged) in a private
// folder of the face cache folder. The folder lives as long as the
// `TakeFrames` that owns it: the pictures outlast the check by nothing.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "face_identity/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::types {
struct MediaItem;
}

namespace tavik::face_identity::frames {

inline constexpr std::size_t kPictures = 8;
inline constexpr double kLongestSide = 1024;

class TakeFrames {
public:
    TakeFrames() = default;
    explicit TakeFrames(std::filesystem::path folder) : folder_(std::move(folder)) {}
    TakeFrames(TakeFrames&& other) noexcept;
    TakeFrames& operator=(TakeFrames&& other) noexcept;
    TakeFrames(const TakeFrames&) = delete;
    TakeFrames& operator=(const TakeFrames&) = delete;
    ~TakeFrames() { remove(); }

    std::vector<std::filesystem::path> frames;
    std::vector<double> times;  // empty for a still picture
    const std::optional<std::filesystem::path>& folder() const { return folder_; }

private:
    void remove();
    std::optional<std::filesystem::path> folder_;
};

// The times of the eight pictures of a take `duration` seconds long.
std::vector<double> picture_times(double duration);

// Blocking: renders the eight pictures of `item` into `folder` (created).
Expected<TakeFrames> render_frames(const mlt::MltRuntime& runtime, const types::MediaItem& item,
                                   const std::filesystem::path& folder);

tavik::runtime::Task<Expected<TakeFrames>> take_frames(std::shared_ptr<const mlt::MltRuntime> runtime,
                                                       std::filesystem::path cache_folder, std::string take);

}  // namespace tavik::face_identity::frames
