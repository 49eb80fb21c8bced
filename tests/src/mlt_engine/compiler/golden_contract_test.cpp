// Every project case under tests/data/mlt_compiler/ compiled through the
// interactive entry point and compared with its expected dump. Baked
// picture paths are written as "<rgba asset>": their names hash pixels that
// come from the installed fonts. Set
// TAVIK_UPDATE_GOLDEN=1 to rewrite the expected files after a deliberate
// change, then review the diff.

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "support/golden_contract.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

std::string masked_assets(std::string dump) {
    static const std::regex kAsset("\"[^\"]*\\.srgba\"");
    return std::regex_replace(dump, kAsset, "\"<rgba asset>\"");
}

TEST(GoldenContract, EveryCaseCompilesToItsExpectedDump) {
    const auto files = test::golden_case_files(test::golden_data_dir());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto golden = test::read_golden_case(file);
        ASSERT_TRUE(golden.has_value()) << golden.error();
        const TimelineCompileInput input{golden->sequences.front(), golden->sequences, golden->media_items, nullptr,
                                         golden->options};
        const auto result = build_timeline_spec_with_registry(input);
        // What compiles must also pass the graph builder's own rules.
        if (result) {
            const auto valid = result->validate();
            EXPECT_TRUE(valid.has_value()) << (valid ? "" : valid.error().message());
        }
        auto expected = file;
        expected.replace_extension(".expected");
        EXPECT_TRUE(test::matches_golden_file(expected, masked_assets(test::golden_outcome(result))));
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
