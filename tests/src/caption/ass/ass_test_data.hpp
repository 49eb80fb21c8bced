#pragma once
// The scripts the ASS reader and writer tests read: from Aegisub, pysubs2
// and ffmpeg, kept with the tests' data.

#include <filesystem>

namespace tavik::caption::ass {

inline const std::filesystem::path kData = std::filesystem::path(TAVIK_TEST_DATA_DIR) / "caption" / "ass";

}  // namespace tavik::caption::ass
