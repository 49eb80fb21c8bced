#include "tavik-mlt/mlt_error.hpp"

#include <expected>

#include <gtest/gtest.h>

namespace tavik::mlt {
namespace {
// The kinds are named unqualified only in here: a using-directive in the
// anonymous namespace would make them visible in all of tavik::mlt.
namespace kinds_in_scope {

using namespace mlt_error_kind;

TEST(MltError, MessagesFillTheirFieldsInOrder) {
    struct Case { MltError error; std::string text; };
    Case cases[] = {
        {UnsupportedVersion{"7.39.0", "7.40.0"},
         "MLT 7.39.0 is unsupported; Tavik requires at least 7.40.0 within major version 7"},
        {MissingServices{"producer:tavik.frames, filter:tavik.lut"},
         "MLT is missing required editor services: producer:tavik.frames, filter:tavik.lut"},
        {FrameOutOfRange{250, 240}, "frame 250 is outside the compiled timeline duration 240"},
        {LibraryLoad{"/opt/lib/libmlt-7.so.7", {"cannot open shared object file"}},
         "failed to load MLT library at /opt/lib/libmlt-7.so.7: cannot open shared object file"},
        {ServiceCreation{"producer", "avformat", "/a b.mov"},
         "MLT could not create producer service `avformat` for /a b.mov"},
        {Operation{"producer_attach", -1}, "MLT operation `producer_attach` failed with code -1"},
        {WarpAnalysisOperation{"analyse", 3},
         "Dozu Zivedideru analysis operation `analyse` failed with code 3"},
        {PresentationIndexTimedOut{"/m.mp4", 1400},
         "MLT presentation timestamp scan of /m.mp4 exceeded 1400 ms"},
        {InvalidString{"embedded subtitle text"},
         "embedded subtitle text contains a NUL byte and cannot be passed to MLT"},
        {ExportTimeout{90}, "MLT export timed out after 90 seconds"},
        {RenderAborted{}, "MLT frame render was aborted by its caller"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(to_string(c.error), c.text);
    }
}

TEST(MltError, OnlyLoaderKindsExposeTheirCause) {
    const MltError missing = MissingSymbol{"mlt_playlist_mix_add", {"undefined symbol"}};
    ASSERT_NE(missing.cause(), nullptr);
    EXPECT_EQ(missing.cause()->message, "undefined symbol");
    const MltError load = LibraryLoad{"/x.so", {"no such file"}};
    ASSERT_NE(load.cause(), nullptr);
    EXPECT_EQ(load.cause()->message, "no such file");
    EXPECT_EQ(MltError(LibraryNotFound{"a (b)"}).cause(), nullptr);
    EXPECT_EQ(MltError::invalid_timeline("track 0").cause(), nullptr);
}

TEST(MltError, DebugFormNamesKindAndFields) {
    EXPECT_EQ(MltError(LibraryLoad{"/x.so", {"gone"}}).debug(),
              "LibraryLoad { path: \"/x.so\", source: LoaderError(\"gone\") }");
    EXPECT_EQ(MltError(InvalidPath{"/a"}).debug(), "InvalidPath(\"/a\")");
    EXPECT_EQ(MltError(AlreadyInitialized{}).debug(), "AlreadyInitialized");
    EXPECT_EQ(MltError(InvalidExportOutput{"/o.mp4", "empty"}).kind_name(), "InvalidExportOutput");
}

TEST(MltError, TravelsThroughExpected) {
    const auto fails = []() -> std::expected<int, MltError> {
        return std::unexpected(MltError::render_aborted());
    };
    const auto result = fails();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<RenderAborted>());
}

}  // namespace kinds_in_scope
}  // namespace
}  // namespace tavik::mlt
