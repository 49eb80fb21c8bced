// Markers against the reference table (missing against null per field, the
// array form, marker lists and the sidecar's map), then equality, the debug
// text and round trips of generated lists.

#include <cmath>

#include "src/types/clip/timeline_fixture.hpp"

namespace tavik::types {
namespace {

using clip::testing::Gen;
using clip::testing::id_of;

TEST(Marker, MatchesReferenceTable) {
    using types::testing::outcomes_of;
    EXPECT_GT(types::testing::check_table("marker_cases.jsonl",
                                          {
                                              {"Marker", outcomes_of<Marker>()},
                                              {"MarkerList", outcomes_of<std::vector<Marker>>()},
                                              {"SequenceMarkers", outcomes_of<SequenceMarkers>()},
                                          }),
              20u);
}

TEST(Marker, AbsentIsAStateOfItsOwn) {
    const Marker point{id_of("3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e"), 12.0, "Intro", "#FF0000",
                       std::nullopt, std::nullopt};
    Marker other = point;
    other.comment = "";
    EXPECT_NE(point, other);
    other = point;
    other.duration_secs = 0.0;
    EXPECT_NE(point, other);
    other = point;
    other.time_secs = -0.0;
    EXPECT_NE(point, other);
    other.time_secs = 12.0;
    EXPECT_EQ(point, other);
    other.time_secs = std::nan("");
    EXPECT_NE(other, other);
    EXPECT_NE((std::vector{point, Marker{}}), (std::vector{Marker{}, point}));
}

TEST(Marker, DebugText) {
    const Marker m{id_of("3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e"), 12.0, "Intro", "#FF0000",
                   "say \"hi\"", 2.5};
    EXPECT_EQ(to_debug_string(m),
              "Marker { id: 3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e, time_secs: 12.0, name: "
              "\"Intro\", color: \"#FF0000\", comment: Some(\"say \\\"hi\\\"\"), duration_secs: "
              "Some(2.5) }");
}

TEST(Marker, GeneratedListsAndMapsRoundTrip) {
    Gen g(4111);
    for (int i = 0; i < 100; ++i) {
        std::vector<Marker> list;
        for (int n = g.pick(5); n > 0; --n) list.push_back(clip::testing::make_marker(g));
        clip::testing::expect_round_trip(list);
        SequenceMarkers map{{utils::Uuid::v4().to_string(), list}, {"", {}}};
        clip::testing::expect_round_trip(map);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace tavik::types
