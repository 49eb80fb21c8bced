#include "effect_filters/compile_error.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler {
namespace {

using namespace compile_error_kind;

const utils::Uuid kClip = *utils::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const utils::Uuid kOther = *utils::Uuid::parse("00000000-0000-4000-8000-000000000001");

struct Case {
    MltCompileError error;
    std::string_view name;
    std::string text;
};

std::vector<Case> all_kinds() {
    warp_stabilizer::WarpStabilizerAnalysisRequest request;
    request.algorithm_version = 3;
    return {
        {InvalidFrameRate{30.0}, "InvalidFrameRate", "sequence frame rate is invalid: 30"},
        {InvalidSampleRate{0}, "InvalidSampleRate", "sequence sample rate is invalid: 0"},
        {InvalidMasterVolume{-0.001}, "InvalidMasterVolume", "sequence master volume is invalid: -0.001"},
        {EmptySequence{kOther, "Main"}, "EmptySequence",
         "MLT migration does not yet support zero-duration sequence (Main)"},
        {MltCompileError::invalid_time("clip timeline in", types::Time{-7, 2}), "InvalidTime",
         "clip timeline in is outside Tavik's frame range: Time { num: -7, den: 2 }"},
        {MissingSequence{kClip, kOther}, "MissingSequence",
         "nested clip 6f9619ff-8b86-d011-b42d-00c04fc964ff references missing sequence "
         "00000000-0000-4000-8000-000000000001"},
        {NestedSequenceCycle{kOther}, "NestedSequenceCycle",
         "nested sequence cycle detected while compiling sequence 00000000-0000-4000-8000-000000000001"},
        {InvalidInputLut{"/luts/a b.cube", "bad size"}, "InvalidInputLut", "input LUT /luts/a b.cube is invalid: bad size"},
        {InvalidColorCurve{"clip x", "not monotone"}, "InvalidColorCurve", "color curve is invalid (clip x): not monotone"},
        {InvalidColorParameters{"clip x", "r"}, "InvalidColorParameters", "color parameters are invalid (clip x): r"},
        {invalid_parameter("Ultra Key parameter", "clip a effect b", "static value NaN is not finite"),
         "InvalidParameter", "Ultra Key parameter is invalid (clip a effect b): static value NaN is not finite"},
        {TextRaster{"layer", "r"}, "TextRaster", "text rasterization failed (layer): r"},
        {TextCache{"layer", "r"}, "TextCache", "text raster cache failed (layer): r"},
        {InvalidWarpStabilizer{"c", "method must be within 0..=3"}, "InvalidWarpStabilizer",
         "Dozu Zivedideru parameters are invalid (c): method must be within 0..=3"},
        {WarpStabilizerAnalysisPending{kClip, kOther, request}, "WarpStabilizerAnalysisPending",
         "Dozu Zivedideru analysis is pending for effect 00000000-0000-4000-8000-000000000001 on clip "
         "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {GraphicsEngineUnavailable{"Lower third"}, "GraphicsEngineUnavailable",
         "the graphic Lower third needs the HTML engine, which is not running"},
        {GraphicsFrame{"g", 1.5, 3, "timed out"}, "GraphicsFrame",
         "could not render the graphic g at 1.500000 s after 3 attempt(s): timed out"},
        {GraphicsBake{"g", "disk full"}, "GraphicsBake", "could not render the graphic g: disk full"},
        {GraphicsBakeCancelled{}, "GraphicsBakeCancelled", "the export was cancelled while its graphics were prepared"},
        {unsupported_error("color matte crop", "clip-1"), "Unsupported",
         "MLT migration does not yet support color matte crop (clip-1)"},
        {MltCompileError::mlt(mlt::MltError::invalid_timeline("no tracks")), "Mlt",
         mlt::MltError::invalid_timeline("no tracks").message()},
    };
}

TEST(MltCompileError, EveryKindHasItsFixedTextInDeclarationOrder) {
    const auto cases = all_kinds();
    ASSERT_EQ(cases.size(), 21u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].error.index(), i);
        EXPECT_EQ(cases[i].error.kind_name(), cases[i].name);
        EXPECT_EQ(cases[i].error.message(), cases[i].text);
        EXPECT_EQ(to_string(cases[i].error), cases[i].text);
        // The debug form always starts with the kind's name.
        EXPECT_EQ(cases[i].error.debug().rfind(cases[i].name, 0), 0u) << cases[i].error.debug();
    }
}

TEST(MltCompileError, NumbersPrintShortestWithoutExponentOrFraction) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(MltCompileError(InvalidFrameRate{std::nan("")}).message(), "sequence frame rate is invalid: NaN");
    EXPECT_EQ(MltCompileError(InvalidFrameRate{inf}).message(), "sequence frame rate is invalid: inf");
    EXPECT_EQ(MltCompileError(InvalidFrameRate{-inf}).message(), "sequence frame rate is invalid: -inf");
    EXPECT_EQ(MltCompileError(InvalidFrameRate{29.97}).message(), "sequence frame rate is invalid: 29.97");
    EXPECT_EQ(MltCompileError(InvalidFrameRate{1e21}).message(),
              "sequence frame rate is invalid: 1000000000000000000000");
    EXPECT_EQ(MltCompileError(InvalidMasterVolume{-0.0}).message(), "sequence master volume is invalid: -0");
    EXPECT_EQ(MltCompileError(GraphicsFrame{"g", 2.0 / 3.0, 1, "r"}).message(),
              "could not render the graphic g at 0.666667 s after 1 attempt(s): r");
}

TEST(MltCompileError, DebugFormNamesFields) {
    EXPECT_EQ(MltCompileError::invalid_time("media duration", types::Time{1, 30}).debug(),
              "InvalidTime { field: \"media duration\", value: Time { num: 1, den: 30 } }");
    EXPECT_EQ(unsupported_error("a", "b").debug(), "Unsupported { feature: \"a\", context: \"b\" }");
    EXPECT_EQ(MltCompileError(InvalidFrameRate{30.0}).debug(), "InvalidFrameRate { fps: 30.0 }");
    EXPECT_EQ(MltCompileError(GraphicsBakeCancelled{}).debug(), "GraphicsBakeCancelled");
}

TEST(MltCompileError, CopiesShareTheWrappedGraphError) {
    const MltCompileError a = MltCompileError::mlt(mlt::MltError::operation("mlt_consumer_start", -1));
    const MltCompileError b = a;  // NOLINT: the copy is the point
    EXPECT_EQ(a.message(), b.message());
    ASSERT_TRUE(b.is<Mlt>());
    EXPECT_EQ(a.as<Mlt>()->error.get(), b.as<Mlt>()->error.get());
}

TEST(RequireRange, BothEndsIncludedAndNonFiniteAlwaysFails) {
    EXPECT_TRUE(require_range("f", "c", 1.0, 0.0, 1.0).has_value());
    EXPECT_TRUE(require_range("f", "c", 0.0, 0.0, 1.0).has_value());
    EXPECT_FALSE(require_range("f", "c", 1.0000001, 0.0, 1.0).has_value());
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(require_range("f", "c", inf, -inf, inf).has_value());
    const auto nan = require_range("clip speed", "clip 1", std::nan(""), -inf, inf);
    ASSERT_FALSE(nan.has_value());
    EXPECT_EQ(nan.error().message(), "MLT migration does not yet support clip speed (clip 1)");
}

TEST(Unsupported, FailsWithTheFeatureForAnyResultType) {
    const CompileResult<std::vector<int>> r = unsupported<std::vector<int>>("clip freeze frame", "x");
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<Unsupported>());
    EXPECT_EQ(r.error().as<Unsupported>()->feature, "clip freeze frame");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
