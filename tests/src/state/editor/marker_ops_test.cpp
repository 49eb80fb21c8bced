#include "state/editor/marker_ops.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"

namespace tavik::state::editor::planner_test {
namespace {

namespace ce = commands::edit;
using test::editor::json_text;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::Marker;

types::Sequence empty_sequence() { return SequenceBuilder(25).build(); }

// Commands compare by their JSON form.
std::string command_text(const EditCommand& command) {
    auto written = ce::write_edit_command(command);
    return written ? written->dump() : written.error().to_string();
}

std::vector<std::string> names(const types::Sequence& s) {
    std::vector<std::string> out;
    for (const auto& m : s.markers) out.push_back(m.name);
    return out;
}

utils::Uuid add(types::Sequence& s, double t, const std::string& name) {
    auto r = SequenceEditor::apply(s, ce::AddMarker{t, name, "#ff0000", std::nullopt, std::nullopt});
    EXPECT_TRUE(r) << message_of(r);
    return r ? std::get<ce::RemoveMarker>(r->front()).marker_id : utils::Uuid{};
}

TEST(Markers, AddKeepsTimeOrderAndEqualTimesInTheOrderAdded) {
    types::Sequence s = empty_sequence();
    add(s, 5, "five");
    add(s, 2, "two a");
    add(s, 2, "two b");
    EXPECT_EQ(names(s), (std::vector<std::string>{"two a", "two b", "five"}));
    EXPECT_EQ(s.markers[2].time_secs, 5);
    EXPECT_FALSE(s.markers[0].comment);
}

TEST(Markers, AddTakesTheGivenIdAndDurationAndUndoRemovesIt) {
    types::Sequence s = empty_sequence();
    const utils::Uuid id = utils::Uuid::v4();
    const auto inverse = expect_round_trip(s, ce::AddMarker{1.25, "m", "#4E6AE6", 0.5, id});
    ASSERT_EQ(s.markers.size(), 1u);
    EXPECT_EQ(s.markers[0].id, id);
    EXPECT_EQ(s.markers[0].duration_secs, 0.5);
    EXPECT_EQ(s.markers[0].color, "#4E6AE6");
    EXPECT_EQ(std::get<ce::RemoveMarker>(inverse[0]).marker_id, id);
}

TEST(Markers, MovingTheFirstPastTheLastResortsAndTheUndoPutsItBack) {
    types::Sequence s = empty_sequence();
    const auto first = add(s, 1, "a");
    add(s, 2, "b");
    add(s, 3, "c");
    const auto inverse = expect_round_trip(s, ce::MoveMarker{first, 10});
    EXPECT_EQ(names(s), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(std::get<ce::MoveMarker>(inverse[0]).new_time_secs, 1);
}

TEST(Markers, RemoveAndItsRestoreKeepCommentAndDuration) {
    types::Sequence s = empty_sequence();
    s.markers.push_back(Marker{utils::Uuid::v4(), 1, "a", "#111111", {}, {}});
    s.markers.push_back(Marker{utils::Uuid::v4(), 2, "b", "#222222", "remember this", 4.5});
    s.markers.push_back(Marker{utils::Uuid::v4(), 3, "c", "#333333", {}, {}});
    const Marker removed = s.markers[1];
    const auto inverse = expect_round_trip(s, ce::RemoveMarker{removed.id});
    EXPECT_EQ(names(s), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(std::get<ce::RestoreMarker>(inverse[0]).marker, removed);
}

TEST(Markers, SettersReplaceOneFieldAndReturnTheOldValue) {
    types::Sequence s = empty_sequence();
    s.markers.push_back(Marker{utils::Uuid::v4(), 1, "name", "#111111", "old comment", {}});
    const auto id = s.markers[0].id;
    EXPECT_EQ(std::get<ce::RenameMarker>(expect_round_trip(s, ce::RenameMarker{id, "new"})[0]).name, "name");
    EXPECT_EQ(s.markers[0].name, "new");
    EXPECT_EQ(std::get<ce::UpdateMarkerColor>(expect_round_trip(s, ce::UpdateMarkerColor{id, "#abcdef"})[0]).color,
              "#111111");
    EXPECT_EQ(s.markers[0].color, "#abcdef");
    // An absent comment clears it; the undo brings it back.
    const auto inverse = expect_round_trip(s, ce::UpdateMarkerComment{id, std::nullopt});
    EXPECT_FALSE(s.markers[0].comment);
    EXPECT_EQ(std::get<ce::UpdateMarkerComment>(inverse[0]).comment, "old comment");
}

TEST(Markers, AnUnknownIdIsRefusedByEveryKind) {
    types::Sequence s = empty_sequence();
    add(s, 1, "a");
    const utils::Uuid missing = utils::Uuid::v4();
    const std::string message = "Marker not found: " + missing.to_string();
    const EditCommand commands[] = {ce::RemoveMarker{missing}, ce::MoveMarker{missing, 2},
                                    ce::RenameMarker{missing, "x"}, ce::UpdateMarkerColor{missing, "#000000"},
                                    ce::UpdateMarkerComment{missing, "x"}};
    for (const auto& c : commands) {
        SCOPED_TRACE(std::string(ce::kind_name(c)));
        expect_refused(s, c, message);
    }
    EXPECT_EQ(message_of(dispatch_marker(s, ce::BeginGroup{})), "internal: unexpected command in dispatch_marker");
}

// ---- the sequence family ---------------------------------------------------

TEST(SequenceSettings, TheInverseNamesExactlyTheGivenFieldsWithTheirOldValues) {
    types::Sequence base = SequenceBuilder(25).build();  // 1920 x 1080, audio_time_units unset
    types::SequenceColorSettings wide;
    wide.view = "";
    const struct {
        const char* name;
        ce::SetSequenceSettings command;
        ce::SetSequenceSettings inverse;
    } cases[] = {
        {"fps only", {std::nullopt, std::nullopt, 50.0, std::nullopt, std::nullopt},
         {std::nullopt, std::nullopt, 25.0, std::nullopt, std::nullopt}},
        {"size", {1280, 720, std::nullopt, std::nullopt, std::nullopt},
         {1920, 1080, std::nullopt, std::nullopt, std::nullopt}},
        {"colour", {std::nullopt, std::nullopt, std::nullopt, wide, std::nullopt},
         {std::nullopt, std::nullopt, std::nullopt, types::SequenceColorSettings{}, std::nullopt}},
        // Never set before: the inverse says false.
        {"audio units", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        types::Sequence s = base;
        auto r = SequenceEditor::apply(s, c.command);
        ASSERT_TRUE(r) << message_of(r);
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(command_text((*r)[0]), command_text(c.inverse));
        if (c.command.fps) {
            EXPECT_EQ(s.fps, *c.command.fps);
        }
        if (c.command.width) {
            EXPECT_EQ(s.width, *c.command.width);
        }
        if (c.command.color) {
            EXPECT_EQ(s.color, *c.command.color);
        }
        if (c.command.audio_time_units) {
            EXPECT_EQ(s.audio_time_units, c.command.audio_time_units);
        }
        EXPECT_EQ(s.tracks, base.tracks);
    }
}

TEST(SequenceSettings, AChangedFrameRateLeavesClipsAndMarkersWhereTheyWere) {
    SequenceBuilder b(25);
    const auto v1 = b.track();
    b.media(v1, sec(0.04), sec(1));
    b.sequence().markers.push_back(Marker{utils::Uuid::v4(), 0.5, "m", "#000000", {}, {}});
    types::Sequence s = b.build();
    const types::Sequence before = s;
    expect_round_trip(s, ce::SetSequenceSettings{std::nullopt, std::nullopt, 30.0, std::nullopt, std::nullopt});
    EXPECT_EQ(s.tracks, before.tracks);
    EXPECT_EQ(s.markers, before.markers);
}

TEST(SequenceFamily, GroupBracketsChangeNothingAndNestingBelongsToTheProject) {
    types::Sequence s = SequenceBuilder(25).build();
    const std::string before = json_text(s);
    for (const EditCommand& c : {EditCommand(ce::BeginGroup{"Auto Cut"}), EditCommand(ce::EndGroup{})}) {
        auto r = SequenceEditor::apply(s, c);
        ASSERT_TRUE(r) << message_of(r);
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(json_text(s), before);
    }
    expect_refused(s, ce::NestClips{{utils::Uuid::v4()}, "Nested"},
                   "Nested sequence commands must be handled at the project level");
    expect_refused(s, ce::AddNestedClip{utils::Uuid::v4(), utils::Uuid::v4(), utils::Uuid::v4(), sec(0)},
                   "Nested sequence commands must be handled at the project level");
    EXPECT_EQ(message_of(dispatch_sequence(s, ce::AddMarker{})), "internal: unexpected command in dispatch_sequence");
}

}  // namespace
}  // namespace tavik::state::editor::planner_test
