#pragma once
// The beat tracker of the listening meter: band-energy features of the mono
// signal every 512 samples, an onset curve (spectral flux against two hops
// back), a tempo from the autocorrelation of that curve leaning towards
// 120 BPM, and the beats by dynamic programming over the onset curve. Every
// step may find no usable pulse, and then there are no beats.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik::commands::agent_tools::listen_beat_track {

inline constexpr std::size_t kBands = 40;
inline constexpr std::size_t kHop = 512;
inline constexpr std::size_t kFrame = 2048;
inline constexpr std::size_t kLeastBeats = 8;
inline constexpr float kEmptyBandDb = -120.0F;
inline constexpr float kDynamicFloorDb = 80.0F;

// Band j reads the bins [lo, hi) of a 2,048-point spectrum.
struct Band {
    std::size_t lo = 0;
    std::size_t hi = 0;
    double centre_hz = 0.0;
};

// The 40 log-spaced bands from 30 Hz to 16 kHz at `rate`.
std::array<Band, kBands> band_table(double rate);

struct Features {
    std::vector<float> full_flux;                     // onset strength over all bands
    std::vector<float> low_flux;                      // onset strength over the bands below 150 Hz
    std::vector<std::array<float, kBands>> band_db;   // band levels per frame, after the floor
    std::vector<float> energy;                        // mean square of the central 512 samples
    std::array<double, kBands> centre_hz{};
    double rate = 0.0;
};

// The tracker's result: beat frames ascending (at least 8), the fractional
// beat period in frames, the pulse strength and the features.
struct Tracked {
    std::vector<std::size_t> beats;
    double period = 0.0;
    double pulse_strength = 0.0;
    Features features;
};

struct Tempo {
    double period = 0.0;  // frames
    double pulse_strength = 0.0;
};

// The frame time offset (512·f + 1024) / rate, seconds after the window start.
double frame_offset_sec(std::size_t frame, double rate);

// The band levels of one 1,025-bin power spectrum: 10·log10(max(mean power
// of the band's bins, 1e−12)) in single precision, −120 for a band with no bin.
std::array<float, kBands> band_levels(std::span<const float> power, const std::array<Band, kBands>& bands);

// Features of every whole 2,048-sample frame, hop 512.
Features measure(std::span<const float> mono, double rate);

// Onset strength per frame over `bands`: the mean rise against two frames back.
std::vector<float> flux(std::span<const std::array<float, kBands>> band_db, std::span<const std::size_t> bands);

// a(l) = Σ x[i]·x[i+l] / (n − l) for l = 0 … count − 1.
std::vector<double> autocorrelation(std::span<const double> x, std::size_t count);

// The beat period and pulse strength, or none (too short, flat, weak).
std::optional<Tempo> tempo(std::span<const float> full_flux, double fps);

// Beat salience: the flux smoothed by a Gaussian of the period, over σ.
std::vector<double> local_score(std::span<const float> full_flux, double period);

// The dynamic-programming path: cumulative scores and each frame's
// predecessor (none before the chain starts or without a candidate).
struct Path {
    std::vector<double> cum;
    std::vector<std::optional<std::size_t>> link;
};
Path beat_path(std::span<const double> local, double period);

// The last beat: the latest path peak reaching half the upper median of the
// peaks' scores; none without such a peak.
std::optional<std::size_t> last_beat(std::span<const double> cum);

// The beats from the first to the last whose salience exceeds half the RMS
// salience at the beats.
std::vector<std::size_t> trim_weak_edges(std::span<const std::size_t> beats, std::span<const double> local);

// Every interval within 4 % + 1 frame of the (upper) median interval; false
// with no interval.
bool steady(std::span<const std::size_t> beats);

// The whole tracker; none under 4 s, for silence, a weak pulse or fewer
// than 8 beats.
std::optional<Tracked> track(std::span<const float> mono, std::uint32_t rate);

}  // namespace tavik::commands::agent_tools::listen_beat_track
