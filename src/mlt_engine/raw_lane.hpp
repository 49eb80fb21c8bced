#pragma once
// The raw lane: when a sequence time shows one plain media clip and nothing
// else, its picture comes straight from the media file, without a compiled
// MLT graph. This file answers whether the lane may serve a time
// (`sole_untouched_clip`, `lane_grade`), what a hardware playback follower
// needs to know of the source (`raw_source_for`), and decodes keyframe
// drafts through the module's draft decoder, keeping the last decoders and
// pictures open for the next scrub step (`decode_raw_draft`).
//
//   if (auto draft = raw_draft_for(sequence, media, proxies, raw_draft_services(index), t))
//       if (auto picture = decode_raw_draft(runtime, *draft, 640, 360)) …RGBA bytes…
//
// Every caller falls back to the MLT graph when the lane answers none or an
// error.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mlt_engine/raw_draft.hpp"
#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt {
class MltRuntime;
class DraftDecoder;
namespace timeline {
struct BgraFrame;
}
}  // namespace tavik::mlt

namespace tavik::mlt_engine {

// What a follower of the raw lane needs to map later sequence times t to
// source times: source_in + speed × (t − timeline_in).
struct RawSource {
    std::string path;                  // the media's file_path bytes
    std::uint64_t source_time_us = 0;  // at the asked time, halves away from zero
    double fps = 0;
    std::shared_ptr<const preview::ProgramColorGrade> grade;
    double timeline_in = 0;  // seconds
    double source_in = 0;    // seconds
    double speed = 1.0;
};

// The one media clip the sequence shows at `t` (seconds) when the lane may
// serve it: a plain SDR Rec.709 sequence without active captions, no
// transition under way at `t`, exactly one clip covering `t` on the visible
// picture tracks (disabled media clips and HTML graphics drawn as overlays
// do not count), and that clip untouched (full static opacity, no reverse,
// freeze, masks, effects, transform or blend). Else null.
const types::clip::Clip* sole_untouched_clip(const types::Sequence& sequence,
                                             std::span<const types::MediaItem> media_items, double t);

using LaneGrade = std::expected<std::shared_ptr<const preview::ProgramColorGrade>, std::string>;

// The grade the lane must apply to the clip at clip-local time `t`: none for
// the default colour operations, else the live preview grade of the
// operations resolved at max(t, 0) (sized when width and height are both
// non-zero); an error when no such grade can be built, and the lane must
// then not serve the clip.
LaneGrade lane_grade(const types::clip::Clip& clip, std::uint32_t width, std::uint32_t height, double t);

// The raw source the sequence shows at `t`, or none. `proxy_preview` is the
// caller's proxy switch as preview_proxy_path takes it.
std::optional<RawSource> raw_source_for(const types::Sequence& sequence,
                                        std::span<const types::MediaItem> media_items, bool proxy_preview,
                                        double t);

// raw_draft_for's services: the two tests above and `keyframe_index`.
RawDraftServices raw_draft_services(std::function<KeyframeLookup(const std::string& file_path)> keyframe_index);

struct PictureKey {
    std::string path;
    std::uint32_t keyframe_ms = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend auto operator<=>(const PictureKey&, const PictureKey&) = default;
};

// RGBA bytes, width × height × 4, rows of width × 4 bytes, top row first.
using DraftPicture = std::shared_ptr<const std::vector<std::uint8_t>>;

// The open draft decoders (by media path) and the last decoded pictures
// (by key), each least recently used first. One per process behind its own
// mutex, held while a missing decoder opens (so first uses of new files wait
// for each other) but not while a picture decodes; each decoder has a mutex
// of its own, so one file decodes one picture at a time while different
// files decode in parallel. A decoder dropped from the registry mid-decode
// lives until that decode ends.
class DraftRegistry {
public:
    static constexpr std::size_t kMaxDecoders = 6;
    static constexpr std::size_t kMaxPictures = 24;
    static constexpr std::chrono::seconds kOpenTimeout{20};
    static constexpr std::chrono::seconds kDecodeTimeout{5};

    DraftRegistry() = default;
    DraftRegistry(const DraftRegistry&) = delete;
    DraftRegistry& operator=(const DraftRegistry&) = delete;

    std::expected<DraftPicture, mlt::MltError> decode(const mlt::MltRuntime& runtime, const RawDraft& draft,
                                                      std::uint32_t width, std::uint32_t height);

    // Least recently used first.
    std::vector<std::string> decoder_paths() const;
    std::vector<PictureKey> picture_keys() const;
    // Keyframe decodes run so far.
    std::uint64_t decodes() const;

private:
    struct Decoder;
    using Picture = std::shared_ptr<const mlt::timeline::BgraFrame>;

    Picture cached_picture(const PictureKey& key);
    std::expected<std::shared_ptr<Decoder>, mlt::MltError> decoder_for(const mlt::MltRuntime& runtime,
                                                                      const std::string& path);
    void remember_picture(const PictureKey& key, Picture picture);

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Decoder>> decoders_;
    std::deque<std::string> decoder_order_;
    std::map<PictureKey, Picture> pictures_;
    std::deque<PictureKey> picture_order_;
    std::uint64_t decodes_ = 0;
};

// The process's registry.
DraftRegistry& draft_registry();

// The keyframe draft picture of `draft` at width × height, through the
// process's registry; the MLT error of opening or decoding otherwise.
std::expected<DraftPicture, mlt::MltError> decode_raw_draft(const mlt::MltRuntime& runtime, const RawDraft& draft,
                                                            std::uint32_t width, std::uint32_t height);

}  // namespace tavik::mlt_engine
