// The progress arithmetic of one item render: the passes' offsets and the
// throttle of the loudness analysis reports.

#include "mlt_engine/export/render_item.hpp"

#include <gtest/gtest.h>

namespace tavik::mlt_engine::export_ {
namespace {

TEST(RenderPasses, SplitTheBarBetweenAnalysisAndExport) {
    const RenderPass plain = export_pass(false);
    EXPECT_EQ(plain.offset, 0.0F);
    EXPECT_EQ(plain.scale, 1.0F);
    EXPECT_EQ(plain.current_command, 0U);
    EXPECT_EQ(plain.total_commands, 1U);
    const RenderPass analysis = analysis_pass();
    EXPECT_EQ(analysis.scale, 0.15F);
    EXPECT_EQ(analysis.total_commands, 2U);
    const RenderPass exported = export_pass(true);
    EXPECT_EQ(exported.offset, 0.15F);
    EXPECT_EQ(exported.scale, 0.85F);
    EXPECT_EQ(exported.current_command, 1U);
    EXPECT_EQ(exported.total_commands, 2U);
}

TEST(AnalysisThrottle, AdmitsTheFirstEachHundredthAndTheEnd) {
    AnalysisThrottle throttle;
    const struct {
        float fraction;
        bool admitted;
    } steps[] = {{0.0F, true}, {0.005F, false}, {0.0101F, true}, {0.015F, false},
                 {0.5F, true},  {0.505F, false}, {1.0F, true},    {1.0F, true}};
    for (const auto& s : steps) EXPECT_EQ(throttle.admit(s.fraction), s.admitted) << s.fraction;
}

}  // namespace
}  // namespace tavik::mlt_engine::export_
