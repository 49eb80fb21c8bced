#include "commands/waveform_peaks.hpp"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "commands/audio_files.hpp"
#include "support/scratch_dir.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::waveform_peaks {
namespace {

namespace fs = std::filesystem;
using mlt::timeline::AudioChunk;

AudioChunk mono_chunk(std::uint64_t offset, std::vector<float> samples) {
    AudioChunk chunk;
    chunk.frames = static_cast<std::uint32_t>(samples.size());
    chunk.samples = std::move(samples);
    chunk.offset = offset;
    chunk.sample_rate = DECODE_RATE;
    chunk.channels = 1;
    return chunk;
}

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) / 1000.0f;
    return v;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WaveformPeakFile, WritesLittleEndianFloatsIntoAPrivateFolder) {
    test::ScratchDir scratch("peaks-write");
    const fs::path media = scratch.path() / "tone.wav";
    std::ofstream(media) << "not really audio";
    auto path = peak_path(media);
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_EQ(path->parent_path(), *utils::cache_dir() / "tavik_waveform_peaks");
    EXPECT_EQ(path->extension(), ".pk100");
    EXPECT_EQ(path->stem().native().size(), 64u);

    auto written = write_peak_file(*path, ramp(250));
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(*written, 250u);
    const std::string bytes = file_bytes(*path);
    ASSERT_EQ(bytes.size(), 1000u);
    // 0.001f is 0x3A83126F: the low byte comes first.
    EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 0x6F);
    EXPECT_EQ(static_cast<unsigned char>(bytes[7]), 0x3A);

    struct ::stat st {};
    ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& entry : fs::directory_iterator(path->parent_path())) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
    EXPECT_EQ(*write_peak_file(path->parent_path() / "empty.pk100", {}), 0u);
    EXPECT_FALSE(fs::exists(path->parent_path() / "empty.pk100"));

    auto missing = peak_path(scratch.path() / "gone.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(audio_files::error_reason(missing.error()).rfind("stat failed for ", 0), 0u);
    fs::remove(*path);
}

TEST(WaveformPeakFile, ReadRangeFollowsTheStoredWindows) {
    test::ScratchDir scratch("peaks-read");
    const fs::path file = scratch.path() / "a.pk100";
    ASSERT_TRUE(write_peak_file(file, ramp(250)));

    struct Case {
        double start, end;
        std::uint32_t count;
        std::optional<std::size_t> expected_len;
        float first, last;
    };
    const Case cases[] = {
        {0.5, 1.0, 10, 10, 0.054f, 0.099f},     // values 50..99, max of each 5
        {0.0, 2.0, 1000, 200, 0.0f, 0.199f},    // unchanged
        {0.0, 2.51, 1000, 250, 0.0f, 0.249f},   // one window past the end still reads
        {0.0, 2.53, 1000, std::nullopt, 0, 0},  // too far past the end
        {0.0, 1.0, 0, std::nullopt, 0, 0},      // no peaks wanted
        {1.0, 1.0, 10, std::nullopt, 0, 0},     // empty range
        {-3.0, 0.5, 10, 10, 0.004f, 0.049f},    // negative start read from 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " count " << c.count);
        auto got = read_range(file, c.count, c.start, c.end);
        ASSERT_TRUE(got) << got.error().to_string();
        ASSERT_EQ(got->has_value(), c.expected_len.has_value());
        if (!c.expected_len) continue;
        ASSERT_EQ((*got)->size(), *c.expected_len);
        EXPECT_FLOAT_EQ((*got)->front(), c.first);
        EXPECT_FLOAT_EQ((*got)->back(), c.last);
    }

    std::ofstream(scratch.path() / "short.pk100", std::ios::binary) << "abc";
    std::ofstream(scratch.path() / "empty.pk100", std::ios::binary);
    for (const char* name : {"short.pk100", "empty.pk100", "missing.pk100"}) {
        auto got = read_range(scratch.path() / name, 10, 0.0, 0.01);
        ASSERT_TRUE(got) << name;
        EXPECT_FALSE(got->has_value()) << name;
    }
}

TEST(WaveformPeakFile, DownsampleTakesTheLoudestOfEachSlice) {
    const std::vector<float> seven = {0.1f, 0.7f, 0.2f, 0.3f, 0.9f, 0.4f, 0.5f};
    // Slices 0..2, 2..4 and 4..7.
    EXPECT_EQ(downsample(seven, 3), (std::vector<float>{0.7f, 0.3f, 0.9f}));
    EXPECT_EQ(downsample(seven, 7), seven);
    EXPECT_EQ(downsample(seven, 100), seven);
    EXPECT_TRUE(downsample({}, 3).empty());
    const std::vector<float> with_nan = {std::numeric_limits<float>::quiet_NaN(), 0.25f};
    EXPECT_EQ(downsample(with_nan, 1), (std::vector<float>{0.25f}));
}

TEST(WaveformPeakWindows, FoldsEach160SamplesIntoOneCappedPeak) {
    PeakWindows windows;
    std::vector<float> first(200, 0.1f);
    first[10] = -0.5f;
    first[170] = 1.7f;  // clipping shows as full scale
    ASSERT_TRUE(windows.push(mono_chunk(0, first)));
    std::vector<float> second(150, 0.0f);
    second[0] = std::numeric_limits<float>::quiet_NaN();  // sample 200: window 1
    second[149] = -0.3f;                                  // sample 349: window 2
    ASSERT_TRUE(windows.push(mono_chunk(200, second)));
    EXPECT_EQ(windows.next_sample, 350u);
    EXPECT_EQ(windows.peaks, (std::vector<float>{0.5f, 1.0f, 0.3f}));

    struct Bad {
        AudioChunk chunk;
        const char* text;
    };
    AudioChunk stereo = mono_chunk(350, {0.1f, 0.2f});
    stereo.channels = 2;
    stereo.frames = 1;
    AudioChunk short_values = mono_chunk(350, {0.1f});
    short_values.frames = 2;
    Bad bad[] = {
        {mono_chunk(400, {0.1f}), "start=400 expected=350 channels=1 values=1 samples=1"},
        {std::move(stereo), "start=350 expected=350 channels=2 values=2 samples=1"},
        {std::move(short_values), "start=350 expected=350 channels=1 values=1 samples=2"},
    };
    for (auto& b : bad) {
        auto got = windows.push(std::move(b.chunk));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(),
                  std::string("MLT returned an invalid audio frame: non-contiguous waveform peak chunk ") + b.text);
    }
    EXPECT_EQ(windows.next_sample, 350u);
}

TEST(WaveformPeakBuildRegistry, OneBuildPerPathAndNoRetryWithin600Seconds) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    BuildRegistry registry([&] { return now; });
    const fs::path a = "/x/a.pk100", b = "/x/b.pk100";
    EXPECT_TRUE(registry.claim(a));
    EXPECT_FALSE(registry.claim(a));
    EXPECT_TRUE(registry.claim(b));
    registry.release(b, true);
    EXPECT_TRUE(registry.claim(b));  // a success blocks nothing

    registry.release(a, false);
    EXPECT_FALSE(registry.building(a));
    now += std::chrono::seconds(599);
    EXPECT_FALSE(registry.claim(a));
    now += std::chrono::seconds(1);
    EXPECT_TRUE(registry.claim(a));
    EXPECT_TRUE(registry.building(a));
}

}  // namespace
}  // namespace tavik::commands::waveform_peaks
