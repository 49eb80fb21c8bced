// Actors: the kind's stored text and JSON name, and the actor's value form
// with all three keys.

#include "types/project_model/actor.hpp"

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::types::project_model {
namespace {

TEST(Actors, KindTextsAreExact) {
    EXPECT_EQ(to_text(ActorKind::User), "user");
    EXPECT_EQ(to_text(ActorKind::System), "system");
    EXPECT_EQ(actor_kind_from_text("user").value(), ActorKind::User);
    EXPECT_EQ(actor_kind_from_text("system").value(), ActorKind::System);
    for (const char* text : {"User", "SYSTEM", "agent", " user", ""}) {
        EXPECT_EQ(actor_kind_from_text(text).error(), std::string("unknown actor kind ") + text);
    }
}

TEST(Actors, ValueFormHasAllThreeKeys) {
    EXPECT_EQ(json::to_value(Actor{"u-1", ActorKind::System, ""}).value(),
              nlohmann::json({{"device_id", ""}, {"id", "u-1"}, {"kind", "system"}}));
    // Declaration order in text; the value form above is sorted.
    EXPECT_EQ(json::to_text(Actor{"u-1", ActorKind::User, "mac"}).value(),
              R"({"id":"u-1","kind":"user","device_id":"mac"})");
}

}  // namespace
}  // namespace tavik::types::project_model
