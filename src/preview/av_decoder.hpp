#pragma once
// Exact still frames of media files for scrubbing: the very frame whose
// display interval holds the requested time, turned upright and converted to
// premultiplied BGRA, with the recent frames kept in a cache that several
// decoders share. A decoder keeps one demuxer and decoder per file (at most
// 128, the least recently used goes first). Callers serialise per decoder.
//
//   auto cache = new_shared_frame_cache();
//   AvDecoder decoder(cache, /*exact=*/true);
//   auto frame = decoder.decode_frame_inner("/media/a.mp4", 2.0, 1.0 / 30);

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "preview/display_color_space.hpp"
#include "preview/preview_error.hpp"

namespace tavik::preview {

// BGRA8, premultiplied alpha, rows of width × 4 bytes, top row first.
struct DecodedFrame {
    std::vector<std::uint8_t> pixels;
    double actual_secs = 0;  // the decoded frame's presentation time; NaN when unknown
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct FrameCacheKey {
    std::string path;
    std::int64_t index = 0;
    DisplayColorSpace space = DisplayColorSpace::Rec709;
    friend bool operator==(const FrameCacheKey&, const FrameCacheKey&) = default;
};

// Recent decoded frames of every decoder sharing it, in insertion order: at
// most 60, and before each store at most 59 holding less than 256 MiB.
class AvFrameCache {
public:
    static constexpr std::size_t kMaxEntries = 60;
    static constexpr std::uint64_t kMaxBytes = 256ull << 20;

    std::optional<DecodedFrame> find(const FrameCacheKey& key) const;
    // Makes room by dropping the frames farthest in index from `key`'s, then stores.
    void store(const FrameCacheKey& key, const DecodedFrame& frame);
    void clear();
    std::size_t size() const;
    std::uint64_t pixel_bytes() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<FrameCacheKey, DecodedFrame>> entries_;  // guarded by mutex_
    std::uint64_t bytes_ = 0;                                      // guarded by mutex_
};

std::shared_ptr<AvFrameCache> new_shared_frame_cache();

// Whether a frame at `actual` answers a request at `requested`: a positive
// finite tolerance, and the frame at most `tolerance` behind the request.
bool accepts_frame_time(double requested, double actual, double tolerance);

// Premultiplies straight-alpha BGRA in place: c × a / 255, rounded.
void premultiply_bgra(std::span<std::uint8_t> pixels);

class FileFrameSource;

class AvDecoder {
public:
    static constexpr std::uint64_t kMaxGenerators = 128;

    AvDecoder(std::shared_ptr<AvFrameCache> cache, bool exact);
    ~AvDecoder();
    AvDecoder(const AvDecoder&) = delete;
    AvDecoder& operator=(const AvDecoder&) = delete;

    // The frame of `path` shown at `secs`. With `exact`, a cached frame must
    // also pass the time test for `tolerance`.
    std::expected<DecodedFrame, MetalPreviewError> decode_frame_inner(const std::string& path, double secs,
                                                                      double tolerance);
    // Empties the shared cache and closes every file.
    void invalidate();

    const std::shared_ptr<AvFrameCache>& frame_cache() const { return cache_; }
    bool exact() const { return exact_; }
    double fps() const { return fps_; }
    void set_fps(double fps) { fps_ = fps; }
    DisplayColorSpace display_space() const { return display_space_; }
    void set_display_space(DisplayColorSpace space) { display_space_ = space; }
    void set_max_generators(std::uint64_t max) { max_generators_ = max; }
    std::size_t open_files() const { return generators_.size(); }
    bool has_open_file(const std::string& path) const { return generators_.contains(path); }
    // Decodes that missed the cache.
    std::uint64_t use_counter() const { return use_counter_; }

private:
    struct SourceGenerator {
        std::unique_ptr<FileFrameSource> source;
        std::uint64_t last_used = 0;
    };
    std::expected<FileFrameSource*, MetalPreviewError> generator_for(const std::string& path);

    std::map<std::string, SourceGenerator> generators_;
    std::uint64_t use_counter_ = 0;
    std::uint64_t max_generators_ = kMaxGenerators;
    double fps_ = 30.0;
    std::shared_ptr<AvFrameCache> cache_;
    DisplayColorSpace display_space_ = DisplayColorSpace::Rec709;
    bool exact_;
};

}  // namespace tavik::preview
