#include "agent/tools/listen.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mlt_engine/loudness_analysis.hpp"

namespace tavik::commands::agent_tools::listen {

namespace {

namespace la = mlt_engine::loudness_analysis;
namespace tl = mlt::timeline;
using listen_events::EventSpan;

constexpr float kClipMagnitude = 0.999F;

double one_decimal(double value) { return std::round(value * 10.0) / 10.0; }
double thousandths(double value) { return std::round(value * 1000.0) / 1000.0; }

std::optional<double> rounded(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return one_decimal(*value);
}

nlohmann::ordered_json optional_number(const std::optional<double>& value) {
    if (value && std::isfinite(*value)) return *value;
    return nullptr;
}

// Adds a 1,025-bin power spectrum to a sum; the fixed count and unaliased
// arguments let the compiler vectorise it.
void add_bins(double* __restrict to, const float* __restrict from) {
    for (std::size_t k = 0; k < listen_spectrum::kBins - 1; ++k) to[k] += from[k];
    to[listen_spectrum::kBins - 1] += from[listen_spectrum::kBins - 1];
}

void add_power(std::vector<double>& sum, std::span<const float> power) { add_bins(sum.data(), power.data()); }

void add_sum(std::vector<double>& sum, const std::vector<double>& other) {
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += other[k];
}

std::vector<float> divided(const std::vector<double>& sum, std::uint32_t count) {
    std::vector<float> out(sum.size());
    for (std::size_t k = 0; k < sum.size(); ++k) out[k] = static_cast<float>(sum[k] / count);
    return out;
}

// The sum of the frames that fell inside one listed event.
struct PowerSum {
    std::vector<double> sum = std::vector<double>(listen_spectrum::kBins, 0.0);
    std::uint32_t count = 0;
};

}  // namespace

nlohmann::ordered_json to_json(const SoundEvent& event) {
    nlohmann::ordered_json out;
    out["start_sec"] = event.start_sec;
    out["end_sec"] = event.end_sec;
    out["peak_dbfs"] = event.peak_dbfs;
    out["rms_dbfs"] = optional_number(event.rms_dbfs);
    out["dominant_hz"] = optional_number(event.dominant_hz);
    return out;
}

nlohmann::ordered_json to_json(const SoundReport& report) {
    nlohmann::ordered_json out;
    out["analyzed_sec"] = report.analyzed_sec;
    out["sample_peak_dbfs"] = optional_number(report.sample_peak_dbfs);
    out["true_peak_dbtp"] = optional_number(report.true_peak_dbtp);
    out["rms_dbfs"] = optional_number(report.rms_dbfs);
    out["sounding_rms_dbfs"] = optional_number(report.sounding_rms_dbfs);
    out["integrated_lufs"] = optional_number(report.integrated_lufs);
    out["clipped_samples"] = report.clipped_samples;
    out["quiet_floor_dbfs"] = optional_number(report.quiet_floor_dbfs);
    out["event_count"] = report.event_count;
    auto events = nlohmann::ordered_json::array();
    for (const SoundEvent& event : report.events) events.push_back(to_json(event));
    out["events"] = std::move(events);
    out["spectrum"] = report.spectrum ? listen_spectrum::to_json(*report.spectrum) : nlohmann::ordered_json(nullptr);
    out["beats"] = report.beats ? listen_beats::to_json(*report.beats) : nlohmann::ordered_json(nullptr);
    return out;
}

std::size_t spectral_hop(std::size_t samples) {
    const std::size_t hop = (samples + 3999) / 4000;
    return std::clamp<std::size_t>(hop, 512, 2048);
}

static_assert(listen_spectrum::kPictureRows == listen_picture::kSpectrogramRows);

Spectra run_spectra(std::span<const float> mono, std::uint32_t rate, std::span<const EventSpan> events) {
    using listen_spectrum::kBins;
    using listen_spectrum::kFftSize;
    const std::size_t n = mono.size();
    const std::size_t hop = spectral_hop(n);
    const auto bins = listen_spectrum::row_bins(rate);
    listen_spectrum::Fft fft;
    std::vector<float> power(kBins);
    // Each frame's power goes into exactly one sum: the quiet frames, the
    // sounding frames of an unlisted event, or its listed event's sum. The
    // total and the sounding sum are put together from them afterwards, so
    // a frame costs one accumulation whatever it belongs to.
    std::vector<double> quiet(kBins, 0.0);
    std::vector<double> unlisted(kBins, 0.0);
    std::uint32_t sounding_count = 0;
    std::vector<PowerSum> sums(std::min(events.size(), kListedEvents));
    Spectra out;
    out.columns.reserve_columns(n == 0 ? 0 : (n - 1) / hop + 1);
    std::size_t frames = 0;
    std::size_t cursor = 0;
    for (std::size_t start = 0; start < n; start += hop) {
        fft.power(mono.subspan(start, std::min(kFftSize, n - start)), power);
        ++frames;
        // The next frame's samples load while this one is summed and reduced.
        const std::size_t next = start + hop;
        for (std::size_t at = next; at < std::min(next + kFftSize, n); at += 16) __builtin_prefetch(mono.data() + at);
        const std::size_t centre = (start + kFftSize / 2) / listen_events::kBlockFrames;
        while (cursor < events.size() && events[cursor].end <= centre) ++cursor;
        if (cursor < events.size() && events[cursor].start <= centre) {
            ++sounding_count;
            if (cursor < sums.size()) {
                add_power(sums[cursor].sum, power);
                ++sums[cursor].count;
            } else {
                add_power(unlisted, power);
            }
        } else {
            add_power(quiet, power);
        }
        listen_spectrum::rows_from_power(power, bins, out.columns.add_column());
    }
    std::vector<double> total = std::move(quiet);
    add_sum(total, unlisted);
    for (const PowerSum& sum : sums) add_sum(total, sum.sum);
    // An event shorter than a hop may hold no frame centre: it gets one frame
    // of its own, centred on it, so it still has a pitch.
    for (std::size_t i = 0; i < sums.size(); ++i) {
        if (sums[i].count != 0) continue;
        const std::size_t centre = (events[i].start + events[i].end) * (listen_events::kBlockFrames / 2);
        const std::size_t first = std::min(centre > kFftSize / 2 ? centre - kFftSize / 2 : 0, n);
        fft.power(mono.subspan(first, std::min(kFftSize, n - first)), power);
        add_power(sums[i].sum, power);
        sums[i].count = 1;
        ++sounding_count;
    }
    std::vector<double> sounding = std::move(unlisted);
    for (const PowerSum& sum : sums) add_sum(sounding, sum.sum);
    out.mean.assign(kBins, 0.0F);
    if (frames != 0) {
        for (std::size_t k = 0; k < kBins; ++k) out.mean[k] = static_cast<float>(total[k] / static_cast<double>(frames));
    }
    if (sounding_count != 0) out.sounding = divided(sounding, sounding_count);
    out.events.reserve(sums.size());
    for (const PowerSum& sum : sums) {
        out.events.push_back(sum.count != 0 ? divided(sum.sum, sum.count) : std::vector<float>());
    }
    return out;
}

std::vector<SoundEvent> list_events(std::span<const EventSpan> spans, std::span<const std::vector<float>> spectra,
                                    std::span<const float> db, std::span<const float> peaks, std::uint32_t rate,
                                    double start_sec) {
    std::vector<SoundEvent> events;
    const std::size_t listed = std::min({spans.size(), spectra.size(), kListedEvents});
    const double block_sec = static_cast<double>(listen_events::kBlockFrames) / static_cast<double>(rate);
    events.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i) {
        const EventSpan span = spans[i];
        SoundEvent event;
        event.start_sec = thousandths(start_sec + static_cast<double>(span.start) * block_sec);
        event.end_sec = thousandths(start_sec + static_cast<double>(span.end) * block_sec);
        float peak = 0.0F;
        const std::size_t end = std::min(span.end, peaks.size());
        for (std::size_t b = span.start; b < end; ++b) peak = std::max(peak, peaks[b]);
        if (peak > 0.0F && std::isfinite(peak)) event.peak_dbfs = one_decimal(20.0 * std::log10(static_cast<double>(peak)));
        event.rms_dbfs = rounded(listen_events::power_mean_db(db, std::span(&span, 1)));
        if (auto hz = listen_spectrum::dominant_hz(spectra[i], rate)) event.dominant_hz = std::round(*hz);
        events.push_back(event);
    }
    return events;
}

SoundMeter::SoundMeter() {
    auto created = la::PipelinedLoudnessAnalyzer::create(tl::AudioRenderOptions{0.0, 0.0, kMeterRate, kMeterChannels});
    // Without a loudness meter the report only lacks its loudness fields.
    if (created) loudness_ = std::move(*created);
}

SoundMeter::~SoundMeter() = default;
SoundMeter::SoundMeter(SoundMeter&&) noexcept = default;
SoundMeter& SoundMeter::operator=(SoundMeter&&) noexcept = default;

void SoundMeter::meter_frames(const float* samples, std::size_t frames) {
    float peak = peak_;
    std::uint64_t clipped = 0;
    double sum_of_squares = 0.0;
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0F;
        float squares = 0.0F;
        float largest = 0.0F;
        for (std::uint32_t c = 0; c < kMeterChannels; ++c) {
            float s = samples[f * kMeterChannels + c];
            // Non-finite samples are silence: they never reach a level.
            if (!std::isfinite(s)) s = 0.0F;
            const float magnitude = std::abs(s);
            sum += s;
            squares += s * s;
            largest = std::max(largest, magnitude);
            clipped += magnitude >= kClipMagnitude ? 1 : 0;
        }
        peak = std::max(peak, largest);
        sum_of_squares += static_cast<double>(squares);
        envelope_.add_frame(squares, kMeterChannels, largest);
        mono_.push_back(sum / static_cast<float>(kMeterChannels));
    }
    peak_ = peak;
    clipped_ += clipped;
    sum_of_squares_ += sum_of_squares;
    sample_count_ += static_cast<std::uint64_t>(frames) * kMeterChannels;
}

void SoundMeter::push(std::span<const float> samples) {
    const std::size_t frames = samples.size() / kMeterChannels;
    meter_frames(samples.data(), frames);
    if (!loudness_ || frames == 0) return;
    tl::AudioChunk chunk;
    chunk.samples.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(frames * kMeterChannels));
    chunk.offset = loudness_frames_;
    chunk.frames = static_cast<std::uint32_t>(frames);
    chunk.sample_rate = kMeterRate;
    chunk.channels = kMeterChannels;
    loudness_frames_ += frames;
    if (!loudness_->push_chunk(std::move(chunk), {})) loudness_.reset();
}

void SoundMeter::push(tl::AudioChunk chunk) {
    const std::size_t frames = chunk.samples.size() / kMeterChannels;
    meter_frames(chunk.samples.data(), frames);
    if (!loudness_ || chunk.frames == 0) return;
    loudness_frames_ += chunk.frames;
    // The loudness meter refuses a chunk with non-finite samples or out of
    // format; it is then dropped for good rather than measure a broken run.
    if (!loudness_->push_chunk(std::move(chunk), {})) loudness_.reset();
}

Listening SoundMeter::finish(double start_sec) && {
    envelope_.close_partial();
    const std::vector<float>& db = envelope_.db;
    const auto spans = listen_events::detect_events(db);
    Spectra spectra = run_spectra(mono_, kMeterRate, spans);

    Listening out;
    SoundReport& report = out.report;
    if (peak_ > 0.0F && std::isnormal(peak_)) report.sample_peak_dbfs = one_decimal(20.0 * std::log10(peak_));
    if (loudness_) {
        auto measured = loudness_->finish({});
        if (measured) {
            report.true_peak_dbtp = rounded(measured->true_peak_dbtp);
            if (measured->integrated_lufs && *measured->integrated_lufs > -70.0) {
                report.integrated_lufs = rounded(measured->integrated_lufs);
            }
        }
        loudness_.reset();
    }
    if (sample_count_ != 0) {
        const double mean_square = sum_of_squares_ / static_cast<double>(sample_count_);
        if (std::isfinite(mean_square) && mean_square > 1e-12) report.rms_dbfs = one_decimal(10.0 * std::log10(mean_square));
    }
    report.sounding_rms_dbfs = rounded(listen_events::power_mean_db(db, spans));
    report.clipped_samples = clipped_;
    if (auto floor = listen_events::percentile(db); floor && *floor > -100.0F) {
        report.quiet_floor_dbfs = one_decimal(static_cast<double>(*floor));
    }
    report.event_count = spans.size();
    report.events = list_events(spans, spectra.events, db, envelope_.peak, kMeterRate, start_sec);
    std::optional<std::span<const float>> sounding;
    if (spectra.sounding) sounding = std::span<const float>(*spectra.sounding);
    report.spectrum = listen_spectrum::summarize(spectra.mean, sounding, kMeterRate);
    report.beats = listen_beats::analyze_beats(mono_, kMeterRate, start_sec);

    const double seconds = static_cast<double>(mono_.size()) / kMeterRate;
    report.analyzed_sec = thousandths(seconds);
    const double block_sec = static_cast<double>(listen_events::kBlockFrames) / kMeterRate;
    out.picture.columns = std::move(spectra.columns);
    out.picture.envelope = std::move(envelope_.db);
    out.picture.spans.reserve(spans.size());
    for (const EventSpan& span : spans) {
        out.picture.spans.emplace_back(static_cast<double>(span.start) * block_sec,
                                       static_cast<double>(span.end) * block_sec);
    }
    out.picture.seconds = seconds;
    return out;
}

mlt_engine::audio_analysis::AnalysisResult<Listening> measure_source(const mlt::MltRuntime& runtime,
                                                                     const types::MediaItem& item, double start_sec,
                                                                     double end_sec) {
    SoundMeter meter;
    const tl::AudioRenderOptions options{start_sec, end_sec, kMeterRate, kMeterChannels};
    auto rendered = mlt_engine::audio_analysis::render_source_audio_chunks(
        runtime, item, options, [&](tl::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            meter.push(std::move(chunk));
            return {};
        });
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    return std::move(meter).finish(start_sec);
}

}  // namespace tavik::commands::agent_tools::listen
