// What becomes of a render's outcome: the partial removed on every error,
// cancellation winning over any result, and failure texts whose paths are
// cut to their last component.

#include "export/export_worker.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::export_worker {
namespace {

namespace fs = std::filesystem;

TEST(RedactPaths, KnownPathsThenAnythingThatReadsAsAPath) {
    struct Case {
        std::vector<fs::path> known;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "cannot open /Users/a/My Movies/clip.mov: denied", "cannot open clip.mov: denied"},
        {{}, "failed to open /a/b.mov for writing", "failed to open b.mov for writing"},
        {{"/p/x/clips", "/p/x/clips/a.mov"}, "copied /p/x/clips/a.mov into /p/x/clips", "copied a.mov into clips"},
        {{}, "file:///tmp/a/b.png", "b.png"},
        {{}, "see /dev/null", "see /dev/null"},
        {{}, "ratio 16/9", "ratio 16/9"},
        {{}, "~/x", "x"},
        {{}, "C:\\dir\\f.mov", "f.mov"},
        {{}, "/a", "/a"},
        {{}, "open(\"/srv/media/take 2.mov\") failed", "open(\"take 2.mov\") failed"},
        {{}, "a/b/c.mov", "a/b/c.mov"},
        {{}, "x=/var/tmp/out.mp4, y=/var/tmp/in.mp4", "x=out.mp4, y=in.mp4"},
        {{}, "at /home/u/v/clip.mov:12: bad", "at clip.mov:12: bad"},
        {{"/home/u/My Film/out.mp4"}, "IO error: output appeared while rendering: /home/u/My Film/out.mp4",
         "IO error: output appeared while rendering: out.mp4"},
        {{"relative.mov"}, "relative.mov stays", "relative.mov stays"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact_paths(c.text, c.known), c.expected) << c.text;
}

TEST(RedactPaths, PathStartAnswersWhereThePathBegins) {
    struct Case {
        std::string_view text;
        std::optional<std::size_t> start;
    };
    const Case cases[] = {
        {"/", std::nullopt},        {"/a", 0},          {"/.x", 0},           {"/-", 0},
        {"/ a", std::nullopt},      {"//x", std::nullopt}, {"/dev/sda", std::nullopt}, {"/\xc3\xa9t\xc3\xa9", 0},
        {"file:///x", 7},           {"file://x/y", std::nullopt}, {"\\\\server\\share", 0}, {"~/x", 0},
        {"~x", std::nullopt},       {"C:\\x", 0},       {"C:/x", 0},          {"C:", std::nullopt},
        {"1:/x", std::nullopt},     {"x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(path_start(c.text), c.start) << c.text;
}

TEST(RedactRenderError, RewritesOnlyThePathBearingTexts) {
    const std::vector<fs::path> known{"/m/a/clip.mov"};
    struct Case {
        TavikError in;
        TavikError out;
    };
    const Case cases[] = {
        {error_kind::MediaNotFound{"m1", "/m/a/clip.mov"}, error_kind::MediaNotFound{"m1", "clip.mov"}},
        {error_kind::UnsupportedCodec{"/x/y", "/m/a/clip.mov"}, error_kind::UnsupportedCodec{"/x/y", "clip.mov"}},
        {error_kind::ParentDirectoryNotFound{"/m/a/clip.mov"}, error_kind::ParentDirectoryNotFound{"clip.mov"}},
        {error_kind::DiskFull{"writing /m/a/clip.mov"}, error_kind::DiskFull{"writing clip.mov"}},
        {TavikError::io("open /q/r/s.mp4"), TavikError::io("open s.mp4")},
        {error_kind::PlaybackError{"/m/a/clip.mov"}, error_kind::PlaybackError{"clip.mov"}},
        {error_kind::InvalidExportSettings{"lut /l/u/t.cube"}, error_kind::InvalidExportSettings{"lut t.cube"}},
        {TavikError::internal("MLT render failed: /m/a/clip.mov"), TavikError::internal("MLT render failed: clip.mov")},
        {TavikError::edit_rejected("/m/a/clip.mov"), TavikError::edit_rejected("/m/a/clip.mov")},
        {error_kind::ExportCancelled{}, error_kind::ExportCancelled{}},
    };
    for (const Case& c : cases) EXPECT_EQ(redact_render_error(c.in, known), c.out) << c.in.to_string();
}

JoinedRender mlt_failed(mlt::MltError error) { return JoinedRender{std::in_place, std::unexpected(std::move(error))}; }

class FinishRender : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(partial_) << "frames"; }
    Result<void> finish(const JoinedRender& joined, bool requested, bool flagged) {
        const std::atomic<bool> flag{flagged};
        return finish_render(joined, requested, flag, partial_);
    }
    test::ScratchDir dir_{"finish-render"};
    fs::path partial_ = dir_.path() / ".out.tavik-x.partial.mp4";
};

TEST_F(FinishRender, SuccessKeepsThePartialForTheCommit) {
    EXPECT_TRUE(finish(JoinedRender{std::in_place}, false, false));
    EXPECT_TRUE(fs::exists(partial_));
}

TEST_F(FinishRender, EveryOtherEndRemovesThePartial) {
    using mlt::MltError;
    struct Case {
        std::string_view name;
        JoinedRender joined;
        bool requested;
        bool flagged;
        TavikError expected;
    };
    const Case cases[] = {
        {"cancel requested after success", JoinedRender{std::in_place}, true, false, error_kind::ExportCancelled{}},
        {"flag set after success", JoinedRender{std::in_place}, false, true, error_kind::ExportCancelled{}},
        {"cancel wins over a failure",
         mlt_failed(MltError(mlt::mlt_error_kind::ExportTimeout{3})), true, false,
         error_kind::ExportCancelled{}},
        {"the export consumer was cancelled",
         mlt_failed(MltError(mlt::mlt_error_kind::ExportCancelled{})), false, false,
         error_kind::ExportCancelled{}},
        {"time-out", mlt_failed(MltError(mlt::mlt_error_kind::ExportTimeout{3})), false, false,
         TavikError::internal("MLT render failed: " + MltError(mlt::mlt_error_kind::ExportTimeout{3}).message())},
        {"render task ended without a result",
         JoinedRender{std::unexpected(TavikError::internal("MLT render task panicked: boom"))}, false, false,
         TavikError::internal("MLT render task panicked: boom")},
    };
    for (const Case& c : cases) {
        SetUp();
        Result<void> finished = finish(c.joined, c.requested, c.flagged);
        ASSERT_FALSE(finished) << c.name;
        EXPECT_EQ(finished.error(), c.expected) << c.name;
        EXPECT_FALSE(fs::exists(partial_)) << c.name;
    }
    EXPECT_EQ(TavikError::internal("MLT render failed: " +
                                   mlt::MltError(mlt::mlt_error_kind::ExportTimeout{3}).message())
                  .to_string(),
              "Internal error: MLT render failed: MLT export timed out after 3 seconds");
}

}  // namespace
}  // namespace tavik::commands::export_worker
