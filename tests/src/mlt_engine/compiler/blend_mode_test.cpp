#include "mlt_engine/compiler/blend_mode.hpp"

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler {
namespace {

using types::clip::BlendMode;

TEST(BlendMode, KernelOfEveryMode) {
    const std::pair<BlendMode, int> table[] = {
        {BlendMode::Normal, 0},       {BlendMode::Dissolve, 0},    {BlendMode::Darken, 13},
        {BlendMode::Multiply, 1},     {BlendMode::ColorBurn, 14},  {BlendMode::LinearBurn, 15},
        {BlendMode::DarkerColor, 13}, {BlendMode::Lighten, 11},    {BlendMode::Screen, 2},
        {BlendMode::ColorDodge, 12},  {BlendMode::Add, 4},         {BlendMode::LighterColor, 0},
        {BlendMode::Overlay, 3},      {BlendMode::SoftLight, 5},   {BlendMode::HardLight, 6},
        {BlendMode::VividLight, 7},   {BlendMode::LinearLight, 8}, {BlendMode::PinLight, 9},
        {BlendMode::HardMix, 10},     {BlendMode::Difference, 16}, {BlendMode::Exclusion, 17},
        {BlendMode::Subtract, 18},    {BlendMode::Hue, 19},        {BlendMode::Saturation, 20},
        {BlendMode::Color, 21},       {BlendMode::Luminosity, 22},
    };
    ASSERT_EQ(std::size(table), types::clip::kBlendModeCount);
    for (const auto& [mode, kernel] : table) {
        EXPECT_EQ(compile_blend_mode(mode), kernel) << types::clip::debug_name(mode);
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
