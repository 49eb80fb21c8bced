#include "mlt_engine/raw_draft.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media_catalog/proxy.hpp"
#include "bridge/compiler_convert_source.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/color_pipeline.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::mlt_engine {

namespace {

__extension__ typedef unsigned __int128 u128;

// A bound on the frame grid when it snaps to a frame index that fits, else
// as it stands.
double snapped_seconds(const types::Time& bound, utils::frame_rate::Rational rate) {
    const double exact = bound.to_seconds();
    if (rate.numerator == 0 || rate.denominator == 0 || bound.num < 0 || bound.den == 0) return exact;
    const u128 divisor = static_cast<u128>(bound.den) * rate.denominator;
    const u128 frames = (static_cast<u128>(bound.num) * rate.numerator + divisor / 2) / divisor;
    if (frames > std::numeric_limits<std::uint32_t>::max()) return exact;
    return static_cast<double>(frames) * rate.denominator / rate.numerator;
}

bool plain_sdr(const types::MediaItem& media) {
    const auto& space = media.color.interpretation ? media.color.interpretation : media.color.source;
    if (!space) return true;
    return !space->hdr && space->primaries == types::ColorPrimaries::Bt709 &&
           space->transfer == types::ColorTransfer::Bt1886;
}

}  // namespace

bool clip_covers_time(const types::clip::ClipItem& clip, double fps, double t) {
    const auto rate = utils::frame_rate::approximate_fps_to_rational(fps);
    const double in = snapped_seconds(clip.timeline_in(), rate);
    const double out = snapped_seconds(clip.timeline_out(), rate);
    if (!(in <= t && t < out)) return false;
    if (const auto* media = clip.get_if<types::clip::Clip>()) return media->is_enabled;
    return true;
}

std::optional<LaneClip> lane_clip(const types::clip::Clip& clip, std::span<const types::MediaItem> media_items,
                                  bool proxy_preview) {
    const auto media = std::ranges::find(media_items, clip.media_ref, &types::MediaItem::id);
    if (media == media_items.end()) return std::nullopt;
    if (state::compiler_convert_source::is_still_image(*media) || media->is_offline || media->display_rotation_degrees != 0 ||
        media->display_flip_horizontal) {
        return std::nullopt;
    }
    const auto& info = media->media_info;
    if (info.width == 0 || info.height == 0 || std::abs(info.pixel_aspect_ratio - 1.0) > 0.001) return std::nullopt;
    if (!plain_sdr(*media)) return std::nullopt;
    if (proxy::preview_proxy_path(*media, proxy_preview)) return std::nullopt;
    const auto* speed = std::get_if<types::Static<double>>(&clip.speed);
    if (speed == nullptr || !std::isfinite(speed->value) || !(speed->value > 0)) return std::nullopt;
    return LaneClip{&clip, &*media, speed->value};
}

std::optional<RawDraft> raw_draft_for(const types::Sequence& sequence, std::span<const types::MediaItem> media_items,
                                      bool every_proxy_counts, const RawDraftServices& services, double t) {
    if (!services.sole_untouched_clip || !services.keyframe_index || !services.lane_grade) return std::nullopt;
    const types::clip::Clip* sole = services.sole_untouched_clip(sequence, media_items, t);
    if (sole == nullptr) return std::nullopt;
    const std::optional<LaneClip> lane = lane_clip(*sole, media_items, every_proxy_counts);
    if (!lane) return std::nullopt;
    const types::clip::Clip* clip = lane->clip;
    const types::MediaItem* media = lane->media;
    const auto& info = media->media_info;
    const double s = lane->speed;

    const KeyframeLookup found = services.keyframe_index(media->file_path);
    if (found.state != KeyframeLookup::State::Ready || !found.index) return std::nullopt;

    const double u = clip->timeline_in.to_seconds();
    const double w = clip->source_in.to_seconds();
    const double source_time = w + s * (t - u);
    const double scaled = std::round(source_time * 1000.0);
    const std::uint32_t ms = !(scaled > 0) ? 0u
                             : scaled >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                                      : static_cast<std::uint32_t>(scaled);
    const auto k = found.index->previous_keyframe_ms(ms);
    if (!k) return std::nullopt;
    const double kw = *k / 1000.0;
    if (kw < w) return std::nullopt;  // before the clip's first source frame
    const double keyframe_time = u + (kw - w) / s;
    auto grade = services.lane_grade(*clip, static_cast<std::uint32_t>(info.width),
                                     static_cast<std::uint32_t>(info.height), keyframe_time - u);
    if (!grade) return std::nullopt;
    return RawDraft{media->file_path, keyframe_time, std::move(*grade), *k};
}

}  // namespace tavik::mlt_engine
