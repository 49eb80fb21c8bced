// The video card worker on the real runtime: open, look up, render at the
// card's size, and close after 5 idle seconds.

#include "mlt_engine/card_frames.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "src/mlt_engine/media_worker_fixture.hpp"

namespace tavik::mlt_engine {
namespace {

using namespace testing;
using session::FrameSize;

class CardFrames : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test_folder();
        MediaWorkerOptions options;
        options.clock = clock_;
        options.indexes = indexes_.get();
        auto started = start_card_frame_session(mlt::test::real_runtime(), diagnostics_, std::move(options));
        ASSERT_TRUE(started) << started.error().message();
        cards_.emplace(std::move(*started));
    }
    void TearDown() override {
        cards_.reset();
        indexes_->wait_for_background();
    }
    session::MltCardFrameClient client() const { return cards_->client(); }
    std::uint32_t open() const { return active_sessions(diagnostics_, MltSessionKind::VideoCard); }

    std::filesystem::path folder_;
    MltDiagnostics diagnostics_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::unique_ptr<ProbeScheduler> indexes_ = private_indexes();
    std::optional<session::MltCardFrameSession> cards_;
};

TEST_F(CardFrames, RendersTheOpenItemAtTheCardsSize) {
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments());
    const auto before = client().render(media.file_path, 0.5, FrameSize{64, 36});
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().message(), "video card source is not open for " + media.file_path);
    EXPECT_FALSE(answered(client().open_media(media.file_path)));

    ASSERT_TRUE(client().open(media));
    EXPECT_EQ(answered(client().open_media(media.file_path)), std::optional<types::MediaItem>(media));
    EXPECT_EQ(open(), 1u);
    const auto frame = answered(client().render(media.file_path, 0.43, FrameSize{64, 36}));
    EXPECT_EQ(frame.width, 64u);
    EXPECT_EQ(frame.height, 36u);
    // Snapped to the presentation time at or before.
    EXPECT_TRUE(same_pixels(frame, answered(client().render(media.file_path, 0.40, FrameSize{64, 36}))));
    EXPECT_FALSE(same_pixels(frame, answered(client().render(media.file_path, 0.44, FrameSize{64, 36}))));
    // Past the end: the last frame there is.
    EXPECT_TRUE(same_pixels(answered(client().render(media.file_path, 60.0, FrameSize{64, 36})),
                            answered(client().render(media.file_path, 1.96, FrameSize{64, 36}))));

    const std::pair<double, const char*> invalid[] = {
        {-1.0, "invalid video card time -1.0"},
        {std::nan(""), "invalid video card time NaN"},
        {INFINITY, "invalid video card time inf"},
    };
    for (const auto& [seconds, text] : invalid) {
        const auto refused = client().render(media.file_path, seconds, FrameSize{64, 36});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), text);
    }
    const auto other = client().render((folder_ / "other.mp4").string(), 0.5, FrameSize{64, 36});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code(), "sourceNotOpen");
    // Failed renders leave the source open.
    EXPECT_TRUE(client().render(media.file_path, 0.5, FrameSize{64, 36}));
}

TEST_F(CardFrames, AReplacedFileIsNoLongerTheOpenOneAndOpenAlwaysRecompiles) {
    auto media = make_clip(folder_, "colour.mp4", colour_arguments("red", 2.0));
    ASSERT_TRUE(client().open(media));
    ASSERT_TRUE(reddish(answered(client().render(media.file_path, 0.5, FrameSize{32, 18}))));

    replace_file(media.file_path, colour_arguments("blue", 3.0));
    EXPECT_FALSE(answered(client().open_media(media.file_path)));
    ASSERT_TRUE(client().open(media));
    EXPECT_TRUE(bluish(answered(client().render(media.file_path, 0.5, FrameSize{32, 18}))));
    EXPECT_TRUE(answered(client().open_media(media.file_path)));

    // A failed open leaves nothing open.
    auto offline = media;
    offline.is_offline = true;
    const auto failed = client().open(offline);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "sourceSpecFailed");
    EXPECT_EQ(open(), 0u);
    EXPECT_EQ(client().render(media.file_path, 0.5, FrameSize{32, 18}).error().code(), "sourceNotOpen");
}

TEST_F(CardFrames, FiveIdleSecondsCloseTheSource) {
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments(1.0));
    ASSERT_TRUE(client().open(media));
    clock_->advance(std::chrono::milliseconds(4999));
    ASSERT_TRUE(client().render(media.file_path, 0.2, FrameSize{32, 18}));
    clock_->advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(open(), 1u);
    clock_->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return open() == 0; }));
    EXPECT_EQ(client().render(media.file_path, 0.2, FrameSize{32, 18}).error().code(), "sourceNotOpen");
    EXPECT_FALSE(answered(client().open_media(media.file_path)));

    const auto snapshot = diagnostics_.snapshot();
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(snapshot.sessions[0].kind, MltSessionKind::VideoCard);
    EXPECT_EQ(snapshot.sessions[0].last_operation, std::optional<std::string>("openMedia"));
}

}  // namespace
}  // namespace tavik::mlt_engine
