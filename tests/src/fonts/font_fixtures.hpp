#pragma once
// Font files the font tests read: the committed fixtures and Debian's fonts.

#include <filesystem>
#include <string>

#include "support/shell_command.hpp"

namespace tavik::fonts::testing {

inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(TAVIK_TEST_DATA_DIR) / "fonts" / name;
}

inline const std::filesystem::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const std::filesystem::path kLiberationSerifItalic =
    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf";
inline const std::filesystem::path kNotoSansCjk =
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Debian's own Python, which has fontTools (a user's pyenv may not).
inline const std::string kPython = "/usr/bin/python3";

}  // namespace tavik::fonts::testing
