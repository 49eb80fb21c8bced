#include "utils/nfc.hpp"

#include <gtest/gtest.h>

namespace tavik::utils {
namespace {

TEST(ToNfc, ComposesAndCanonicalises) {
    EXPECT_EQ(to_nfc("cafe\xcc\x81"), "caf\xc3\xa9");
    EXPECT_EQ(to_nfc("\xe2\x84\xab"), "\xc3\x85");  // ANGSTROM SIGN
    EXPECT_EQ(to_nfc("plain"), "plain");
    EXPECT_EQ(to_nfc(""), "");
    EXPECT_EQ(to_nfc("a\xff"), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace tavik::utils
