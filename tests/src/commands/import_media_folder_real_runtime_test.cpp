// Folder imports of real media through the dispatcher, on the MLT runtime
// that probes each file: a copied tree becomes nested bins with each item in
// the bin of its folder, a file the import refuses is listed among the
// failures while the rest of its chunk goes in, and a reference import
// leaves the files where they are.

#include "commands/media/import_folder.hpp"

#include <gtest/gtest.h>

#include "media/probe.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::media::import_folder {
namespace {

namespace fs = std::filesystem;
using project::window_testing::fixed_id;
using project::window_testing::write_file;

class ImportMediaFolder : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_commands});
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    }
    static std::string bin_name(const types::ProjectState& p, const std::optional<utils::Uuid>& id) {
        for (const auto& b : p.media_folders) {
            if (id && b.id == *id) return b.name;
        }
        return "<none>";
    }
    const types::MediaItem* item_named(const types::ProjectState& p, const std::string& name) {
        for (const auto& m : p.media_items) {
            if (m.file_name == name) return &m;
        }
        return nullptr;
    }
};

TEST_F(ImportMediaFolder, ACopiedTreeBecomesNestedBinsAndARefusedFileIsAFailure) {
    const fs::path card = scratch_.path() / "Card";
    ASSERT_TRUE(test::make_media_with_ffmpeg(card / "a.mp4",
                                             "-f lavfi -i testsrc2=size=64x36:rate=24:duration=0.5 -pix_fmt yuv420p"));
    fs::create_directories(card / "sub/deep");
    ASSERT_TRUE(test::make_media_with_ffmpeg(card / "sub/b.wav", "-f lavfi -i sine=duration=0.5"));
    ASSERT_TRUE(test::make_media_with_ffmpeg(card / "sub/deep/c.png", "-f lavfi -i testsrc2=size=64x36 -frames:v 1"));
    write_file(card / "sub/broken.mov", "not a movie");
    write_file(card / "sub/notes.zip", "ignored");
    edit([&](types::ProjectState& p) { p.media_folders = {{fixed_id(1), "Shoot", std::nullopt}}; });
    fs::create_directories(root_ / "Shoot");

    const auto answer = ok("import_media_folder",
                           {{"path", card.string()}, {"parentId", fixed_id(1).to_string()}, {"mode", "copy"}});
    const fs::path placed = root_ / "Shoot" / "Card";
    EXPECT_TRUE(fs::exists(placed / "sub/deep/c.png"));
    EXPECT_TRUE(fs::exists(card / "a.mp4"));

    const auto p = project();
    std::vector<std::string> bins;
    for (const auto& b : p.media_folders) bins.push_back(b.name + "<" + bin_name(p, b.parent_id));
    EXPECT_EQ(bins, (std::vector<std::string>{"Shoot<<none>", "Card<Shoot", "sub<Card", "deep<sub"}));
    ASSERT_EQ(p.media_items.size(), 3u);
    for (const auto& [name, bin] : std::vector<std::pair<std::string, std::string>>{
             {"a.mp4", "Card"}, {"b.wav", "sub"}, {"c.png", "deep"}}) {
        const auto* item = item_named(p, name);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_EQ(bin_name(p, item->folder_id), bin) << name;
        EXPECT_TRUE(fs::path(item->file_path).string().starts_with(placed.string())) << item->file_path;
    }
    ASSERT_EQ(answer["failures"].size(), 1u);
    EXPECT_EQ(answer["failures"][0]["path"], (placed / "sub/broken.mov").string());
    EXPECT_FALSE(answer["failures"][0]["reason"].get<std::string>().empty());
    EXPECT_EQ(answer["media_items"].size(), 3u);
    EXPECT_EQ(answer["media_folders"].size(), 4u);
}

TEST_F(ImportMediaFolder, OneRefusedFileInAChunkOf64LeavesTheOthersImported) {
    const fs::path stills = scratch_.path() / "Stills";
    // 65 different pictures (identical files would be one item), under
    // lettered names (numbered ones would be one image sequence).
    const fs::path frames = scratch_.path() / "frames";
    ASSERT_TRUE(test::make_media_with_ffmpeg(frames / "f_%03d.png", "-f lavfi -i mandelbrot=size=64x36:rate=25 -frames:v 65"));
    fs::create_directories(stills);
    for (int n = 0; n < 65; ++n) {
        char frame[16];
        std::snprintf(frame, sizeof frame, "f_%03d.png", n + 1);
        fs::rename(frames / frame, stills / (std::string{'s', '_', char('a' + n / 26), char('a' + n % 26)} + ".png"));
    }
    write_file(stills / "s_ak_bad.png", "not a picture");  // sorts inside the first chunk

    const auto answer = ok("import_media_folder", {{"path", stills.string()}});
    const auto p = project();
    EXPECT_EQ(p.media_items.size(), 65u);
    ASSERT_EQ(answer["failures"].size(), 1u);
    EXPECT_EQ(answer["failures"][0]["path"], (stills / "s_ak_bad.png").string());
    // Copied into the project's bin folder of the same name.
    for (const auto& m : p.media_items) {
        EXPECT_TRUE(m.file_path.starts_with((root_ / "Stills").string())) << m.file_path;
    }
    ASSERT_EQ(p.media_folders.size(), 1u);
    EXPECT_EQ(p.media_folders[0].name, "Stills");
}

}  // namespace
}  // namespace tavik::commands::media::import_folder
