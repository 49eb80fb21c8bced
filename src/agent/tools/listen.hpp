#pragma once
// The sound meter of the listen tool: rendered audio of one source over one
// range is pushed into it chunk by chunk (48 kHz, interleaved stereo f32),
// and `finish` turns what it gathered into the report the model reads
// (peaks, true peak, RMS, integrated loudness, clipping, quiet floor, loud
// events, spectrum, beats) and the data the spectrogram picture is drawn
// from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/listen_beats.hpp"
#include "agent/tools/listen_events.hpp"
#include "agent/tools/listen_picture.hpp"
#include "agent/tools/listen_spectrum.hpp"
#include "mlt_engine/audio_analysis.hpp"
#include "tavik-mlt/timeline/audio_render.hpp"
#include "types/media.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt_engine::loudness_analysis {
class PipelinedLoudnessAnalyzer;
}

namespace tavik::commands::agent_tools::listen {

inline constexpr std::uint32_t kMeterRate = 48000;
inline constexpr std::uint32_t kMeterChannels = 2;
// Events listed (and given a spectrum) per report; `event_count` counts all.
inline constexpr std::size_t kListedEvents = 40;

struct SoundEvent {
    double start_sec = 0.0;  // source seconds, 0.001 s
    double end_sec = 0.0;
    double peak_dbfs = -120.0;  // 0.1 dB; −120 when the event has no peak
    std::optional<double> rms_dbfs;
    std::optional<double> dominant_hz;  // whole Hz
    friend bool operator==(const SoundEvent&, const SoundEvent&) = default;
};

struct SoundReport {
    double analyzed_sec = 0.0;
    std::optional<double> sample_peak_dbfs;
    std::optional<double> true_peak_dbtp;
    std::optional<double> rms_dbfs;
    std::optional<double> sounding_rms_dbfs;
    std::optional<double> integrated_lufs;
    std::uint64_t clipped_samples = 0;
    std::optional<double> quiet_floor_dbfs;
    std::uint64_t event_count = 0;
    std::vector<SoundEvent> events;  // the first 40, in time order
    std::optional<listen_spectrum::SpectrumSummary> spectrum;
    std::optional<listen_beats::BeatReport> beats;
};

// Keys in the order {"start_sec", "end_sec", "peak_dbfs", "rms_dbfs",
// "dominant_hz"} and {"analyzed_sec", "sample_peak_dbfs", "true_peak_dbtp",
// "rms_dbfs", "sounding_rms_dbfs", "integrated_lufs", "clipped_samples",
// "quiet_floor_dbfs", "event_count", "events", "spectrum", "beats"}; absent
// values null.
nlohmann::ordered_json to_json(const SoundEvent& event);
nlohmann::ordered_json to_json(const SoundReport& report);

struct Listening {
    SoundReport report;
    listen_picture::Spectrogram picture;
};

// What the spectral pass makes of the mono signal and the event spans.
struct Spectra {
    std::vector<float> mean;                    // 1,025 bins; zeros without frames
    std::optional<std::vector<float>> sounding;  // frames inside events
    std::vector<std::vector<float>> events;     // first 40 events; empty when unmeasured
    listen_picture::SpectrogramColumns columns;  // 256 picture rows per frame
};

// Frames of 2,048 samples every ceil(n / 4000) samples (512 … 2,048).
std::size_t spectral_hop(std::size_t samples);
Spectra run_spectra(std::span<const float> mono, std::uint32_t rate, std::span<const listen_events::EventSpan> events);

// Pairs the spans with their spectra (at most 40 listed).
std::vector<SoundEvent> list_events(std::span<const listen_events::EventSpan> spans,
                                    std::span<const std::vector<float>> spectra, std::span<const float> db,
                                    std::span<const float> peaks, std::uint32_t rate, double start_sec);

// One measurement at 48 kHz stereo. Owned by one thread; no locking.
class SoundMeter {
public:
    SoundMeter();
    ~SoundMeter();
    SoundMeter(SoundMeter&&) noexcept;
    SoundMeter& operator=(SoundMeter&&) noexcept;
    SoundMeter(const SoundMeter&) = delete;
    SoundMeter& operator=(const SoundMeter&) = delete;

    // One chunk of interleaved samples; a trailing partial frame is
    // ignored. Non-finite samples count as silence here; the loudness meter,
    // which refuses them, is dropped for good on such a chunk.
    void push(std::span<const float> samples);
    // The same for a rendered chunk, whose samples the loudness meter takes
    // over without a copy.
    void push(mlt::timeline::AudioChunk chunk);

    // Analyses what was pushed; `start_sec` (source seconds of the range's
    // start) offsets every reported time. Consumes the meter.
    Listening finish(double start_sec) &&;

private:
    void meter_frames(const float* samples, std::size_t frames);

    std::unique_ptr<mlt_engine::loudness_analysis::PipelinedLoudnessAnalyzer> loudness_;
    std::vector<float> mono_;
    listen_events::Envelope envelope_;
    std::uint64_t clipped_ = 0;
    double sum_of_squares_ = 0.0;
    std::uint64_t sample_count_ = 0;
    std::uint64_t loudness_frames_ = 0;
    float peak_ = 0.0F;
};

// Renders [start_sec, end_sec) of `item` at 48 kHz stereo into a fresh
// meter and finishes it with start_sec. A render error (the renderer's own
// range errors among them) comes back unchanged.
mlt_engine::audio_analysis::AnalysisResult<Listening> measure_source(const mlt::MltRuntime& runtime,
                                                                     const types::MediaItem& item, double start_sec,
                                                                     double end_sec);

}  // namespace tavik::commands::agent_tools::listen
