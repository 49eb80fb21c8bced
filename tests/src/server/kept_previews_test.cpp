// The kept preview pictures: taken once, bounded to 64 MiB with the oldest
// let go first, and copied into TAVIK_AGENT_PREVIEW_DIR when it is set.

#include "server/kept_previews.hpp"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::server::kept_previews {
namespace {

namespace fs = std::filesystem;

TEST(KeptPreviews, TakingRemovesOnlyThatPictureAndIdsAreFresh) {
    const std::string a = keep_preview_png({1});
    const std::string b = keep_preview_png({2, 2});
    const std::string c = keep_preview_png({3, 3, 3});
    EXPECT_TRUE(a.starts_with("graphic-preview-"));
    EXPECT_EQ(a.size(), 52u);
    EXPECT_NE(a, b);
    EXPECT_EQ(take_preview_png(b), (std::vector<std::uint8_t>{2, 2}));
    EXPECT_FALSE(take_preview_png(b)) << "a picture is taken once";
    EXPECT_EQ(take_preview_png(c), (std::vector<std::uint8_t>{3, 3, 3}));
    EXPECT_EQ(take_preview_png(a), (std::vector<std::uint8_t>{1}));
    EXPECT_FALSE(take_preview_png("graphic-preview-unknown"));
}

TEST(KeptPreviews, TheBudgetLetsTheOldestGoAndKeepsAnOversizedPictureAlone) {
    // A picture of the whole budget first lets go of whatever earlier tests
    // kept, so that the store starts empty.
    ASSERT_TRUE(take_preview_png(keep_preview_png(std::vector<std::uint8_t>(kKeptPreviewBytes, 0))));
    const std::vector<std::uint8_t> mebibyte(std::size_t{1} << 20, 7);
    const std::string first = keep_preview_png(mebibyte);
    const std::string second = keep_preview_png(mebibyte);
    // 63 more mebibytes: the total reaches 65, so only the first goes.
    std::vector<std::string> later;
    for (int i = 0; i < 63; ++i) later.push_back(keep_preview_png(mebibyte));
    EXPECT_FALSE(take_preview_png(first));
    ASSERT_TRUE(take_preview_png(second));

    const std::string huge = keep_preview_png(std::vector<std::uint8_t>(std::size_t{70} << 20, 1));
    for (const std::string& id : later) EXPECT_FALSE(take_preview_png(id)) << "all gone for the 70 MiB picture";
    const std::string tiny = keep_preview_png({9});
    EXPECT_FALSE(take_preview_png(huge)) << "one byte more and the oversized picture goes";
    EXPECT_EQ(take_preview_png(tiny), (std::vector<std::uint8_t>{9}));
}

TEST(KeptPreviews, CopiesAreNamedByTimeIdAndKindAndAFailedCopyKeepsThePicture) {
    EXPECT_EQ(preview_copy_name(86'400'000LL * 20000 + 3'723'045, "graphic-preview-x", {0xFF, 0xD8, 0}),
              "010203.045-graphic-preview-x.jpg");
    EXPECT_EQ(preview_copy_name(0, "i", {0x89, 'P'}), "000000.000-i.png");
    EXPECT_EQ(preview_copy_name(999, "i", {0xFF}), "000000.999-i.png") << "too short to be a JPEG";

    test::ScratchDir scratch{"kept-previews"};
    std::string jpeg;
    std::string png;
    std::string one;
    {
        const test::ScopedEnv folder(kPreviewDirVariable.data(), scratch.path().string());
        jpeg = keep_preview_png({0xFF, 0xD8, 0xFF, 0xE0});
        png = keep_preview_png({0x89, 'P', 'N', 'G'});
        one = keep_preview_png({0xFF});
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        names.insert(entry.path().filename().string());
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    ASSERT_EQ(names.size(), 3u);
    const auto named = [&](const std::string& tail) {
        return std::ranges::count_if(names, [&](const std::string& n) { return n.size() == 10 + tail.size() && n.ends_with(tail); });
    };
    EXPECT_EQ(named("-" + jpeg + ".jpg"), 1);
    EXPECT_EQ(named("-" + png + ".png"), 1);
    EXPECT_EQ(named("-" + one + ".png"), 1);

    log::Capture logs;
    std::string kept;
    {
        const test::ScopedEnv folder(kPreviewDirVariable.data(), (scratch.path() / "missing").string());
        kept = keep_preview_png({5});
    }
    const auto warned = logs.with_message("agent preview copy failed");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].field("path").find("missing/") != std::string::npos);
    EXPECT_FALSE(warned[0].field("error").empty());
    EXPECT_EQ(take_preview_png(kept), (std::vector<std::uint8_t>{5}));
    for (const std::string& id : {jpeg, png, one}) EXPECT_TRUE(take_preview_png(id));
}

}  // namespace
}  // namespace tavik::server::kept_previews
