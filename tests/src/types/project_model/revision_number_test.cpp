// Revision numbers: a plain unsigned integer in JSON and a debug form that
// messages quote.

#include "types/project_model/revision_number.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>

#include "utils/json/value.hpp"

namespace tavik::types::project_model {
namespace {

TEST(RevisionNumbers, WrittenAsIntegersAndShownByName) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(json::to_text(RevisionNumber{0}).value(), "0");
    EXPECT_EQ(json::to_text(RevisionNumber{kMax}).value(), "18446744073709551615");
    EXPECT_EQ(json::from_text<RevisionNumber>("18446744073709551615").value(),
              RevisionNumber{kMax});
    EXPECT_EQ(json::from_value<RevisionNumber>(nlohmann::json(-1)).error().to_string(),
              "invalid value: integer `-1`, expected u64");

    EXPECT_EQ(debug_string(RevisionNumber{3}), "RevisionNumber(3)");
    std::ostringstream shown;
    shown << RevisionNumber{kMax};
    EXPECT_EQ(shown.str(), "RevisionNumber(18446744073709551615)");
    EXPECT_LT(RevisionNumber{3}, RevisionNumber{4});
}

}  // namespace
}  // namespace tavik::types::project_model
