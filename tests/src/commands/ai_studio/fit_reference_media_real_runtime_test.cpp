// fit_reference_media through a dispatcher with the real render engine:
// pictures answered as they are or fitted into a private work folder,
// and a short clip rendered to an MP4 held on its last frame up to 1.8 s.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "commands/ai_studio/input_commands.hpp"
#include "ipc/dispatch.hpp"
#include "src/ai_studio/studio_image_test_support.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::ai_studio {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace testing;

class FitReferenceMedia : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_input_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    }

    // The answered path, or the failure text.
    std::string fit(json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("fit_reference_media", std::move(args), "main", &app_, recorder)));
        const std::string shown = ipc::testing::show(recorder.wait());
        if (shown.rfind("json:", 0) != 0) return shown;
        return json::parse(shown.substr(5)).get<std::string>();
    }

    test::ScratchDir dir_{"fit-reference-media"};
    // The fits' work folders live in the user's cache: this test's own.
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(FitReferenceMedia, PicturesAreAnsweredOrFitted) {
    const fs::path picture = fs::canonical(dir_.path()) / "still.png";
    write_png(picture, smooth(300, 600));
    const auto size = fs::file_size(picture);

    EXPECT_EQ(fit({{"sourcePath", picture.string()}, {"kind", "image"}, {"maxBytes", size}}), picture.string());
    EXPECT_EQ(fit({{"sourcePath", picture.string()}, {"kind", "image"}}), picture.string());

    const fs::path enlarged(fit({{"sourcePath", picture.string()}, {"kind", "image"}, {"minImageEdge", 512}}));
    EXPECT_EQ(enlarged.filename(), "fitted.png");
    EXPECT_EQ(enlarged.parent_path().parent_path().filename(), "tavik-reference-fit");
    struct stat info{};
    ASSERT_EQ(::stat(enlarged.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);  // the fit's folder is private
    EXPECT_EQ(read_png(enlarged).width, 512u);
    fs::remove_all(enlarged.parent_path());

    // Noise weighs more as PNG than as JPEG: over the ceiling, it is re-encoded.
    const fs::path grainy = fs::canonical(dir_.path()) / "grainy.png";
    write_png(grainy, noise(400, 400));
    const auto grainy_size = fs::file_size(grainy);
    const fs::path jpeg(fit({{"sourcePath", grainy.string()}, {"kind", "image"}, {"maxBytes", grainy_size - 1}}));
    ASSERT_EQ(jpeg.filename(), "fitted.jpg") << jpeg;
    EXPECT_LT(fs::file_size(jpeg), grainy_size - 1);
    fs::remove_all(jpeg.parent_path());

    const std::string unknown = fit({{"sourcePath", picture.string()}, {"kind", "audio"}});
    EXPECT_NE(unknown.find("fit_reference_media: unknown media kind: audio"), std::string::npos) << unknown;
}

TEST_F(FitReferenceMedia, PlantedWorkFolderIsRefused) {
    // The fits' folder in the cache is a link to somewhere else: the fit
    // refuses to work inside it.
    const fs::path cache = fs::canonical(dir_.path()) / "planted-cache";
    fs::create_directories(cache / "tavik");
    fs::create_directories(dir_.path() / "elsewhere");
    fs::create_directory_symlink(dir_.path() / "elsewhere", cache / "tavik" / "tavik-reference-fit");
    const test::ScopedEnv env("XDG_CACHE_HOME", cache.string());
    const fs::path picture = fs::canonical(dir_.path()) / "still.png";
    write_png(picture, smooth(30, 60));
    const std::string refused = fit({{"sourcePath", picture.string()}, {"kind", "image"}, {"minImageEdge", 64}});
    EXPECT_NE(refused.find("is not a folder of this user's"), std::string::npos) << refused;
    EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
}

TEST_F(FitReferenceMedia, ShortClipIsHeldToTheMinimumDuration) {
    const fs::path clip = fs::canonical(dir_.path()) / "clip.mp4";
    ASSERT_TRUE(test::make_media_with_ffmpeg(
        clip, "-f lavfi -i testsrc2=size=320x180:rate=30:duration=1 -c:v libx264 -pix_fmt yuv420p"));
    const fs::path fitted(fit({{"sourcePath", clip.string()}, {"kind", "video"}, {"maxBytes", 4000000}}));
    ASSERT_EQ(fitted.filename(), "fitted.mp4") << fitted;
    EXPECT_LE(fs::file_size(fitted), 4000000u);
    const auto probed = test::shell_output("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                           "stream=width,height,nb_read_frames -of csv=p=0 " +
                                           test::shell_quote(fitted.string()));
    ASSERT_TRUE(probed);
    EXPECT_EQ(*probed, "320,180,54\n");
    fs::remove_all(fitted.parent_path());

    // A clip long enough and small enough is answered as it is.
    const fs::path longer = fs::canonical(dir_.path()) / "longer.mp4";
    ASSERT_TRUE(test::make_media_with_ffmpeg(
        longer, "-f lavfi -i testsrc2=size=320x180:rate=30:duration=2 -c:v libx264 -pix_fmt yuv420p"));
    EXPECT_EQ(fit({{"sourcePath", longer.string()}, {"kind", "video"}, {"maxBytes", 4000000}}), longer.string());
}

TEST_F(FitReferenceMedia, AVideoCeilingTooLowOrMissingIsRefusedWithoutRendering) {
    const fs::path clip = fs::canonical(dir_.path()) / "short.mp4";
    ASSERT_TRUE(test::make_media_with_ffmpeg(
        clip, "-f lavfi -i testsrc2=size=320x180:rate=30:duration=1.2 -c:v libx264 -pix_fmt yuv420p"));
    struct Case {
        json args;
        std::string error;
    };
    // 50,000 bytes over the padded 1.8 s leave 72,000 bps for the picture.
    const std::vector<Case> cases{
        {{{"sourcePath", clip.string()}, {"kind", "video"}, {"maxBytes", 50000}},
         "fit_reference_media: 1.2s clip needs under 300000 bps to fit 50000 bytes"},
        {{{"sourcePath", clip.string()}, {"kind", "video"}}, "fit_reference_media: video requires max_bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const std::string refused = fit(c.args);
        EXPECT_NE(refused.find(c.error), std::string::npos) << refused;
    }
    const fs::path fits = dir_.path() / "cache" / "tavik" / "tavik-reference-fit";
    EXPECT_TRUE(!fs::exists(fits) || fs::is_empty(fits)) << "a refused fit leaves no work folder";
}

}  // namespace
}  // namespace tavik::commands::ai_studio
