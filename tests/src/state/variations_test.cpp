#include "state/variations.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::variations {
namespace {

TEST(ParseIntentIdTest, TakesTheTextBeforeTheLastDash) {
    struct Case {
        const char* branch;
        std::optional<std::string> intent;
    };
    const Case cases[] = {
        {"ai/abc-1", "abc"},     {"ai/a-b-c", "a-b"}, {"ai/abc-", "abc"},     {"ai/-x", std::nullopt},
        {"ai/abc", std::nullopt}, {"ai/", std::nullopt}, {"feature/abc-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_intent_id(c.branch), c.intent) << c.branch;
}

}  // namespace
}  // namespace tavik::commands::variations
