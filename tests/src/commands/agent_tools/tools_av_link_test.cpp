// Lane numbers in track names and the audio lane paired with a video lane.

#include "commands/agent_tools/tools_av_link.hpp"

#include <gtest/gtest.h>

#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::agent_tools::tools_av_link {
namespace {

using state::editor::clip_fixture::uid;
using types::TrackType;

TEST(ToolsAvLink, LaneNumbers) {
    struct Case {
        std::string_view name;
        char letter;
        std::optional<std::uint32_t> number;
    };
    const Case cases[] = {
        {"V2", 'V', 2},           {" v 12 ", 'V', 12},   {"V+3", 'V', 3},   {"a4", 'A', 4},
        {"V4294967295", 'V', 4294967295U},                {"V4294967296", 'V', std::nullopt},
        {"V0", 'V', std::nullopt}, {"V", 'V', std::nullopt}, {"V+", 'V', std::nullopt},
        {"V2a", 'V', std::nullopt}, {"V-2", 'V', std::nullopt}, {"A2", 'V', std::nullopt},
        {"Video 2", 'V', std::nullopt}, {"", 'V', std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(lane_number(c.name, c.letter), c.number) << c.name;
}

types::Track lane(int id, TrackType type, std::string name) {
    types::Track t;
    t.id = uid(id);
    t.track_type = type;
    t.name = std::move(name);
    return t;
}

TEST(ToolsAvLink, PairsByNameThenByPosition) {
    types::Sequence s;
    s.tracks = {lane(1, TrackType::Video, "V1"), lane(2, TrackType::Video, "V2"), lane(3, TrackType::Video, "Top"),
                lane(4, TrackType::Audio, "A2"), lane(5, TrackType::Audio, "Music"), lane(6, TrackType::Audio, "A2")};
    // V2 pairs with the first A2 although it is the first audio track.
    EXPECT_EQ(corresponding_audio_track(s, s.tracks[1]), uid(4));
    // V1 has no A1: the first audio track by position.
    EXPECT_EQ(corresponding_audio_track(s, s.tracks[0]), uid(4));
    // An unnumbered third video track: the third audio track.
    EXPECT_EQ(corresponding_audio_track(s, s.tracks[2]), uid(6));
    s.tracks.pop_back();
    EXPECT_EQ(corresponding_audio_track(s, s.tracks[2]), std::nullopt);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_av_link
