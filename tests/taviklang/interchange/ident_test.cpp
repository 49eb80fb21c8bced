#include "taviklang/interchange/ident.hpp"

#include <gtest/gtest.h>

namespace taviklang::interchange {
namespace {

TEST(SanitizeIdent, NamesFromOtherEditors) {
    const struct {
        std::string_view name;
        std::string_view ident;
    } cases[] = {
        {"", "unnamed"},
        {"???", "unnamed"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "unnamed"},
        {"My Clip.mov", "My_Clip_mov"},
        {"a--b", "a__b"},
        {"-", "_"},
        {"2nd take", "_2nd_take"},
        {"1", "_1"},
        {" 1", "_1"},
        {"caf\xC3\xA9", "caf"},
        {"\xC3\x84rger", "rger"},
        {"a\tb", "ab"},
        {"_x", "_x"},
        {"Clip_01", "Clip_01"},
        {"\xFF\xFE" "x", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_ident(c.name), c.ident) << c.name;
    }
}

}  // namespace
}  // namespace taviklang::interchange
