#include "agent/tools/listen_beat_track.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "agent/tools/listen_spectrum.hpp"

namespace tavik::commands::agent_tools::listen_beat_track {

namespace {

constexpr double kLowBandBelowHz = 150.0;
constexpr double kSlowestBpm = 40.0;
constexpr double kFastestBpm = 240.0;
constexpr double kPreferredBpm = 120.0;

std::size_t beat_round_index(double value) { return static_cast<std::size_t>(std::llround(std::max(value, 0.0))); }

// W(L): a log-normal preference for tempos near 120 BPM, one octave of spread.
double tempo_weight(double fps, std::ptrdiff_t lag) {
    if (lag <= 0) return 0.0;
    const double octaves = std::log2(fps * 60.0 / static_cast<double>(lag) / kPreferredBpm);
    return std::exp(-0.5 * octaves * octaves);
}

}  // namespace

std::array<Band, kBands> band_table(double rate) {
    const double width = rate / static_cast<double>(kFrame);
    const auto edge = [](std::size_t j) {
        return 30.0 * std::pow(16000.0 / 30.0, static_cast<double>(j) / static_cast<double>(kBands));
    };
    const std::size_t last_bin = listen_spectrum::kBins - 1;
    std::array<Band, kBands> bands{};
    for (std::size_t j = 0; j < kBands; ++j) {
        const double low = edge(j);
        const double high = edge(j + 1);
        Band& band = bands[j];
        band.lo = std::min(beat_round_index(low / width), last_bin);
        const std::size_t upper = beat_round_index(high / width);
        band.hi = upper > band.lo ? std::min(upper, listen_spectrum::kBins) : band.lo + 1;
        band.centre_hz = std::sqrt(low * high);
    }
    return bands;
}

double frame_offset_sec(std::size_t frame, double rate) {
    return (static_cast<double>(kHop * frame) + static_cast<double>(kFrame / 2)) / rate;
}

std::array<float, kBands> band_levels(std::span<const float> power, const std::array<Band, kBands>& bands) {
    std::array<float, kBands> levels{};
    for (std::size_t j = 0; j < kBands; ++j) {
        const Band& band = bands[j];
        const std::size_t hi = std::min(band.hi, power.size());
        if (band.lo >= hi) {
            levels[j] = kEmptyBandDb;
            continue;
        }
        double sum = 0.0;
        for (std::size_t k = band.lo; k < hi; ++k) sum += power[k];
        const double mean = sum / static_cast<double>(hi - band.lo);
        levels[j] = static_cast<float>(10.0 * std::log10(std::max(mean, 1e-12)));
    }
    return levels;
}

Features measure(std::span<const float> mono, double rate) {
    Features features;
    features.rate = rate;
    const auto bands = band_table(rate);
    for (std::size_t j = 0; j < kBands; ++j) features.centre_hz[j] = bands[j].centre_hz;

    const std::size_t frames = mono.size() < kFrame ? 0 : (mono.size() - kFrame) / kHop + 1;
    features.band_db.reserve(frames);
    features.energy.reserve(frames);
    listen_spectrum::Fft fft;
    std::vector<float> power(listen_spectrum::kBins);
    float loudest = kEmptyBandDb;
    bool any = false;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto frame = mono.subspan(kHop * i, kFrame);
        fft.power(frame, power);
        const auto levels = band_levels(power, bands);
        for (const float level : levels) {
            if (!any || level > loudest) loudest = level;
            any = true;
        }
        features.band_db.push_back(levels);
        // The central 512 samples: the part of the frame its time stands for.
        double sum = 0.0;
        for (std::size_t k = 768; k < 1280; ++k) sum += static_cast<double>(frame[k]) * static_cast<double>(frame[k]);
        features.energy.push_back(static_cast<float>(sum / 512.0));
    }
    // Levels far below the loudest are noise; flooring them keeps their
    // flicker out of the onset curve.
    const float floor = loudest - kDynamicFloorDb;
    for (auto& levels : features.band_db) {
        for (float& level : levels) level = std::max(level, floor);
    }

    std::vector<std::size_t> all(kBands);
    std::iota(all.begin(), all.end(), std::size_t{0});
    std::vector<std::size_t> low;
    for (std::size_t j = 0; j < kBands; ++j) {
        if (features.centre_hz[j] < kLowBandBelowHz) low.push_back(j);
    }
    features.full_flux = flux(features.band_db, all);
    features.low_flux = flux(features.band_db, low);
    return features;
}

std::vector<float> flux(std::span<const std::array<float, kBands>> band_db, std::span<const std::size_t> bands) {
    std::vector<float> out(band_db.size(), 0.0F);
    const float count = static_cast<float>(std::max<std::size_t>(bands.size(), 1));
    // Against two hops back (1,024 samples): a rise spread over one hop of
    // the overlapping frames still counts whole.
    for (std::size_t i = 2; i < band_db.size(); ++i) {
        float sum = 0.0F;
        for (const std::size_t j : bands) sum += std::max(band_db[i][j] - band_db[i - 2][j], 0.0F);
        out[i] = sum / count;
    }
    return out;
}

std::vector<double> autocorrelation(std::span<const double> x, std::size_t count) {
    const std::size_t n = x.size();
    count = std::min(count, n);
    std::vector<double> r(count, 0.0);
    for (std::size_t lag = 0; lag < count; ++lag) {
        double sum = 0.0;
        for (std::size_t t = 0; t + lag < n; ++t) sum += x[t] * x[t + lag];
        r[lag] = sum / static_cast<double>(n - lag);
    }
    return r;
}

std::optional<Tempo> tempo(std::span<const float> full_flux, double fps) {
    const std::size_t n = full_flux.size();
    const auto min_lag = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::floor(fps * 60.0 / kFastestBpm)), 1);
    const auto max_lag = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::ceil(fps * 60.0 / kSlowestBpm)),
                                                  static_cast<std::ptrdiff_t>(n / 2));
    if (max_lag < min_lag + 2) return std::nullopt;

    double mean = 0.0;
    for (const float v : full_flux) mean += v;
    mean /= static_cast<double>(n);
    std::vector<double> x(n);
    for (std::size_t t = 0; t < n; ++t) x[t] = static_cast<double>(full_flux[t]) - mean;
    const auto r = autocorrelation(x, static_cast<std::size_t>(2 * max_lag + 3));
    if (r.empty() || !(r[0] > 0.0)) return std::nullopt;

    const auto term = [&](std::ptrdiff_t lag) {
        if (lag < 0 || lag >= static_cast<std::ptrdiff_t>(r.size())) return 0.0;
        return r[static_cast<std::size_t>(lag)] * tempo_weight(fps, lag);
    };
    // A lag also earns from its double, where a true beat period repeats.
    const auto score = [&](std::ptrdiff_t lag) {
        return term(lag) + 0.5 * term(2 * lag) + 0.25 * term(2 * lag - 1) + 0.25 * term(2 * lag + 1);
    };
    std::vector<double> scores;
    for (std::ptrdiff_t lag = min_lag - 1; lag <= max_lag + 1; ++lag) scores.push_back(score(lag));
    const auto at = [&](std::ptrdiff_t lag) { return scores[static_cast<std::size_t>(lag - (min_lag - 1))]; };

    std::ptrdiff_t best = min_lag;
    for (std::ptrdiff_t lag = min_lag; lag <= max_lag; ++lag) {
        // Equal scores go to the larger lag: the slower tempo.
        if (at(lag) >= at(best)) best = lag;
    }
    const double b = at(best);
    if (!(b > 0.0)) return std::nullopt;
    const double a = at(best - 1);
    const double c = at(best + 1);
    const double d = a - 2.0 * b + c;
    const double offset = d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;

    const double strength = r[static_cast<std::size_t>(best)] / r[0];
    if (strength < 6.0 / std::sqrt(static_cast<double>(n))) return std::nullopt;
    return Tempo{static_cast<double>(best) + offset, strength};
}

std::vector<double> local_score(std::span<const float> full_flux, double period) {
    const std::size_t n = full_flux.size();
    std::vector<double> local(n, 0.0);
    if (n == 0) return local;
    double mean = 0.0;
    for (const float v : full_flux) mean += v;
    mean /= static_cast<double>(n);
    double variance = 0.0;
    for (const float v : full_flux) variance += (v - mean) * (v - mean);
    variance /= static_cast<double>(n);
    const double sigma = variance > 0.0 ? std::sqrt(variance) : 1.0;

    const auto reach = static_cast<std::ptrdiff_t>(std::llround(period));
    std::vector<double> g;
    for (std::ptrdiff_t k = -reach; k <= reach; ++k) {
        const double z = 32.0 * static_cast<double>(k) / period;
        g.push_back(std::exp(-0.5 * z * z));
    }
    const auto count = static_cast<std::ptrdiff_t>(n);
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        double sum = 0.0;
        for (std::ptrdiff_t k = -reach; k <= reach; ++k) {
            const std::ptrdiff_t t = i + k;
            if (t < 0 || t >= count) continue;
            sum += g[static_cast<std::size_t>(k + reach)] * static_cast<double>(full_flux[static_cast<std::size_t>(t)]);
        }
        local[static_cast<std::size_t>(i)] = sum / sigma;
    }
    return local;
}

Path beat_path(std::span<const double> local, double period) {
    const std::size_t n = local.size();
    Path path;
    path.cum.assign(local.begin(), local.end());
    path.link.assign(n, std::nullopt);
    double largest = 0.0;
    for (const double v : local) largest = std::max(largest, v);
    const double threshold = 0.01 * largest;
    const std::size_t min_gap = std::max<std::size_t>(beat_round_index(period / 2.0), 1);
    const std::size_t max_gap = beat_round_index(2.0 * period);

    bool started = false;
    for (std::size_t i = 0; i < n; ++i) {
        // The chain waits for the first frame with some salience, so that a
        // quiet lead-in never becomes a run of beats.
        if (!started && local[i] >= threshold) started = true;
        if (!started || i < min_gap || max_gap < min_gap) continue;
        const std::size_t first = i > max_gap ? i - max_gap : 0;
        std::optional<std::size_t> best;
        double best_score = 0.0;
        for (std::size_t p = first; p + min_gap <= i; ++p) {
            const double stretch = std::log(static_cast<double>(i - p) / period);
            const double s = path.cum[p] - 100.0 * stretch * stretch;
            if (!best || s >= best_score) {
                best = p;
                best_score = s;
            }
        }
        if (!best) continue;
        path.link[i] = best;
        path.cum[i] = local[i] + best_score;
    }
    return path;
}

std::optional<std::size_t> last_beat(std::span<const double> cum) {
    std::vector<std::size_t> peaks;
    for (std::size_t i = 1; i + 1 < cum.size(); ++i) {
        if (cum[i - 1] < cum[i] && cum[i] >= cum[i + 1]) peaks.push_back(i);
    }
    if (peaks.empty()) return std::nullopt;
    std::vector<double> values;
    values.reserve(peaks.size());
    for (const std::size_t p : peaks) values.push_back(cum[p]);
    std::sort(values.begin(), values.end(), [](double a, double b) { return std::isless(a, b); });
    const double cut = values[values.size() / 2] / 2.0;
    for (auto it = peaks.rbegin(); it != peaks.rend(); ++it) {
        if (cum[*it] >= cut) return *it;
    }
    return std::nullopt;
}

std::vector<std::size_t> trim_weak_edges(std::span<const std::size_t> beats, std::span<const double> local) {
    if (beats.empty()) return {};
    double squares = 0.0;
    for (const std::size_t b : beats) squares += local[b] * local[b];
    const double cut = 0.5 * std::sqrt(squares / static_cast<double>(beats.size()));
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t k = 0; k < beats.size(); ++k) {
        if (local[beats[k]] > cut) {
            if (!first) first = k;
            last = k;
        }
    }
    if (!first) return {};
    return {beats.begin() + static_cast<std::ptrdiff_t>(*first), beats.begin() + static_cast<std::ptrdiff_t>(last) + 1};
}

bool steady(std::span<const std::size_t> beats) {
    if (beats.size() < 2) return false;
    std::vector<double> intervals;
    for (std::size_t k = 1; k < beats.size(); ++k) intervals.push_back(static_cast<double>(beats[k] - beats[k - 1]));
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double allowed = 0.04 * median + 1.0;
    return std::all_of(intervals.begin(), intervals.end(),
                       [&](double interval) { return std::abs(interval - median) <= allowed; });
}

std::optional<Tracked> track(std::span<const float> mono, std::uint32_t rate) {
    if (rate == 0 || mono.size() < 4 * static_cast<std::size_t>(rate)) return std::nullopt;
    const double fps = static_cast<double>(rate) / static_cast<double>(kHop);
    Features features = measure(mono, static_cast<double>(rate));
    const auto found = tempo(features.full_flux, fps);
    if (!found) return std::nullopt;
    const auto local = local_score(features.full_flux, found->period);
    const auto path = beat_path(local, found->period);
    const auto end = last_beat(path.cum);
    if (!end) return std::nullopt;
    std::vector<std::size_t> beats{*end};
    for (auto link = path.link[*end]; link; link = path.link[*link]) beats.push_back(*link);
    std::reverse(beats.begin(), beats.end());
    beats = trim_weak_edges(beats, local);
    if (beats.size() < kLeastBeats) return std::nullopt;
    return Tracked{std::move(beats), found->period, found->pulse_strength, std::move(features)};
}

}  // namespace tavik::commands::agent_tools::listen_beat_track
