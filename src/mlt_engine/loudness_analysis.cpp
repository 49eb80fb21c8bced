#include "mlt_engine/loudness_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <ebur128.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "utils/named_thread.hpp"
#include "mlt_engine/source_spec.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt_engine::loudness_analysis {

namespace tl = mlt::timeline;
using audio_analysis::invalid_audio;

namespace {

constexpr double kAbsoluteGateLufs = -70.0;
constexpr int kAllModes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                          EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;

std::string meter_error_name(int code) {
    switch (code) {
        case EBUR128_ERROR_NOMEM: return "out of memory (EBUR128_ERROR_NOMEM)";
        case EBUR128_ERROR_INVALID_MODE: return "invalid mode (EBUR128_ERROR_INVALID_MODE)";
        case EBUR128_ERROR_INVALID_CHANNEL_INDEX: return "invalid channel index (EBUR128_ERROR_INVALID_CHANNEL_INDEX)";
        case EBUR128_ERROR_NO_CHANGE: return "no change (EBUR128_ERROR_NO_CHANGE)";
        default: return "error " + std::to_string(code);
    }
}

mlt::MltError rejected(const std::string& why) { return invalid_audio("EBU R128 analyzer rejected PCM: " + why); }

std::expected<void, mlt::MltError> checked(int code) {
    if (code != EBUR128_SUCCESS) return std::unexpected(rejected(meter_error_name(code)));
    return {};
}

// A loudness above the absolute gate; silence reads as absent.
std::optional<double> gated(double lufs) {
    if (std::isfinite(lufs) && lufs > kAbsoluteGateLufs) return lufs;
    return std::nullopt;
}

std::optional<double> finite(double value) {
    if (std::isfinite(value)) return value;
    return std::nullopt;
}

std::optional<double> peak_db(double linear) {
    if (linear > 0.0 && std::isfinite(linear)) return 20.0 * std::log10(linear);
    return std::nullopt;
}

std::optional<double> larger(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

using PeakReader = int (*)(ebur128_state*, unsigned int, double*);

// The largest of each channel's true and sample peak, as `true_peak` and
// `sample_peak` read them.
std::expected<double, mlt::MltError> channel_peaks(ebur128_state* meter, std::uint32_t channels, PeakReader true_peak,
                                                   PeakReader sample_peak) {
    double peak = 0.0;
    for (unsigned int channel = 0; channel < channels; ++channel) {
        double tp = 0.0;
        double sp = 0.0;
        if (auto ok = checked(true_peak(meter, channel, &tp)); !ok) return std::unexpected(std::move(ok.error()));
        if (auto ok = checked(sample_peak(meter, channel, &sp)); !ok) return std::unexpected(std::move(ok.error()));
        peak = std::max({peak, tp, sp});
    }
    return peak;
}


}  // namespace

// The true-peak meter. The oversampling filter is the meter's 49-tap
// Hann-windowed sinc at four phases: phase 0 keeps one tap, the sample six
// frames back; phases 1 to 3 keep twelve, on the current frame and the eleven
// before it. The taps are worked out with the meter's own expressions and the
// nearly-zero ones dropped as it drops them; every oversampled value is the
// sum, in double and in tap order, of the samples times the taps, rounded to
// float. The kernels below keep that order lane by lane, so vector and scalar
// readings are the same, and never fuse a multiply into an add.
namespace {

constexpr std::size_t kPeakChannels = audio_analysis::kAnalysisChannels;
constexpr std::size_t kPhaseTaps = 12;
constexpr std::size_t kCentreTap = 6;

struct OversamplingTaps {
    double centre = 0.0;                   // phase 0, on the frame kCentreTap back
    double phases[3][kPhaseTaps] = {};     // phase p + 1, tap t on the frame t back
};

OversamplingTaps make_oversampling_taps() {
    constexpr unsigned kTaps = 49;
    constexpr unsigned kFactor = 4;
    constexpr double kAlmostZero = 0.000001;
    OversamplingTaps taps;
    unsigned counts[kFactor] = {};
    for (unsigned j = 0; j < kTaps; ++j) {
        const double m = static_cast<double>(j) - static_cast<double>(kTaps - 1) / 2.0;
        double c = std::fabs(m) > kAlmostZero ? std::sin(m * std::numbers::pi / kFactor) / (m * std::numbers::pi / kFactor)
                                              : 1.0;
        c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * j / (kTaps - 1)));
        if (std::fabs(c) <= kAlmostZero) continue;
        const unsigned phase = j % kFactor;
        if (phase == 0) {
            taps.centre = c;  // only the middle tap: the others fall on zeros of the sinc
        } else if (counts[phase] < kPhaseTaps) {
            taps.phases[phase - 1][counts[phase]++] = c;
        }
    }
    return taps;
}

const OversamplingTaps& oversampling_taps() {
    static const OversamplingTaps taps = make_oversampling_taps();
    return taps;
}

double magnitude(double value) { return std::max(value, -value); }

// The largest reading over `frames` frames starting at `at`, which has
// TruePeakMeter::kHistoryFrames frames before it.
[[maybe_unused]] double peak_scalar(const float* at, std::size_t frames, double peak) {
    const OversamplingTaps& taps = oversampling_taps();
    for (std::size_t n = 0; n < frames * kPeakChannels; ++n) {
        const float* x = at + n;  // x[-kPeakChannels * t]: the same channel t frames back
        peak = std::max({peak, magnitude(static_cast<double>(x[0])),
                         magnitude(static_cast<float>(0.0 + static_cast<double>(x[-static_cast<std::ptrdiff_t>(
                                                                 kPeakChannels * kCentreTap)]) *
                                                                 taps.centre))});
        for (const auto& phase : taps.phases) {
            double acc = 0.0;
            for (std::size_t t = 0; t < kPhaseTaps; ++t) {
                acc += static_cast<double>(x[-static_cast<std::ptrdiff_t>(kPeakChannels * t)]) * phase[t];
            }
            peak = std::max(peak, magnitude(static_cast<float>(acc)));
        }
    }
    return peak;
}

#if defined(__x86_64__)

// Both channels of one frame per step, a lane each.
__m128d peak_sse2(const float* at, std::size_t frames, __m128d peak) {
    const OversamplingTaps& taps = oversampling_taps();
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d centre = _mm_set1_pd(taps.centre);
    const auto frame = [](const float* x) {
        return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x))));
    };
    for (std::size_t n = 0; n < frames; ++n) {
        const float* x = at + n * kPeakChannels;
        __m128d back[kPhaseTaps];
        for (std::size_t t = 0; t < kPhaseTaps; ++t) back[t] = frame(x - kPeakChannels * t);
        peak = _mm_max_pd(peak, _mm_andnot_pd(sign, back[0]));
        const __m128d mid = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(_mm_setzero_pd(), _mm_mul_pd(back[kCentreTap], centre))));
        peak = _mm_max_pd(peak, _mm_andnot_pd(sign, mid));
        for (const auto& phase : taps.phases) {
            __m128d acc = _mm_setzero_pd();
            for (std::size_t t = 0; t < kPhaseTaps; ++t) acc = _mm_add_pd(acc, _mm_mul_pd(back[t], _mm_set1_pd(phase[t])));
            peak = _mm_max_pd(peak, _mm_andnot_pd(sign, _mm_cvtps_pd(_mm_cvtpd_ps(acc))));
        }
    }
    return peak;
}

double lanes_max(__m128d peak) { return std::max(_mm_cvtsd_f64(peak), _mm_cvtsd_f64(_mm_unpackhi_pd(peak, peak))); }

// Two frames of both channels per step, a lane each; an odd last frame goes
// through the two-lane kernel.
__attribute__((target("avx"))) double peak_avx(const float* at, std::size_t frames, double start) {
    const OversamplingTaps& taps = oversampling_taps();
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d centre = _mm256_set1_pd(taps.centre);
    __m256d peak = _mm256_set1_pd(start);
    std::size_t n = 0;
    for (; n + 2 <= frames; n += 2) {
        const float* x = at + n * kPeakChannels;
        __m256d back[kPhaseTaps];
        for (std::size_t t = 0; t < kPhaseTaps; ++t) back[t] = _mm256_cvtps_pd(_mm_loadu_ps(x - kPeakChannels * t));
        peak = _mm256_max_pd(peak, _mm256_andnot_pd(sign, back[0]));
        const __m256d mid =
            _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_setzero_pd(), _mm256_mul_pd(back[kCentreTap], centre))));
        peak = _mm256_max_pd(peak, _mm256_andnot_pd(sign, mid));
        for (const auto& phase : taps.phases) {
            __m256d acc = _mm256_setzero_pd();
            for (std::size_t t = 0; t < kPhaseTaps; ++t) {
                acc = _mm256_add_pd(acc, _mm256_mul_pd(back[t], _mm256_set1_pd(phase[t])));
            }
            peak = _mm256_max_pd(peak, _mm256_andnot_pd(sign, _mm256_cvtps_pd(_mm256_cvtpd_ps(acc))));
        }
    }
    const __m128d halves = _mm_max_pd(_mm256_castpd256_pd128(peak), _mm256_extractf128_pd(peak, 1));
    return lanes_max(peak_sse2(at + n * kPeakChannels, frames - n, halves));
}

double peak_of(const float* at, std::size_t frames, double start) {
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx) return peak_avx(at, frames, start);
    return lanes_max(peak_sse2(at, frames, _mm_set1_pd(start)));
}

#else

double peak_of(const float* at, std::size_t frames, double start) { return peak_scalar(at, frames, start); }

#endif

}  // namespace

TruePeakMeter::TruePeakMeter() : buffer_(kHistoryFrames * kPeakChannels, 0.0F) {}

double TruePeakMeter::add(const float* samples, std::size_t frames) {
    if (frames == 0) return 0.0;
    const std::size_t history = kHistoryFrames * kPeakChannels;
    buffer_.resize(history);
    buffer_.insert(buffer_.end(), samples, samples + frames * kPeakChannels);
    const double peak = peak_of(buffer_.data() + history, frames, 0.0);
    std::copy(buffer_.end() - static_cast<std::ptrdiff_t>(history), buffer_.end(), buffer_.begin());
    peak_ = std::max(peak_, peak);
    return peak;
}

void TruePeakMeter::prime(const float* samples, std::size_t frames) {
    const std::size_t history = kHistoryFrames * kPeakChannels;
    const std::size_t kept = std::min(frames, kHistoryFrames) * kPeakChannels;
    buffer_.assign(history, 0.0F);
    std::copy(samples + frames * kPeakChannels - kept, samples + frames * kPeakChannels,
              buffer_.end() - static_cast<std::ptrdiff_t>(kept));
}

namespace {

struct EbuMeter {
    explicit EbuMeter(ebur128_state* s) : state(s) {}
    EbuMeter(const EbuMeter&) = delete;
    EbuMeter& operator=(const EbuMeter&) = delete;
    ~EbuMeter() { ebur128_destroy(&state); }
    ebur128_state* state;
};

std::expected<void, mlt::MltError> check_format(const tl::AudioRenderOptions& options) {
    if (options.sample_rate != audio_analysis::kAnalysisSampleRate ||
        options.channels != audio_analysis::kAnalysisChannels) {
        return std::unexpected(invalid_audio("loudness analysis requires 48000 Hz / 2 channels, got " +
                                             std::to_string(options.sample_rate) + " Hz / " +
                                             std::to_string(options.channels) + " channels"));
    }
    return {};
}

template <typename M = EbuMeter>
std::expected<std::unique_ptr<M>, mlt::MltError> make_meter(int modes) {
    ebur128_state* meter = ebur128_init(audio_analysis::kAnalysisChannels, audio_analysis::kAnalysisSampleRate, modes);
    if (meter == nullptr) return std::unexpected(rejected("the meter could not be created"));
    return std::make_unique<M>(meter);
}

std::expected<void, mlt::MltError> check_chunk(const tl::AudioChunk& chunk, std::uint64_t next_frame,
                                               std::uint32_t sample_rate, std::uint32_t channels) {
    const std::uint64_t expected_values = std::uint64_t{chunk.frames} * channels;
    const bool all_finite =
        std::all_of(chunk.samples.begin(), chunk.samples.end(), [](float s) { return std::isfinite(s); });
    if (chunk.sample_rate != sample_rate || chunk.channels != channels || chunk.offset != next_frame ||
        chunk.samples.size() != expected_values || !all_finite) {
        return std::unexpected(invalid_audio(
            "invalid loudness chunk start=" + std::to_string(chunk.offset) + " rate=" + std::to_string(chunk.sample_rate) +
            " channels=" + std::to_string(chunk.channels) + " values=" + std::to_string(chunk.samples.size()) +
            ", expected start=" + std::to_string(next_frame) + " rate=" + std::to_string(sample_rate) +
            " channels=" + std::to_string(channels) + " values=" + std::to_string(expected_values)));
    }
    return {};
}

// One stretch of a chunk fed to the meter in one call: pieces end at the
// chunk's end or at a snapshot boundary.
struct Piece {
    std::uint64_t first_value = 0;  // into the chunk's samples
    std::uint64_t frames = 0;
    std::uint64_t end_frame = 0;  // frames fed once the piece is
    bool at_boundary = false;
};

std::expected<std::vector<Piece>, mlt::MltError> plan_pieces(const tl::AudioChunk& chunk, std::uint64_t next_frame,
                                                             std::uint32_t channels, std::uint64_t interval) {
    std::vector<Piece> pieces;
    std::uint64_t fed = 0;
    while (fed < chunk.frames) {
        const std::uint64_t to_boundary = interval - next_frame % interval;
        const std::uint64_t frames = std::min<std::uint64_t>(chunk.frames - fed, to_boundary);
        std::uint64_t first_value = 0;
        if (__builtin_mul_overflow(fed, std::uint64_t{channels}, &first_value) || first_value > chunk.samples.size()) {
            return std::unexpected(invalid_audio("loudness chunk range overflowed"));
        }
        if (__builtin_add_overflow(next_frame, frames, &next_frame)) {
            return std::unexpected(invalid_audio("loudness sample position overflowed"));
        }
        pieces.push_back({first_value, frames, next_frame, next_frame % interval == 0});
        fed += frames;
    }
    return pieces;
}

struct LoudnessReading {
    double momentary = 0.0;
    double short_term = 0.0;
    double integrated = 0.0;
    double range = 0.0;
};

std::expected<LoudnessReading, mlt::MltError> read_loudness(ebur128_state* meter) {
    LoudnessReading r;
    for (auto code : {ebur128_loudness_momentary(meter, &r.momentary), ebur128_loudness_shortterm(meter, &r.short_term),
                      ebur128_loudness_global(meter, &r.integrated), ebur128_loudness_range(meter, &r.range)}) {
        if (auto ok = checked(code); !ok) return std::unexpected(std::move(ok.error()));
    }
    return r;
}

LoudnessAnalysisSnapshot make_snapshot(const LoudnessReading& r, double peak, std::uint64_t frames,
                                       std::uint32_t sample_rate) {
    return LoudnessAnalysisSnapshot{gated(r.momentary),  gated(r.short_term), gated(r.integrated),
                                    finite(r.range),     peak_db(peak),
                                    static_cast<double>(frames) / sample_rate};
}

LoudnessAnalysisReport make_report(const LoudnessReading& r, double peak, std::optional<double>& max_momentary) {
    max_momentary = larger(max_momentary, gated(r.momentary));
    return LoudnessAnalysisReport{gated(r.integrated), peak_db(peak), finite(r.range), max_momentary};
}

}  // namespace

struct LoudnessAnalyzer::Meter : EbuMeter {
    using EbuMeter::EbuMeter;
};

std::expected<LoudnessAnalyzer, mlt::MltError> LoudnessAnalyzer::create(const tl::AudioRenderOptions& options) {
    if (auto ok = check_format(options); !ok) return std::unexpected(std::move(ok.error()));
    auto meter = make_meter<Meter>(kAllModes);
    if (!meter) return std::unexpected(std::move(meter.error()));
    return LoudnessAnalyzer(std::move(*meter));
}

LoudnessAnalyzer::LoudnessAnalyzer(std::unique_ptr<Meter> meter) : meter_(std::move(meter)) {}
LoudnessAnalyzer::LoudnessAnalyzer(LoudnessAnalyzer&& other) noexcept = default;
LoudnessAnalyzer& LoudnessAnalyzer::operator=(LoudnessAnalyzer&& other) noexcept = default;
LoudnessAnalyzer::~LoudnessAnalyzer() = default;

std::expected<void, mlt::MltError> LoudnessAnalyzer::push_chunk(tl::AudioChunk chunk,
                                                                const SnapshotCallback& on_snapshot) {
    if (auto ok = check_chunk(chunk, next_frame_, sample_rate_, channels_); !ok) return ok;
    auto pieces = plan_pieces(chunk, next_frame_, channels_, snapshot_interval_frames_);
    if (!pieces) return std::unexpected(std::move(pieces.error()));
    for (const Piece& piece : *pieces) {
        if (auto ok = checked(ebur128_add_frames_float(meter_->state, chunk.samples.data() + piece.first_value,
                                                       piece.frames));
            !ok) {
            return ok;
        }
        next_frame_ = piece.end_frame;
        if (piece.at_boundary) {
            auto taken = snapshot();
            if (!taken) return std::unexpected(std::move(taken.error()));
            if (taken->momentary_lufs) max_momentary_lufs_ = larger(max_momentary_lufs_, taken->momentary_lufs);
            if (on_snapshot) on_snapshot(*taken);
        }
    }
    return {};
}

std::expected<LoudnessAnalysisSnapshot, mlt::MltError> LoudnessAnalyzer::snapshot() const {
    auto reading = read_loudness(meter_->state);
    if (!reading) return std::unexpected(std::move(reading.error()));
    auto peak = channel_peaks(meter_->state, channels_, &ebur128_prev_true_peak, &ebur128_prev_sample_peak);
    if (!peak) return std::unexpected(std::move(peak.error()));
    return make_snapshot(*reading, *peak, next_frame_, sample_rate_);
}

std::expected<LoudnessAnalysisReport, mlt::MltError> LoudnessAnalyzer::report() {
    auto reading = read_loudness(meter_->state);
    if (!reading) return std::unexpected(std::move(reading.error()));
    auto peak = channel_peaks(meter_->state, channels_, &ebur128_true_peak, &ebur128_sample_peak);
    if (!peak) return std::unexpected(std::move(peak.error()));
    return make_report(*reading, *peak, max_momentary_lufs_);
}

// The pipelined analyser. The caller's thread checks and plans each chunk and
// queues it twice: for the loudness thread, which meters the chunks in order
// without peaks, and for the peak threads, which take any chunk and meter its
// true and sample peaks only. A snapshot waits in `pending` until both have
// passed its boundary.
namespace {

constexpr int kLoudnessModes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM;
constexpr std::size_t kPeakThreads = 2;
// What a peak meter starts a batch from: the frames before it that its
// oversampling filter reads.
constexpr std::size_t kHistoryFrames = TruePeakMeter::kHistoryFrames;
// Chunks travel in batches of about half a second: handing each chunk of
// 1/30 s over on its own costs more in thread wake-ups than its metering.
constexpr std::uint64_t kBatchFrames = audio_analysis::kAnalysisSampleRate / 2;
constexpr std::size_t kBatchesInFlight = 8;

struct QueuedChunk {
    tl::AudioChunk chunk;
    std::vector<Piece> pieces;
};

// Consecutive chunks, metered in order.
struct Job {
    std::vector<QueuedChunk> chunks;
    std::uint64_t frames = 0;
    std::vector<float> history;  // the kHistoryFrames frames before the first chunk, silence before the range
    std::uint64_t first_boundary = 0;  // snapshot number of the batch's first boundary
    std::vector<std::uint64_t> boundaries;  // the frame count at each of its boundaries
};

struct Pending {
    LoudnessReading reading;
    double peak = 0.0;
    std::uint64_t frames = 0;
    bool has_reading = false;
    bool has_peak = false;
};

}  // namespace

struct PipelinedLoudnessAnalyzer::Pipeline {
    std::uint32_t sample_rate = audio_analysis::kAnalysisSampleRate;
    std::uint32_t channels = audio_analysis::kAnalysisChannels;
    std::uint64_t interval = audio_analysis::kAnalysisSampleRate / 10;

    // The caller's own.
    std::uint64_t next_frame = 0;
    std::uint64_t boundaries = 0;
    std::vector<float> history = std::vector<float>(kHistoryFrames * audio_analysis::kAnalysisChannels, 0.0F);
    std::shared_ptr<Job> batch;  // being filled

    // Under `mutex`: `work` wakes the helpers, `progress` the caller.
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable progress;
    std::deque<std::shared_ptr<const Job>> loudness_queue;
    std::deque<std::shared_ptr<const Job>> peak_queue;
    std::deque<Pending> pending;
    std::uint64_t delivered = 0;  // snapshots handed on; `pending` starts there
    std::size_t stages_left = 0;   // two per queued batch
    double peak = 0.0;
    std::optional<double> max_momentary;
    std::optional<mlt::MltError> failure;  // a helper's, until reported
    bool failed = false;
    bool stopping = false;

    // The loudness thread's while it runs, the caller's once it is idle.
    std::unique_ptr<EbuMeter> loudness_meter;
    std::vector<std::unique_ptr<TruePeakMeter>> peak_meters;  // one per peak thread
    std::vector<std::thread> threads;

    ~Pipeline() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        work.notify_all();
        for (auto& thread : threads) thread.join();
    }

    void fail(std::unique_lock<std::mutex>&, mlt::MltError error) {
        if (!failed) failure = std::move(error);
        failed = true;
    }

    // The helper's failure, once; later asks get a failure of their own.
    mlt::MltError take_failure(std::unique_lock<std::mutex>&) {
        if (!failure) return rejected("the analysis failed earlier");
        mlt::MltError error = std::move(*failure);
        failure.reset();
        return error;
    }

    // Takes the next job of `queue`, or none once stopping.
    std::shared_ptr<const Job> take(std::deque<std::shared_ptr<const Job>>& queue) {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return nullptr;
        auto job = std::move(queue.front());
        queue.pop_front();
        return job;
    }

    void run_loudness() {
        while (auto job = take(loudness_queue)) {
            std::vector<std::pair<std::uint64_t, LoudnessReading>> readings;
            std::optional<mlt::MltError> error;
            std::uint64_t boundary = job->first_boundary;
            for (const QueuedChunk& queued : job->chunks) {
                for (const Piece& piece : queued.pieces) {
                    if (error) break;
                    if (auto ok = checked(ebur128_add_frames_float(loudness_meter->state,
                                                                   queued.chunk.samples.data() + piece.first_value,
                                                                   piece.frames));
                        !ok) {
                        error = std::move(ok.error());
                        break;
                    }
                    if (!piece.at_boundary) continue;
                    auto reading = read_loudness(loudness_meter->state);
                    if (!reading) {
                        error = std::move(reading.error());
                        break;
                    }
                    readings.emplace_back(boundary++, *reading);
                }
            }
            {
                std::unique_lock lock(mutex);
                for (const auto& [number, reading] : readings) {
                    Pending& slot = pending[number - delivered];
                    slot.reading = reading;
                    slot.has_reading = true;
                    max_momentary = larger(max_momentary, gated(reading.momentary));
                }
                if (error) fail(lock, std::move(*error));
                --stages_left;
            }
            progress.notify_one();
        }
    }

    void run_peaks(TruePeakMeter* meter) {
        while (auto job = take(peak_queue)) {
            std::vector<std::pair<std::uint64_t, double>> peaks;
            std::uint64_t boundary = job->first_boundary;
            double chunk_peak = 0.0;
            meter->prime(job->history.data(), kHistoryFrames);
            for (const QueuedChunk& queued : job->chunks) {
                for (const Piece& piece : queued.pieces) {
                    const double peak_of_piece = meter->add(queued.chunk.samples.data() + piece.first_value, piece.frames);
                    chunk_peak = std::max(chunk_peak, peak_of_piece);
                    if (piece.at_boundary) peaks.emplace_back(boundary++, peak_of_piece);
                }
            }
            {
                std::unique_lock lock(mutex);
                for (const auto& [number, value] : peaks) {
                    Pending& slot = pending[number - delivered];
                    slot.peak = value;
                    slot.has_peak = true;
                }
                peak = std::max(peak, chunk_peak);
                --stages_left;
            }
            progress.notify_one();
        }
    }

    static void hand_on(const std::vector<LoudnessAnalysisSnapshot>& ready, const SnapshotCallback& on_snapshot) {
        if (!on_snapshot) return;
        for (const auto& snapshot : ready) on_snapshot(snapshot);
    }

    // The complete snapshots at the front of `pending`, taken out.
    std::vector<LoudnessAnalysisSnapshot> take_ready(std::unique_lock<std::mutex>&) {
        std::vector<LoudnessAnalysisSnapshot> ready;
        while (!pending.empty() && pending.front().has_reading && pending.front().has_peak) {
            const Pending& front = pending.front();
            ready.push_back(make_snapshot(front.reading, front.peak, front.frames, sample_rate));
            pending.pop_front();
            ++delivered;
        }
        return ready;
    }

    // Queues the batch being filled, waiting while too many are in flight,
    // and hands the complete snapshots on; false when a helper failed (the
    // failure stays to be taken).
    bool dispatch(const SnapshotCallback& on_snapshot) {
        std::vector<LoudnessAnalysisSnapshot> ready;
        {
            std::unique_lock lock(mutex);
            progress.wait(lock, [&] { return stages_left < 2 * kBatchesInFlight || failed; });
            if (failed) return false;
            if (batch) {
                for (const std::uint64_t frames : batch->boundaries) pending.push_back(Pending{.frames = frames});
                loudness_queue.push_back(batch);
                peak_queue.push_back(std::move(batch));
                batch.reset();
                stages_left += 2;
            }
            ready = take_ready(lock);
        }
        work.notify_all();
        hand_on(ready, on_snapshot);
        return true;
    }

    // Waits for every queued chunk (or a helper's failure) and hands the
    // complete snapshots to `on_snapshot` outside the lock; tells whether a
    // helper failed (the failure stays for `finish`).
    bool settle(const SnapshotCallback& on_snapshot) {
        if (!dispatch(on_snapshot)) return true;
        std::vector<LoudnessAnalysisSnapshot> ready;
        bool helper_failed = false;
        {
            std::unique_lock lock(mutex);
            progress.wait(lock, [&] { return stages_left == 0 || failed; });
            ready = take_ready(lock);
            helper_failed = failed;
        }
        hand_on(ready, on_snapshot);
        return helper_failed;
    }
};

std::expected<std::unique_ptr<PipelinedLoudnessAnalyzer>, mlt::MltError> PipelinedLoudnessAnalyzer::create(
    const tl::AudioRenderOptions& options) {
    if (auto ok = check_format(options); !ok) return std::unexpected(std::move(ok.error()));
    auto pipeline = std::make_unique<Pipeline>();
    auto loudness_meter = make_meter(kLoudnessModes);
    if (!loudness_meter) return std::unexpected(std::move(loudness_meter.error()));
    pipeline->loudness_meter = std::move(*loudness_meter);
    Pipeline* p = pipeline.get();
    auto started = session::spawn_named_thread("loudness-meter", [p] { p->run_loudness(); });
    if (!started) return std::unexpected(rejected("the meter thread could not start: " + started.error()));
    p->threads.push_back(std::move(*started));
    for (std::size_t i = 0; i < kPeakThreads; ++i) {
        TruePeakMeter* own = p->peak_meters.emplace_back(std::make_unique<TruePeakMeter>()).get();
        auto peaks = session::spawn_named_thread("loudness-peak", [p, own] { p->run_peaks(own); });
        if (!peaks) return std::unexpected(rejected("the meter thread could not start: " + peaks.error()));
        p->threads.push_back(std::move(*peaks));
    }
    return std::unique_ptr<PipelinedLoudnessAnalyzer>(new PipelinedLoudnessAnalyzer(std::move(pipeline)));
}

PipelinedLoudnessAnalyzer::PipelinedLoudnessAnalyzer(std::unique_ptr<Pipeline> pipeline)
    : pipeline_(std::move(pipeline)) {}
PipelinedLoudnessAnalyzer::~PipelinedLoudnessAnalyzer() = default;

std::expected<void, mlt::MltError> PipelinedLoudnessAnalyzer::push_chunk(tl::AudioChunk chunk,
                                                                         const SnapshotCallback& on_snapshot) {
    Pipeline& p = *pipeline_;
    if (auto ok = check_chunk(chunk, p.next_frame, p.sample_rate, p.channels); !ok) return ok;
    auto pieces = plan_pieces(chunk, p.next_frame, p.channels, p.interval);
    if (!pieces) return std::unexpected(std::move(pieces.error()));

    if (!p.batch) {
        p.batch = std::make_shared<Job>();
        p.batch->history = p.history;
        p.batch->first_boundary = p.boundaries;
    }
    for (const Piece& piece : *pieces) {
        if (piece.at_boundary) p.batch->boundaries.push_back(piece.end_frame);
    }
    p.boundaries += std::ranges::count_if(*pieces, &Piece::at_boundary);
    p.next_frame += chunk.frames;
    p.batch->frames += chunk.frames;
    // The history the next batch's peak meter starts from.
    const std::size_t keep = kHistoryFrames * p.channels;
    const std::size_t fresh = std::min(chunk.samples.size(), keep);
    std::copy(p.history.begin() + static_cast<std::ptrdiff_t>(fresh), p.history.end(), p.history.begin());
    std::copy(chunk.samples.end() - static_cast<std::ptrdiff_t>(fresh), chunk.samples.end(),
              p.history.end() - static_cast<std::ptrdiff_t>(fresh));
    p.batch->chunks.push_back({std::move(chunk), std::move(*pieces)});
    if (p.batch->frames < kBatchFrames || p.dispatch(on_snapshot)) return {};
    std::unique_lock lock(p.mutex);
    return std::unexpected(p.take_failure(lock));
}

std::expected<LoudnessAnalysisReport, mlt::MltError> PipelinedLoudnessAnalyzer::finish(
    const SnapshotCallback& on_snapshot) {
    Pipeline& p = *pipeline_;
    if (p.settle(on_snapshot)) {
        std::unique_lock lock(p.mutex);
        return std::unexpected(p.take_failure(lock));
    }
    // Every stage is done: the loudness thread waits on an empty queue and
    // the lock taken in `settle` orders its last writes before these reads.
    auto reading = read_loudness(p.loudness_meter->state);
    if (!reading) return std::unexpected(std::move(reading.error()));
    std::lock_guard lock(p.mutex);
    return make_report(*reading, p.peak, p.max_momentary);
}

void PipelinedLoudnessAnalyzer::drain(const SnapshotCallback& on_snapshot) { pipeline_->settle(on_snapshot); }

namespace {

// The analyser a driver feeds: a caller that takes snapshots gets each one
// as soon as its chunk is in, from the sequential analyser (the loudness
// stream stops on one); a caller that wants only the report gets the
// pipelined one.
class DriverAnalysis {
public:
    static std::expected<DriverAnalysis, mlt::MltError> create(const tl::AudioRenderOptions& options,
                                                               const SnapshotCallback& on_snapshot) {
        DriverAnalysis made(on_snapshot);
        if (on_snapshot) {
            auto sequential = LoudnessAnalyzer::create(options);
            if (!sequential) return std::unexpected(std::move(sequential.error()));
            made.sequential_.emplace(std::move(*sequential));
        } else {
            auto pipelined = PipelinedLoudnessAnalyzer::create(options);
            if (!pipelined) return std::unexpected(std::move(pipelined.error()));
            made.pipelined_ = std::move(*pipelined);
        }
        return made;
    }

    std::expected<void, mlt::MltError> push(tl::AudioChunk chunk) {
        if (sequential_) return sequential_->push_chunk(std::move(chunk), on_snapshot_);
        return pipelined_->push_chunk(std::move(chunk), on_snapshot_);
    }
    // Every chunk is in, or the rendering stopped.
    void rendering_ended() {
        if (pipelined_) pipelined_->drain(on_snapshot_);
    }
    std::expected<LoudnessAnalysisReport, mlt::MltError> report() {
        if (sequential_) return sequential_->report();
        return pipelined_->finish(on_snapshot_);
    }

private:
    explicit DriverAnalysis(const SnapshotCallback& on_snapshot) : on_snapshot_(on_snapshot) {}

    const SnapshotCallback& on_snapshot_;
    std::optional<LoudnessAnalyzer> sequential_;
    std::unique_ptr<PipelinedLoudnessAnalyzer> pipelined_;
};

}  // namespace

audio_analysis::AnalysisResult<LoudnessAnalysisReport> analyze_source_loudness(const mlt::MltRuntime& runtime,
                                                                              const types::MediaItem& item,
                                                                              const tl::AudioRenderOptions& options) {
    return analyze_source_loudness_controlled(runtime, item, options, nullptr, SnapshotCallback());
}

audio_analysis::AnalysisResult<LoudnessAnalysisReport> analyze_source_loudness_controlled(
    const mlt::MltRuntime& runtime, const types::MediaItem& item, const tl::AudioRenderOptions& options,
    std::shared_ptr<const std::atomic<bool>> cancel, const SnapshotCallback& on_snapshot) {
    auto analysis = DriverAnalysis::create(options, on_snapshot);
    if (!analysis) return std::unexpected(std::move(analysis.error()));
    auto rendered = audio_analysis::render_source_audio_chunks(
        runtime, item, options, [&](tl::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            if (cancel && cancel->load(std::memory_order_acquire)) {
                return std::unexpected(audio_analysis::analysis_cancelled());
            }
            return analysis->push(std::move(chunk));
        });
    analysis->rendering_ended();
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    auto report = analysis->report();
    if (!report) return std::unexpected(std::move(report.error()));
    return *report;
}

std::expected<LoudnessAnalysisReport, mlt::MltError> analyze_compiled_timeline_loudness_observed(
    tl::CompiledTimeline& timeline, const tl::AudioRenderOptions& options, const std::function<bool()>& is_cancelled,
    const std::function<void(float)>& progress, const SnapshotCallback& on_snapshot) {
    auto analysis = DriverAnalysis::create(options, on_snapshot);
    if (!analysis) return std::unexpected(std::move(analysis.error()));
    const double total = std::max((options.end_seconds - options.start_seconds) * options.sample_rate, 1.0);
    auto rendered = timeline.render_f32_audio_chunks(
        options, [&](tl::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            if (is_cancelled && is_cancelled()) return std::unexpected(mlt::mlt_error_kind::ExportCancelled{});
            if (progress) progress(static_cast<float>(std::clamp(static_cast<double>(chunk.offset) / total, 0.0, 1.0)));
            return analysis->push(std::move(chunk));
        });
    analysis->rendering_ended();
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    if (progress) progress(1.0F);
    return analysis->report();
}

std::expected<LoudnessAnalysisReport, mlt::MltError> analyze_compiled_timeline_loudness_controlled(
    tl::CompiledTimeline& timeline, const tl::AudioRenderOptions& options, const std::function<bool()>& is_cancelled,
    const std::function<void(float)>& progress) {
    return analyze_compiled_timeline_loudness_observed(timeline, options, is_cancelled, progress, SnapshotCallback());
}

}  // namespace tavik::mlt_engine::loudness_analysis
