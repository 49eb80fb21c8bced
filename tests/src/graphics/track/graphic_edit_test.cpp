#include "graphics/track/graphic_edit.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ipc/dispatch.hpp"
#include "types/project.hpp"

namespace tavik::graphic_edit {
namespace {

namespace fs = std::filesystem;

// Binding checks the function's answer form against the command's row; a
// mismatch registers nothing and the page would see "not available yet".
TEST(GraphicEditStructure, TheCommandBindsAgainstItsRow) {
    ipc::CommandDispatcher dispatcher;
    const auto registered = register_commands(dispatcher);
    EXPECT_TRUE(registered) << registered.error().to_string();
}

TEST(GraphicEditStructure, FindsOnlyGraphicsOfTheBin) {
    types::ProjectState project;
    types::MediaItem video;
    video.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000AA");
    video.file_path = "/m/a.mp4";
    video.media_info.codec_video = "h264";
    types::MediaItem graphic = video;
    graphic.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000BB");
    graphic.file_path = "/m/title.html";
    graphic.media_info.codec_video = "html-composition";
    project.media_items = {video, graphic};

    EXPECT_EQ(graphic_file(project, graphic.id), "/m/title.html");
    auto refused = graphic_file(project, video.id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "EditRejected");
    EXPECT_EQ(refused.error().as<error_kind::EditRejected>()->reason, "00000000-0000-4000-8000-0000000000aa is not a graphic in the media bin");
    EXPECT_FALSE(graphic_file(project, utils::Uuid::v4()).has_value());
}

TEST(GraphicEditStructure, ReadsTheFile) {
    const fs::path dir = fs::temp_directory_path() / ("tavik-graphic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto write = [&](const char* name, std::string_view bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    auto ok = read_graphic_structure(write(
        "g.html", R"(<div data-composition-id data-width="2" data-height="1" data-duration="0.5"><b data-track="t"></b></div>)"));
    ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
    EXPECT_EQ(ok->text,
              R"({"width":2,"height":1,"duration_secs":0.5,"beats":[],"variables":[],"tracks":[{"name":"t","label":"t"}]})");

    auto not_graphic = read_graphic_structure(write("p.html", "<p>plain</p>"));
    ASSERT_FALSE(not_graphic.has_value());
    EXPECT_EQ(not_graphic.error().code(), "EditRejected");
    EXPECT_EQ(not_graphic.error().as<error_kind::EditRejected>()->reason, "not a graphic document");

    auto binary = read_graphic_structure(write("b.html", "<div data-composition-id \xff>"));
    ASSERT_FALSE(binary.has_value());
    EXPECT_EQ(binary.error().code(), "Io");

    auto missing = read_graphic_structure(dir / "deleted.html");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), "Io");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavik::graphic_edit
