#pragma once
// The beat report of the listening meter: tempo, pulse strength, whether the
// tempo holds, where the bars start under an assumed 4/4 metre and how sure
// that placement is, and the strongest rises in level between bars (where a
// louder section comes in, reported as `drops`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/listen_beat_track.hpp"

namespace tavik::commands::agent_tools::listen_beats {

inline constexpr std::size_t kListedBeats = 400;
inline constexpr std::size_t kListedBars = 120;
inline constexpr std::size_t kListedRises = 6;
inline constexpr double kLeastRiseDb = 4.5;

struct SectionRise {
    double at_sec = 0.0;   // the bar where the rise lands, 0.01 s
    double rise_db = 0.0;  // 0.1 dB
    friend bool operator==(const SectionRise&, const SectionRise&) = default;
};

struct BeatReport {
    double bpm = 0.0;             // from the beats found, 0.1
    double pulse_strength = 0.0;  // 0.01
    bool tempo_steady = false;
    std::size_t beat_count = 0;          // every beat, not only the listed ones
    std::vector<double> beats_sec;       // first 400, 0.01 s
    std::vector<double> bar_starts_sec;  // first 120, 0.01 s
    double bar_confidence = 0.0;         // 0 … 1, 0.01
    std::vector<SectionRise> drops;      // at most 6, in time order
    friend bool operator==(const BeatReport&, const BeatReport&) = default;
};

// "4/4 assumed": the bars are placed as if every piece were in four.
inline constexpr const char* kMeterText = "4/4 assumed";

// The whole analysis of a window's mono signal at `rate`; every time is
// `start_sec` plus the offset in the window. None when there is no usable
// pulse (under 4 s, silence, a weak pulse, fewer than 8 beats).
std::optional<BeatReport> analyze_beats(std::span<const float> mono, std::uint32_t rate, double start_sec);

// The report from the tracker's beats (ascending frames, at least 8).
BeatReport report_from_beats(const listen_beat_track::Tracked& tracked, double start_sec);

// The harmonic change at beats 1 … N−2 (N − 2 values), normalised to a
// mean of 1 when the mean is positive.
std::vector<double> harmony_changes(const listen_beat_track::Features& features, std::span<const std::size_t> beats);

// The low-band onset at beats 1 … N−2 (N − 2 values, at least 0),
// normalised to a mean of 1 when the mean is positive.
std::vector<double> beat_onsets(const listen_beat_track::Features& features, std::span<const std::size_t> beats);

struct BarPhase {
    std::size_t phase = 0;    // index of the first bar start among the beats
    double confidence = 0.0;  // rounded to 0.01
};

// The phase whose beats carry the most harmonic change and low onset.
BarPhase bar_phase(std::span<const double> changes, std::span<const double> onsets);

// The qualifying level rises over the bar starts: (index of the bar start
// where the rise lands, rise in dB), at most 6, in time order.
std::vector<std::pair<std::size_t, double>> section_rises(const listen_beat_track::Features& features,
                                                          std::span<const std::size_t> bar_starts);

// {"bpm", "pulse_strength", "tempo_steady", "meter", "beat_count",
// "beats_sec", "bar_starts_sec", "bar_confidence", "drops"} and
// {"at_sec", "rise_db"}, in that order.
nlohmann::ordered_json to_json(const SectionRise& rise);
nlohmann::ordered_json to_json(const BeatReport& report);

}  // namespace tavik::commands::agent_tools::listen_beats
