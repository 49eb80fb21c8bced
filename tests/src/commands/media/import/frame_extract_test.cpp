// extract_frame_to_temp through the dispatcher: the still's size is the
// item's display geometry, its name turns back into the request, and it goes
// to the project's frames folder or, without one, to the data folder. Also
// a deleted still made again by the thumbnail reader from its name alone.

#include "commands/media/import/frame_extract.hpp"

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "media/frame_stills.hpp"
#include "commands/thumbnail_read.hpp"
#include "src/commands/media_frame_command_fixture.hpp"
#include "state/workspace_watcher.hpp"
#include "support/scoped_env.hpp"

namespace tavik::commands::media::import {
namespace {

namespace fs = std::filesystem;

class FrameExtract : public commands::testing::MediaFrameCommandTest {
protected:
    void SetUp() override {
        MediaFrameCommandTest::SetUp();
        ASSERT_TRUE(register_frame_extract_commands(dispatcher_));
    }
    ipc::Answer extract(const std::string& id, double time) {
        return call(dispatcher_, "extract_frame_to_temp", {{"mediaId", id}, {"timeSecs", time}});
    }
    // The answered path, or "" when the answer is no JSON string.
    static std::string path_of(const ipc::Answer& answer) {
        const std::string shown = ipc::testing::show(answer);
        if (!shown.starts_with("json:")) return {};
        const auto value = nlohmann::json::parse(shown.substr(5), nullptr, false);
        return value.is_string() ? value.get<std::string>() : std::string();
    }
    std::vector<std::uint8_t> read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void open_project_folder(const fs::path& root) {
        fs::create_directories(root / ".tavik");
        auto watcher = state::WorkspaceWatcher::create(root, [](std::vector<fs::path>) {});
        ASSERT_TRUE(watcher);
        runtime::block_on([](state::app::AppState& s, std::shared_ptr<state::WorkspaceWatcher> w,
                             std::string entry) -> runtime::Task<void> {
            *co_await s.project.workspace_watcher.write() = std::move(w);
            (co_await s.project.project.write())->project_info.file_path = std::move(entry);
        }(*state_, std::move(*watcher), (root / ".tavik" / "project.tavik").string()));
    }
    void close_project_folder() {
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            *co_await s.project.workspace_watcher.write() = nullptr;
        }(*state_));
    }

    ipc::CommandDispatcher dispatcher_;
    test::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
};

TEST_F(FrameExtract, TheStillHasTheDisplaySizeAndANameThatTurnsBackIntoTheRequest) {
    const fs::path root = dir_.path() / "Film";
    open_project_folder(root);
    types::MediaItem wide = item((dir_.path() / "wide.mov").string(), 1920, 1080);
    wide.media_info.pixel_aspect_ratio = 1.333;
    add_to_bin(wide);

    const std::string written = path_of(extract(wide.id.to_string(), 12.3456));
    const fs::path expected = root / ".tavik" / "cache" / "ai-studio-frames" /
                              ("tavik_frame_" + wide.id.to_simple_string() + "_12345.png");
    EXPECT_EQ(written, expected.string());
    EXPECT_EQ(png_size(read(expected)), (std::pair<std::uint32_t, std::uint32_t>{2559, 1080}));

    const auto request = frame_cache_request(expected);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->first, wide.id);
    EXPECT_DOUBLE_EQ(request->second, 12.345);

    // A negative time is 0 ms; the id in any UUID form finds the item.
    std::string braced = "{" + wide.id.to_string() + "}";
    EXPECT_EQ(fs::path(path_of(extract(braced, -3.0))).filename().string(),
              "tavik_frame_" + wide.id.to_simple_string() + "_0.png");
}

TEST_F(FrameExtract, GeometryAndLookupFailures) {
    open_project_folder(dir_.path() / "Film");
    types::MediaItem square = item((dir_.path() / "a.mp4").string(), 1920, 1080);
    square.media_info.pixel_aspect_ratio = std::numeric_limits<double>::quiet_NaN();
    add_to_bin(square);
    types::MediaItem huge = item((dir_.path() / "big.mov").string(), 6144, 3456);
    add_to_bin(huge);
    types::MediaItem sound = item((dir_.path() / "a.wav").string(), 0, 0);
    add_to_bin(sound);
    types::MediaItem loaded = item((dir_.path() / "loaded.mp4").string(), 320, 180);
    add_to_loaded(loaded);

    EXPECT_EQ(png_size(read(path_of(extract(square.id.to_string(), 1.0)))),
              (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
    EXPECT_EQ(png_size(read(path_of(extract(loaded.id.to_string(), 1.0)))),
              (std::pair<std::uint32_t, std::uint32_t>{320, 180}));

    const std::string unknown = utils::Uuid::v4().to_string();
    struct Case {
        std::string id;
        std::string expected;  // a prefix of the answer
    };
    const Case cases[] = {
        {"frame-1", R"(error:{"code":"EditRejected","details":"invalid media_id: )"},
        {unknown, error("MediaNotFound", {{"media_id", unknown}, {"path", ""}})},
        {sound.id.to_string(), error("EditRejected", "media has no video stream")},
        // Never scaled down to fit: the extraction's own limit answers.
        {huge.id.to_string(), error("EditRejected", "thumbnail dimensions 6144x3456 must be within 1..=4096")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(ipc::testing::show(extract(c.id, 1.0)).starts_with(c.expected)) << ipc::testing::show(extract(c.id, 1.0));
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "Film" / ".tavik" / "cache" / "ai-studio-frames" /
                            frame_file_name(huge.id, 1.0)));
}

TEST_F(FrameExtract, WithoutAProjectFolderTheStillGoesToTheDataFolder) {
    types::MediaItem clip = item((dir_.path() / "a.mp4").string(), 64, 36);
    add_to_bin(clip);
    const std::string written = path_of(extract(clip.id.to_string(), 1.5));
    EXPECT_EQ(written, (dir_.path() / "data" / "tavik" / "ai-studio-frames" /
                        ("tavik_frame_" + clip.id.to_simple_string() + "_1500.png"))
                           .string());
    EXPECT_TRUE(fs::is_regular_file(written));
}

TEST_F(FrameExtract, NamesAndTimes) {
    const auto id = *utils::Uuid::parse("0123456789abcdef0123456789abcdef");
    struct Case {
        const char* name;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"tavik_frame_0123456789abcdef0123456789abcdef_1500.png", 1.5},
        {"tavik_frame_01234567-89ab-cdef-0123-456789abcdef_1500.png", 1.5},
        {"tavik_frame_0123456789abcdef0123456789abcdef_0.png", 0.0},
        {"tavik_frame_x_1500.png", std::nullopt},
        {"tavik_frame_0123456789abcdef0123456789abcdef_1500.jpg", std::nullopt},
        {"tavik_frame_0123456789abcdef0123456789abcdef_-1500.png", std::nullopt},
        {"tavik_frame_0123456789abcdef0123456789abcdef_+1500.png", std::nullopt},
        {"tavik_frame_0123456789abcdef0123456789abcdef_.png", std::nullopt},
        {"tavik_frame_.png", std::nullopt},
        {"frame_0123456789abcdef0123456789abcdef_1500.png", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = frame_cache_request(fs::path("/cache") / c.name);
        ASSERT_EQ(request.has_value(), c.seconds.has_value());
        if (request) {
            EXPECT_EQ(request->first, id);
            EXPECT_EQ(request->second, *c.seconds);
        }
    }
    // Every name read back names its own file again, though ms ÷ 1000 may
    // lie a hair below the whole milliseconds in floating point.
    for (std::uint64_t ms : {0ull, 1ull, 1001ull, 12345ull, 4294967297ull, 86399999ull}) {
        EXPECT_EQ(frame_milliseconds(static_cast<double>(ms) / 1000.0), ms) << ms;
    }
    EXPECT_EQ(frame_milliseconds(12.3456), 12345u);
    EXPECT_EQ(frame_milliseconds(0.0009), 0u);
    EXPECT_EQ(frame_milliseconds(-1.0), 0u);
    EXPECT_EQ(frame_milliseconds(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(frame_milliseconds(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(FrameExtract, TheThumbnailReaderMakesADeletedStillAgainFromItsName) {
    const fs::path root = dir_.path() / "Film";
    open_project_folder(root);
    types::MediaItem clip = item((dir_.path() / "a.mp4").string(), 64, 36);
    add_to_bin(clip);
    const fs::path still = path_of(extract(clip.id.to_string(), 1.001));
    ASSERT_EQ(still.filename().string(), "tavik_frame_" + clip.id.to_simple_string() + "_1001.png");
    ASSERT_TRUE(fs::remove(still));
    const std::size_t renders = script_->renders();

    auto bytes = runtime::block_on(project::read_thumbnail_file(state_, sessions_, still.string()));
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(png_size(*bytes), (std::pair<std::uint32_t, std::uint32_t>{64, 36}));
    EXPECT_TRUE(fs::is_regular_file(still));
    EXPECT_EQ(script_->renders(), renders + 1);
    {
        std::lock_guard lock(script_->mutex);
        EXPECT_NEAR(script_->times.back(), 1.001, 1e-9);
    }
    close_project_folder();
}

}  // namespace
}  // namespace tavik::commands::media::import
