// Track handles: an id as given, else a name matched without regard to ASCII
// case, with the refusals that name the lanes the model may pass instead.

#include "agent/tools/track_handle.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::agent_tools::track_handle {
namespace {

utils::Uuid uid(int n) { return *utils::Uuid::parse("00000000-0000-4000-8000-" + std::to_string(100000000000 + n)); }

types::Track lane(int n, std::string name) {
    types::Track track;
    track.id = uid(n);
    track.name = std::move(name);
    return track;
}

TEST(TrackHandle, ResolvesIdsAndNames) {
    types::Sequence sequence;
    sequence.tracks = {lane(1, "V1"), lane(2, "Éclair"), lane(3, " Music "), lane(4, "Music")};
    struct Case {
        const char* name;
        std::string handle;
        std::optional<int> found;
        std::string error;
    };
    const Case cases[] = {
        {"an id, even of no track", "  " + uid(9).to_string() + " ", 9, ""},
        {"a name in another case", " v1 ", 1, ""},
        {"non-ASCII letters match exactly", "Éclair", 2, ""},
        {"non-ASCII letters do not fold", "éclair", std::nullopt,
         "Agent tool rejected: invalid track_id: éclair \u2014 the active sequence's tracks are V1 (" +
             uid(1).to_string() + "), Éclair (" + uid(2).to_string() + "),  Music  (" + uid(3).to_string() +
             "), Music (" + uid(4).to_string() + ")"},
        {"a shared name", "music", std::nullopt,
         "Agent tool rejected: track name music is shared by 2 tracks; pass one of their ids: " + uid(3).to_string() +
             ", " + uid(4).to_string()},
    };
    for (const auto& c : cases) {
        const auto got = resolve_track_handle(sequence, c.handle);
        if (c.found) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
            EXPECT_EQ(*got, uid(*c.found)) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().to_string(), c.error) << c.name;
        }
    }
    const auto none = resolve_track_handle(types::Sequence{}, "V1");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              "Agent tool rejected: invalid track_id: V1 \u2014 the active sequence's tracks are none");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::track_handle
