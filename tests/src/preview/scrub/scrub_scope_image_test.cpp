// decode_scope_image_frame through the dispatcher: images of the open
// project decode to RGBA at their size or narrowed; a path outside the
// project (also through a symbolic link), a directory and an image whose
// header claims too large a picture are refused before decoding.

#include "commands/scrub_scope.hpp"

#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "preview/scrub/scrub_pixels.hpp"
#include "preview/scrub/scrub_scope_image.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::scrub {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A PNG signature and IHDR that claim `width` × `height`, and no pixels.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    for (const std::uint8_t v : {8, 6, 0, 0, 0, 0, 0, 0, 0}) b.push_back(v);
    return b;
}

class ScopeImage : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = state::app::testing::make_main_state("Images");
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        ASSERT_TRUE(register_scope_commands(dispatcher_));
        fs::create_directories(root() / ".tavik");
        fs::create_directories(outside());
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(*state_, (root() / ".tavik" / "project.tavik").string()));
    }
    fs::path root() const { return dir_.path() / "film"; }
    fs::path outside() const { return dir_.path() / "elsewhere"; }

    void add_media(const fs::path& file) {
        runtime::block_on([](state::app::AppState& s, std::string path) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            types::MediaItem item;
            item.id = utils::Uuid::v4();
            item.file_path = std::move(path);
            project->media_items.push_back(std::move(item));
        }(*state_, file.string()));
    }

    ipc::Answer decode(const fs::path& path, std::uint32_t max_width) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
            "decode_scope_image_frame", json{{"path", path.string()}, {"maxWidth", max_width}}, "main", &app_,
            recorder)));
        return recorder.wait();
    }
    // "W×H @t first-pixel" of a record, or the failure.
    std::string shown(const fs::path& path, std::uint32_t max_width) {
        const ipc::Answer answer = decode(path, max_width);
        const auto* bytes = std::get_if<ipc::AnswerBytes>(&answer);
        if (!bytes) return ipc::testing::show(answer);
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        std::uint64_t bits = 0;
        std::memcpy(&w, bytes->bytes.data(), 4);
        std::memcpy(&h, bytes->bytes.data() + 4, 4);
        std::memcpy(&bits, bytes->bytes.data() + 8, 8);
        EXPECT_EQ(bytes->bytes.size(), kFrameRecordHeader + std::size_t{w} * h * 4);
        return std::to_string(w) + "x" + std::to_string(h) + " @" + std::to_string(std::bit_cast<double>(bits));
    }
    static std::string internal(const std::string& details) {
        return "error:" + json{{"code", "Internal"}, {"details", details}}.dump();
    }

    test::ScratchDir dir_{"scope-image"};
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ScopeImage, ProjectImagesDecodeAtTheirSizeOrNarrowed) {
    const fs::path wide = root() / "wide.png";
    ASSERT_TRUE(test::make_media_with_ffmpeg(wide, "-f lavfi -i color=c=red:size=4000x3000 -frames:v 1"));
    EXPECT_EQ(shown(wide, 1000), "1000x750 @0.000000");
    EXPECT_EQ(shown(wide, 4000), "4000x3000 @0.000000");

    const fs::path photo = root() / "sub" / "photo.jpg";
    fs::create_directories(photo.parent_path());
    ASSERT_TRUE(test::make_media_with_ffmpeg(photo, "-f lavfi -i color=c=blue:size=400x300 -frames:v 1"));
    EXPECT_EQ(shown(photo, 0), "400x300 @0.000000");
    EXPECT_EQ(shown(photo, 100), "100x75 @0.000000");
    const ipc::Answer answer = decode(photo, 0);
    const auto& rgba = std::get<ipc::AnswerBytes>(answer).bytes;
    const std::size_t middle = kFrameRecordHeader + (150 * 400 + 200) * 4;
    EXPECT_LT(rgba[middle], 40);
    EXPECT_GT(rgba[middle + 2], 200) << "blue";
    EXPECT_EQ(rgba[middle + 3], 255);

    for (const char* name : {"still.webp", "still.bmp", "still.gif"}) {
        const fs::path other = root() / name;
        ASSERT_TRUE(test::make_media_with_ffmpeg(other, "-f lavfi -i color=c=green:size=64x48 -frames:v 1"));
        EXPECT_EQ(shown(other, 32), "32x24 @0.000000") << name;
    }
}

TEST_F(ScopeImage, PathsOutsideTheProjectAreRefusedUnlessTheyAreMediaFiles) {
    const fs::path away = outside() / "away.png";
    ASSERT_TRUE(test::make_media_with_ffmpeg(away, "-f lavfi -i color=c=red:size=32x32 -frames:v 1"));
    const std::string refused = internal("image open failed: the path is outside the open project");
    EXPECT_EQ(shown(away, 0), refused);
    EXPECT_EQ(shown(root() / ".." / "elsewhere" / "away.png", 0), refused);
    fs::create_symlink(away, root() / "link.png");
    EXPECT_EQ(shown(root() / "link.png", 0), refused) << "a link is followed before the check";

    add_media(away);
    EXPECT_EQ(shown(away, 0), "32x32 @0.000000") << "a media item's own file";
    EXPECT_EQ(shown(root() / "link.png", 0), "32x32 @0.000000");
}

TEST_F(ScopeImage, OnlyRegularFilesOfKnownFormatsWithinTheSizeLimitsAreDecoded) {
    fs::create_directories(root() / "folder.png");
    EXPECT_EQ(shown(root() / "folder.png", 0), internal("image open failed: not a regular file"));
    ASSERT_EQ(::mkfifo((root() / "pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(shown(root() / "pipe.png", 0), internal("image open failed: not a regular file"));
    const std::string missing = shown(root() / "missing.png", 0);
    EXPECT_EQ(missing.rfind(R"(error:{"code":"Internal","details":"image open failed: )", 0), 0u) << missing;

    write_bytes(root() / "huge.png", png_header(60000, 60000));
    EXPECT_EQ(shown(root() / "huge.png", 0),
              internal("image decode failed: the image is 60000x60000, larger than 16384 on a side or 268435456 pixels"));
    write_bytes(root() / "many.png", png_header(16384, 16385));
    EXPECT_NE(shown(root() / "many.png", 0).find("larger than 16384"), std::string::npos);
    write_bytes(root() / "limit.png", png_header(16384, 16384));
    EXPECT_NE(shown(root() / "limit.png", 0).find("image decode failed: "), std::string::npos)
        << "at the limit the header passes and the missing rows fail the decode";

    write_bytes(root() / "notes.png", {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(shown(root() / "notes.png", 0), internal("image decode failed: the image format could not be determined"));
}

TEST(ScopeImageHeader, SizesComeFromEachFormatsHeader) {
    EXPECT_EQ(guess_scope_image_format(png_header(1, 1)), ScopeImageFormat::Png);
    auto png = scope_image_header_size(ScopeImageFormat::Png, png_header(60000, 70000));
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, (OutputSize{60000, 70000}));
    // A VP8X canvas of 20000 × 3 (sizes stored minus one, 24 bits).
    std::vector<std::uint8_t> webp{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X',
                                   10, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0x4E, 0x00, 0x02, 0x00, 0x00};
    EXPECT_EQ(guess_scope_image_format(webp), ScopeImageFormat::WebP);
    auto webp_size = scope_image_header_size(ScopeImageFormat::WebP, webp);
    ASSERT_TRUE(webp_size);
    EXPECT_EQ(*webp_size, (OutputSize{20000, 3}));
    std::vector<std::uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', 0x20, 0x4E, 0x05, 0x00};
    auto gif_size = scope_image_header_size(ScopeImageFormat::Gif, gif);
    ASSERT_TRUE(gif_size);
    EXPECT_EQ(*gif_size, (OutputSize{20000, 5}));
    EXPECT_FALSE(scope_image_header_size(ScopeImageFormat::Gif, std::span(gif).first(8)));
    EXPECT_FALSE(guess_scope_image_format(std::vector<std::uint8_t>{'B'}));
}

}  // namespace
}  // namespace tavik::commands::scrub
