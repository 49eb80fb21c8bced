#include "local_models/local_video_state.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::local_models {
namespace {

namespace fs = std::filesystem;

TEST(LocalVideoState, TheJournalOpensOnceAndAFailedOpenIsRetried) {
    tavik::test::ScratchDir dir("local-video-state");
    const fs::path data = dir.path() / "local-video";
    fs::create_directories(data / "jobs");
    // A damaged device id keeps the journal closed until it is repaired.
    std::ofstream(data / "jobs" / "device_id") << "NOT-A-DEVICE-ID-0123456789abcdef";
    LocalVideoState state(data);
    EXPECT_EQ(state.jobs().error(), "Corrupt local device ID; refusing to replace task ownership");
    fs::remove(data / "jobs" / "device_id");
    const auto first = state.jobs().value();
    EXPECT_EQ(state.jobs().value(), first) << "the same store, not a second open (which its lock would refuse)";
}

TEST(LocalVideoState, StreamsAndExecutions) {
    tavik::test::ScratchDir dir("local-video-state");
    LocalVideoState state(dir.path());
    EXPECT_TRUE(state.start_stream("task"));
    EXPECT_FALSE(state.start_stream("task")) << "one stream per task";
    state.end_stream("task");
    EXPECT_TRUE(state.start_stream("task"));

    auto flag = std::make_shared<std::atomic<bool>>(false);
    state.register_execution("task", flag);
    ASSERT_TRUE(state.cancel_execution("other"));
    EXPECT_FALSE(*flag);
    ASSERT_TRUE(state.cancel_execution("task"));
    EXPECT_TRUE(*flag);
}

}  // namespace
}  // namespace tavik::local_models
