#pragma once
// One source window turned into what the embedding worker reads: up to
// eight PNG frames and the window's sound as raw 16 kHz mono float
// samples, rendered through the editor's own MLT path (so every format the
// editor plays can be indexed) into a private scratch folder.

#include <filesystem>
#include <optional>
#include <vector>

#include "media_embeddings/error.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt::timeline {
struct BgraFrame;
}
namespace tavik::types {
struct MediaItem;
}

namespace tavik::media_embeddings::sampling {

// Owns its folder: dropping it removes the folder and its files.
class Sample {
public:
    Sample() = default;
    explicit Sample(std::filesystem::path folder) : folder_(std::move(folder)) {}
    Sample(Sample&& other) noexcept;
    Sample& operator=(Sample&& other) noexcept;
    Sample(const Sample&) = delete;
    ~Sample();

    const std::filesystem::path& folder() const { return folder_; }
    std::vector<std::filesystem::path> frames;
    std::vector<double> frame_times;
    std::optional<std::filesystem::path> pcm;
    bool image = false;

private:
    void remove();
    std::filesystem::path folder_;
};

// The source times of a window's frames: one at 0 for an image, else up to
// eight spread from 0.5 s after the start to just before the end.
std::vector<double> frame_times(bool image, double start, double end);

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};
// The output size of a frame of `width` x `height` source pixels of the
// given aspect: at most `longest_side` (512 for the embedding worker)
// pixels on its longer side, never enlarged.
Expected<FrameSize> frame_size(std::uint32_t width, std::uint32_t height, double pixel_aspect_ratio,
                               double longest_side = 512);

// A rendered frame as an 8-bit RGBA PNG at `png`: Decode for a frame whose
// bytes do not cover its rows, Image for a failed encode or write.
Expected<void> write_frame_png(const mlt::timeline::BgraFrame& frame, const std::filesystem::path& png);

Expected<Sample> extract(const mlt::MltRuntime& runtime, const types::MediaItem& item,
                         const std::filesystem::path& scratch, double start, double end);

}  // namespace tavik::media_embeddings::sampling
