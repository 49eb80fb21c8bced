// The media services check through the dispatcher on the real runtime,
// whose repository offers both avformat services.

#include "commands/ffmpeg_guard.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::ffmpeg_guard {
namespace {

TEST(FfmpegGuardCommand, AnswersOnTheMainThreadFromTheLoadedRepository) {
    ipc::testing::FakeApp app;
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    auto call = [&] {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(
            ipc::testing::make_call("check_ffmpeg_available", nlohmann::json::object(), "main", &app, recorder)));
        // A synchronous command has answered before invoke returns.
        EXPECT_EQ(recorder.count(), 1u);
        return ipc::testing::show(recorder.wait());
    };
    const std::string unmanaged = call();
    EXPECT_TRUE(unmanaged.starts_with("error:")) << unmanaged;

    app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    EXPECT_EQ(call(), "json:{\"available\":true,\"version\":\"MLT " + mlt::test::real_runtime().version() +
                          "\",\"error\":null}");
}

}  // namespace
}  // namespace tavik::commands::ffmpeg_guard
