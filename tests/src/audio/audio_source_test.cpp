// Finding the media item an analysis names, checking its range, and the
// analysis limiter's waits. The rendering itself is exercised on the real
// runtime (mlt_engine/audio_analysis_real_runtime_test.cpp).

#include "audio/audio_source.hpp"

#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "state/app/app_state.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_until.hpp"

namespace tavik::commands::audio_source {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename T>
std::string shown(const Result<T>& result) {
    return result ? std::string("ok") : result.error().to_json().dump();
}

std::string rejected(const std::string& reason) { return TavikError::edit_rejected(reason).to_json().dump(); }

types::MediaItem item_at(const std::string& path, const std::string& id, double duration = 10.0) {
    types::MediaItem item;
    item.id = *utils::Uuid::parse(id);
    item.file_path = path;
    item.file_name = fs::path(path).filename().string();
    item.media_info.duration = duration;
    item.media_info.has_audio = true;
    return item;
}

constexpr const char* kFirstId = "00000000-0000-4000-8000-000000000001";
constexpr const char* kSecondId = "00000000-0000-4000-8000-000000000002";
constexpr const char* kThirdId = "00000000-0000-4000-8000-000000000003";

class ResolveProjectMedia : public ::testing::Test {
protected:
    void SetUp() override {
        real_ = dir_.path() / "real.wav";
        std::ofstream(real_) << "x";
        fs::create_symlink(real_, dir_.path() / "link.wav");
        types::ProjectState project;
        // Two items share a path: the first in the list wins.
        project.media_items = {item_at("/nowhere/a.wav", kFirstId), item_at("/nowhere/a.wav", kSecondId),
                               item_at(real_.string(), kThirdId)};
        state_ = state::app::AppState::create(std::move(project), 10);
    }

    Result<types::MediaItem> by_path(std::string path) {
        return runtime::block_on(resolve_project_media(*state_, std::move(path)));
    }
    Result<types::MediaItem> by_id(std::string id) {
        return runtime::block_on(resolve_project_media_id(*state_, std::move(id)));
    }

    test::ScratchDir dir_{"audio-source"};
    fs::path real_;
    std::shared_ptr<state::app::AppState> state_;
};

TEST_F(ResolveProjectMedia, ByPathComparesComponentsFirstThenCanonicalPaths) {
    // Spelt differently but equal by components: found without touching the
    // disk (the file does not exist).
    for (const std::string path : {"/nowhere/a.wav", "/nowhere//a.wav", "/nowhere/./a.wav"}) {
        const auto found = by_path(path);
        ASSERT_TRUE(found) << path << " " << shown(found);
        EXPECT_EQ(found->id.to_string(), kFirstId) << path;
    }
    // Through a link: the item holding the link's target.
    const auto linked = by_path((dir_.path() / "link.wav").string());
    ASSERT_TRUE(linked) << shown(linked);
    EXPECT_EQ(linked->id.to_string(), kThirdId);

    const std::string missing = "/nowhere/../nowhere/a.wav";
    const auto gone = by_path(missing);
    ASSERT_FALSE(gone);
    ASSERT_NE(gone.error().as<error_kind::Io>(), nullptr);
    EXPECT_TRUE(gone.error().as<error_kind::Io>()->text.starts_with("resolve audio source " + missing + ": "))
        << shown(gone);

    const fs::path other = dir_.path() / "other.wav";
    std::ofstream(other) << "y";
    const auto unknown = by_path(other.string());
    ASSERT_FALSE(unknown);
    ASSERT_NE(unknown.error().as<error_kind::MediaNotFound>(), nullptr) << shown(unknown);
}

TEST_F(ResolveProjectMedia, ByIdParsesTheIdFirst) {
    const auto found = by_id(kSecondId);
    ASSERT_TRUE(found) << shown(found);
    EXPECT_EQ(found->id.to_string(), kSecondId);

    const auto bad = by_id("clip.wav");
    ASSERT_FALSE(bad);
    const auto* reason = bad.error().as<error_kind::EditRejected>();
    ASSERT_NE(reason, nullptr) << shown(bad);
    EXPECT_TRUE(reason->reason.starts_with("invalid media_id: ")) << reason->reason;

    const std::string absent = "00000000-0000-4000-8000-0000000000ff";
    const auto none = by_id(absent);
    ASSERT_FALSE(none);
    ASSERT_NE(none.error().as<error_kind::MediaNotFound>(), nullptr);
    EXPECT_EQ(none.error().as<error_kind::MediaNotFound>()->media_id, absent);
}

TEST(SourceAnalysisOptions, ChecksTheRangeAgainstTheItem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double duration;
        bool whole_when_empty;
        double start;
        double end;
        std::string expected;  // "a..b" for a range, else the error
    };
    const std::vector<Case> cases = {
        {10, true, 10, 10, "0..10"},
        {10, false, 10, 10, rejected("invalid audio analysis range: 10..10")},
        {10, false, 2, 4.5, "2..4.5"},
        {10, false, 2, 99, "2..10"},  // clamped to the duration
        {10, true, 5, 1, "0..10"},
        {10, false, 5, 1, rejected("invalid audio analysis range: 5..1")},
        {10, false, 10, 12, rejected("invalid audio analysis range: 10..10")},
        {10, false, -1, 2, rejected("invalid audio analysis range: -1..2")},
        {10, false, nan, 2, rejected("audio analysis range must be finite")},
        {10, true, 0, inf, rejected("audio analysis range must be finite")},
        {0, true, 0, 1, rejected("media \"clip \\\"1\\\".wav\" has no measurable duration")},
        {nan, true, 0, 1, rejected("media \"clip \\\"1\\\".wav\" has no measurable duration")},
        {-3, true, 0, 1, rejected("media \"clip \\\"1\\\".wav\" has no measurable duration")},
    };
    for (const Case& c : cases) {
        auto item = item_at("/m/clip \"1\".wav", kFirstId, c.duration);
        const auto options = source_analysis_options(item, c.whole_when_empty, c.start, c.end);
        std::string got = shown(options);
        if (options) {
            EXPECT_EQ(options->sample_rate, 48000u);
            EXPECT_EQ(options->channels, 2u);
            got = json::display_float(options->start_seconds) + ".." + json::display_float(options->end_seconds);
        }
        EXPECT_EQ(got, c.expected) << c.start << ".." << c.end << " of " << c.duration;
    }
}

// Four permits held: a fifth caller with a wait gives up with its own text;
// an unbounded caller queues and is served once a permit returns.
TEST(AnalysisLimiter, AFifthCallerWaitsItsOwnTimeThenGivesUp) {
    auto limiter = std::make_shared<runtime::AsyncSemaphore>(4);
    std::vector<runtime::AsyncSemaphore::Permit> held;
    for (int i = 0; i < 4; ++i) held.push_back(limiter->try_acquire());
    ASSERT_EQ(limiter->available_permits(), 0u);

    for (AnalysisCaller caller : {kMeasureClipLoudness, kAnalyzeAudioPeak, kAgentClipLevel, kSttMixdown}) {
        caller.wait = 20ms;  // the injected wait
        const auto permit = runtime::block_on(take_analysis_permit(limiter, caller));
        ASSERT_FALSE(permit) << caller.label;
        EXPECT_EQ(shown(permit), TavikError::io(caller.timeout_message).to_json().dump());
    }
    EXPECT_EQ(kAnalyzeAudioPeak.timeout_message, std::string("timed out waiting for an MLT peak analysis slot"));
    EXPECT_EQ(kMeasureClipLoudness.wait, std::chrono::milliseconds(30s));
    EXPECT_EQ(kAgentClipLevel.wait, std::chrono::milliseconds(5s));
    EXPECT_FALSE(kExtractWaveform.wait);

    // The callers that gave up still hold their places: the first permit
    // back passes through them to the unbounded caller queued behind.
    auto unbounded = asio::co_spawn(runtime::async_pool(), take_analysis_permit(limiter, kExtractWaveform),
                                    asio::use_future);
    held.clear();
    auto permit = unbounded.get();
    ASSERT_TRUE(permit) << shown(permit);
    permit->release();
    // Every place given back: all four permits free again.
    EXPECT_TRUE(test::wait_until_true([&] { return limiter->available_permits() == 4; }));

    // A permit free at once is taken well within the wait.
    const auto quick = runtime::block_on(take_analysis_permit(limiter, kAnalyzeAudioPeak));
    EXPECT_TRUE(quick) << shown(quick);
}

}  // namespace
}  // namespace tavik::commands::audio_source
