#include "state/editor/caption_anchor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "effects/animation_resolve.hpp"
#include "state/editor/speed_source.hpp"
#include "utils/exact_fraction.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::state::editor::caption_anchor {

namespace {

using types::Time;
using types::caption::cue_anchor::LinkedToClip;
using Int128 = utils::exact_fraction::Int128;

// Nearest whole frame count of `length` at the exact rate n/m, halves up.
std::optional<std::uint64_t> frame_count(const Time& length, std::uint32_t n, std::uint32_t m) {
    if (length.den == 0 || m == 0) return std::nullopt;
    const Int128 p = static_cast<Int128>(length.num) * n;
    const Int128 q = static_cast<Int128>(length.den) * m;
    const Int128 top = 2 * p + q;
    const Int128 bottom = 2 * q;
    Int128 frames = top / bottom;
    if (top % bottom != 0 && top < 0) --frames;  // floor, not truncation
    if (frames < 1 || frames >= (Int128{1} << 32)) return std::nullopt;
    return static_cast<std::uint64_t>(frames);
}

}  // namespace

std::optional<ClipTimeMap> ClipTimeMap::build(const types::clip::Clip& clip, double fps) {
    // A disabled clip plays nothing, so the cues tied to it have nowhere to be.
    if (!clip.is_enabled) return std::nullopt;
    if (!std::isfinite(fps) || fps <= 0) return std::nullopt;
    const auto rate = utils::frame_rate::approximate_fps_to_rational(fps);
    const auto n = frame_count(clip.timeline_out - clip.timeline_in, rate.numerator, rate.denominator);
    if (!n) return std::nullopt;
    if (!(clip.source_out > clip.source_in)) return std::nullopt;

    ClipTimeMap map;
    map.timeline_in_ = clip.timeline_in.to_seconds();
    map.timeline_out_ = clip.timeline_out.to_seconds();
    map.source_start_ = clip.source_in.to_seconds() * fps;
    map.source_end_ = clip.source_out.to_seconds() * fps;
    map.fps_ = fps;
    map.reverse_ = clip.reverse;
    map.frames_ = *n;
    if (const auto* fixed = std::get_if<types::Static<double>>(&clip.speed)) {
        if (!std::isfinite(fixed->value) || fixed->value == 0) return std::nullopt;
        map.constant_speed_ = std::abs(fixed->value);
        return map;
    }
    const auto& keys = std::get<types::Animated<double>>(clip.speed).keyframes;
    if (keys.empty()) return std::nullopt;
    map.cumulative_.reserve(*n + 1);
    map.cumulative_.push_back(0);
    std::size_t cursor = 0;
    for (std::uint64_t i = 0; i < *n; ++i) {
        const double v = effects::sample_keyframes_f64_with_cursor(
            std::span(keys), cursor, static_cast<double>(i) / fps);
        if (!std::isfinite(v) || v == 0) return std::nullopt;
        map.cumulative_.push_back(map.cumulative_.back() + std::abs(v));
    }
    return map;
}

double ClipTimeMap::timeline_frames_for(double consumed) const {
    if (cumulative_.empty()) {
        const double s = constant_speed_;
        return std::min(std::max(consumed, 0.0), s * static_cast<double>(frames_)) / s;
    }
    const double d = std::clamp(consumed, 0.0, cumulative_.back());
    const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), d);
    const auto k = static_cast<std::size_t>(it - cumulative_.begin());
    if (k == 0) return 0;
    if (k >= cumulative_.size()) return static_cast<double>(cumulative_.size() - 1);
    return static_cast<double>(k - 1) +
           (d - cumulative_[k - 1]) / (cumulative_[k] - cumulative_[k - 1]);
}

double ClipTimeMap::consumed_for(double timeline_frames) const {
    const double n = static_cast<double>(frames_);
    if (cumulative_.empty()) return std::min(timeline_frames, n) * constant_speed_;
    const double w = std::clamp(timeline_frames, 0.0, n);
    const auto i = static_cast<std::size_t>(std::floor(w));
    const std::size_t j = std::min<std::size_t>(i + 1, frames_);
    return cumulative_[i] + (w - static_cast<double>(i)) * (cumulative_[j] - cumulative_[i]);
}

std::optional<std::pair<double, double>> ClipTimeMap::timeline_range(double offset_in,
                                                                     double offset_out) const {
    const double lo = std::max(offset_in * fps_, source_start_);
    const double hi = std::min(offset_out * fps_, source_end_);
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return std::nullopt;
    const double d1 = reverse_ ? source_end_ - lo : lo - source_start_;
    const double d2 = reverse_ ? source_end_ - hi : hi - source_start_;
    if (d1 < -1e-9 || d2 < -1e-9) return std::nullopt;
    const double t1 = timeline_frames_for(d1);
    const double t2 = timeline_frames_for(d2);
    const double start = std::clamp(timeline_in_ + std::min(t1, t2) / fps_, timeline_in_, timeline_out_);
    const double end = std::clamp(timeline_in_ + std::max(t1, t2) / fps_, timeline_in_, timeline_out_);
    if (!(start < end)) return std::nullopt;
    return std::pair{start, end};
}

std::optional<std::pair<double, double>> ClipTimeMap::source_range(double start, double end) const {
    if (!(start >= timeline_in_ - 1e-9 && end > start && end <= timeline_out_ + 1e-9)) {
        return std::nullopt;
    }
    const double w = std::max(0.0, (start - timeline_in_) * fps_);
    const double b = std::max(0.0, (end - timeline_in_) * fps_);
    const double cw = consumed_for(w);
    const double cb = consumed_for(b);
    const double pw = reverse_ ? source_end_ - cw : source_start_ + cw;
    const double pb = reverse_ ? source_end_ - cb : source_start_ + cb;
    const double lo = std::min(pw, pb);
    const double hi = std::max(pw, pb);
    if (!(hi > lo)) return std::nullopt;
    return std::pair{lo / fps_, hi / fps_};
}

void sync_linked_caption_cues(types::Sequence& sequence) {
    std::unordered_set<utils::Uuid> wanted;
    for (const auto& document : sequence.caption_documents) {
        for (const auto& file : document.files) {
            for (const auto& layer : file.layers) {
                for (const auto& cue : layer.cues) {
                    if (const auto* link = std::get_if<LinkedToClip>(&cue.anchor)) wanted.insert(link->clip_id);
                }
            }
        }
    }
    if (wanted.empty()) return;

    std::unordered_map<utils::Uuid, ClipTimeMap> maps;
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || !wanted.contains(clip->id)) continue;
            // A later mapped clip with the same id replaces an earlier one.
            if (auto map = ClipTimeMap::build(*clip, sequence.fps)) {
                maps.insert_or_assign(clip->id, std::move(*map));
            }
        }
    }

    for (auto& document : sequence.caption_documents) {
        bool changed = false;
        for (auto& file : document.files) {
            for (auto& layer : file.layers) {
                for (auto& cue : layer.cues) {
                    const auto* link = std::get_if<LinkedToClip>(&cue.anchor);
                    if (link == nullptr) continue;
                    Time start{0, 1};
                    Time end{0, 1};
                    const auto map = maps.find(link->clip_id);
                    if (map != maps.end()) {
                        if (const auto range = map->second.timeline_range(link->offset_in.to_seconds(),
                                                                          link->offset_out.to_seconds())) {
                            start = round_to_ticks(range->first);
                            end = round_to_ticks(range->second);
                        }
                    }
                    if (!(cue.start == start) || !(cue.end == end)) {
                        cue.start = start;
                        cue.end = end;
                        changed = true;
                    }
                }
            }
        }
        if (changed) ++document.document_version;
    }
}

std::optional<LinkedToClip> anchor_for_timeline_range(const types::Sequence& sequence,
                                                      const utils::Uuid& clip_id, const Time& start,
                                                      const Time& end) {
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || clip->id != clip_id) continue;
            const auto map = ClipTimeMap::build(*clip, sequence.fps);
            if (!map) continue;
            const auto range = map->source_range(start.to_seconds(), end.to_seconds());
            if (!range) return std::nullopt;
            return LinkedToClip{clip_id, round_to_ticks(range->first), round_to_ticks(range->second)};
        }
    }
    return std::nullopt;
}

InverseList shift_absolute_cues(types::Sequence& sequence, const Time& at, const Time& delta) {
    InverseList inverse;
    for (auto& document : sequence.caption_documents) {
        bool moved = false;
        for (auto& file : document.files) {
            for (auto& layer : file.layers) {
                for (auto& cue : layer.cues) {
                    if (std::holds_alternative<LinkedToClip>(cue.anchor)) continue;
                    if (cue.start < at) continue;
                    inverse.emplace_back(commands::edit::UpdateCaptionCueRange{document.id, cue.id, cue.start, cue.end});
                    cue.start = cue.start + delta;
                    cue.end = cue.end + delta;
                    moved = true;
                }
            }
        }
        if (moved) ++document.document_version;
    }
    return inverse;
}

}  // namespace tavik::state::editor::caption_anchor
