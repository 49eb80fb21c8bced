#pragma once
// What the media workers' tests on the real runtime share: clips ffmpeg makes
// in a folder of the test's own, probed into media items by ffprobe; a
// presentation-time scheduler of the test's own that keeps nothing on disk; a
// clock the test moves by hand; and a bounded wait for a state the worker
// thread reaches.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/idle_clock.hpp"
#include "mlt_engine/thumbnail_timestamps_index.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/media.hpp"

namespace tavik::mlt_engine::testing {

// Moves only when the test says so; the worker reads it every millisecond.
class ManualClock final : public IdleClock {
public:
    Instant now() const override { return start_ + std::chrono::nanoseconds(offset_.load()); }
    std::optional<std::chrono::nanoseconds> poll_interval() const override { return std::chrono::milliseconds(1); }
    void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }

private:
    const Instant start_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> offset_{0};
};

// Waits (30 s at most) until `reached` holds; false when it never did.
inline bool eventually(const std::function<bool()>& reached) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!reached()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::uint32_t active_sessions(const MltDiagnostics& diagnostics, MltSessionKind kind) {
    for (const auto& session : diagnostics.snapshot().sessions) {
        if (session.kind == kind) return session.active_sessions;
    }
    return 0;
}

// Indexes kept in memory only, never giving way.
inline std::unique_ptr<ProbeScheduler> private_indexes() {
    return std::make_unique<ProbeScheduler>(ProbeScheduler::Options{
        [] { return std::optional<std::filesystem::path>{}; },
        ScanYield{[] { return false; }, [] { return false; }}, std::chrono::milliseconds(1400)});
}

// A folder of this test alone inside the process's media folder.
inline std::filesystem::path test_folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto folder = mlt::test::media_dir() / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(folder);
    return folder;
}

// `ffmpeg <arguments> <folder>/<name>`, probed; fails the test when either fails.
inline types::MediaItem make_clip(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& arguments) {
    const auto file = folder / name;
    EXPECT_TRUE(test::make_media_with_ffmpeg(file, arguments)) << arguments;
    auto media = test::probe_media_item(file);
    EXPECT_TRUE(media) << file;
    return media.value_or(types::MediaItem{});
}

// 2 s of the counting test pattern at 25 fps, 160x90.
inline std::string pattern_arguments(double seconds = 2.0) {
    return "-f lavfi -i testsrc=size=160x90:rate=25 -t " + std::to_string(seconds) +
           " -c:v libx264 -g 10 -pix_fmt yuv420p";
}

// A plain colour ("red", "blue") at 25 fps.
inline std::string colour_arguments(const std::string& colour, double seconds) {
    return "-f lavfi -i color=c=" + colour + ":size=160x90:rate=25 -t " + std::to_string(seconds) +
           " -c:v libx264 -pix_fmt yuv420p";
}

// Writes the new clip beside `target` and renames it over it, as an editor
// saving a file does: a graph still open on the old file keeps the old one.
inline void replace_file(const std::filesystem::path& target, const std::string& arguments) {
    const auto fresh = target.parent_path() / ("new-" + target.filename().string());
    ASSERT_TRUE(test::make_media_with_ffmpeg(fresh, arguments));
    std::filesystem::rename(fresh, target);
}

// B, G, R of the frame's centre pixel.
struct Bgr {
    int b, g, r;
};
inline Bgr centre(const mlt::timeline::BgraFrame& frame) {
    const auto bytes = frame.bytes.bytes();
    const std::size_t at = (frame.height / 2) * frame.stride + (frame.width / 2) * 4;
    return {bytes[at], bytes[at + 1], bytes[at + 2]};
}
inline bool reddish(const mlt::timeline::BgraFrame& frame) {
    const auto c = centre(frame);
    return c.r > 180 && c.b < 80;
}
inline bool bluish(const mlt::timeline::BgraFrame& frame) {
    const auto c = centre(frame);
    return c.b > 180 && c.r < 80;
}

// The answer of a call expected to succeed; a default value (and a failed
// test) otherwise.
template <typename T, typename E>
T answered(std::expected<T, E> result) {
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return result ? std::move(*result) : T{};
}

inline bool same_pixels(const mlt::timeline::BgraFrame& a, const mlt::timeline::BgraFrame& b) {
    const auto x = a.bytes.bytes();
    const auto y = b.bytes.bytes();
    return a.width == b.width && a.height == b.height && std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace tavik::mlt_engine::testing
