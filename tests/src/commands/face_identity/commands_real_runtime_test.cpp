// The face check's commands through the dispatcher: the status of a fresh
// installation, a check before any preparation, paths from the page that
// are not regular files, and the week the run crops folders are kept.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "commands/face_identity/commands.hpp"
#include "face_identity/frames.hpp"
#include "face_identity/runtime.hpp"
#include "media_embeddings/bootstrap.hpp"
#include "support/build_paths.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::face_identity {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class FaceIdentityCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_face_identity_commands(dispatcher_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    }
    std::string call(const std::string& command, json args = json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(args), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    test::ScratchDir dir_{"face-commands"};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(FaceIdentityCommands, AFreshInstallationIsNotReadyAndTheStatusCreatesNothing) {
    EXPECT_EQ(call("face_identity_status"), ("json:" + json{{"ready", false}}.dump()));
    auto where = locations(app_);
    ASSERT_TRUE(where);
    EXPECT_FALSE(fs::exists(where->runtime));
    EXPECT_FALSE(fs::exists(where->cache));
}

TEST_F(FaceIdentityCommands, ACheckBeforePreparationFailsAndLeavesNoFrames) {
    const fs::path take = dir_.path() / "take.mp4";
    ASSERT_TRUE(test::shell_output("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -pix_fmt yuv420p " +
                                   test::shell_quote(take.string()) + " && echo ok"));
    ASSERT_TRUE(fs::exists(take));
    const std::string shown = call("face_identity_check", {{"references", json::array()}, {"target", take.string()}});
    EXPECT_TRUE(shown.starts_with("error:")) << shown;
    EXPECT_NE(shown.find("Face check: prepare it first"), std::string::npos) << shown;
    // The take's pictures were rendered and are gone again.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(locations(app_)->cache, ec)) {
        EXPECT_EQ(entry.path().filename(), "crops") << "left behind: " << entry.path();
    }
}

TEST_F(FaceIdentityCommands, OnlyRegularFilesFromThePageReachTheWorker) {
    const fs::path fifo = dir_.path() / "take.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string shown = call("face_identity_check", {{"references", json::array()}, {"target", fifo.string()}});
    EXPECT_NE(shown.find("Face check could not read the take: not a readable file"), std::string::npos) << shown;
    test::write_text(dir_.path() / "ref.png", "x");
    fs::create_symlink(dir_.path() / "ref.png", dir_.path() / "link.png");
    EXPECT_EQ(readable_picture((dir_.path() / "link.png").string()), fs::canonical(dir_.path() / "ref.png").string());
    EXPECT_EQ(readable_picture(fifo.string()), "");
    EXPECT_EQ(readable_picture((dir_.path() / "missing.png").string()), "");
    EXPECT_EQ(readable_picture(dir_.path().string()), "") << "a folder";
}

TEST_F(FaceIdentityCommands, RunCropsFoldersAreKeptForAWeek) {
    const fs::path crops = dir_.path() / "crops";
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool kept;
    };
    const Case cases[] = {
        {"a week and a second", kCropsKept + std::chrono::seconds(1), false},
        {"exactly a week", kCropsKept, true},
        {"a day", std::chrono::hours(24), true},
        {"from the future", -std::chrono::hours(1), true},
    };
    for (const auto& c : cases) {
        const fs::path run = crops / c.name;
        test::write_text(run / "frame-0-0.png", "png");
        // touch -d sets the time as the page's crops would age.
        const auto when = fs::file_time_type::clock::to_sys(now - c.age);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() % 1000000000;
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "touch -d @%lld.%09lld ", static_cast<long long>(seconds),
                      static_cast<long long>(nanos));
        ASSERT_TRUE(test::shell_output(stamp +
                                       test::shell_quote(run.string()) + " && echo ok"));
    }
    prune_old_crops_at(crops, now);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(crops / c.name), c.kept) << c.name;
    prune_old_crops(dir_.path() / "none");  // an absent folder is no failure
}


// The shipped worker end to end on Debian's Python: the test uv runs it
// through a launcher with a Haar-cascade detector and an LBP recognizer in
// place of the pinned models, over skimage's photographs.
TEST_F(FaceIdentityCommands, APreparedCheckFindsTheReferencePersonInTheTake) {
    auto where = locations(app_);
    ASSERT_TRUE(where);
    const fs::path runtime = where->runtime;
    const fs::path workers = fs::path(test::build_paths::test_data_dir).parent_path() / "support" / "media_workers";
    const fs::path uv = media_embeddings::bootstrap::executable(runtime);
    fs::create_directories(uv.parent_path());
    fs::copy_file(workers / "fake_uv", uv);
    fs::permissions(uv, fs::perms::owner_all);
    test::write_text(uv.parent_path() / "override", (workers / "face_standins" / "launch_face_worker.py").string() + "\n");
    test::write_text(uv.parent_path() / "pythonpath", (workers / "face_standins").string());
    fs::create_directories(runtime / "weights");
    for (auto [name, bytes] : {std::pair{"yunet.onnx", tavik::face_identity::runtime::kDetectorBytes},
                               std::pair{"glintr100.onnx", tavik::face_identity::runtime::kRecognizerBytes}}) {
        { std::ofstream(runtime / "weights" / name); }
        fs::resize_file(runtime / "weights" / name, bytes);
    }
    EXPECT_EQ(call("face_identity_status"), ("json:" + json{{"ready", true}}.dump())) << "weights alone are usable";
    EXPECT_EQ(call("face_identity_prepare"), ("json:" + json{{"ready", true}}.dump()));

    const std::string photos = "/usr/lib/python3/dist-packages/skimage/data/";
    const fs::path take = dir_.path() / "take.mp4";
    ASSERT_TRUE(test::shell_output("ffmpeg -v error -y -loop 1 -i " + photos + "astronaut.png -t 2 -r 25 -vf scale=400:-2 "
                                   "-c:v libx264 -pix_fmt yuv420p " + test::shell_quote(take.string()) + " && echo ok"));
    // The first reference shows no face; the second is the take's person.
    const std::string shown = call("face_identity_check", {{"references", {photos + "camera.png", photos + "astronaut.png"}},
                                                           {"target", take.string()}});
    ASSERT_TRUE(shown.starts_with("json:")) << shown << "\n" << test::read_text(runtime / "worker.log");
    const json report = json::parse(shown.substr(5));
    EXPECT_EQ(report["verdict"], "same") << report.dump();
    EXPECT_EQ(report["frames"], 8);
    EXPECT_EQ(report["framesWithFace"], 8);
    EXPECT_GT(report["score"].get<double>(), 0.5);
    EXPECT_EQ(report["decisive"]["reference"], 1) << "found by its source, not its position";
    ASSERT_TRUE(report["referenceCrop"].is_string());
    EXPECT_EQ(fs::path(report["referenceCrop"].get<std::string>()).filename(), "reference-1.png");
    EXPECT_TRUE(fs::exists(report["referenceCrop"].get<std::string>()));
    const auto dims = test::shell_output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                         test::shell_quote(report["decisive"]["crop"].get<std::string>()));
    EXPECT_EQ(dims, "192,192\n");
    ASSERT_TRUE(report["timeSeconds"].is_number());
    const double time = report["timeSeconds"];
    EXPECT_EQ(time, tavik::face_identity::frames::picture_times(2.0)[report["decisive"]["frame"].get<std::size_t>()]);

    // A still take without references: one picture, no time, no reference.
    const std::string still = call("face_identity_check", {{"references", json::array()}, {"target", photos + "astronaut.png"}});
    ASSERT_TRUE(still.starts_with("json:")) << still;
    const json alone = json::parse(still.substr(5));
    EXPECT_EQ(alone["verdict"], "no_reference") << alone.dump();
    EXPECT_EQ(alone["frames"], 1);
    EXPECT_TRUE(alone["timeSeconds"].is_null());
}

}  // namespace
}  // namespace tavik::commands::face_identity
