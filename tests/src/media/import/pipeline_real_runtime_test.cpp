// Importing files the media engine refuses, through `import_media` on the
// real MLT runtime with files ffmpeg makes: each refusal names what is
// wrong with the file, a selection imports its good files and reports the
// bad ones, and nothing the import copied for a refused file stays in the
// project folder, while files that were there before are never touched.
//
// The picked files lie in the system temporary folder, so the import copies
// each of them into the project before probing it.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/commands/media/import/import_fixture.hpp"
#include "support/probed_media.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::media::import {
namespace {

namespace fs = std::filesystem;

using project::window_testing::read_file;
using testing::ImportFixture;
using testing::write_file;

// Bytes no demuxer reads: a fixed scramble, so every run tries the same.
std::string stray_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::uint32_t state = 0x2545F491u;
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xff);
    }
    return out;
}

class ImportRefusedMedia : public ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        if (HasFatalFailure()) return;
        app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        picked = scratch.root() / "picked";
        fs::create_directories(picked);
        if (!test::make_media_with_ffmpeg(picked / "good.mp4",
                                          "-f lavfi -i testsrc2=size=64x36:rate=25:duration=0.5 -pix_fmt yuv420p")) {
            GTEST_SKIP() << "ffmpeg cannot make the test media";
        }
        write_file(picked / "empty.mp4", "");
        write_file(picked / "noise.mov", stray_bytes(64 * 1024));
        // A container holding one subtitle stream and nothing else.
        write_file(picked / "words.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
        const std::string subtitles = "-i " + test::shell_quote((picked / "words.srt").string());
        if (!test::make_media_with_ffmpeg(picked / "subtitles.mkv", subtitles)) {
            GTEST_SKIP() << "ffmpeg cannot make a subtitle-only file";
        }
        before = project_files();
    }

    // Every file of the project folder outside its managed `.tavik`, as
    // paths relative to the project folder.
    std::set<std::string> project_files() const {
        std::set<std::string> out;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().filename() == ".tavik") {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file()) out.insert(it->path().lexically_relative(root).string());
        }
        return out;
    }
    std::set<std::string> added_files() const {
        std::set<std::string> out;
        for (const std::string& file : project_files()) {
            if (!before.contains(file)) out.insert(file);
        }
        return out;
    }

    std::string path_of(const char* name) const { return (picked / name).string(); }

    // import_media's object answer with its failures reported.
    nlohmann::json import_each(const std::vector<std::string>& paths) {
        const ipc::Answer answer =
            call("import_media", {{"paths", paths}, {"expectedProjectRoot", root.string()}, {"reportFailures", true}});
        const auto* text = std::get_if<ipc::AnswerJson>(&answer);
        if (text == nullptr) {
            ADD_FAILURE() << ipc::testing::show(answer);
            return {};
        }
        return nlohmann::json::parse(text->text);
    }

    fs::path picked;
    std::set<std::string> before;
};

TEST_F(ImportRefusedMedia, EachRefusedFileSaysWhatIsWrongWithItAndLeavesNoCopy) {
    struct Case {
        const char* file;
        const char* details;
    } cases[] = {
        {"empty.mp4", "empty file: empty.mp4"},
        {"noise.mov", "not a media file: noise.mov"},
        {"subtitles.mkv", "no video or audio stream: subtitles.mkv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const nlohmann::json refusal = {{"code", "MediaProbe"}, {"details", c.details}};
        EXPECT_EQ(import_error({{"paths", {path_of(c.file)}}}), "error:" + refusal.dump());
        EXPECT_EQ(added_files(), std::set<std::string>{});
        EXPECT_TRUE(fs::exists(path_of(c.file)));  // the source stays where it was
    }
    EXPECT_TRUE(live().media_items.empty());
    EXPECT_TRUE(events("media-imported").empty());
    EXPECT_EQ(committed_kinds(), "");
}

TEST_F(ImportRefusedMedia, ASelectionImportsItsGoodFileAndReportsEachBadOne) {
    const nlohmann::json answer = import_each(
        {path_of("noise.mov"), path_of("good.mp4"), path_of("empty.mp4"), path_of("subtitles.mkv")});
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    ASSERT_EQ(answer.at("items").size(), 1u) << answer.dump();
    const nlohmann::json& item = answer.at("items")[0];
    EXPECT_EQ(item.at("file_path"), (root / "good.mp4").string());
    EXPECT_EQ(item.at("media_info").at("width"), 64);
    EXPECT_EQ(answer.at("failures"), nlohmann::json::parse(R"([
        {"path": ")" + path_of("noise.mov") + R"(", "reason": "Media probe failed: not a media file: noise.mov"},
        {"path": ")" + path_of("empty.mp4") + R"(", "reason": "Media probe failed: empty file: empty.mp4"},
        {"path": ")" + path_of("subtitles.mkv") + R"(",
         "reason": "Media probe failed: no video or audio stream: subtitles.mkv"}
    ])"));

    // The good file is in the project and its copy in the project folder;
    // nothing of the refused ones is.
    const types::ProjectState project = live();
    ASSERT_EQ(project.media_items.size(), 1u);
    EXPECT_EQ(project.media_items[0].file_path, (root / "good.mp4").string());
    EXPECT_EQ(added_files(), std::set<std::string>{"good.mp4"});
    EXPECT_EQ(committed_kinds(), "media-bin-import\n");
    auto sent = events("media-imported");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.size(), 1u);

    // A selection of refused files only imports nothing and fails nothing.
    const nlohmann::json none = import_each({path_of("empty.mp4")});
    EXPECT_EQ(none.at("items"), nlohmann::json::array());
    EXPECT_EQ(none.at("failures").size(), 1u);
    EXPECT_EQ(added_files(), std::set<std::string>{"good.mp4"});

    // Without asking for the failures the answer stays the plain list.
    auto items = import_ok({{"paths", {path_of("good.mp4")}}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, project.media_items[0].id);
}

TEST_F(ImportRefusedMedia, AFailedImportRemovesTheCopiesItMadeAndOnlyThose) {
    // Without the failures reported, a bad file fails the whole import: the
    // good file's copy made before it goes too, its source stays.
    const std::string refused = import_error({{"paths", {path_of("good.mp4"), path_of("noise.mov")}}});
    EXPECT_NE(refused.find("not a media file: noise.mov"), std::string::npos) << refused;
    EXPECT_EQ(added_files(), std::set<std::string>{});
    EXPECT_TRUE(live().media_items.empty());
    EXPECT_TRUE(fs::exists(path_of("good.mp4")));

    // A file already in the project folder with the refused file's bytes
    // is what the copy reuses: it was there before, and it stays.
    const std::string bytes = stray_bytes(64 * 1024);
    write_file(root / "noise.mov", bytes);
    const nlohmann::json answer = import_each({path_of("noise.mov"), path_of("good.mp4")});
    EXPECT_EQ(answer.at("failures").size(), 1u) << answer.dump();
    EXPECT_EQ(answer.at("items").size(), 1u);
    EXPECT_EQ(read_file(root / "noise.mov"), bytes);
    EXPECT_EQ(added_files(), (std::set<std::string>{"good.mp4", "noise.mov"}));
}

}  // namespace
}  // namespace tavik::commands::media::import
