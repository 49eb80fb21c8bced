// The clip render's files: the clips folder made one real folder at a time
// and never through a link, the staging folder removed whatever happens,
// and a publication that refuses empty renders, a swapped staging folder
// and an existing output.

#include "export/clip_render/files.hpp"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::timeline_clip_render {
namespace {

namespace fs = std::filesystem;

class ClipRenderFilesTest : public ::testing::Test {
protected:
    fs::path clips() const { return root() / ".tavik" / "ai-studio" / "media" / "clips"; }
    const fs::path& root() const { return scratch_.path(); }
    static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    static std::string rejected(const std::string& reason) { return TavikError::edit_rejected(reason).to_string(); }

    test::ScratchDir scratch_{"clip-render-files"};
};

TEST_F(ClipRenderFilesTest, CreatesTheClipsFolderAndPublishesUnderTheFinalName) {
    std::optional<fs::path> staging;
    fs::path output;
    {
        auto files = ClipRenderFiles::create(root());
        ASSERT_TRUE(files) << files.error().to_string();
        staging = files->staging_folder();
        output = files->output_path();
        const std::string id = files->id().to_string();
        EXPECT_EQ(*staging, clips() / (".render-" + id));
        EXPECT_EQ(files->staging_file(), *staging / "render.mp4");
        EXPECT_EQ(output, clips() / ("clip-" + id + ".mp4"));
        EXPECT_EQ(clip_file_name(files->id()), "clip-" + id + ".mp4");
        EXPECT_TRUE(fs::is_directory(*staging));

        write(files->staging_file(), "rendered");
        ASSERT_TRUE(files->publish()) << "publish";
        EXPECT_FALSE(fs::exists(files->staging_file()));
    }
    EXPECT_FALSE(fs::exists(*staging));
    std::ifstream published(output, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(published), {}), "rendered");
    EXPECT_EQ(std::distance(fs::directory_iterator(clips()), fs::directory_iterator()), 1);
}

TEST_F(ClipRenderFilesTest, DroppingAnUnpublishedRenderRemovesItsStagingFolder) {
    fs::path staging;
    {
        auto files = ClipRenderFiles::create(root());
        ASSERT_TRUE(files);
        staging = files->staging_folder();
        write(files->staging_file(), "partial");
        ClipRenderFiles moved = std::move(*files);  // the moved-from value removes nothing
        EXPECT_TRUE(fs::exists(staging));
    }
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(fs::is_directory(clips()));
}

TEST_F(ClipRenderFilesTest, RefusesLinkedFoldersAndCreatesNothingBehindThem) {
    for (const char* linked : {".tavik", ".tavik/ai-studio"}) {
        SCOPED_TRACE(linked);
        test::ScratchDir elsewhere{"clip-render-elsewhere"};
        fs::remove_all(root() / ".tavik");
        if (std::string(linked) != ".tavik") fs::create_directories(root() / ".tavik");
        fs::create_directory_symlink(elsewhere.path(), root() / linked);
        auto files = ClipRenderFiles::create(root());
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error().to_string(), rejected("Clip render directory must not contain symbolic links"));
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
}

TEST_F(ClipRenderFilesTest, PublicationRefusesWhatItCannotTrust) {
    {  // an empty render
        auto files = ClipRenderFiles::create(root());
        ASSERT_TRUE(files);
        write(files->staging_file(), "");
        auto published = files->publish();
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().to_string(), rejected("Clip render did not produce a regular video file"));
    }
    {  // the staging folder swapped for a link to another folder
        test::ScratchDir elsewhere{"clip-render-swap"};
        auto files = ClipRenderFiles::create(root());
        ASSERT_TRUE(files);
        write(elsewhere.path() / "render.mp4", "rendered");
        fs::remove_all(files->staging_folder());
        fs::create_directory_symlink(elsewhere.path(), files->staging_folder());
        auto published = files->publish();
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().to_string(), rejected("Clip render directory changed before publication"));
        EXPECT_FALSE(fs::exists(files->output_path()));
    }
    {  // something already at the output path stays as it is
        auto files = ClipRenderFiles::create(root());
        ASSERT_TRUE(files);
        write(files->staging_file(), "rendered");
        write(files->output_path(), "theirs");
        auto published = files->publish();
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().to_string().rfind("IO error: ", 0), 0u) << published.error().to_string();
        std::ifstream kept(files->output_path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "theirs");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(clips()), fs::directory_iterator()), 1);  // "theirs" only
}

TEST_F(ClipRenderFilesTest, AMissingProjectFolderIsAnIoError) {
    auto files = ClipRenderFiles::create(root() / "gone");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().to_string().rfind("IO error: ", 0), 0u);
}

}  // namespace
}  // namespace tavik::commands::timeline_clip_render
