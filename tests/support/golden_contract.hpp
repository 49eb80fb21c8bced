#pragma once
// Golden contract cases: a small project as JSON beside the expected text
// dump of what it compiles to (or "error: <text>"), one pair of files per
// case under tests/data/mlt_compiler/.
//
// A case file lists only what matters; every sequence, track, clip and
// media item is laid over a working default (1920×1080 at 30 fps, 48 kHz,
// unit speed, opacity and gain), so a clip can be as short as
//   {"type":"colormatte","timeline_in":[0,1],"timeline_out":[2,1],"color":"#ff0000"}
//
//   {"options": {"effects": false, "short_audio": "PadWithSilence"},
//    "sequences": [ {…the compiled sequence…}, {…nested ones…} ],
//    "media_items": [ … ]}
//
// With TAVIK_UPDATE_GOLDEN set in the environment the expected files are
// rewritten from the actual output instead of compared.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/compile_options.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::test {

struct GoldenCase {
    std::string name;
    // The first is the one compiled; all are searched by nested clips.
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media_items;
    mlt_engine::compiler::MltCompileOptions options;
};

std::expected<GoldenCase, std::string> read_golden_case(const std::filesystem::path& json_file);

// The *.json files of a folder, sorted by name.
std::vector<std::filesystem::path> golden_case_files(const std::filesystem::path& dir);

// The dump of the compiled contract, or "error: <display text>\n".
std::string golden_outcome(const mlt_engine::compiler::CompileResult<mlt::timeline::TimelineSpec>& result);

// Compares `actual` with the file (or rewrites it, see above).
::testing::AssertionResult matches_golden_file(const std::filesystem::path& expected_file, const std::string& actual);

// tests/data/mlt_compiler
std::filesystem::path golden_data_dir();

}  // namespace tavik::test
