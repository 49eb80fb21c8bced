// The listening meter and its spectra: the windowed transform, picture rows,
// dominant frequency and band summary (against numpy's FFT on the same
// samples), event detection on the 10 ms envelope, and the meter's report
// on sox signals against ffmpeg's EBU R128 filter.

#include "agent/tools/listen.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::agent_tools::listen {
namespace meter_test {

namespace fs = std::filesystem;
using listen_events::EventSpan;
using listen_spectrum::kBins;

constexpr double kRate = 48000.0;

std::vector<float> read_f32(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Raw interleaved 48 kHz stereo f32 made by sox from `synth` arguments.
fs::path sox_raw(const fs::path& folder, const std::string& name, const std::string& effects) {
    const fs::path file = folder / (name + ".f32");
    const std::string command = "sox -V1 -n -r 48000 -c 2 -e floating-point -b 32 -t raw " +
                                test::shell_quote(file.string()) + " " + effects;
    EXPECT_TRUE(test::shell_output(command)) << command;
    return file;
}

Listening measure(std::span<const float> samples, double start_sec = 0.0, std::size_t chunk = 9602) {
    SoundMeter meter;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        meter.push(samples.subspan(at, std::min(chunk, samples.size() - at)));
    }
    return std::move(meter).finish(start_sec);
}

struct R128 {
    double integrated = 0;
    double true_peak = 0;
};

// ffmpeg's summary of its EBU R128 filter with true peak on the same file.
std::optional<R128> ffmpeg_r128(const fs::path& raw) {
    const auto out = test::shell_output(
        "ffmpeg -hide_banner -nostats -f f32le -ar 48000 -ac 2 -i " + test::shell_quote(raw.string()) +
        " -af ebur128=peak=true -f null - 2>&1 | sed -n 's/^ *\\(I\\|Peak\\): *\\([-0-9.inf]*\\).*/\\1 \\2/p'");
    if (!out) return std::nullopt;
    std::istringstream lines(*out);
    std::string key;
    std::string value;
    R128 r;
    while (lines >> key >> value) {
        if (key == "I") r.integrated = std::stod(value);
        if (key == "Peak") r.true_peak = std::stod(value);
    }
    return r;
}

// numpy's reading of the same stereo file: the mono mean, the hop rule, a
// periodic Hann window and rfft scaled by 1/512, the mean power spectrum,
// its dominant frequency (peak, surrounding median, parabola on the logs)
// and the eight band shares and levels.
constexpr const char* kNumpyReference = R"(
import sys, json
import numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 2)
mono = ((x[:, 0] + x[:, 1]) / np.float32(2)).astype(np.float32)
n = len(mono)
hop = min(max(-(-n // 4000), 512), 2048)
w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(2048) / 2048)
total = np.zeros(1025)
frames = 0
for s in range(0, n, hop):
    seg = np.zeros(2048)
    part = mono[s:s + 2048].astype(np.float64)
    seg[:len(part)] = part
    X = np.fft.rfft(seg * w) / 512
    total += X.real ** 2 + X.imag ** 2
    frames += 1
mean = total / frames
rate = 48000.0
B = rate / 2048
f = np.arange(1025) * B
m = f >= 20
tot = mean[m].sum()
lo = max(int(np.ceil(30 / B)), 1)
seg = mean[lo:1024]
peak = lo + len(seg) - 1 - int(np.argmax(seg[::-1]))
around = [mean[k] for k in range(max(peak - 32, 1), min(peak + 32, 1024) + 1) if abs(k - peak) > 4]
dom = None
if mean[peak] > 1e-12 and not (around and mean[peak] < 100 * sorted(around)[len(around) // 2]):
    a, b, c = (np.log(max(mean[k], 1e-20)) for k in (peak - 1, peak, peak + 1))
    d = a - 2 * b + c
    off = min(max(0.5 * (a - c) / d, -0.5), 0.5) if abs(d) > 1e-12 else 0.0
    dom = B * (peak + off)
edges = [20, 60, 250, 500, 2000, 4000, 6000, 12000, float('inf')]
bands = []
for i in range(8):
    sel = (f >= edges[i]) & (f < edges[i + 1])
    p = mean[sel].sum()
    bands.append({'share': p / tot * 100, 'level': 10 * np.log10(p / 3) if p > 1e-12 else None})
print(json.dumps({'dominant_hz': dom, 'centroid_hz': float((f[m] * mean[m]).sum() / tot), 'bands': bands}))
)";

std::optional<nlohmann::json> numpy_spectrum(const fs::path& folder, const fs::path& raw) {
    const fs::path script = folder / "spectrum.py";
    std::ofstream(script) << kNumpyReference;
    const auto out = test::shell_output("/usr/bin/python3 " + test::shell_quote(script.string()) + " " +
                                        test::shell_quote(raw.string()));
    if (!out) return std::nullopt;
    return nlohmann::json::parse(*out);
}

std::vector<float> sine(double hz, double amplitude, std::size_t frames, std::size_t channels = 1) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
        for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return out;
}

// ----------------------------------------------------------------- spectra

TEST(ListenSpectrum, FullScaleSineOnABinReadsOne) {
    listen_spectrum::Fft fft;
    const double hz = 43 * kRate / 2048;  // centre of bin 43
    const auto tone = sine(hz, 1.0, 2048);
    std::vector<float> power(kBins);
    fft.power(tone, power);
    EXPECT_NEAR(power[43], 1.0, 1e-4);
    // The Hann window's neighbours hold a quarter each; far bins nothing.
    EXPECT_NEAR(power[42], 0.25, 1e-4);
    EXPECT_NEAR(power[44], 0.25, 1e-4);
    EXPECT_LT(power[100], 1e-8);
    // Fewer samples are zero-padded; a shorter output takes fewer bins.
    std::vector<float> short_out(10, -1.0F);
    fft.power(std::span(tone).first(100), short_out);
    for (float v : short_out) EXPECT_GE(v, 0.0F);
    // Transforms on other threads (each with its own plan) agree bit for bit.
    std::vector<float> other(kBins);
    std::thread([&] {
        listen_spectrum::Fft own;
        own.power(tone, other);
    }).join();
    EXPECT_EQ(other, power);
}

TEST(ListenSpectrum, PictureRows) {
    std::vector<float> power(kBins, 0.0F);
    power[43] = 1.0F;     // 1,008 Hz
    power[1024] = 0.01F;  // 24 kHz
    const auto rows = listen_spectrum::rows_from_power(power, kRate);
    ASSERT_EQ(rows.size(), 256U);
    std::size_t loud = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double low = 20.0 * std::pow(1200.0, (r - 0.5) / 255.0) / 23.4375;
        const double high = 20.0 * std::pow(1200.0, (r + 0.5) / 255.0) / 23.4375;
        if (std::round(low) <= 43 && std::round(high) >= 43) {
            EXPECT_FLOAT_EQ(rows[r], 0.0F) << r;
            ++loud;
        } else if (r < 250) {
            EXPECT_FLOAT_EQ(rows[r], -100.0F) << r;
        }
    }
    EXPECT_GE(loud, 1U);
    EXPECT_FLOAT_EQ(rows[255], -20.0F);
    // At most 1e-10 reads as nothing.
    std::vector<float> faint(kBins, 1e-11F);
    for (float v : listen_spectrum::rows_from_power(faint, kRate)) EXPECT_FLOAT_EQ(v, -100.0F);
    // A short spectrum leaves its upper rows empty.
    std::vector<float> half(513, 1.0F);
    const auto cut = listen_spectrum::rows_from_power(half, kRate);
    EXPECT_FLOAT_EQ(cut[0], 0.0F);
    EXPECT_FLOAT_EQ(cut[255], -100.0F);
}

TEST(ListenSpectrum, DominantFrequencyRows) {
    const auto with = [](std::vector<std::pair<std::size_t, float>> bins, float floor = 0.0F) {
        std::vector<float> p(kBins, floor);
        for (auto [k, v] : bins) p[k] = v;
        return p;
    };
    // A lone bin: no refinement (both neighbours equal).
    EXPECT_NEAR(*listen_spectrum::dominant_hz(with({{100, 1.0F}}), kRate), 100 * 23.4375, 1e-9);
    // A neighbour pulls the estimate toward it, at most half a bin.
    const auto pulled = listen_spectrum::dominant_hz(with({{100, 1.0F}, {101, 0.5F}, {99, 0.1F}}), kRate);
    ASSERT_TRUE(pulled);
    EXPECT_GT(*pulled, 100 * 23.4375);
    EXPECT_LE(*pulled, 100.5 * 23.4375);
    // Equal peaks: the later bin wins.
    EXPECT_NEAR(*listen_spectrum::dominant_hz(with({{50, 1.0F}, {200, 1.0F}}), kRate), 200 * 23.4375, 1e-9);
    // Power only below 30 Hz (bins 0 and 1): none.
    EXPECT_FALSE(listen_spectrum::dominant_hz(with({{0, 1.0F}, {1, 1.0F}}), kRate));
    // Silence, and a peak under 100 times its surroundings (noise): none.
    EXPECT_FALSE(listen_spectrum::dominant_hz(with({}), kRate));
    EXPECT_FALSE(listen_spectrum::dominant_hz(with({{300, 0.5F}}, 0.01F), kRate));
    EXPECT_TRUE(listen_spectrum::dominant_hz(with({{300, 1.5F}}, 0.01F), kRate));
    // Too short a spectrum for the search.
    EXPECT_FALSE(listen_spectrum::dominant_hz(std::vector<float>{0.0F, 1.0F, 1.0F}, kRate));
    // The median of the surroundings leaves out the four bins each side.
    auto near = with({{300, 1.0F}}, 0.0F);
    for (std::size_t k = 296; k <= 304; ++k) near[k] = k == 300 ? 1.0F : 0.5F;
    EXPECT_EQ(listen_spectrum::surrounding_median(near, 300), 0.0F);
    EXPECT_TRUE(listen_spectrum::dominant_hz(near, kRate));
}

TEST(ListenSpectrum, SummaryEdges) {
    EXPECT_FALSE(listen_spectrum::summarize({}, std::nullopt, kRate));
    std::vector<float> zeros(kBins, 0.0F);
    EXPECT_FALSE(listen_spectrum::summarize(zeros, std::nullopt, kRate));
    // Bin 0 (0 Hz) does not count; bin 1 (23.4 Hz) is in the lowest band.
    std::vector<float> low(kBins, 0.0F);
    low[0] = 5.0F;
    low[1] = 3.0F;
    const auto summary = listen_spectrum::summarize(low, std::nullopt, kRate);
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->dominant_hz);
    EXPECT_EQ(summary->centroid_hz, 23.0);
    ASSERT_EQ(summary->bands.size(), 8U);
    EXPECT_EQ(summary->bands[0].band, "20-60 Hz");
    EXPECT_EQ(summary->bands[0].share_pct, 100.0);
    EXPECT_EQ(summary->bands[0].level_dbfs, 0.0);
    EXPECT_EQ(summary->bands[1].share_pct, 0.0);
    EXPECT_FALSE(summary->bands[1].level_dbfs);
    for (const auto& band : summary->bands) EXPECT_FALSE(band.sounding_level_dbfs);
    // A sounding spectrum gives sounding levels where it has power.
    const auto with_sounding = listen_spectrum::summarize(low, std::span<const float>(low), kRate);
    EXPECT_EQ(with_sounding->bands[0].sounding_level_dbfs, 0.0);
    EXPECT_FALSE(with_sounding->bands[7].sounding_level_dbfs);
    EXPECT_EQ(listen_spectrum::to_json(*with_sounding).dump(),
              R"({"dominant_hz":null,"centroid_hz":23.0,"bands":[{"band":"20-60 Hz","share_pct":100.0,)"
              R"("level_dbfs":0.0,"sounding_level_dbfs":0.0},{"band":"60-250 Hz","share_pct":0.0,"level_dbfs":null,)"
              R"("sounding_level_dbfs":null},{"band":"250-500 Hz","share_pct":0.0,"level_dbfs":null,)"
              R"("sounding_level_dbfs":null},{"band":"500 Hz-2 kHz","share_pct":0.0,"level_dbfs":null,)"
              R"("sounding_level_dbfs":null},{"band":"2-4 kHz","share_pct":0.0,"level_dbfs":null,)"
              R"("sounding_level_dbfs":null},{"band":"4-6 kHz","share_pct":0.0,"level_dbfs":null,)"
              R"("sounding_level_dbfs":null},{"band":"6-12 kHz","share_pct":0.0,"level_dbfs":null,)"
              R"("sounding_level_dbfs":null},{"band":"12-24 kHz","share_pct":0.0,"level_dbfs":null,)"
              R"("sounding_level_dbfs":null}]})");
}

TEST(ListenSpectrum, FramesAndHop) {
    EXPECT_EQ(spectral_hop(48000), 512U);
    EXPECT_EQ(spectral_hop(600 * 48000), 2048U);
    EXPECT_EQ(spectral_hop(4000 * 600 + 1), 601U);
    const std::vector<float> second(48000, 0.0F);
    const Spectra one = run_spectra(second, 48000, {});
    EXPECT_EQ(one.columns.column_count(), 94U);  // starts 0 … 47,616
    EXPECT_EQ(one.columns.column(0).size(), 256U);
    EXPECT_FALSE(one.sounding);
    EXPECT_EQ(run_spectra(std::vector<float>(1000, 0.0F), 48000, {}).columns.column_count(), 2U);
    EXPECT_EQ(run_spectra(std::vector<float>(512, 0.0F), 48000, {}).columns.column_count(), 1U);
    const std::vector<float> ten_minutes(600 * 48000, 0.0F);
    EXPECT_EQ(run_spectra(ten_minutes, 48000, {}).columns.column_count(), 14063U);
    // No audio: no frames, a zero mean, no sounding spectrum, no summary.
    const Spectra none = run_spectra({}, 48000, {});
    EXPECT_TRUE(none.columns.empty());
    EXPECT_EQ(none.mean, std::vector<float>(kBins, 0.0F));
    EXPECT_FALSE(none.sounding);
    EXPECT_FALSE(listen_spectrum::summarize(none.mean, std::nullopt, kRate));
}

// The mean of the transforms of the frames starting at `starts`.
std::vector<float> mean_of_frames(std::span<const float> mono, std::vector<std::size_t> starts) {
    listen_spectrum::Fft fft;
    std::vector<double> sum(kBins, 0.0);
    std::vector<float> power(kBins);
    for (std::size_t start : starts) {
        fft.power(mono.subspan(start, std::min<std::size_t>(2048, mono.size() - start)), power);
        for (std::size_t k = 0; k < kBins; ++k) sum[k] += power[k];
    }
    std::vector<float> out(kBins);
    for (std::size_t k = 0; k < kBins; ++k) out[k] = static_cast<float>(sum[k] / static_cast<double>(starts.size()));
    return out;
}

void expect_spectrum(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) EXPECT_NEAR(actual[k], expected[k], 1e-6 + 1e-5 * expected[k]) << k;
}

TEST(ListenSpectrum, EventSpectra) {
    // 1 s at hop 512, a tone whose level rises so every frame differs.
    std::vector<float> mono(48000);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = static_cast<float>(i / 48000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate));
    }
    // Frame centres (p + 1024) / 480 for p = 1024 … 2560 fall in blocks
    // 4 … 7; the frame at 3072 has its centre in block 8, the event's end,
    // so it does not belong to {4, 8} but does to {4, 9}.
    const std::vector<EventSpan> ending{{4, 8}};
    const std::vector<EventSpan> longer{{4, 9}};
    const Spectra a = run_spectra(mono, 48000, ending);
    const Spectra b = run_spectra(mono, 48000, longer);
    ASSERT_EQ(a.events.size(), 1U);
    expect_spectrum(a.events[0], mean_of_frames(mono, {1024, 1536, 2048, 2560}));
    expect_spectrum(b.events[0], mean_of_frames(mono, {1024, 1536, 2048, 2560, 3072}));
    ASSERT_TRUE(a.sounding);
    expect_spectrum(*a.sounding, a.events[0]);
    EXPECT_NEAR(*listen_spectrum::dominant_hz(a.events[0], kRate), 1000, 2);
    // The mean spectrum is the mean over all 94 frames.
    std::vector<std::size_t> all;
    for (std::size_t p = 0; p < mono.size(); p += 512) all.push_back(p);
    expect_spectrum(a.mean, mean_of_frames(mono, all));
    // 41 events: 40 spectra.
    std::vector<EventSpan> many;
    for (std::size_t i = 0; i < 41; ++i) many.push_back({i * 2, i * 2 + 2});
    EXPECT_EQ(run_spectra(mono, 48000, many).events.size(), 40U);
    // At hop 2048 a 2-block event can hold no frame centre: it gets one
    // frame of its own, centred on it, and counts as sounding.
    std::vector<float> long_mono(9'000'000, 0.0F);
    for (std::size_t i = 0; i < 960; ++i) {
        long_mono[48480 + i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 3000.0 * i / kRate));
    }
    ASSERT_EQ(spectral_hop(long_mono.size()), 2048U);
    const std::vector<EventSpan> short_event{{101, 103}};  // samples 48,480 … 49,440, centre 48,960
    const Spectra c = run_spectra(long_mono, 48000, short_event);
    ASSERT_TRUE(c.sounding);
    expect_spectrum(c.events[0], mean_of_frames(long_mono, {48960 - 1024}));
    expect_spectrum(*c.sounding, c.events[0]);
    EXPECT_NEAR(*listen_spectrum::dominant_hz(c.events[0], kRate), 3000, 3);
}

// ------------------------------------------------------------------ events

TEST(ListenEvents, Percentile) {
    EXPECT_FALSE(listen_events::percentile({}));
    EXPECT_EQ(listen_events::percentile(std::vector<float>{5.0F}), 5.0F);
    // index round((n − 1) × 0.1): n = 11 → 1, n = 16 → 2 (1.5 rounds up).
    std::vector<float> eleven{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(listen_events::percentile(eleven), 1.0F);
    std::vector<float> sixteen;
    for (int i = 15; i >= 0; --i) sixteen.push_back(static_cast<float>(i));
    EXPECT_EQ(listen_events::percentile(sixteen), 2.0F);
}

std::vector<float> levels(std::size_t count, float quiet, std::vector<std::pair<std::size_t, std::size_t>> loud,
                          float level = -10.0F) {
    std::vector<float> db(count, quiet);
    for (auto [from, to] : loud) {
        for (std::size_t i = from; i < to; ++i) db[i] = level;
    }
    return db;
}

TEST(ListenEvents, DetectionRows) {
    struct Row {
        const char* name;
        std::vector<float> db;
        std::vector<EventSpan> events;
    };
    std::vector<float> steady(300, -12.0F);
    steady[0] = -40.0F;  // a quiet first block outside 20 dB of the peak
    steady[150] = -16.0F;
    std::vector<float> no_dynamics(50, -30.0F);
    for (std::size_t i = 0; i < no_dynamics.size(); i += 2) no_dynamics[i] = -35.0F;
    const std::vector<Row> rows = {
        {"no blocks", {}, {}},
        {"silence", std::vector<float>(100, -120.0F), {}},
        {"everything under -60", levels(100, -120.0F, {{10, 40}}, -61.0F), {}},
        {"a single loud block is a click", levels(100, -120.0F, {{10, 11}}), {}},
        {"two loud blocks are an event", levels(100, -120.0F, {{10, 12}}), {{10, 12}}},
        {"three quiet blocks bridge", levels(100, -120.0F, {{10, 15}, {18, 22}}), {{10, 22}}},
        {"four quiet blocks split", levels(100, -120.0F, {{10, 15}, {19, 22}}), {{10, 15}, {19, 22}}},
        {"open at the end", levels(100, -120.0F, {{90, 100}}), {{90, 100}}},
        {"steady tone: one event within 20 dB", steady, {{1, 300}}},
        {"levels within 8 dB: one event over all", no_dynamics, {{0, 50}}},
    };
    for (const Row& row : rows) EXPECT_EQ(listen_events::detect_events(row.db), row.events) << row.name;
    // The release sits 4 dB under the threshold: a block between them holds
    // the event open without opening one.
    auto held = levels(100, -120.0F, {{10, 12}});
    held[12] = -12.0F;  // threshold max(-65, -40) = -40 … release -44: loud
    held[20] = -42.0F;  // below threshold, above release, after the event closed: nothing
    EXPECT_EQ(listen_events::detect_events(held), (std::vector<EventSpan>{{10, 13}}));
}

// ------------------------------------------------------------------- meter

TEST(SoundMeter, DigitalSilence) {
    const std::vector<float> silence(2 * 48000, 0.0F);
    const Listening l = measure(silence);
    const SoundReport& r = l.report;
    EXPECT_EQ(r.analyzed_sec, 1.0);
    EXPECT_EQ(r.event_count, 0U);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.clipped_samples, 0U);
    for (const auto& level : {r.sample_peak_dbfs, r.true_peak_dbtp, r.rms_dbfs, r.sounding_rms_dbfs,
                              r.integrated_lufs, r.quiet_floor_dbfs}) {
        EXPECT_FALSE(level);
    }
    EXPECT_FALSE(r.spectrum);
    EXPECT_FALSE(r.beats);
    EXPECT_EQ(l.picture.envelope, std::vector<float>(100, -120.0F));
    EXPECT_EQ(l.picture.columns.column_count(), 94U);
    for (float v : l.picture.columns.column(5)) EXPECT_EQ(v, -100.0F);
    EXPECT_EQ(l.picture.seconds, 1.0);
    EXPECT_EQ(to_json(r).dump(),
              R"({"analyzed_sec":1.0,"sample_peak_dbfs":null,"true_peak_dbtp":null,"rms_dbfs":null,)"
              R"("sounding_rms_dbfs":null,"integrated_lufs":null,"clipped_samples":0,"quiet_floor_dbfs":null,)"
              R"("event_count":0,"events":[],"spectrum":null,"beats":null})");
}

TEST(SoundMeter, NonFiniteSamplesReadAsZero) {
    auto tone = sine(440, 0.5, 24000, 2);
    auto zeroed = tone;
    auto broken = tone;
    for (std::size_t i : {7U, 1000U, 1001U, 30000U}) {
        zeroed[i] = 0.0F;
        broken[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    }
    broken[20001] = -std::numeric_limits<float>::infinity();
    zeroed[20001] = 0.0F;
    const Listening a = measure(zeroed);
    const Listening b = measure(broken);
    EXPECT_EQ(a.report.sample_peak_dbfs, b.report.sample_peak_dbfs);
    EXPECT_EQ(a.report.rms_dbfs, b.report.rms_dbfs);
    EXPECT_EQ(a.report.clipped_samples, b.report.clipped_samples);
    EXPECT_EQ(a.picture.envelope, b.picture.envelope);
    EXPECT_EQ(a.picture.columns.cells, b.picture.columns.cells);
    EXPECT_EQ(a.report.events, b.report.events);
    // The loudness meter refuses such audio: its readings are left out.
    EXPECT_TRUE(a.report.true_peak_dbtp);
    EXPECT_FALSE(b.report.true_peak_dbtp);
    EXPECT_FALSE(b.report.integrated_lufs);
}

TEST(SoundMeter, PartialLastBlockIsItsOwnMean) {
    // 25 ms: two blocks of 10 ms and one of 5 ms, the last one louder.
    std::vector<float> samples(2 * 1200, 0.1F);
    for (std::size_t i = 2 * 960; i < samples.size(); ++i) samples[i] = 0.5F;
    const Listening l = measure(samples);
    ASSERT_EQ(l.picture.envelope.size(), 3U);
    EXPECT_NEAR(l.picture.envelope[0], -20.0, 1e-4);
    EXPECT_NEAR(l.picture.envelope[2], 20.0 * std::log10(0.5), 1e-4);
    EXPECT_EQ(l.report.analyzed_sec, 0.025);
}

TEST(SoundMeter, EventTimesListingAndOffset) {
    // 45 bursts of 50 ms every 200 ms of silence from block 100 on.
    std::vector<float> samples(2 * 48000 * 11, 0.0F);
    for (std::size_t e = 0; e < 45; ++e) {
        const std::size_t first = (100 + e * 20) * 480;
        for (std::size_t i = 0; i < 5 * 480; ++i) {
            const auto v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 2000.0 * i / kRate));
            samples[2 * (first + i)] = samples[2 * (first + i) + 1] = v;
        }
    }
    const Listening l = measure(samples, 12.5);
    EXPECT_EQ(l.report.event_count, 45U);
    ASSERT_EQ(l.report.events.size(), 40U);
    EXPECT_EQ(l.report.events[0].start_sec, 13.5);
    EXPECT_EQ(l.report.events[0].end_sec, 13.55);
    EXPECT_EQ(l.report.events[1].start_sec, 13.7);
    EXPECT_EQ(l.report.events[0].peak_dbfs, -6.0);
    EXPECT_EQ(l.report.events[0].rms_dbfs, -9.0);
    EXPECT_EQ(l.report.events[0].dominant_hz, 2000.0);
    ASSERT_EQ(l.picture.spans.size(), 45U);
    EXPECT_DOUBLE_EQ(l.picture.spans[0].first, 1.0);  // not offset
    EXPECT_EQ(l.report.sounding_rms_dbfs, -9.0);
    EXPECT_EQ(l.report.quiet_floor_dbfs, std::nullopt);  // mostly digital silence
    EXPECT_EQ(to_json(l.report.events[0]).dump(),
              R"({"start_sec":13.5,"end_sec":13.55,"peak_dbfs":-6.0,"rms_dbfs":-9.0,"dominant_hz":2000.0})");
}

class SoundMeterSignals : public ::testing::Test {
protected:
    test::ScratchDir dir_{"listen-meter"};
};

TEST_F(SoundMeterSignals, LevelsAgainstFfmpeg) {
    struct Row {
        const char* name;
        std::string effects;
        std::uint64_t clipped_at_least;
        bool true_peak = true;
    };
    const std::vector<Row> rows = {
        {"full-scale sine", "synth 5 sine 1000", 0},
        {"-23 LUFS sine", "synth 5 sine 1000 vol 0.0707946", 0},
        {"clipped sine", "synth 4 sine 997 gain 6", 100000},
        // The two meters oversample a square's edges with different filters:
        // their true peaks differ by tenths of a dB; only loudness compares.
        {"square", "synth 3 square 441", 2 * 3 * 48000 * 99 / 100, false},
        {"bursts with gaps", "synth 0.4 sine 1500 pad 0 0.6 repeat 4", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path raw = sox_raw(dir_.path(), "signal", row.effects);
        const auto samples = read_f32(raw);
        ASSERT_FALSE(samples.empty());
        const Listening l = measure(samples);
        const auto reference = ffmpeg_r128(raw);
        ASSERT_TRUE(reference);
        ASSERT_TRUE(l.report.integrated_lufs);
        ASSERT_TRUE(l.report.true_peak_dbtp);
        EXPECT_NEAR(*l.report.integrated_lufs, reference->integrated, 0.1 + 1e-9);
        if (row.true_peak) EXPECT_NEAR(*l.report.true_peak_dbtp, reference->true_peak, 0.1 + 1e-9);
        EXPECT_GE(l.report.clipped_samples, row.clipped_at_least);
        ASSERT_TRUE(l.report.sample_peak_dbfs);
        EXPECT_LE(*l.report.sample_peak_dbfs, 0.0);
    }
}

TEST_F(SoundMeterSignals, SquareAndClippedSine) {
    std::vector<float> square(2 * 48000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 120) % 2 == 0 ? 1.0F : -1.0F;
    const SoundReport s = measure(square).report;
    EXPECT_EQ(s.sample_peak_dbfs, 0.0);
    EXPECT_EQ(s.clipped_samples, square.size());  // ±1: every sample
    EXPECT_EQ(s.rms_dbfs, 0.0);
    // A sine driven 6 dB over full scale and clipped back to ±1.
    auto clipped = sine(1000, 2.0, 48000, 2);
    std::size_t expected = 0;
    for (float& v : clipped) {
        v = std::clamp(v, -1.0F, 1.0F);
        expected += std::abs(v) >= 0.999F ? 1 : 0;
    }
    const SoundReport c = measure(clipped).report;
    EXPECT_EQ(c.clipped_samples, expected);
    EXPECT_GT(expected, clipped.size() / 2);
    EXPECT_EQ(c.sample_peak_dbfs, 0.0);
}

TEST_F(SoundMeterSignals, SpectrumAgainstNumpy) {
    struct Row {
        const char* name;
        std::string effects;
        double dominant;
    };
    const std::vector<Row> rows = {
        {"full-scale 1 kHz", "synth 3 sine 1000", 1000},
        {"-23 LUFS 1 kHz", "synth 3 sine 1000 vol 0.0707946", 1000},
        {"two tones", "synth 2 sine 220 sine 5000 remix 1,2 1,2", 0},
        {"pink noise", "synth 2 pinknoise vol 0.3", 0},
        {"bursts with gaps", "synth 0.25 sine 3100 pad 0 0.5 repeat 3", 3100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path raw = sox_raw(dir_.path(), "spectrum", row.effects);
        const Listening l = measure(read_f32(raw));
        const auto reference = numpy_spectrum(dir_.path(), raw);
        ASSERT_TRUE(reference);
        ASSERT_TRUE(l.report.spectrum);
        const auto& s = *l.report.spectrum;
        if ((*reference)["dominant_hz"].is_null()) {
            EXPECT_FALSE(s.dominant_hz);
        } else {
            ASSERT_TRUE(s.dominant_hz);
            EXPECT_NEAR(*s.dominant_hz, (*reference)["dominant_hz"].get<double>(), 1.0);
            if (row.dominant > 0) EXPECT_NEAR(*s.dominant_hz, row.dominant, 2.0);
        }
        EXPECT_NEAR(s.centroid_hz, (*reference)["centroid_hz"].get<double>(), 1.0);
        ASSERT_EQ(s.bands.size(), 8U);
        for (std::size_t b = 0; b < 8; ++b) {
            const auto& band = (*reference)["bands"][b];
            EXPECT_NEAR(s.bands[b].share_pct, band["share"].get<double>(), 0.1) << s.bands[b].band;
            if (!band["level"].is_null() && band["level"].get<double>() > -150) {
                ASSERT_TRUE(s.bands[b].level_dbfs) << s.bands[b].band;
                EXPECT_NEAR(*s.bands[b].level_dbfs, band["level"].get<double>(), 0.1) << s.bands[b].band;
            }
        }
    }
    // A full-scale 1 kHz sine: the 500 Hz-2 kHz band holds nearly all of it
    // at its RMS level, -3 dBFS.
    const Listening full = measure(read_f32(sox_raw(dir_.path(), "full", "synth 3 sine 1000")));
    ASSERT_TRUE(full.report.spectrum);
    EXPECT_GT(full.report.spectrum->bands[3].share_pct, 99.0);
    EXPECT_NEAR(*full.report.spectrum->bands[3].level_dbfs, -3.0, 0.2);
    EXPECT_NEAR(*full.report.spectrum->bands[3].sounding_level_dbfs, -3.0, 0.2);
    // A steady tone is one event over the whole range.
    EXPECT_EQ(full.report.event_count, 1U);
    EXPECT_EQ(full.report.events[0].start_sec, 0.0);
    EXPECT_EQ(full.report.events[0].end_sec, 3.0);
    EXPECT_EQ(full.report.events[0].dominant_hz, 1000.0);
}

}  // namespace meter_test
}  // namespace tavik::commands::agent_tools::listen
