// Finished overlay composites as a batch reports them.

#include "overlay_composite_cache.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::overlay_composite_cache {
namespace {

namespace fs = std::filesystem;

class CompositeBatch : public ::testing::Test {
protected:
    test::ScratchDir scratch{"overlay-composite"};
    void finish(const std::string& key, const std::string& sidecar) {
        std::ofstream(scratch.path() / (key + ".png")) << "png";
        std::ofstream(scratch.path() / (key + ".png.json")) << sidecar;
    }
    fs::path layer(const std::string& name, int width, int height) {
        const fs::path path = scratch.path() / name;
        std::ofstream(path) << "<div data-composition-id='c' data-width='" << width << "' data-height='" << height
                            << "' data-duration='2'></div>";
        return path;
    }
};

TEST_F(CompositeBatch, FinishedNeedsTheFileAndAReadableSidecar) {
    finish("k1", R"({"duration_secs":2.5,"width":1920,"height":1080})");
    auto entry = finished(scratch.path(), "k1", "png");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->path, scratch.path() / "k1.png");
    EXPECT_EQ(entry->rendered.width, 1920u);
    EXPECT_EQ(entry->rendered.duration_secs, 2.5);
    EXPECT_FALSE(finished(scratch.path(), "k1", "webm").has_value());
    finish("broken", "{");
    EXPECT_FALSE(finished(scratch.path(), "broken", "png").has_value());
    std::ofstream(scratch.path() / "lonely.png") << "png";
    EXPECT_FALSE(finished(scratch.path(), "lonely", "png").has_value());
}

TEST_F(CompositeBatch, ResultsInOrderWithFitNotices) {
    finish("a", R"({"duration_secs":2,"width":1920,"height":1080})");
    finish("b", R"({"duration_secs":3,"width":1920,"height":1080})");
    finish("c", R"({"duration_secs":4,"width":1920,"height":1080})");
    auto results = batch_results(scratch.path(), {{"a", layer("tall.html", 1080, 1920)},
                                                  {"b", layer("wide.html", 1280, 720)},
                                                  {"c", std::nullopt}});
    ASSERT_TRUE(results.has_value()) << results.error().to_string();
    ASSERT_EQ(results->size(), 3u);
    EXPECT_EQ((*results)[0].fit_notice, "HTML layer 1080x1920 was contained within the 1920x1080 background; "
                                        "aspect preserved with transparent margins");
    EXPECT_EQ((*results)[1].fit_notice, std::nullopt);
    EXPECT_EQ((*results)[2].duration_secs, 4);
    EXPECT_EQ(*json::to_text((*results)[1]), R"({"path":")" + (scratch.path() / "b.png").string() +
                                                 R"(","width":1920,"height":1080,"durationSecs":3.0})");
    const std::string with_notice = *json::to_text((*results)[0]);
    EXPECT_TRUE(with_notice.ends_with(R"(,"durationSecs":2.0,"fitNotice":"HTML layer 1080x1920 was contained within the )"
                                      R"(1920x1080 background; aspect preserved with transparent margins"})"))
        << with_notice;
}

TEST_F(CompositeBatch, MissingFrameEndsTheBatch) {
    finish("a", R"({"duration_secs":2,"width":10,"height":10})");
    auto results = batch_results(scratch.path(), {{"a", std::nullopt}, {"gone", std::nullopt}});
    ASSERT_FALSE(results.has_value());
    EXPECT_EQ(results.error().code(), "Internal");
    EXPECT_NE(results.error().to_string().find("missing playback frame gone"), std::string::npos);
}

}  // namespace
}  // namespace tavik::overlay_composite_cache
