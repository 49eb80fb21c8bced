#include "state/variations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/state/git_repo/store_fixture.hpp"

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

class DiscardSiblingVariations : public test::GitStoreTest {
protected:
    std::vector<std::string> branches() {
        std::vector<std::string> names;
        auto listed = store->branch_list();
        EXPECT_TRUE(listed);
        if (listed) {
            for (const auto& b : *listed) names.push_back(b.name);
        }
        std::ranges::sort(names);
        return names;
    }
    void create(std::initializer_list<const char*> names) {
        for (const char* name : names) ASSERT_TRUE(store->branch_create(name, std::nullopt)) << name;
    }

    std::shared_ptr<state::GitRepo> store = open();
};

TEST_F(DiscardSiblingVariations, DeletesTheOtherBranchesOfTheSameIntentOnly) {
    create({"ai/logo-1", "ai/logo-2", "ai/logo-3", "ai/logo-red-1", "feature/logo-4"});
    const std::string main = store->main_branch();
    ASSERT_TRUE(discard_sibling_variations(*store, "ai/logo-2", "logo"));
    std::vector<std::string> expected = {"ai/logo-2", "ai/logo-red-1", "feature/logo-4", main};
    std::ranges::sort(expected);
    EXPECT_EQ(branches(), expected);
}

TEST_F(DiscardSiblingVariations, ASiblingThatCannotGoStaysAndTheOthersStillGo) {
    create({"ai/logo-1", "ai/logo-2", "ai/logo-3"});
    // The checked-out branch cannot be deleted.
    ASSERT_TRUE(store->branch_switch("ai/logo-1"));
    ASSERT_TRUE(discard_sibling_variations(*store, "ai/logo-2", "logo"));
    std::vector<std::string> expected = {"ai/logo-1", "ai/logo-2", store->main_branch()};
    std::ranges::sort(expected);
    EXPECT_EQ(branches(), expected);
}

}  // namespace
}  // namespace tavik::commands::variations
