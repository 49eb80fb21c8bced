// Whole sequences of media clips compiled end to end and compared with their
// committed render-contract dumps (tests/data/mlt_compiler/media_clip).

#include <gtest/gtest.h>

#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "support/golden_contract.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

TEST(MediaClipGolden, EveryCaseCompilesToItsDump) {
    const auto dir = test::golden_data_dir() / "media_clip";
    const auto files = test::golden_case_files(dir);
    ASSERT_FALSE(files.empty()) << dir;
    for (const auto& file : files) {
        auto golden = test::read_golden_case(file);
        ASSERT_TRUE(golden) << golden.error();
        const auto spec = build_timeline_spec(golden->sequences.front(), golden->media_items, golden->options);
        auto expected = file;
        expected.replace_extension(".txt");
        EXPECT_TRUE(test::matches_golden_file(expected, test::golden_outcome(spec))) << golden->name;
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
