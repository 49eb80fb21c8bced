#pragma once
// Raw drafts: while the user scrubs, a picture decoded straight from the
// media file at its nearest keyframe can stand in for the MLT render, but
// only where it looks like the program: one untouched, enabled clip of a
// plain SDR, square-pixel, unrotated video file with no proxy in use.
//
//   if (auto draft = raw_draft_for(sequence, media, false, services, t)) …decode draft->keyframe_ms…

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "mlt_engine/keyframe_index.hpp"

namespace tavik::types {
struct Sequence;
struct MediaItem;
namespace clip {
class ClipItem;
struct Clip;
}  // namespace clip
}  // namespace tavik::types

namespace tavik::preview {
struct ProgramColorGrade;
}

namespace tavik::mlt_engine {

struct RawDraft {
    std::string file_path;
    double keyframe_time = 0;  // timeline seconds at which the keyframe shows
    std::shared_ptr<const preview::ProgramColorGrade> grade;
    std::uint32_t keyframe_ms = 0;  // the keyframe's time in the file
};

// What the raw draft needs of the render sessions' other parts.
struct RawDraftServices {
    // The one untouched media clip that alone makes up the program at t.
    std::function<const types::clip::Clip*(const types::Sequence&, std::span<const types::MediaItem>, double t)>
        sole_untouched_clip;
    // The file's keyframe index when it is built; asking starts the build.
    std::function<KeyframeLookup(const std::string& file_path)> keyframe_index;
    // The grade a draft of the clip must get at clip-local time, or an error.
    std::function<std::expected<std::shared_ptr<const preview::ProgramColorGrade>, std::string>(
        const types::clip::Clip&, std::uint32_t width, std::uint32_t height, double clip_time)>
        lane_grade;
};

// The draft of the program at timeline time `t`, or none; never fails.
std::optional<RawDraft> raw_draft_for(const types::Sequence& sequence, std::span<const types::MediaItem> media_items,
                                      bool every_proxy_counts, const RawDraftServices& services, double t);

// A media clip the raw lane may serve, with its media item and its speed.
struct LaneClip {
    const types::clip::Clip* clip = nullptr;
    const types::MediaItem* media = nullptr;
    double speed = 1.0;  // static, positive and finite
};

// `clip` with its media when the file's own pictures look like the
// program: a moving, online, SDR Rec.709 picture, unrotated, unflipped,
// with square pixels and no preview proxy in use (`proxy_preview` as
// preview_proxy_path takes it), played forward at a static speed.
std::optional<LaneClip> lane_clip(const types::clip::Clip& clip, std::span<const types::MediaItem> media_items,
                                  bool proxy_preview);

// Whether the clip shows at `t` once its bounds are snapped to the frame grid
// of `fps`; a media clip must also be enabled.
bool clip_covers_time(const types::clip::ClipItem& clip, double fps, double t);

}  // namespace tavik::mlt_engine
