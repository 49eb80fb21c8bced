#include "agent/tools/listen_beats.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavik::commands::agent_tools::listen_beats {

namespace {

constexpr double kHarmonyLowHz = 60.0;
constexpr double kHarmonyHighHz = 1000.0;
constexpr std::size_t kBeatsPerBar = 4;

// Halves away from zero, as every reported figure is rounded.
double beat_round(double value, double steps) { return std::round(value * steps) / steps; }

void beat_normalise_by_mean(std::vector<double>& values) {
    if (values.empty()) return;
    double mean = 0.0;
    for (const double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    if (!(mean > 0.0)) return;
    for (double& v : values) v /= mean;
}

double beat_level_db(double power) { return 10.0 * std::log10(std::max(power, 1e-12)); }

}  // namespace

std::vector<double> harmony_changes(const listen_beat_track::Features& features, std::span<const std::size_t> beats) {
    std::vector<std::size_t> harmony;
    for (std::size_t j = 0; j < listen_beat_track::kBands; ++j) {
        const double centre = features.centre_hz[j];
        if (centre >= kHarmonyLowHz && centre < kHarmonyHighHz) harmony.push_back(j);
    }
    const std::size_t frames = features.band_db.size();
    std::vector<std::vector<double>> profiles;
    for (std::size_t k = 0; k + 1 < beats.size(); ++k) {
        const std::size_t begin = beats[k];
        const std::size_t end = std::min(std::max(beats[k + 1], begin + 1), frames);
        std::vector<double> profile(harmony.size(), 0.0);
        if (begin < end) {
            for (std::size_t f = begin; f < end; ++f) {
                for (std::size_t h = 0; h < harmony.size(); ++h) profile[h] += features.band_db[f][harmony[h]];
            }
            for (double& v : profile) v /= static_cast<double>(end - begin);
        }
        profiles.push_back(std::move(profile));
    }
    std::vector<double> changes;
    for (std::size_t k = 0; k + 1 < profiles.size(); ++k) {
        double change = 0.0;
        for (std::size_t h = 0; h < harmony.size(); ++h) change += std::abs(profiles[k + 1][h] - profiles[k][h]);
        changes.push_back(change);
    }
    beat_normalise_by_mean(changes);
    return changes;
}

std::vector<double> beat_onsets(const listen_beat_track::Features& features, std::span<const std::size_t> beats) {
    const std::size_t frames = features.low_flux.size();
    std::vector<double> onsets;
    for (std::size_t k = 1; k + 1 < beats.size(); ++k) {
        const std::size_t b = beats[k];
        const std::size_t begin = b >= 2 ? b - 2 : 0;
        const std::size_t end = std::min(b + 3, frames);
        double onset = 0.0;
        for (std::size_t f = begin; f < end; ++f) onset = std::max(onset, static_cast<double>(features.low_flux[f]));
        onsets.push_back(onset);
    }
    beat_normalise_by_mean(onsets);
    return onsets;
}

BarPhase bar_phase(std::span<const double> changes, std::span<const double> onsets) {
    std::array<double, kBeatsPerBar> sums{};
    std::array<std::size_t, kBeatsPerBar> counts{};
    // Value i belongs to beat i + 1.
    for (std::size_t i = 0; i < changes.size() && i < onsets.size(); ++i) {
        const std::size_t phase = (i + 1) % kBeatsPerBar;
        sums[phase] += changes[i] + onsets[i];
        ++counts[phase];
    }
    std::array<std::pair<std::size_t, double>, kBeatsPerBar> ranked{};
    for (std::size_t p = 0; p < kBeatsPerBar; ++p) {
        ranked[p] = {p, sums[p] / static_cast<double>(std::max<std::size_t>(counts[p], 1))};
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const double best = ranked[0].second;
    const double second = ranked[1].second;
    BarPhase out;
    out.phase = ranked[0].first;
    out.confidence = best > 0.0 ? beat_round((best - second) / best, 100.0) : 0.0;
    return out;
}

std::vector<std::pair<std::size_t, double>> section_rises(const listen_beat_track::Features& features,
                                                          std::span<const std::size_t> bar_starts) {
    const std::size_t frames = features.energy.size();
    std::vector<double> levels;
    for (std::size_t k = 0; k + 1 < bar_starts.size(); ++k) {
        const std::size_t begin = std::min(bar_starts[k], frames);
        const std::size_t end = std::min(bar_starts[k + 1], frames);
        double level = 0.0;
        if (begin < end) {
            for (std::size_t f = begin; f < end; ++f) level += features.energy[f];
            level /= static_cast<double>(end - begin);
        }
        levels.push_back(level);
    }
    std::vector<std::pair<std::size_t, double>> rises;  // (bar index, dB)
    if (levels.size() < 4) return {};
    // The two bars from bar k against the two bars before it: one loud bar
    // (a fill) moves the pair less than a new section does.
    for (std::size_t k = 2; k + 2 <= levels.size(); ++k) {
        const double after = beat_level_db((levels[k] + levels[k + 1]) / 2.0);
        const double before = beat_level_db((levels[k - 2] + levels[k - 1]) / 2.0);
        rises.emplace_back(k, after - before);
    }
    std::vector<std::pair<std::size_t, double>> kept;
    for (std::size_t i = 0; i < rises.size(); ++i) {
        if (!(rises[i].second >= kLeastRiseDb)) continue;
        bool topped = false;
        for (std::size_t j = 0; j < rises.size(); ++j) {
            const std::size_t apart = rises[i].first > rises[j].first ? rises[i].first - rises[j].first
                                                                      : rises[j].first - rises[i].first;
            if (j != i && apart <= 2 && rises[j].second > rises[i].second) topped = true;
        }
        if (!topped) kept.push_back(rises[i]);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (kept.size() > kListedRises) kept.resize(kListedRises);
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return kept;
}

BeatReport report_from_beats(const listen_beat_track::Tracked& tracked, double start_sec) {
    const auto& beats = tracked.beats;
    const auto& features = tracked.features;
    const double rate = features.rate;
    const double fps = rate / static_cast<double>(listen_beat_track::kHop);
    const auto time_of = [&](std::size_t frame) {
        return beat_round(start_sec + listen_beat_track::frame_offset_sec(frame, rate), 100.0);
    };

    BeatReport report;
    report.beat_count = beats.size();
    if (beats.size() >= 2 && beats.back() > beats.front()) {
        report.bpm = beat_round(fps * 60.0 * static_cast<double>(beats.size() - 1) /
                                  static_cast<double>(beats.back() - beats.front()),
                              10.0);
    }
    report.pulse_strength = beat_round(tracked.pulse_strength, 100.0);
    report.tempo_steady = listen_beat_track::steady(beats);
    for (std::size_t k = 0; k < beats.size() && k < kListedBeats; ++k) report.beats_sec.push_back(time_of(beats[k]));

    const auto changes = harmony_changes(features, beats);
    const auto onsets = beat_onsets(features, beats);
    const BarPhase phase = bar_phase(changes, onsets);
    report.bar_confidence = phase.confidence;
    std::vector<std::size_t> bar_starts;
    for (std::size_t k = phase.phase; k < beats.size(); k += kBeatsPerBar) bar_starts.push_back(beats[k]);
    for (std::size_t k = 0; k < bar_starts.size() && k < kListedBars; ++k) {
        report.bar_starts_sec.push_back(time_of(bar_starts[k]));
    }
    for (const auto& [bar, rise] : section_rises(features, bar_starts)) {
        report.drops.push_back(SectionRise{time_of(bar_starts[bar]), beat_round(rise, 10.0)});
    }
    return report;
}

std::optional<BeatReport> analyze_beats(std::span<const float> mono, std::uint32_t rate, double start_sec) {
    auto tracked = listen_beat_track::track(mono, rate);
    if (!tracked) return std::nullopt;
    return report_from_beats(*tracked, start_sec);
}

nlohmann::ordered_json to_json(const SectionRise& rise) {
    nlohmann::ordered_json out;
    out["at_sec"] = rise.at_sec;
    out["rise_db"] = rise.rise_db;
    return out;
}

nlohmann::ordered_json to_json(const BeatReport& report) {
    nlohmann::ordered_json out;
    out["bpm"] = report.bpm;
    out["pulse_strength"] = report.pulse_strength;
    out["tempo_steady"] = report.tempo_steady;
    out["meter"] = kMeterText;
    out["beat_count"] = report.beat_count;
    out["beats_sec"] = report.beats_sec;
    out["bar_starts_sec"] = report.bar_starts_sec;
    out["bar_confidence"] = report.bar_confidence;
    auto drops = nlohmann::ordered_json::array();
    for (const auto& rise : report.drops) drops.push_back(to_json(rise));
    out["drops"] = std::move(drops);
    return out;
}

}  // namespace tavik::commands::agent_tools::listen_beats
