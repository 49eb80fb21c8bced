// Finished overlay composites as a batch reports them.

#include "overlay/overlay_composite_cache.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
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

TEST_F(CompositeBatch, RecordsReadAsObjectsOrArrays) {
    struct Case {
        const char* sidecar;
        bool finished;
    };
    const Case cases[] = {
        {R"({"width":1080,"height":1920,"duration_secs":0.0})", true},
        {R"([1080,1920,0.0])", true},
        {R"({"duration_secs":0,"extra":true,"height":1920,"width":1080})", true},
        {R"({"width":1080,"height":1920})", false},
        {R"({"width":1080,"width":1080,"height":1920,"duration_secs":0})", false},
        {R"([1080,1920])", false},
    };
    for (const Case& c : cases) {
        finish("r", c.sidecar);
        auto entry = finished(scratch.path(), "r", "png");
        EXPECT_EQ(entry.has_value(), c.finished) << c.sidecar;
        if (entry) {
            EXPECT_EQ(entry->rendered, (Rendered{1080, 1920, 0})) << c.sidecar;
        }
    }
}

TEST_F(CompositeBatch, KeysNameTheBackgroundsIdentity) {
    const fs::path background = scratch.path() / "bg.mov";
    std::ofstream(background) << "abc";
    auto stamp = SourceStamp::of(background);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, 3u);
    EXPECT_TRUE(stamp->compact_json().starts_with("{\"path\":\"" + background.string() + "\",\"modified_nanos\":"));
    const std::string with = key(*stamp, std::string_view("{}"));
    EXPECT_EQ(with, key(*stamp, std::string_view("{}")));
    EXPECT_EQ(with.size(), 32u);
    EXPECT_NE(with, key(std::nullopt, std::string_view("{}")));
    fs::last_write_time(background, fs::last_write_time(background) + std::chrono::seconds(3));
    EXPECT_NE(key(*SourceStamp::of(background), std::string_view("{}")), with);
    auto missing = SourceStamp::of(scratch.path() / "gone.mov");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(),
              "Edit rejected: the background " + (scratch.path() / "gone.mov").string() +
                  " cannot be read: No such file or directory (os error 2)");
}

TEST_F(CompositeBatch, FailedRendersAndFilingsLeaveNothingBehind) {
    const fs::path folder = scratch.path() / "composites";
    auto failed = runtime::block_on(render_once(folder, "k", "png", [](fs::path partial) -> runtime::Task<Result<Rendered>> {
        std::ofstream(partial) << "half";
        co_return std::unexpected(TavikError::edit_rejected("no"));
    }));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), "Edit rejected: no");
    EXPECT_TRUE(fs::is_empty(folder));

    // The final name is taken by a folder: the rename fails, and neither the
    // partial file nor the record stays.
    fs::create_directories(folder / "k.png" / "inside");
    std::ofstream(folder / ".k.partial.png") << "png";
    auto filed = file_rendered(folder, "k", "png", folder / ".k.partial.png", Rendered{1, 1, 0});
    ASSERT_FALSE(filed.has_value());
    EXPECT_EQ(filed.error().code(), "Io");
    EXPECT_FALSE(fs::exists(folder / ".k.partial.png"));
    EXPECT_FALSE(fs::exists(folder / "k.png.json"));

    auto done = runtime::block_on(render_once(folder, "ok", "png", [](fs::path partial) -> runtime::Task<Result<Rendered>> {
        std::ofstream(partial) << "png";
        co_return Rendered{2, 3, 0};
    }));
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    EXPECT_EQ(done->path, folder / "ok.png");
    EXPECT_FALSE(fs::exists(folder / ".ok.partial.png"));
    EXPECT_TRUE(finished(folder, "ok", "png").has_value());
}

}  // namespace
}  // namespace tavik::overlay_composite_cache
