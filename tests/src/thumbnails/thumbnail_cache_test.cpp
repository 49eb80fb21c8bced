// The project's thumbnail cache: keys from the file's identity (b3sum as the
// oracle for the path form), and when ensure_thumbnail extracts, finds or
// gives up.

#include "thumbnails/thumbnail_cache.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/thumbnails/thumbnail_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/file_identity.hpp"
#include "utils/log.hpp"

namespace tavik::commands::thumbnail {
namespace {

namespace fs = std::filesystem;

std::string b3sum_of(const std::string& text) {
    auto out = test::shell_output("printf %s " + test::shell_quote(text) + " | b3sum --no-names");
    if (!out) return "<b3sum failed>";
    while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
    return *out;
}

class ThumbnailCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root());
        source_ = root() / "clip.mov";
        std::ofstream(source_) << "frames";
    }
    fs::path root() const { return dir_.path() / "film"; }

    types::MediaItem item(const fs::path& path, std::uint32_t width = 640) const {
        types::MediaItem media;
        media.file_path = path.string();
        media.media_info.width = width;
        media.media_info.height = 360;
        return media;  // duration 0: the MLT road, which the script answers
    }
    std::optional<fs::path> ensure(const types::MediaItem& media) {
        return runtime::block_on(ensure_thumbnail(root(), media, callers_, sessions_));
    }

    test::ScratchDir dir_{"thumbnail-cache"};
    fs::path source_;
    runtime::AsyncSemaphore callers_{4};
    std::shared_ptr<testing::ScriptedSession> script_ = std::make_shared<testing::ScriptedSession>();
    SharedThumbnailSessions sessions_ = testing::scripted_sessions(script_);
};

TEST_F(ThumbnailCacheTest, KeysComeFromTheFileIdentityOrElseThePathWithTheirVersion) {
    EXPECT_EQ(thumb_cache_key(source_), *utils::file_identity::file_key(source_) + "-v5");
    struct Case {
        const char* name;
        const char* version;
    };
    for (const Case& c : {Case{"clip.PNG", "-v6"}, Case{"clip.png", "-v6"}, Case{"clip.pNg", "-v6"},
                          Case{"clip.jpeg", "-v5"}, Case{"clip.mp4", "-v5"}, Case{"clip", "-v5"},
                          Case{"clip.apng", "-v5"}}) {
        const fs::path missing = dir_.path() / "gone" / c.name;
        EXPECT_EQ(thumb_cache_key(missing), b3sum_of(missing.string()) + c.version) << c.name;
    }
    // A missing file still has a cache path, keyed by its path as given.
    EXPECT_EQ(thumbnail_cache_path(root(), dir_.path() / "gone" / "a.mov"),
              root() / ".tavik" / "cache" / "thumbnails" / (b3sum_of((dir_.path() / "gone" / "a.mov").string()) + "-v5.png"));
}

TEST_F(ThumbnailCacheTest, AThumbnailIsMadeOnceAndFoundAgainUntilTheFileChanges) {
    auto first = ensure(item(source_));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, thumbnail_cache_path(root(), source_));
    EXPECT_TRUE(test::shell_output("pngcheck -q " + test::shell_quote(first->string())));
    EXPECT_EQ(script_->renders(), 1u);
    EXPECT_EQ(script_->sizes.back().width, 480u);  // 640 × 360 into 480 × 270
    EXPECT_EQ(script_->times.back(), 1.0);

    // Another item of the same file, even one without a picture, finds it.
    EXPECT_EQ(ensure(item(source_)), first);
    EXPECT_EQ(ensure(item(source_, 0)), first);
    EXPECT_EQ(script_->renders(), 1u);

    // A new modification time is a new identity.
    fs::last_write_time(source_, fs::last_write_time(source_) + std::chrono::seconds(5));
    auto second = ensure(item(source_));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(script_->renders(), 2u);
}

TEST_F(ThumbnailCacheTest, NothingIsAnsweredWithoutAPictureOrWhenTheCacheCannotBeMade) {
    EXPECT_EQ(ensure(item(source_, 0)), std::nullopt);
    EXPECT_EQ(script_->renders(), 0u);

    fs::create_directories(root() / ".tavik" / "cache");
    std::ofstream(root() / ".tavik" / "cache" / "thumbnails") << "a file in the way";
    log::Capture capture;
    EXPECT_EQ(ensure(item(source_)), std::nullopt);
    bool warned = false;
    for (const auto& record : capture.records()) {
        warned |= record.level == log::Level::warn && record.message.starts_with("thumbnail cache mkdir failed: ");
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(script_->renders(), 0u);
}

// A project can come from anywhere: a cache folder that is a link, planted
// to send the writes somewhere else, is refused, and nothing lands there.
TEST_F(ThumbnailCacheTest, ACacheFolderThatIsALinkIsNeitherWrittenNorRead) {
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    for (const fs::path& link : {fs::path(".tavik"), fs::path(".tavik") / "cache" / "thumbnails"}) {
        SCOPED_TRACE(link.string());
        fs::remove_all(root() / ".tavik");
        fs::create_directories((root() / link).parent_path());
        fs::create_directory_symlink(elsewhere, root() / link);
        // A thumbnail already sitting at the far end is not served either.
        const fs::path planted = elsewhere / thumbnail_cache_path(root(), source_).filename();
        std::ofstream(planted) << "not ours";
        EXPECT_EQ(ensure(item(source_)), std::nullopt);
        fs::remove(planted);
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    EXPECT_EQ(script_->renders(), 0u);
}

TEST_F(ThumbnailCacheTest, AFailedExtractionIsAWarningAndNoThumbnail) {
    {
        std::lock_guard lock(script_->mutex);
        script_->script = {testing::Scripted::failed};
    }
    log::Capture capture;
    EXPECT_EQ(ensure(item(source_)), std::nullopt);
    bool warned = false;
    for (const auto& record : capture.records()) {
        warned |= record.level == log::Level::warn &&
                  record.message.starts_with("thumbnail decode failed for " + source_.string() +
                                             ": Internal error: MLT thumbnail render failed: ");
    }
    EXPECT_TRUE(warned);
    EXPECT_FALSE(fs::exists(thumbnail_cache_path(root(), source_)));
    // Nothing is remembered: the next call tries again and succeeds.
    EXPECT_TRUE(ensure(item(source_)));
}

}  // namespace
}  // namespace tavik::commands::thumbnail
