#include "preview/monitors/program/playback/hw_lane.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <limits>

#include "mlt_engine/raw_lane.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::playback::hw_lane {

LaneCell LANE;

namespace {

constexpr std::uint64_t kWalkReach = 1'500'000;
constexpr std::uint64_t kUnindexedSeekReach = 6'000'000;
constexpr std::uint64_t kForwardWaitPast = 300'000;
constexpr std::uint64_t kLateFrameReach = 120'000;
constexpr std::uint64_t kRunReach = 3'999'999;
constexpr double kBaseSpan = 1'500'000;

std::uint64_t round_pts(double micros) {
    if (!(micros > 0)) return 0;
    const double rounded = std::round(micros);
    if (rounded >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(rounded);
}

std::uint32_t seek_ms_of(std::uint64_t pts) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(pts / 1000, UINT32_MAX));
}

std::uint64_t sub0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::string debug(const std::optional<std::uint64_t>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// The shortest text that reads back as `value`.
std::string shortest(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

}  // namespace

// ---- sources ------------------------------------------------------------------

std::uint64_t LaneSource::pts_at(double timeline_secs) const {
    const double x = std::max(timeline_secs, clip_start);
    return round_pts((source_offset + speed * (x - clip_start)) * 1'000'000.0);
}

double frame_duration_for(double fps) {
    // An unknown or infinite rate would give a zero duration, which every
    // frame test divides by.
    return std::isfinite(fps) && fps > 1 ? 1'000'000.0 / fps : 1'000'000.0 / 30.0;
}

LaneSource lane_source_from(const mlt_engine::RawSource& raw, std::string sequence_id, std::uint64_t revision,
                            double time, bool capture) {
    LaneSource source;
    source.source_path = raw.path;
    source.sequence_id = std::move(sequence_id);
    source.revision = revision;
    source.time = time;
    source.target = raw.source_time_us;
    source.frame_duration = frame_duration_for(raw.fps);
    source.grade = raw.grade;
    source.clip_start = raw.timeline_in;
    source.source_offset = raw.source_in;
    source.speed = raw.speed;
    source.capture = capture;
    return source;
}

// ---- one call -----------------------------------------------------------------

struct HwPlaybackLane::Call {
    const LaneServices& services;
    const FollowRequest& request;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::uint64_t target = 0;
    double d = 0;
    std::optional<std::uint64_t> origin_pts;
    std::optional<std::uint64_t> effective_shown;
    std::optional<std::uint64_t> shown_reference;

    bool origin_forward() const { return request.origin && request.origin->forward; }
    bool origin_backward() const { return request.origin && !request.origin->forward; }
    bool due() const { return request.origin && request.origin->due; }
    // At or below the target and less than one frame under it.
    bool within_one(std::uint64_t p) const {
        return p <= target && (static_cast<double>(target - p) + 1.0) / d < 1.0;
    }
    std::uint64_t frames_fit() const {
        const std::uint64_t cap = services.memory_cap != 0 ? services.memory_cap : frame_memory_cap();
        return frames_within(cap, w, h);
    }
    void diag(const std::string& line) const {
        if (services.diagnostic) services.diagnostic(line);
    }
};

void HwPlaybackLane::rest(const Call& call, const std::string& reason) {
    if (call.services.warn) call.services.warn("hardware playback lane resting: " + reason);
    decoder.reset();
    resting_until = call.services.now() + kRestDuration;
}

FollowStep HwPlaybackLane::follow(const LaneServices& services, const FollowRequest& request) {
    using K = FollowStep::Kind;
    if (resting_until) {
        if (services.now() < *resting_until) return FollowStep::just(K::Unavailable);
        resting_until.reset();
    }

    const bool same_request = source && source->sequence_id == request.sequence_id &&
                              source->revision == request.revision && source->capture == request.capture &&
                              source->time == request.time;
    if (!same_request) {
        // The snapshot is kept per sequence, revision and capture flag: a
        // frame input captured for another sequence or flag would resolve
        // the wrong picture.
        const bool snapshot_current = snapshot && snapshot->sequence_id == request.sequence_id &&
                                      snapshot->revision == request.revision &&
                                      snapshot->capture == request.capture;
        if (!snapshot_current) {
            const auto uuid = utils::Uuid::parse(request.sequence_id);
            if (!uuid || !services.capture) return FollowStep::just(K::Unavailable);
            auto resolver = services.capture(uuid->to_string(), request.capture);
            if (!resolver || !*resolver) return FollowStep::just(K::Unavailable);
            snapshot = Snapshot{request.sequence_id, request.revision, request.capture, std::move(*resolver)};
        }
        const std::optional<mlt_engine::RawSource> raw = snapshot->resolve(request.time);
        if (!raw) return FollowStep::just(K::Unavailable);
        source = lane_source_from(*raw, request.sequence_id, request.revision, request.time, request.capture);
    }
    grade = source->grade;
    if (!services.has_runtime || !services.has_runtime()) return FollowStep::just(K::Unavailable);

    Call call{services, request};
    call.w = request.width;
    call.h = request.height;
    call.target = source->target;
    call.d = source->frame_duration;
    if (request.origin) call.origin_pts = source->pts_at(request.origin->time);

    if (!decoder || decoder->source_path != source->source_path) {
        auto opened = services.open_decoder(source->source_path);
        if (!opened) {
            rest(call, "open failed: " + opened.error());
            return FollowStep::just(K::Unavailable);
        }
        const std::uint64_t cap = services.memory_cap != 0 ? services.memory_cap : frame_memory_cap();
        decoder.reset();
        decoder.emplace(source->source_path, std::move(*opened), FrameMemory(cap));
    }

    call.effective_shown = request.last_shown ? request.last_shown : decoder->shown;
    if (services.picture_time) {
        if (const std::optional<double> picture = services.picture_time(); picture && std::isfinite(*picture)) {
            call.shown_reference = source->pts_at(*picture);
        }
    }
    if (!call.shown_reference) call.shown_reference = call.effective_shown;

    if (call.origin_backward() && call.due()) {
        std::uint64_t high = *call.origin_pts;
        if (call.shown_reference) high = std::min(high, *call.shown_reference);
        if (auto above = decoder->memory.nearest_above(call.target, high, call.w, call.h)) {
            decoder->shown = above->first;
            return FollowStep::shows(K::Progress, above->first, std::move(above->second));
        }
    }

    if (request.back_scrub && !request.forward) return back_scrub_step(call);
    if (!request.back_scrub) decoder->memory.forget_sparse();

    if (auto hit = decoder->memory.frame_under(call.target, call.w, call.h, call.d, 1)) {
        if (!call.effective_shown || hit->first != *call.effective_shown) {
            decoder->shown = hit->first;
            return FollowStep::shows(K::Frame, hit->first, std::move(hit->second));
        }
        if (!request.forward) prefetch_below(call);
        return step_fill_or_idle(call);
    }
    return request.forward ? forward_step(call) : backward_step(call);
}

// ---- forward ------------------------------------------------------------------

FollowStep HwPlaybackLane::forward_step(Call& call) {
    LaneDecoder& lane = *decoder;
    lane.fill.active = false;
    const std::uint64_t target = call.target;
    const double d = call.d;
    const auto within_walk = [&](std::uint64_t toward) {
        return sub0(toward, kWalkReach) <= target && target <= add_sat(toward, kWalkReach);
    };

    if (!lane.last) {
        if (lane.walking_to && within_walk(*lane.walking_to)) return decode_step(call);
        return seek_then_walk(call, false);
    }
    const std::uint64_t last = *lane.last;
    const bool near = target >= last && static_cast<double>(target - last) < d;
    if (near && lane.shown == last) return FollowStep::just(FollowStep::Kind::Idle);
    // Standing on the target's frame or at most 300 ms past it: with a
    // forward origin the target comes to the decoder.
    if (call.origin_forward() && last <= add_sat(target, kForwardWaitPast) &&
        static_cast<double>(last) + d > static_cast<double>(target)) {
        return FollowStep::just(FollowStep::Kind::Idle);
    }
    if (target < last || near) return seek_then_walk(call, true);
    if (lane.walking_to ? within_walk(*lane.walking_to) : target - last <= kWalkReach) return decode_step(call);

    const mlt_engine::KeyframeLookup found =
        call.services.keyframes ? call.services.keyframes(lane.source_path) : mlt_engine::KeyframeLookup{};
    if (found.state == mlt_engine::KeyframeLookup::State::Ready && found.index) {
        const auto k = found.index->previous_keyframe_ms(seek_ms_of(target));
        if (!k || static_cast<std::uint64_t>(*k) * 1000 <= last) return decode_step(call);
        return seek_then_walk(call, false);
    }
    if (!call.origin_forward() || target - last > kUnindexedSeekReach) return seek_then_walk(call, false);
    return decode_step(call);
}

FollowStep HwPlaybackLane::seek_then_walk(Call& call, bool behind_decoder) {
    LaneDecoder& lane = *decoder;
    call.diag("[follow] seek target=" + std::to_string(call.target) + " last=" + debug(lane.last) +
              " walking_to=" + debug(lane.walking_to) + " shown=" + debug(lane.shown) +
              " behind_decoder=" + (behind_decoder ? "true" : "false"));
    if (auto sought = lane.decoder->seek_ms(seek_ms_of(call.target), kOperationTimeout); !sought) {
        rest(call, "seek failed: " + sought.error());
        return FollowStep::just(FollowStep::Kind::Unavailable);
    }
    lane.last.reset();
    lane.walking_to = call.target;
    return decode_step(call);
}

FollowStep HwPlaybackLane::decode_step(Call& call) {
    using K = FollowStep::Kind;
    LaneDecoder& lane = *decoder;
    const std::uint64_t target = call.target;
    const double d = call.d;
    const bool near2 = lane.last && (static_cast<double>(sub0(target, *lane.last)) + 1.0) / d < 2.0;
    if (lane.overshoot && lane.overshoot->target == target && lane.overshoot->repeat) return FollowStep::just(K::Idle);

    enum class Op { Decode, Skip, SkipKeepingAll } op;
    if (call.origin_forward()) {
        bool candidate = false;
        if (lane.last) {
            const std::uint64_t n = round_pts(static_cast<double>(*lane.last) + d);
            candidate = *call.origin_pts <= n && n <= target &&
                        (!call.shown_reference || *call.shown_reference < n || *call.shown_reference > target);
        }
        op = call.due() && (near2 || candidate) ? Op::Decode : Op::Skip;
    } else if (near2) {
        op = Op::Decode;
    } else if (!lane.last || static_cast<double>(target) - static_cast<double>(*lane.last) < 24 * d) {
        op = Op::SkipKeepingAll;
    } else {
        op = Op::Skip;
    }

    const auto failed = [&](const std::string& error) {
        if (is_end_of_source(error)) {
            lane.walking_to.reset();
            return FollowStep::just(K::Idle);
        }
        rest(call, "decode failed: " + error);
        return FollowStep::just(K::Unavailable);
    };

    if (op != Op::Decode) {
        auto reached = op == Op::Skip ? lane.decoder->skip_frame(kOperationTimeout)
                                      : lane.decoder->skip_frame_keeping_all(kOperationTimeout);
        if (!reached) return failed(reached.error());
        lane.last = pts_of(*reached);
        return FollowStep::just(K::Stepped);
    }

    auto decoded = lane.decoder->next_frame_bgra(call.w, call.h, kOperationTimeout);
    if (!decoded) return failed(decoded.error());
    const std::uint64_t p = pts_of(decoded->pts_us);
    lane.last = p;
    LaneFrame frame = wrap_frame(std::move(decoded->bgra), call.w, call.h);
    lane.memory.remember(p, call.w, call.h, frame, target, false);

    if (call.within_one(p) || (!call.request.back_scrub && target < p && p <= add_sat(target, kLateFrameReach))) {
        lane.overshoot.reset();
        lane.walking_to.reset();
        lane.shown = p;
        return FollowStep::shows(K::Frame, p, std::move(frame));
    }
    if (call.origin_forward() && *call.origin_pts <= p && p <= target &&
        (!call.shown_reference || *call.shown_reference > target || *call.shown_reference < p)) {
        lane.shown = p;
        return FollowStep::shows(K::Progress, p, std::move(frame));
    }
    if (p > target) {
        const bool repeat = lane.overshoot && lane.overshoot->target == target && !lane.overshoot->repeat;
        lane.overshoot = OvershootMarker{target, repeat};
        lane.walking_to.reset();
        call.diag("[follow] overshoot target=" + std::to_string(target) + " pts=" + std::to_string(p));
    }
    return FollowStep::just(K::Stepped);
}

// ---- backward -----------------------------------------------------------------

FollowStep HwPlaybackLane::backward_step(Call& call) {
    LaneDecoder& lane = *decoder;
    const std::uint64_t target = call.target;
    if (auto hole = lane.memory.frame_under(target, call.w, call.h, call.d, 3)) {
        if (call.effective_shown && hole->first == *call.effective_shown) return step_fill_or_idle(call);
        lane.shown = hole->first;
        return FollowStep::shows(FollowStep::Kind::Frame, hole->first, std::move(hole->second));
    }
    if (lane.fill.active && lane.fill.start <= target && target <= lane.fill.end &&
        (!lane.last || *lane.last <= target)) {
        return step_fill_or_idle(call);
    }
    double span = kBaseSpan;
    if (lane.fill.active && lane.fill.start > target && lane.fill.start - target <= kWalkReach) {
        // The target moved just below the window: the next one reaches twice as far.
        span = std::max(2 * lane.last_fill_span, kBaseSpan);
    }
    span = std::min(span, call.d * static_cast<double>(call.frames_fit()));
    start_fill(call, target, std::nullopt, 1, span);
    return step_fill_or_idle(call);
}

FollowStep HwPlaybackLane::back_scrub_step(Call& call) {
    using K = FollowStep::Kind;
    if (!source || !decoder) return FollowStep::just(K::Unavailable);
    LaneDecoder& lane = *decoder;
    const std::uint64_t target = call.target;
    const double d = call.d;
    if (auto under = lane.memory.frame_under(target, call.w, call.h, d, 1);
        under && (!call.effective_shown || under->first != *call.effective_shown)) {
        lane.shown = under->first;
        return FollowStep::shows(K::Frame, under->first, std::move(under->second));
    }
    const std::uint32_t s = lane.fill.active ? lane.stride : std::max<std::uint32_t>(lane.back_stride, 3);
    const auto reach = static_cast<std::uint64_t>(std::ceil(d * (s + 2)));
    const auto above = lane.memory.nearest_above(target, add_sat(add_sat(target, reach), 1), call.w, call.h);

    const auto extend_below = [&] {
        const std::optional<std::uint64_t> floor = lane.memory.floor(target, call.w, call.h, d * (s + 2));
        if (floor && *floor > 0 && target - *floor <= kRunReach) {
            const std::uint64_t end = *floor - 1;
            const double span = d * s * static_cast<double>(call.frames_fit());
            start_fill(call, end, keyframe_at_or_before(call, end), s, span);
        }
        return step_fill_or_idle(call);
    };

    if (above) {
        if (lane.fill.active && lane.fill.end > target && lane.last &&
            static_cast<double>(*lane.last) > static_cast<double>(target) + d * s) {
            // The fill has passed this area.
            lane.fill.active = false;
            lane.walking_to.reset();
            return extend_below();
        }
        if (lane.fill.active) return step_fill_or_idle(call);
        return extend_below();
    }

    if (lane.fill.active && lane.fill.start <= target && target <= lane.fill.end) return step_fill_or_idle(call);
    double span = 3'000'000;
    std::uint32_t stride = 3;
    if (lane.fill.active && target < lane.fill.start) {
        lane.back_stride = std::min<std::uint32_t>(2 * s, 6);
        span = std::max(2 * lane.last_fill_span, kBaseSpan);
        stride = lane.back_stride;
    } else {
        lane.back_stride = 3;
    }
    span = std::min(span, d * stride * static_cast<double>(call.frames_fit()));
    start_fill(call, target, std::nullopt, stride, span);
    return step_fill_or_idle(call);
}

void HwPlaybackLane::prefetch_below(Call& call) {
    LaneDecoder& lane = *decoder;
    if (lane.fill.active) return;
    const double d = call.d;
    const std::optional<std::uint64_t> floor = lane.memory.floor(call.target, call.w, call.h, d);
    if (!floor || *floor == 0) return;
    const std::uint64_t gap = call.target - *floor;
    if (gap > kRunReach) return;
    const double n = static_cast<double>(call.frames_fit());
    const double room = d * (n - (static_cast<double>(gap) / d + 1));
    if (room < kBaseSpan) return;

    const std::uint64_t end = *floor - 1;
    const double budget = static_cast<double>(gap) / 1000 * 0.7;
    // 7 ms a decoded frame, 1.9 ms a frame skipped from the keyframe the
    // decoder starts at up to the window.
    const auto cost = [&](double span, std::optional<std::uint64_t> keyframe) {
        double ms = span / d * 7;
        if (keyframe) {
            ms += std::max(static_cast<double>(end) - span - static_cast<double>(*keyframe), 0.0) / d * 0.5 * 3.8;
        }
        return ms;
    };
    if (const auto k = keyframe_at_or_before(call, end)) {
        const auto exact = static_cast<double>(end - *k);
        if (room >= exact && cost(exact, k) <= budget) {
            start_fill(call, end, k, 1, exact);
            return;
        }
    }
    const auto start_keyframe = [&](double span) {
        const double start = static_cast<double>(end) - std::floor(span);
        return keyframe_at_or_before(call, start > 0 ? static_cast<std::uint64_t>(start) : 0);
    };
    double span = std::min(room, 500'000.0);
    for (const double wanted : {kBaseSpan, 1'000'000.0}) {
        const double candidate = std::min(room, wanted);
        if (cost(candidate, start_keyframe(candidate)) <= budget) {
            span = candidate;
            break;
        }
    }
    start_fill(call, end, std::nullopt, 1, span);
}

std::optional<std::uint64_t> HwPlaybackLane::keyframe_at_or_before(Call& call, std::uint64_t pts) {
    if (!call.services.keyframes) return std::nullopt;
    const mlt_engine::KeyframeLookup found = call.services.keyframes(decoder->source_path);
    if (found.state != mlt_engine::KeyframeLookup::State::Ready || !found.index) return std::nullopt;
    const auto k = found.index->previous_keyframe_ms(seek_ms_of(pts));
    if (!k) return std::nullopt;
    return static_cast<std::uint64_t>(*k) * 1000;
}

// ---- fills --------------------------------------------------------------------

void HwPlaybackLane::start_fill(Call& call, std::uint64_t end, std::optional<std::uint64_t> keyframe,
                                std::uint32_t stride, double span) {
    LaneDecoder& lane = *decoder;
    std::uint64_t start = 0;
    if (keyframe && span >= static_cast<double>(sub0(end, *keyframe))) {
        start = *keyframe;
    } else {
        const double from = static_cast<double>(end) - std::floor(span);
        start = from > 0 ? static_cast<std::uint64_t>(from) : 0;
    }
    call.diag("[follow] fill from=" + std::to_string(start) + " to=" + std::to_string(end) +
              " span_ms=" + shortest(span / 1000) + " keyframe=" + debug(keyframe) +
              " stride=" + std::to_string(stride) + " remembered_mb=" + std::to_string(lane.memory.bytes() >> 20));
    if (!lane.decoder->seek_ms(seek_ms_of(start), kOperationTimeout)) {
        lane.fill.active = false;
        return;
    }
    lane.last_fill_span = static_cast<double>(sub0(end, start));
    lane.last.reset();
    lane.walking_to = end;
    lane.fill = FillWindow{true, start, end};
    lane.fill_frame_duration = call.d;
    lane.next_keep = start;
    lane.stride = std::max<std::uint32_t>(stride, 1);
}

std::optional<FollowStep> HwPlaybackLane::step_fill(Call& call) {
    using K = FollowStep::Kind;
    if (!source || !decoder || !decoder->fill.active) return std::nullopt;
    LaneDecoder& lane = *decoder;
    FillStepResult stepped = lane.fill_step(call.w, call.h, call.target);
    if (!stepped) {
        lane.fill.active = false;
        if (is_end_of_source(stepped.error())) {
            lane.walking_to.reset();
            return FollowStep::just(K::Idle);
        }
        rest(call, "decode failed: " + stepped.error());
        return FollowStep::just(K::Unavailable);
    }
    if (*stepped) {
        auto& [p, frame] = **stepped;
        const bool already_shown = call.effective_shown && p >= *call.effective_shown;
        if (call.within_one(p) && !already_shown) {
            lane.shown = p;
            return FollowStep::shows(K::Frame, p, std::move(frame));
        }
    }
    return FollowStep::just(K::Stepped);
}

FollowStep HwPlaybackLane::step_fill_or_idle(Call& call) {
    if (auto step = step_fill(call)) return std::move(*step);
    return FollowStep::just(FollowStep::Kind::Idle);
}

// ---- reading --------------------------------------------------------------------

std::string HwPlaybackLane::trace_state() const {
    if (!decoder) return "no decoder";
    const std::string fill = decoder->fill.active ? "Some((" + std::to_string(decoder->fill.start) + ", " +
                                                        std::to_string(decoder->fill.end) + "))"
                                                  : std::string("None");
    return "last=" + debug(decoder->last) + " walking_to=" + debug(decoder->walking_to) +
           " shown=" + debug(decoder->shown) + " fill=" + fill +
           " memory_mb=" + std::to_string(decoder->memory.bytes() >> 20);
}

std::pair<std::uint32_t, std::uint32_t> lane_frame_size(
    std::uint32_t width, std::uint32_t height, std::optional<std::pair<std::uint32_t, std::uint32_t>> bound) {
    const std::uint32_t w = std::max<std::uint32_t>(width, 2);
    const std::uint32_t h = std::max<std::uint32_t>(height, 2);
    const auto even = [](std::uint32_t side) { return side & ~1u; };
    if (!bound || bound->first == 0 || bound->second == 0) return {even(w), even(h)};
    const double r = std::min({static_cast<double>(bound->first) / w, static_cast<double>(bound->second) / h, 1.0});
    const auto scaled = [&](std::uint32_t side) {
        const auto rounded = static_cast<std::uint32_t>(std::round(r * side));
        return std::max<std::uint32_t>(even(rounded), 2);
    };
    return {scaled(w), scaled(h)};
}

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
