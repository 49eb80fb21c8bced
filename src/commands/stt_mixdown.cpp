#include "commands/stt_mixdown.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace tavik::commands::stt_mixdown {

namespace tl = taviklang::resolve::timeline;

namespace {

constexpr const char* kEmptyTimeline = "the timeline is empty — place a clip before generating captions";
constexpr const char* kNoFrames = "the requested caption range resolves to no timeline frames";

bool metadata_readable(const std::string& path) {
    struct ::stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<AudioPart> audible_part(const tl::RenderSegment& segment) {
    if (segment.audio.mute) return std::nullopt;
    if (!segment.source_channels || *segment.source_channels == 0) return std::nullopt;
    const std::string& path = segment.alternate_path ? *segment.alternate_path : segment.path;
    if (path.empty() || !metadata_readable(path)) return std::nullopt;
    AudioPart part;
    part.path = path;
    part.timeline_start = segment.timeline_in.to_seconds();
    part.timeline_duration = segment.timeline_out.to_seconds() - part.timeline_start;
    part.source_start = segment.source_in.to_seconds();
    part.source_duration = segment.source_out.to_seconds() - part.source_start;
    if (!(part.timeline_start >= 0) || !(part.timeline_duration > 0) || !(part.source_duration > 0)) {
        return std::nullopt;
    }
    if (segment.audio.volume) {
        if (const double* gain = segment.audio.volume->static_value()) {
            if (!(*gain > 0)) return std::nullopt;
            part.gain = *gain;
        }
    }
    part.reverse = segment.reverse;
    return part;
}

}  // namespace

std::vector<AudioPart> collect_audible_parts(const tl::Timeline& timeline) {
    std::vector<AudioPart> parts;
    for (const auto& group : timeline.groups) {
        for (const auto& layer : group.layers) {
            for (const auto& segment : layer.segments) {
                if (auto part = audible_part(segment)) parts.push_back(std::move(*part));
            }
        }
    }
    std::stable_sort(parts.begin(), parts.end(), [](const AudioPart& a, const AudioPart& b) {
        return std::strong_order(a.timeline_start, b.timeline_start) < 0;
    });
    return parts;
}

Result<std::pair<double, double>> mixdown_range(std::optional<double> start_secs, std::optional<double> end_secs,
                                                double duration) {
    double start = 0.0;
    if (start_secs && *start_secs > 0) start = *start_secs;  // NaN and negatives → 0
    double end = duration;
    if (end_secs && !std::isnan(*end_secs)) end = std::min(*end_secs, duration);
    if (!(end > start) || std::isinf(start) || !std::isfinite(end)) {
        return std::unexpected(TavikError::edit_rejected(kEmptyTimeline));
    }
    return std::pair{start, end};
}

bool any_part_overlaps(const std::vector<AudioPart>& parts, double start, double end) {
    return std::any_of(parts.begin(), parts.end(), [&](const AudioPart& part) {
        return start < part.timeline_start + part.timeline_duration && part.timeline_start < end;
    });
}

Result<std::pair<std::uint32_t, std::uint32_t>> mixdown_frames(double start, double end, std::uint32_t num,
                                                               std::uint32_t den, std::optional<std::uint32_t> length) {
    const double rate = static_cast<double>(num) / static_cast<double>(std::max<std::uint32_t>(den, 1));
    const double first = std::max(std::floor(start * rate), 0.0);
    double last = std::max(std::ceil(end * rate), 1.0);
    last = std::min(last, length ? static_cast<double>(*length) : 0.0);
    const auto to_u32 = [](double v) {
        return v >= 4294967295.0 ? std::uint32_t{4294967295u} : static_cast<std::uint32_t>(v);
    };
    const std::uint32_t first_frame = to_u32(first), last_frame = to_u32(last);
    if (first_frame >= last_frame) return std::unexpected(TavikError::edit_rejected(kNoFrames));
    return std::pair{first_frame, last_frame};
}

}  // namespace tavik::commands::stt_mixdown
