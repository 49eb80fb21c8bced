// The safe name a file gets when it is put into a folder for the page.

#include "commands/project/import.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::project::import {
namespace {

TEST(SafeImportFileName, KeepsOnlyAPlainName) {
    struct Case {
        std::string_view given;
        std::string_view name;
    };
    const Case cases[] = {
        {"clip.mov", "clip.mov"},
        {"/home/u/Movies/clip.mov", "clip.mov"},
        {"../../etc/passwd", "passwd"},
        {"a/b/.", "b"},
        {"folder/", "folder"},
        {"  my \t\n  clip  .mov ", "my clip .mov"},
        {"wh\"at*:<>?\\|.png", "what.png"},
        {"no\xC2\xA0" "break", "no break"},  // U+00A0 is white space too
        {"bad\xFF.bin", "bad\xEF\xBF\xBD.bin"},
        {std::string_view("nu\0l.txt", 8), "nul.txt"},
        {"tab\x01.txt", "tab\x01.txt"},  // control characters stay
        {"", kFallbackImportName},
        {"/", kFallbackImportName},
        {".", kFallbackImportName},
        {"..", kFallbackImportName},
        {"a/..", kFallbackImportName},
        {"???", kFallbackImportName},
        {".:.", kFallbackImportName},  // would be ".." once cleaned
        {" . ", kFallbackImportName},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_import_file_name(c.given), c.name) << c.given;
}

}  // namespace
}  // namespace tavik::commands::project::import
