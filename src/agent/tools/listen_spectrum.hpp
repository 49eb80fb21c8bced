#pragma once
// Short-time power spectra of the listening meter's mono signal: the
// 2048-point windowed transform shared with the beat tracker, the reduction
// of one spectrum to the 256 logarithmic rows of the spectrogram picture,
// the dominant frequency of a spectrum and the spectrum summary the listen
// tool reports (centroid and eight band shares).

#include <array>
#include <compare>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::listen_spectrum {

inline constexpr std::size_t kFftSize = 2048;
inline constexpr std::size_t kBins = kFftSize / 2 + 1;  // 1,025
inline constexpr std::size_t kPictureRows = 256;

// A 2048-point real transform with a periodic Hann window, scaled so that a
// full-scale sine centred on a bin reads 1 in that bin. One `Fft` serves
// one thread at a time. The transform runs on a plan of the calling thread,
// made on that thread's first `Fft` under the process-wide planner lock
// (FFTW's planner is not thread-safe); `power` takes no lock and allocates
// nothing.
class Fft {
public:
    Fft();
    ~Fft();
    Fft(Fft&& other) noexcept;
    Fft& operator=(Fft&& other) noexcept;
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    // Windows up to 2,048 samples (fewer are zero-padded, more ignored),
    // transforms them and writes out[k] = (Re X_k / 512)² + (Im X_k / 512)²
    // for k = 0 … min(out.size(), 1025) − 1.
    void power(std::span<const float> samples, std::span<float> out);

    // 0.5 − 0.5·cos(2πn/2048), n = 0 … 2047.
    std::span<const float> window() const;

private:
    struct State;
    State* state_ = nullptr;
};

// 256 picture rows in dB from one 1,025-bin power spectrum at `rate`: row r
// covers 20·1200^((r ∓ 0.5)/255) Hz and takes the largest power of its
// bins, 10·log10 of it, or −100 where it is at most 1e−10 or the row lies
// beyond the spectrum. Row 0 is 20 Hz, row 255 24 kHz.
std::vector<float> rows_from_power(std::span<const float> power, double rate);

// The inclusive bin range [lo, end] of each picture row at one rate, for
// reducing many spectra of one pass without recomputing the row edges.
struct RowBins {
    std::size_t lo = 0;
    std::size_t end = 0;
};
std::vector<RowBins> row_bins(double rate);
// `rows_from_power` over precomputed row bins, into `out` (256 values).
void rows_from_power(std::span<const float> power, std::span<const RowBins> bins, std::span<float> out);

// The median (element count/2 of the sorted values) of the bins from
// max(peak − 32, 1) to min(peak + 32, last bin), leaving out those within 4
// bins of the peak; none when no bin is left.
std::optional<float> surrounding_median(std::span<const float> power, std::size_t peak);

// The strongest frequency at or above 30 Hz with parabolic refinement on
// the log powers, in Hz (not rounded); none when the spectrum is too short,
// the peak is at most 1e−12 or under 100 times its surrounding median.
std::optional<double> dominant_hz(std::span<const float> power, double rate);

struct BandShare {
    std::string_view band;  // a label of `kSpectrumBands`
    double share_pct = 0.0;
    std::optional<double> level_dbfs;
    std::optional<double> sounding_level_dbfs;
    friend bool operator==(const BandShare&, const BandShare&) = default;
};

struct SpectrumSummary {
    std::optional<double> dominant_hz;  // whole Hz
    double centroid_hz = 0.0;           // whole Hz
    std::vector<BandShare> bands;       // one per band, in band order
    friend bool operator==(const SpectrumSummary&, const SpectrumSummary&) = default;
};

struct SpectrumBand {
    std::string_view label;
    double low_hz;
    double high_hz;  // exclusive; infinity for the top band
};
extern const std::array<SpectrumBand, 8> kSpectrumBands;

// The summary of a mean spectrum (and the sounding spectrum, for the
// sounding levels) over the bins at or above 20 Hz; none when the mean is
// empty or carries at most 1e−12 of power there.
std::optional<SpectrumSummary> summarize(std::span<const float> mean, std::optional<std::span<const float>> sounding,
                                         double rate);

// {"band", "share_pct", "level_dbfs", "sounding_level_dbfs"} and
// {"dominant_hz", "centroid_hz", "bands"}, in that order; absent values null.
nlohmann::ordered_json to_json(const BandShare& share);
nlohmann::ordered_json to_json(const SpectrumSummary& summary);

}  // namespace tavik::commands::agent_tools::listen_spectrum
