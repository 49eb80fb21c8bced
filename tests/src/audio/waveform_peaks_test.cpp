#include "audio/waveform_peaks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "../mlt_engine/media_worker_fixture.hpp"
#include "audio/audio_files.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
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

namespace tavik::commands::waveform_peaks {
namespace {

// A build driven by the test: spans render to known values, and the test
// says which attempts playback interrupts or fail.
struct FakeBuild {
    runtime::AsyncSemaphore limiter{4};
    std::mutex mutex;
    std::vector<std::pair<double, double>> spans;  // every attempt, in order
    std::atomic<int> waits{0};
    std::function<std::optional<SpanFailure>(double start, int attempt)> interrupt = [](double, int) {
        return std::optional<SpanFailure>{};
    };
    std::shared_future<void> gate;  // when valid, every render waits for it

    BuildSteps steps() {
        return {[this]() -> runtime::Task<void> {
                    ++waits;
                    co_return;
                },
                [this]() -> runtime::Task<Result<runtime::AsyncSemaphore::Permit>> {
                    co_return co_await limiter.acquire();
                },
                [this](double start, double length) -> SpanResult {
                    if (gate.valid()) gate.wait();
                    int attempt = 0;
                    {
                        std::lock_guard lock(mutex);
                        spans.emplace_back(start, length);
                        attempt = static_cast<int>(std::count_if(spans.begin(), spans.end(),
                                                                 [&](const auto& s) { return s.first == start; }));
                    }
                    if (auto failure = interrupt(start, attempt)) return std::unexpected(*failure);
                    std::vector<float> peaks(static_cast<std::size_t>(std::ceil(length * 100)));
                    for (std::size_t i = 0; i < peaks.size(); ++i) {
                        peaks[i] = static_cast<float>((static_cast<std::size_t>(start * 100) + i) % 1000) / 1000.0f;
                    }
                    return peaks;
                }};
    }
};

TEST(WaveformPeakBuild, LongMediaIsBuiltInSpansOf300Seconds) {
    test::ScratchDir scratch("peaks-build");
    FakeBuild plain;
    auto written = runtime::block_on(run_build(scratch.path() / "a.pk100", 650.0, plain.steps()));
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(*written, 65000u);
    EXPECT_EQ(plain.spans, (std::vector<std::pair<double, double>>{{0, 300}, {300, 300}, {600, 50}}));
    EXPECT_EQ(plain.waits.load(), 3);
    // Value 30000 (300.00 s to 300.01 s) is the second span's first window.
    const std::string bytes = file_bytes(scratch.path() / "a.pk100");
    ASSERT_EQ(bytes.size(), 260000u);
    auto value_at = [&](std::size_t i) {
        float v;
        std::memcpy(&v, bytes.data() + 4 * i, 4);
        return v;
    };
    EXPECT_FLOAT_EQ(value_at(29999), 0.999f);
    EXPECT_FLOAT_EQ(value_at(30000), 0.0f);
    EXPECT_FLOAT_EQ(value_at(64999), 0.999f);

    // Playback interrupting the second span: it is rendered again from its
    // start and the file comes out the same.
    FakeBuild interrupted;
    interrupted.interrupt = [](double start, int attempt) {
        return start == 300 && attempt == 1 ? std::optional<SpanFailure>(SpanFailure{true, "cancelled"})
                                            : std::nullopt;
    };
    ASSERT_TRUE(runtime::block_on(run_build(scratch.path() / "b.pk100", 650.0, interrupted.steps())));
    EXPECT_EQ(interrupted.spans.size(), 4u);
    EXPECT_EQ(interrupted.waits.load(), 4);
    EXPECT_EQ(file_bytes(scratch.path() / "b.pk100"), file_bytes(scratch.path() / "a.pk100"));
    EXPECT_EQ(interrupted.limiter.available_permits(), 4u);
}

TEST(WaveformPeakBuild, AFailedBuildWritesNothingAndIsNotRetriedWithin600Seconds) {
    test::ScratchDir scratch("peaks-fail");
    const fs::path path = scratch.path() / "c.pk100";
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(2);
    BuildRegistry registry([&] { return now; });
    FakeBuild failing;
    failing.interrupt = [](double start, int) {
        return start == 300 ? std::optional<SpanFailure>(SpanFailure{false, "boom"}) : std::nullopt;
    };
    auto direct = runtime::block_on(run_build(path, 650.0, failing.steps()));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), TavikError(error_kind::PlaybackError{"MLT waveform peak build failed: boom"}));
    EXPECT_FALSE(fs::exists(path));

    ASSERT_TRUE(spawn_build(registry, path, 650.0, failing.steps()));
    ASSERT_TRUE(mlt_engine::testing::eventually([&] { return !registry.building(path); }));
    EXPECT_FALSE(spawn_build(registry, path, 650.0, failing.steps()));
    now += std::chrono::seconds(600);
    FakeBuild working;
    ASSERT_TRUE(spawn_build(registry, path, 10.0, working.steps()));
    ASSERT_TRUE(mlt_engine::testing::eventually([&] { return !registry.building(path); }));
    EXPECT_EQ(fs::file_size(path), 4000u);
    // An existing file is never rebuilt.
    EXPECT_FALSE(spawn_build(registry, path, 10.0, working.steps()));
    EXPECT_FALSE(spawn_build(registry, scratch.path() / "d.pk100", std::numeric_limits<double>::quiet_NaN(),
                             working.steps()));
    EXPECT_FALSE(spawn_build(registry, scratch.path() / "d.pk100", 0.0, working.steps()));
}

TEST(WaveformPeakBuild, TwoRequestsAtOnceStartOneBuild) {
    test::ScratchDir scratch("peaks-once");
    const fs::path path = scratch.path() / "e.pk100";
    BuildRegistry registry;
    std::promise<void> open;
    FakeBuild build;
    build.gate = open.get_future().share();
    EXPECT_TRUE(spawn_build(registry, path, 2.5, build.steps()));
    EXPECT_FALSE(spawn_build(registry, path, 2.5, build.steps()));
    open.set_value();
    ASSERT_TRUE(mlt_engine::testing::eventually([&] { return !registry.building(path); }));
    EXPECT_EQ(build.spans.size(), 1u);
    EXPECT_EQ(fs::file_size(path), 1000u);
}

}  // namespace
}  // namespace tavik::commands::waveform_peaks
