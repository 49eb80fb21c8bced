// The beat tracker and the beat report of the listening meter: click tracks
// made by sox measured against aubio's tempo and beat trackers, and the
// tracker's and the report's edge rows on small built inputs.

#include "agent/tools/listen_beats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "agent/tools/listen_beat_track.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::agent_tools::listen_beats {
namespace {

namespace track = listen_beat_track;
constexpr std::uint32_t kRate = 48000;

// Mono 16-bit PCM samples of a WAV file as floats in −1 … 1.
std::vector<float> read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    std::vector<float> samples;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = u32(at + 4);
        if (id == "data") {
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            samples.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                std::int16_t v = 0;
                std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
                samples[i] = static_cast<float>(v) / 32768.0F;
            }
            break;
        }
        at += 8 + size + (size & 1U);
    }
    return samples;
}

std::string num(double v) {
    std::ostringstream out;
    out.precision(9);
    out << v;
    return out.str();
}

// One beat of a click track: a burst of pink noise, padded to the beat.
struct Beat {
    double volume = 0.7;
    bool kick = false;  // an 80 Hz thump under the click: an accented beat
};

class ListenBeatClickTracks : public ::testing::Test {
protected:
    test::ScratchDir dir_{"listen-beats"};

    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

    void run(const std::string& command) const {
        ASSERT_TRUE(test::shell_output(command + " 2>/dev/null")) << command;
    }

    // The beats at `bpm`, one after another, over a quiet bed of brown noise
    // (trackers read onsets against a floor, not against digital zero).
    std::filesystem::path make_track(const std::string& name, double bpm, const std::vector<Beat>& beats) const {
        const double period = 60.0 / bpm;
        std::string list;
        const auto click_into = [&](const std::filesystem::path& out, double volume) {
            run("sox -R -n -r 48000 -c 1 -b 16 " + test::shell_quote(out.string()) +
                " synth 0.05 pinknoise fade q 0.001 0.05 0.045 vol " + num(volume) + " pad 0 " + num(period - 0.05));
        };
        for (std::size_t i = 0; i < beats.size(); ++i) {
            const auto part = file(name + "-" + std::to_string(i) + ".wav");
            const Beat& beat = beats[i];
            if (beat.kick) {
                const auto kick = file(name + "-k" + std::to_string(i) + ".wav");
                const auto click = file(name + "-c" + std::to_string(i) + ".wav");
                click_into(click, beat.volume);
                run("sox -R -n -r 48000 -c 1 -b 16 " + test::shell_quote(kick.string()) +
                    " synth 0.15 sine 80 fade q 0.002 0.15 0.12 vol 0.8 pad 0 " + num(period - 0.15));
                run("sox -m " + test::shell_quote(click.string()) + " " + test::shell_quote(kick.string()) + " " +
                    test::shell_quote(part.string()) + " trim 0 " + num(period));
            } else {
                click_into(part, beat.volume);
            }
            list += test::shell_quote(part.string()) + " ";
        }
        const auto clicks = file(name + "-clicks.wav");
        run("sox " + list + test::shell_quote(clicks.string()));
        const auto bed = file(name + "-bed.wav");
        run("sox -R -n -r 48000 -c 1 -b 16 " + test::shell_quote(bed.string()) + " synth " +
            num(period * static_cast<double>(beats.size())) + " brownnoise vol 0.01");
        const auto out = file(name + ".wav");
        run("sox -m " + test::shell_quote(clicks.string()) + " " + test::shell_quote(bed.string()) + " " +
            test::shell_quote(out.string()));
        return out;
    }

    // aubio at its default hop of 512 samples rounds its beat period to
    // whole hops and drifts by up to 80 ms between corrections on a 128 BPM
    // click; a hop of 256 keeps it within 20 ms of the clicks.
    static std::string aubio(const std::string& what, const std::filesystem::path& wav) {
        return "aubio " + what + " -H 256 -B 1024 " + test::shell_quote(wav.string());
    }

    static std::vector<double> aubio_beats(const std::filesystem::path& wav) {
        const auto out = test::shell_output(aubio("beat", wav));
        std::vector<double> times;
        if (!out) return times;
        std::istringstream lines(*out);
        for (double t = 0; lines >> t;) times.push_back(t);
        return times;
    }

    static double aubio_tempo(const std::filesystem::path& wav) {
        const auto out = test::shell_output(aubio("tempo", wav));
        return out ? std::stod(*out) : 0.0;
    }
};

double nearest(const std::vector<double>& times, double t) {
    double best = 1e9;
    for (const double u : times) best = std::min(best, std::abs(u - t));
    return best;
}

TEST_F(ListenBeatClickTracks, TempoAndBeatsAgreeWithAubio) {
    for (const double bpm : {90.0, 120.0, 128.0}) {
        SCOPED_TRACE(bpm);
        const auto wav = make_track("steady" + std::to_string(static_cast<int>(bpm)), bpm, std::vector<Beat>(40));
        const auto mono = read_wav(wav);
        ASSERT_GT(mono.size(), 10U * kRate);
        const auto report = analyze_beats(mono, kRate, 0.0);
        ASSERT_TRUE(report);
        const double reference = aubio_tempo(wav);
        EXPECT_NEAR(report->bpm, reference, 1.0);
        EXPECT_NEAR(report->bpm, bpm, 1.0);
        EXPECT_TRUE(report->tempo_steady);
        EXPECT_EQ(report->beat_count, report->beats_sec.size());
        EXPECT_GE(report->beat_count, 36U);

        // aubio needs a few seconds to lock on and runs on past the last
        // click; where both lists have beats, every beat of each has one of
        // the other within 50 ms.
        const auto theirs = aubio_beats(wav);
        ASSERT_GE(theirs.size(), 20U);
        const auto& ours = report->beats_sec;
        const double from = std::max(theirs.front(), ours.front()) - 0.05;
        const double to = std::min(theirs.back(), ours.back()) + 0.05;
        std::size_t compared = 0;
        for (const double t : theirs) {
            if (t < from || t > to) continue;
            ++compared;
            EXPECT_LT(nearest(ours, t), 0.05) << "aubio beat at " << t;
        }
        EXPECT_GE(compared, 20U);
        for (const double t : ours) {
            if (t < from || t > to) continue;
            EXPECT_LT(nearest(theirs, t), 0.05) << "our beat at " << t;
        }
        // The clicks themselves sit on the beat grid from 0 s.
        for (const double t : report->beats_sec) {
            const double phase = std::fmod(t, 60.0 / bpm);
            EXPECT_LT(std::min(phase, 60.0 / bpm - phase), 0.05) << t;
        }
    }
}

TEST_F(ListenBeatClickTracks, AccentedDownbeatsPlaceTheBars) {
    // Two upbeats, then bars whose first beat carries a low thump.
    std::vector<Beat> beats(2);
    for (int bar = 0; bar < 10; ++bar) {
        beats.push_back(Beat{0.7, true});
        beats.insert(beats.end(), 3, Beat{});
    }
    const auto mono = read_wav(make_track("accented", 120.0, beats));
    const auto report = analyze_beats(mono, kRate, 5.0);
    ASSERT_TRUE(report);
    ASSERT_GE(report->bar_starts_sec.size(), 8U);
    for (const double t : report->bar_starts_sec) {
        // Downbeats at 5 s + 1 s + 2 s·k.
        const double into_bar = std::fmod(t - 6.0 + 20.0, 2.0);
        EXPECT_LT(std::min(into_bar, 2.0 - into_bar), 0.05) << t;
    }
    EXPECT_GE(report->bar_confidence, 0.2);
    EXPECT_LE(report->bar_confidence, 1.0);
    EXPECT_TRUE(report->drops.empty());
}

TEST_F(ListenBeatClickTracks, AQuietPartTurningLoudIsARise) {
    std::vector<Beat> beats(32, Beat{0.07, false});
    beats.insert(beats.end(), 32, Beat{0.7, false});
    const auto mono = read_wav(make_track("rise", 120.0, beats));
    const auto report = analyze_beats(mono, kRate, 0.0);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->drops.size(), 1U);
    // The loud part comes in at 16 s; the rise lands on the bar around it.
    EXPECT_NEAR(report->drops[0].at_sec, 16.0, 2.05);
    EXPECT_GT(report->drops[0].rise_db, 10.0);
    EXPECT_LT(report->drops[0].rise_db, 21.0);
}

TEST_F(ListenBeatClickTracks, TooShortOrTooFewBeatsGiveNoReport) {
    const auto mono = read_wav(make_track("short", 120.0, std::vector<Beat>(12)));
    ASSERT_GE(mono.size(), 4U * kRate);
    // 3.9 s of the same clicks: no report, before any transform.
    EXPECT_FALSE(analyze_beats(std::span(mono).first(static_cast<std::size_t>(3.9 * kRate)), kRate, 0.0));
    // 4 s holding eight clicks (from 0.25 s on) can report.
    const auto four = analyze_beats(std::span(mono).subspan(kRate / 4, 4U * kRate), kRate, 0.0);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->beat_count, 8U);
    // Three clicks 1.5 s apart over 4.5 s: too few beats, or too weak a pulse.
    const auto sparse = read_wav(make_track("sparse", 40.0, std::vector<Beat>(3)));
    EXPECT_FALSE(analyze_beats(sparse, kRate, 0.0));
}

TEST(ListenBeatTrack, SilenceHasNoBeats) {
    const std::vector<float> silence(4U * kRate, 0.0F);
    const auto features = track::measure(silence, kRate);
    // 4 s at 48 kHz holds 372 whole frames.
    ASSERT_EQ(features.band_db.size(), 372U);
    for (const auto& frame : features.band_db) {
        for (const float level : frame) EXPECT_EQ(level, -120.0F);
    }
    EXPECT_TRUE(std::all_of(features.full_flux.begin(), features.full_flux.end(), [](float v) { return v == 0.0F; }));
    EXPECT_FALSE(track::tempo(features.full_flux, kRate / 512.0));
    EXPECT_FALSE(analyze_beats(std::vector<float>(20U * kRate, 0.0F), kRate, 0.0));
}

TEST(ListenBeatTrack, BandTableAt48kHz) {
    const auto bands = track::band_table(kRate);
    struct Row {
        std::size_t band, first, last;
        double centre;
    };
    // Bins inclusive; the lowest bands share bin 1.
    for (const Row& row : {Row{0, 1, 1, 32.45}, Row{1, 1, 1, 37.97}, Row{2, 2, 2, 44.42}, Row{9, 5, 5, 133.29},
                           Row{12, 8, 9, 213.46}, Row{21, 35, 39, 876.76}, Row{39, 583, 682, 14792.19}}) {
        SCOPED_TRACE(row.band);
        EXPECT_EQ(bands[row.band].lo, row.first);
        EXPECT_EQ(bands[row.band].hi, row.last + 1);
        EXPECT_NEAR(bands[row.band].centre_hz, row.centre, 0.005);
    }
    // Low bands (below 150 Hz) are 0 … 9.
    EXPECT_LT(bands[9].centre_hz, 150.0);
    EXPECT_GE(bands[10].centre_hz, 150.0);
}

TEST(ListenBeatTrack, BandLevels) {
    const auto bands = track::band_table(kRate);
    std::vector<float> power(1025, 1e-3F);
    power[1] = 1.0F;
    const auto levels = track::band_levels(power, bands);
    EXPECT_FLOAT_EQ(levels[0], 0.0F);    // bin 1 alone
    EXPECT_FLOAT_EQ(levels[20], -30.0F);  // the mean of its bins
    // No power reads the −120 dB floor of 1e−12, not minus infinity.
    const auto silent = track::band_levels(std::vector<float>(1025, 0.0F), bands);
    EXPECT_FLOAT_EQ(silent[5], -120.0F);
    // A band whose bins lie beyond a short spectrum has none: −120.
    EXPECT_FLOAT_EQ(track::band_levels(std::vector<float>(100, 1.0F), bands)[39], -120.0F);
}

TEST(ListenBeatTrack, FluxComparesTwoFramesBack) {
    std::vector<std::array<float, track::kBands>> frames(5);
    for (auto& f : frames) f.fill(0.0F);
    frames[2][0] = 6.0F;  // a rise at frame 2 in band 0
    frames[3][0] = 6.0F;
    frames[4][0] = 0.0F;  // and a fall, which never counts
    const std::vector<std::size_t> one{0};
    const std::vector<std::size_t> two{0, 1};
    EXPECT_EQ(track::flux(frames, one), (std::vector<float>{0, 0, 6, 6, 0}));
    EXPECT_EQ(track::flux(frames, two), (std::vector<float>{0, 0, 3, 3, 0}));
}

TEST(ListenBeatTrack, TempoOfAnOnsetTrain) {
    const double fps = kRate / 512.0;
    const auto train = [](std::size_t frames, std::size_t every) {
        std::vector<float> flux(frames, 0.0F);
        for (std::size_t i = 3; i < frames; i += every) flux[i] = 10.0F;
        return flux;
    };
    // An onset every 47 frames (119.7 BPM) over 20 s.
    const auto quick = track::tempo(train(1875, 47), fps);
    ASSERT_TRUE(quick);
    EXPECT_NEAR(quick->period, 47.0, 0.5);
    EXPECT_GT(quick->pulse_strength, 0.9);
    // Every 94 frames (60 BPM): the half-period lag holds no onset pairs.
    const auto slow = track::tempo(train(1875, 94), fps);
    ASSERT_TRUE(slow);
    EXPECT_NEAR(slow->period, 94.0, 0.5);
    // 4 s (372 frames) reaches the longest lag of 141; five frames hold
    // too few for the tempo range; a flat curve has no pulse.
    EXPECT_TRUE(track::tempo(train(372, 47), fps));
    EXPECT_FALSE(track::tempo(train(5, 2), fps));
    EXPECT_FALSE(track::tempo(std::vector<float>(1875, 3.0F), fps));
}

TEST(ListenBeatTrack, ThePathStartsAtTheFirstSalientFrame) {
    // Nothing for 30 frames, then a pulse every 10 frames.
    std::vector<double> local(100, 0.0);
    for (std::size_t i = 30; i < local.size(); i += 10) local[i] = 1.0;
    const auto path = track::beat_path(local, 10.0);
    for (std::size_t i = 0; i < 30; ++i) EXPECT_FALSE(path.link[i]) << i;
    EXPECT_TRUE(path.link[30]);  // the first salient frame links back
    ASSERT_TRUE(path.link[40]);
    EXPECT_EQ(*path.link[40], 30U);
    const auto end = track::last_beat(path.cum);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 90U);
}

TEST(ListenBeatTrack, LastBeatAndTrimmingRows) {
    // Peaks at 2 (cum 4), 5 (cum 10) and 8 (cum 4): upper median 4, cut 2;
    // the last peak passes.
    EXPECT_EQ(track::last_beat(std::vector<double>{0, 1, 4, 1, 2, 10, 3, 1, 4, 0}), std::optional<std::size_t>(8));
    // Peaks 10, 10, 1: median 10, cut 5; the late weak peak is passed over.
    EXPECT_EQ(track::last_beat(std::vector<double>{0, 10, 0, 10, 0, 1, 0}), std::optional<std::size_t>(3));
    EXPECT_FALSE(track::last_beat(std::vector<double>{1, 2, 3, 4}));  // no peak

    // Weak beats are cut at the ends only; a weak beat between strong ones stays.
    std::vector<double> local(12, 1.0);
    local[0] = 0.1;
    local[5] = 0.1;
    local[11] = 0.1;
    const std::vector<std::size_t> beats{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(track::trim_weak_edges(beats, local), (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(track::trim_weak_edges(beats, std::vector<double>(12, 0.0)).empty());
}

TEST(ListenBeatTrack, Steadiness) {
    struct Row {
        std::vector<std::size_t> beats;
        bool steady;
    };
    for (const Row& row : {Row{{0, 47, 94, 141, 188}, true}, Row{{0, 47, 96, 143, 190}, true},
                           Row{{0, 47, 97, 144, 191}, false}, Row{{5}, false}, Row{{}, false}}) {
        EXPECT_EQ(track::steady(row.beats), row.steady) << ::testing::PrintToString(row.beats);
    }
}

// A tracker result over flat features: no harmonic change, no onsets.
track::Tracked flat(std::size_t count, std::size_t gap, std::size_t frames_extra = 10) {
    track::Tracked tracked;
    for (std::size_t k = 0; k < count; ++k) tracked.beats.push_back(k * gap);
    const std::size_t frames = (count - 1) * gap + frames_extra;
    tracked.features.band_db.assign(frames, {});
    tracked.features.full_flux.assign(frames, 0.0F);
    tracked.features.low_flux.assign(frames, 0.0F);
    tracked.features.energy.assign(frames, 1e-3F);
    const auto bands = track::band_table(kRate);
    for (std::size_t j = 0; j < track::kBands; ++j) tracked.features.centre_hz[j] = bands[j].centre_hz;
    tracked.features.rate = kRate;
    tracked.period = static_cast<double>(gap);
    tracked.pulse_strength = 0.456;
    return tracked;
}

TEST(ListenBeatReport, EightBeatsAndTheWindowStart) {
    const auto report = report_from_beats(flat(8, 47), 10.0);
    EXPECT_EQ(report.beat_count, 8U);
    // Frame 0 is 1024 samples into the window: 10.02 s.
    EXPECT_DOUBLE_EQ(report.beats_sec.front(), 10.02);
    EXPECT_EQ(report.bar_starts_sec.size(), 2U);  // beats 0 and 4: phase 0 on flat scores
    EXPECT_DOUBLE_EQ(report.bar_confidence, 0.0);
    EXPECT_TRUE(report.drops.empty());
    EXPECT_DOUBLE_EQ(report.pulse_strength, 0.46);
    EXPECT_TRUE(report.tempo_steady);
    // The tempo of the beats found: 60·93.75·7/329.
    EXPECT_DOUBLE_EQ(report.bpm, 119.7);
    EXPECT_DOUBLE_EQ(report_from_beats(flat(9, 47), 0.0).bpm, 119.7);
}

TEST(ListenBeatReport, OnlyTheFirstBeatsAndBarsAreListed) {
    const auto report = report_from_beats(flat(500, 47), 0.0);
    EXPECT_EQ(report.beat_count, 500U);
    EXPECT_EQ(report.beats_sec.size(), 400U);
    EXPECT_EQ(report.bar_starts_sec.size(), 120U);
}

TEST(ListenBeatReport, BarPhase) {
    // All scores 0: phase 0, no confidence.
    const std::vector<double> zeros(6, 0.0);
    EXPECT_EQ(bar_phase(zeros, zeros).phase, 0U);
    EXPECT_EQ(bar_phase(zeros, zeros).confidence, 0.0);
    // Values belong to beats 1, 2, …: phases 1, 2, 3, 0, 1, 2, 3, 0.
    // Phase 2 scores 2.0, phase 1 scores 1.5: confidence 0.25.
    const std::vector<double> changes{1.5, 2.0, 0.0, 0.0, 1.5, 2.0, 0.0, 0.0};
    const auto chosen = bar_phase(changes, std::vector<double>(8, 0.0));
    EXPECT_EQ(chosen.phase, 2U);
    EXPECT_DOUBLE_EQ(chosen.confidence, 0.25);
    // Equal best scores keep the lower phase.
    const std::vector<double> tied{1.0, 0.0, 1.0, 0.0};
    EXPECT_EQ(bar_phase(tied, std::vector<double>(4, 0.0)).phase, 1U);
}

// Features whose energy holds `levels` (linear power) bar after bar, bars 10
// frames long, and the bar starts.
std::pair<track::Features, std::vector<std::size_t>> bars_of(const std::vector<double>& levels) {
    track::Features features;
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        starts.push_back(10 * k);
        features.energy.insert(features.energy.end(), 10, static_cast<float>(levels[k]));
    }
    starts.push_back(10 * levels.size());
    return {features, starts};
}

std::vector<double> steps(std::size_t bars, const std::vector<std::pair<std::size_t, double>>& ups) {
    std::vector<double> levels(bars, 1.0);
    for (const auto& [at, db] : ups) {
        for (std::size_t k = at; k < bars; ++k) levels[k] *= std::pow(10.0, db / 10.0);
    }
    return levels;
}

TEST(ListenBeatReport, SectionRises) {
    using Rises = std::vector<std::pair<std::size_t, double>>;
    const auto rises = [](const std::vector<double>& levels) {
        auto [features, starts] = bars_of(levels);
        Rises out = section_rises(features, starts);
        for (auto& r : out) r.second = std::round(r.second * 10.0) / 10.0;
        return out;
    };
    // One step of 6 dB: listed at its bar, not the half-rises beside it.
    EXPECT_EQ(rises(steps(12, {{5, 6.0}})), (Rises{{5, 6.0}}));
    // 4.4 dB is never listed.
    EXPECT_TRUE(rises(steps(12, {{5, 4.4}})).empty());
    // 6 dB at bar 5, then 8 dB more at bar 7: bar 7's rise tops those within two bars.
    EXPECT_EQ(rises(steps(14, {{5, 6.0}, {7, 8.0}})), (Rises{{7, 8.0}}));
    // Eight steps far apart, each back down after three bars: the six largest, in time order.
    std::vector<double> levels;
    for (const double db : {5.0, 9.0, 6.0, 12.0, 7.0, 5.5, 10.0, 8.0}) {
        levels.insert(levels.end(), 6, 1.0);
        levels.insert(levels.end(), 3, std::pow(10.0, db / 10.0));
    }
    levels.insert(levels.end(), 6, 1.0);
    const auto eight = rises(levels);
    ASSERT_EQ(eight.size(), 6U);
    std::vector<double> sizes;
    for (const auto& r : eight) sizes.push_back(r.second);
    EXPECT_EQ(sizes, (std::vector<double>{9.0, 6.0, 12.0, 7.0, 10.0, 8.0}));
    EXPECT_TRUE(std::is_sorted(eight.begin(), eight.end()));
    // Fewer than four bar levels: no rise.
    EXPECT_TRUE(rises({1.0, 100.0, 1000.0}).empty());
}

TEST(ListenBeatReport, JsonInTheReportOrder) {
    BeatReport report;
    report.bpm = 120.0;
    report.pulse_strength = 0.5;
    report.tempo_steady = true;
    report.beat_count = 2;
    report.beats_sec = {0.02, 0.52};
    report.bar_starts_sec = {0.02};
    report.bar_confidence = 0.25;
    report.drops = {SectionRise{8.02, 6.5}};
    EXPECT_EQ(to_json(report).dump(),
              R"({"bpm":120.0,"pulse_strength":0.5,"tempo_steady":true,"meter":"4/4 assumed","beat_count":2,)"
              R"("beats_sec":[0.02,0.52],"bar_starts_sec":[0.02],"bar_confidence":0.25,)"
              R"("drops":[{"at_sec":8.02,"rise_db":6.5}]})");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::listen_beats
