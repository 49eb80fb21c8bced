// The number spellings of the canonical hashing text, from the value tree
// and straight from a record alike; the ordinary text keeps its own form.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "utils/json/canonical_text.hpp"
#include "utils/json/value.hpp"

namespace tavik::json {
namespace {

TEST(CanonicalNumbers, PlainFromOneMillionthToBelow1e21ElseExponentWithoutPlus) {
    const std::pair<double, std::string> cases[] = {
        {1.0, "1.0"},
        {0.001, "0.001"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e-6, "0.000001"},
        {1.5e-6, "0.0000015"},
        {9.99e-7, "9.99e-7"},
        {1.5e-7, "1.5e-7"},
        {-2.5e-7, "-2.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "10000000000000000.0"},
        {1.2345678901234568e20, "123456789012345680000.0"},
        {1e21, "1e21"},
        {1.5e300, "1.5e300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {0.1, "0.1"},
        {123.456, "123.456"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(to_canonical_json(nlohmann::json(value)).value(), text) << text;
        EXPECT_EQ(to_canonical_text(value).value(), text) << text;
    }
    // An integer and the same value as a float are spelled apart.
    EXPECT_EQ(to_canonical_json(nlohmann::json::parse("[4,4.0,-3,18446744073709551615]")).value(),
              "[4,4.0,-3,18446744073709551615]");
    // The ordinary writer is left as it was.
    EXPECT_EQ(to_text(1e16).value(), "1e+16");
    EXPECT_EQ(to_text(std::vector<double>{1e-6, 2.5e-7}).value(), "[1e-6,2.5e-7]");
}

}  // namespace
}  // namespace tavik::json
