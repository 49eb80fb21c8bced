#include "tavik-mlt/timeline/audio_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt::timeline {

namespace {

constexpr int kFloatInterleaved = 5;

std::unexpected<MltError> bad_audio(std::string reason) {
    return std::unexpected(MltError(mlt_error_kind::InvalidAudioFrame{std::move(reason)}));
}

// A non-negative double as a frame count, saturating at 0 and 2^32 - 1.
std::uint64_t saturating_frame(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

namespace audio_render {

std::expected<void, MltError> validate_options(const AudioRenderOptions& options) {
    if (!std::isfinite(options.start_seconds) || !std::isfinite(options.end_seconds) ||
        !(options.start_seconds >= 0.0) || !(options.start_seconds < options.end_seconds)) {
        return invalid_timeline("audio range must be finite, non-negative and non-empty");
    }
    if (options.sample_rate < 1 || options.sample_rate > 2147483647u) {
        return invalid_timeline("audio sample rate is outside the MLT ABI range");
    }
    if (options.channels < 1 || options.channels > 32) {
        return invalid_timeline("audio channel count must be within 1..=32");
    }
    return {};
}

std::expected<std::int64_t, MltError> seconds_to_sample(std::uint32_t sample_rate, double seconds) {
    const double product = seconds * static_cast<double>(sample_rate);
    // 2^63 itself does not fit either.
    if (!std::isfinite(product) || std::fabs(product) >= 9223372036854775808.0) {
        return std::unexpected(
            MltError::invalid_timeline("audio range exceeds the supported sample position"));
    }
    return static_cast<std::int64_t>(std::round(product));
}

}  // namespace audio_render

std::expected<AudioRenderSummary, MltError> CompiledTimeline::render_f32_audio_chunks(
    const AudioRenderOptions& options, const AudioChunkCallback& callback) {
    if (auto v = audio_render::validate_options(options); !v) return std::unexpected(std::move(v).error());
    Graph& g = *graph_;
    const MltApi& api = g.api();
    const double num = g.frame_rate_num;
    const double den = g.frame_rate_den;
    const double duration = static_cast<double>(g.duration) * den / num;
    if (duration <= options.start_seconds) {
        return std::unexpected(MltError::invalid_timeline("audio range starts beyond the compiled timeline"));
    }
    const double end = std::min(options.end_seconds, duration);
    if (end <= options.start_seconds) {
        return std::unexpected(MltError::invalid_timeline("audio range is empty after timeline clamping"));
    }
    const std::uint32_t rate = options.sample_rate;
    const std::uint32_t channels = options.channels;
    auto s0 = audio_render::seconds_to_sample(rate, options.start_seconds);
    if (!s0) return std::unexpected(std::move(s0).error());
    auto s1 = audio_render::seconds_to_sample(rate, end);
    if (!s1) return std::unexpected(std::move(s1).error());
    if (*s0 >= *s1) return std::unexpected(MltError::invalid_timeline("audio range resolves to zero samples"));

    MltProducer producer = g.tractor_producer();
    MltService service = api.mlt_producer_service(producer);
    const auto fps = static_cast<float>(num / den);

    // Frame `n`'s sound handed to `use(p, c, values)` while the frame is
    // open: `c` samples per channel from sample `p` of the graph's clock.
    const auto with_frame_audio = [&](std::uint64_t n, const auto& use) -> std::expected<void, MltError> {
        auto pos = position(n);
        if (!pos) return std::unexpected(std::move(pos).error());
        if (const int code = api.mlt_producer_seek(producer, *pos); code != 0) {
            return std::unexpected(MltError::operation("producer_seek", code));
        }
        MltFrame frame = nullptr;
        const int got = api.mlt_service_get_frame(service, &frame, 0);
        struct Closer {
            const MltApi& api;
            MltFrame& frame;
            ~Closer() {
                if (frame != nullptr) api.mlt_frame_close(frame);
            }
        } closer{api, frame};
        if (got != 0) return std::unexpected(MltError::operation("service_get_frame", got));
        if (frame == nullptr) return bad_audio("service_get_frame returned null");
        if (const MltPosition at = api.mlt_frame_get_position(frame); at != *pos) {
            return bad_audio("expected frame " + std::to_string(n) + ", got " + std::to_string(at));
        }
        const std::int64_t p = api.mlt_audio_calculate_samples_to_position(fps, static_cast<int>(rate), *pos);
        const std::int64_t c = api.mlt_audio_calculate_frame_samples(fps, static_cast<int>(rate), *pos);
        if (p < 0 || c < 1) {
            return bad_audio("invalid sample range start=" + std::to_string(p) + " count=" + std::to_string(c));
        }
        std::int64_t p_end = 0;
        if (__builtin_add_overflow(p, c, &p_end)) return bad_audio("frame sample range overflowed");
        if (c > 2147483647) return bad_audio("audio frame allocation overflowed");

        void* buffer = nullptr;
        int format = kFloatInterleaved;
        int frequency = static_cast<int>(rate);
        int got_channels = static_cast<int>(channels);
        int samples = static_cast<int>(c);
        if (const int code =
                api.mlt_frame_get_audio(frame, &buffer, &format, &frequency, &got_channels, &samples);
            code != 0) {
            return std::unexpected(MltError::operation("frame_get_audio", code));
        }
        if (buffer == nullptr || format != kFloatInterleaved || frequency != static_cast<int>(rate) ||
            got_channels != static_cast<int>(channels) || samples != c) {
            char address[32];
            std::snprintf(address, sizeof address, "%p", buffer);
            return bad_audio(std::string("buffer=") + address + ", format=" + std::to_string(format) +
                             ", frequency=" + std::to_string(frequency) + ", channels=" +
                             std::to_string(got_channels) + ", samples=" + std::to_string(samples) +
                             ", requested=" + std::to_string(c));
        }
        return use(p, c, static_cast<const float*>(buffer));
    };

    std::uint64_t delivered = 0;
    std::uint32_t chunks = 0;
    // Hands on the part of the `c` samples from sample `p` that lies in the range.
    const auto deliver = [&](std::int64_t p, std::int64_t c, const float* values) -> std::expected<void, MltError> {
        const std::int64_t a = std::max(*s0, p);
        const std::int64_t b = std::min(p + c, *s1);
        if (a >= b) return {};
        std::int64_t value_offset = 0;
        if (__builtin_mul_overflow(a - p, static_cast<std::int64_t>(channels), &value_offset)) {
            return bad_audio("audio value offset overflowed");
        }
        std::int64_t value_count = 0;
        std::int64_t value_end = 0;
        if (__builtin_mul_overflow(b - a, static_cast<std::int64_t>(channels), &value_count) ||
            __builtin_add_overflow(value_offset, value_count, &value_end)) {
            return bad_audio("audio value range overflowed");
        }
        if (b - a > 4294967295) return bad_audio("audio chunk exceeds the u32 sample range");
        if (a - *s0 < 0) return bad_audio("audio chunk position overflowed");

        AudioChunk chunk;
        chunk.samples.assign(values + value_offset, values + value_end);
        chunk.offset = static_cast<std::uint64_t>(a - *s0);
        chunk.frames = static_cast<std::uint32_t>(b - a);
        chunk.sample_rate = rate;
        chunk.channels = channels;
        if (auto r = callback(std::move(chunk)); !r) return std::unexpected(std::move(r).error());
        if (__builtin_add_overflow(delivered, static_cast<std::uint64_t>(b - a), &delivered)) {
            return bad_audio("delivered sample count overflowed");
        }
        if (chunks != UINT32_MAX) ++chunks;
        return {};
    };

    if (options.exact != nullptr) {
        AudioReadCursor& cursor = *options.exact;
        const bool goes_on = cursor.sample_rate == rate && cursor.channels == channels && !cursor.held.empty() &&
                             *s0 >= cursor.held_start;
        if (!goes_on) cursor = AudioReadCursor{0, 0, {}, rate, channels};
        // A failed read leaves the producer somewhere unknown: the next starts over.
        auto read = [&]() -> std::expected<void, MltError> {
            std::int64_t reached = 0;
            if (!cursor.held.empty()) {
                const auto c = static_cast<std::int64_t>(cursor.held.size() / channels);
                if (auto r = deliver(cursor.held_start, c, cursor.held.data()); !r) return r;
                reached = cursor.held_start + c;
            }
            for (std::uint64_t n = cursor.next_frame; reached < *s1 && n < g.duration; ++n) {
                auto r = with_frame_audio(n, [&](std::int64_t p, std::int64_t c, const float* values) {
                    cursor.held.assign(values, values + c * channels);
                    cursor.held_start = p;
                    cursor.next_frame = n + 1;
                    reached = p + c;
                    return deliver(p, c, values);
                });
                if (!r) return r;
            }
            return {};
        };
        if (auto r = read(); !r) {
            cursor = AudioReadCursor{};
            return std::unexpected(std::move(r).error());
        }
    } else {
        const std::uint64_t first_raw = saturating_frame(std::floor(options.start_seconds * num / den));
        const std::uint64_t first = first_raw == 0 ? 0 : first_raw - 1;
        const std::uint64_t stop =
            std::min<std::uint64_t>(saturating_frame(std::ceil(end * num / den)) + 1, g.duration);
        for (std::uint64_t n = first; n < stop; ++n) {
            if (auto r = with_frame_audio(n, deliver); !r) return std::unexpected(std::move(r).error());
        }
    }
    const std::int64_t requested = *s1 - *s0;
    if (requested < 0) return bad_audio("requested sample count overflowed");
    if (delivered != static_cast<std::uint64_t>(requested)) {
        return bad_audio("decoded " + std::to_string(delivered) + " samples per channel, expected " +
                         std::to_string(requested));
    }
    return AudioRenderSummary{delivered, rate, channels, chunks};
}

}  // namespace tavik::mlt::timeline
