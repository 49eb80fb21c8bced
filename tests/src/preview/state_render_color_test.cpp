// The live colour preview's baseline: drawn only under its own id, replaced
// by a newer gesture, released by id, never drawn while bounds are pending.

#include <gtest/gtest.h>

#include "src/preview/fake_view_host.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/program_color_grade.hpp"

namespace tavik::preview {
namespace {

using testing::RenderFixture;
using testing::solid_bgra;
using Px = std::array<std::uint8_t, 4>;

std::shared_ptr<const ProgramColorGrade> double_gain() {
    auto grade = std::make_shared<ProgramColorGrade>();
    grade->basic_enabled = true;
    grade->basic = {2, 0, 1, 1};  // exposure gain 2
    return grade;
}

TEST(ColorBaseline, DrawsOnlyUnderItsOwnIdUntilReleased) {
    testing::PreviewFixture bare;
    const auto grey = solid_bgra(8, 4, {50, 50, 50, 255});
    EXPECT_EQ(bare.state->store_program_color_baseline({grey, 8, 4}, {8, 4}, {}).error().to_string(),
              "metal preview not yet initialized");
    bare.state->release_program_color_baseline(1);  // nothing to release, no failure

    RenderFixture f;
    const auto first = f.state->store_program_color_baseline({grey, 8, 4}, {8, 4}, {});
    ASSERT_TRUE(first);
    ASSERT_EQ(f.state->render_program_color_grade(*first, double_gain()), true);
    const Px graded = f.program_pixel(4, 2);
    EXPECT_GT(graded[0], 50);
    EXPECT_EQ(f.state->render_program_color_grade(*first + 1, double_gain()), false);

    // A newer gesture replaces it; the old id paints nothing and its release keeps the new one.
    const auto second = f.state->store_program_color_baseline({solid_bgra(8, 4, {0, 0, 100, 255}), 8, 4}, {8, 4}, {});
    ASSERT_TRUE(second);
    EXPECT_GT(*second, *first);
    EXPECT_EQ(f.state->render_program_color_grade(*first, double_gain()), false);
    f.state->release_program_color_baseline(*first);
    ASSERT_EQ(f.state->render_program_color_grade(*second, double_gain()), true);
    EXPECT_GT(f.program_pixel(4, 2)[2], 100);

    f.state->pending_bounds().pending.store(true);
    auto grade = double_gain();
    const std::weak_ptr<const ProgramColorGrade> watched = grade;
    EXPECT_EQ(f.state->render_program_color_grade(*second, std::move(grade)), false);
    EXPECT_TRUE(watched.expired());  // the grade is dropped on every path
    f.state->pending_bounds().pending.store(false);

    f.state->release_program_color_baseline(*second);
    EXPECT_EQ(f.state->render_program_color_grade(*second, double_gain()), false);
}

}  // namespace
}  // namespace tavik::preview
