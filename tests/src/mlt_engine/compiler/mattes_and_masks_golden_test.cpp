// Whole sequences with track mattes, clip masks and clip motion, compiled
// through the driver and compared with their expected contract dumps in
// tests/data/mlt_compiler/mattes_and_masks (TAVIK_UPDATE_GOLDEN rewrites them).

#include <gtest/gtest.h>

#include "mlt_engine/compiler/render_context.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "support/golden_contract.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

TEST(MattesAndMasksGolden, EveryCaseMatchesItsDump) {
    const auto files = test::golden_case_files(test::golden_data_dir() / "mattes_and_masks");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        auto golden = test::read_golden_case(file);
        ASSERT_TRUE(golden) << golden.error();
        const TimelineCompileInput input{golden->sequences.front(), golden->sequences, golden->media_items, nullptr,
                                         golden->options};
        auto expected = file;
        expected.replace_extension(".txt");
        EXPECT_TRUE(test::matches_golden_file(expected, test::golden_outcome(build_timeline_spec_with_registry(input))))
            << golden->name;
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
