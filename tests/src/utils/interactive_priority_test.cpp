#include "utils/interactive_priority.hpp"

#include <gtest/gtest.h>

namespace tavik::utils::interactive_priority {
namespace {

TEST(InteractivePriority, OnlyASingleZeroTurnsItOff) {
    EXPECT_TRUE(enabled_for(std::nullopt));
    EXPECT_FALSE(enabled_for("0"));
    for (const char* on : {"", "00", "false", "1", " 0"}) EXPECT_TRUE(enabled_for(on)) << "'" << on << "'";
}

}  // namespace
}  // namespace tavik::utils::interactive_priority
