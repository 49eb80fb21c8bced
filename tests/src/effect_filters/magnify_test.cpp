#include "effect_filters/magnify.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::video_filter::Magnify;
using MagnifyParams = types::effect_kind::Magnify;

TEST(Magnify, EdgeCases) {
    const std::string range_error = "Magnify parameter is invalid (" + std::string(kContext) + "): ";
    const struct {
        const char* name;
        MagnifyParams params;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"magnification 0.5", with([](MagnifyParams& p) { p.magnification = 0.5; }), {},
         range_error + "static value 0.5 is outside allowed range 1..=10"},
        {"magnification 10", with([](MagnifyParams& p) { p.magnification = 10; }), {}, "<ok>"},
        {"size 0", with([](MagnifyParams& p) { p.size = 0; }), {},
         range_error + "static value 0 is outside allowed range 1..=1000"},
        {"feather 50.5", with([](MagnifyParams& p) { p.feather = 50.5; }), {},
         range_error + "static value 50.5 is outside allowed range 0..=50"},
        {"shape is no channel", MagnifyParams{}, {{"shape", fixed(1)}},
         "MLT migration does not yet support Magnify animation channel (" + std::string(kContext) +
             " channel shape)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_magnify(c.params, c.animations, kContext, clock30())), c.expected) << c.name;
    }
}

TEST(Magnify, OnlyShapeOneSetsTheShapeFlag) {
    for (const auto& [shape, flag] : {std::pair{0u, 0}, {1u, 1}, {2u, 0}, {255u, 0}, {257u, 0}}) {
        auto compiled = compile_magnify(with([&](MagnifyParams& p) { p.shape = shape; }), {}, kContext, clock30());
        ASSERT_TRUE(compiled) << compiled.error().message();
        EXPECT_EQ(compiled->as<Magnify>()->shape, flag) << shape;
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
