#pragma once
// The picture of one listening: a level strip over a log-frequency
// spectrogram, with a time ruler and bars under the detected sound events.
// Drawn as plain 8-bit RGB so the tool can save it as a PNG for the model.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tavik::commands::agent_tools::listen_picture {

inline constexpr std::uint32_t kPictureWidth = 960;
inline constexpr std::uint32_t kPictureHeight = 338;
// Picture rows per spectrogram column (row 0 lowest, 20 Hz .. 24 kHz).
inline constexpr std::size_t kSpectrogramRows = 256;

// One column of 256 dBFS rows per analysis frame, the columns one after
// another in a single buffer: a long listening holds thousands of frames, and
// one allocation for them all keeps the spectral pass close to the bare
// transforms' speed.
struct SpectrogramColumns {
    std::vector<float> cells;  // column i is cells[i * 256 .. i * 256 + 256)

    std::size_t column_count() const noexcept { return cells.size() / kSpectrogramRows; }
    bool empty() const noexcept { return cells.empty(); }
    std::span<const float> column(std::size_t i) const noexcept {
        return {cells.data() + i * kSpectrogramRows, kSpectrogramRows};
    }
    void reserve_columns(std::size_t count) { cells.reserve(count * kSpectrogramRows); }
    // Appends a column of zeros and hands it over to be filled.
    std::span<float> add_column() {
        cells.resize(cells.size() + kSpectrogramRows);
        return {cells.data() + cells.size() - kSpectrogramRows, kSpectrogramRows};
    }
};

// What the sound meter hands the picture: its spectrogram columns, the 10 ms
// level envelope in dBFS (-120 for silence), the (start, end) seconds of
// every detected event from the window start, and the window length in
// seconds (unrounded).
struct Spectrogram {
    SpectrogramColumns columns;
    std::vector<float> envelope;
    std::vector<std::pair<double, double>> spans;
    double seconds = 0;
};

// Rows from top to bottom, three bytes per pixel.
struct RgbPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};

RgbPicture render_spectrogram(const Spectrogram& s);

// Seconds between the time ruler's ticks for a window of `seconds`: the
// first of 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30 giving at most 12
// ticks, else 60. The picture's legend names the same step.
double tick_step(double seconds);

}  // namespace tavik::commands::agent_tools::listen_picture
