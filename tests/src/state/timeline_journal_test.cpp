// Journal records (their keys, order and refusals, receipts) and the
// journal: binding, live edits, acknowledgement.

#include "state/timeline_journal.hpp"

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "state/timeline_action.hpp"
#include "types/project.hpp"

namespace tavik::state {
namespace {

using Json = nlohmann::json;
namespace edit = commands::edit;
namespace ta = timeline_action;

constexpr const char* kA = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kB = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kC = "0f8fad5b-d9cb-469f-a165-70867728950e";

utils::Uuid id(const char* text) { return *utils::Uuid::parse(text); }

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

edit::EditCommand opacity(const char* clip, double value) {
    return *edit::read_edit_command(
        {{"type", "SetClipOpacity"}, {"clip_id", clip}, {"value", {{"type", "static"}, {"value", value}}}});
}

TEST(TimelineEditRecord, TypedWriterOrderAndValueTreeOrder) {
    TimelineEdit e{id(kA), id(kB), ta::Nest{{id(kC)}, "Nested", id(kA)}};
    auto text = tavik::json::to_text(e);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::string(R"({"id":")") + kA + R"(","sequence_id":")" + kB +
                         R"(","type":"Nest","clip_ids":[")" + kC + R"("],"name":"Nested","child_id":")" + kA + R"("})");
    auto tree = write_timeline_edit(e);
    ASSERT_TRUE(tree);
    EXPECT_EQ(keys(*tree), (std::vector<std::string>{"child_id", "clip_ids", "id", "name", "sequence_id", "type"}));
    auto back = tavik::json::from_text<TimelineEdit>(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*write_timeline_edit(*back), *tree);
}

TEST(TimelineEditRecord, EveryKindRoundTrips) {
    types::Sequence s;
    s.id = id(kB);
    s.name = "Seq";
    const ConditionalChange change = ConditionalChange::between(Json::parse(R"({"a":null,"t":[{"id":"x"}]})"),
                                                                Json::parse(R"({"t":[{"id":"x","v":1}]})"));
    const std::vector<TimelineAction> actions = {
        edit_action(opacity(kC, 0.5)),  ta::Create{s, 3},       ta::Delete{},
        ta::Rename{"Cut 2"},            ta::Order{{}, {}},      ta::Import{change},
        ta::Revert{change},             ta::Nest{{id(kC)}, "N", id(kA)}};
    std::vector<TimelineEdit> list;
    for (const auto& a : actions) list.push_back(TimelineEdit{utils::Uuid::v4(), id(kB), a});
    auto written = write_timeline_edits(list);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 8u);
    EXPECT_EQ(keys((*written)[2]), (std::vector<std::string>{"id", "sequence_id", "type"}));
    auto back = read_timeline_edits(*written);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*write_timeline_edits(*back), *written);
    EXPECT_EQ(std::get<ta::Import>((*back)[5].action).change, change);
    EXPECT_EQ(*write_timeline_edits({}), Json::array());
}

TEST(TimelineEditRecord, Refusals) {
    const Json base = {{"id", kA}, {"sequence_id", kB}};
    auto with = [&](Json extra) {
        Json v = base;
        v.update(extra);
        return v;
    };
    // Extra keys of another kind are dropped.
    auto rename = read_timeline_edit(with({{"type", "Rename"}, {"name", "x"}, {"clip_ids", Json::array()}}));
    ASSERT_TRUE(rename);
    EXPECT_EQ(keys(*write_timeline_edit(*rename)), (std::vector<std::string>{"id", "name", "sequence_id", "type"}));
    auto deleted = read_timeline_edit(with({{"type", "Delete"}, {"name", "x"}, {"index", 2}}));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(keys(*write_timeline_edit(*deleted)), (std::vector<std::string>{"id", "sequence_id", "type"}));
    const Json sequence = {{"id", kB}, {"name", "s"}, {"width", 1}, {"height", 1}, {"fps", 25},
                           {"sample_rate", 48000}, {"tracks", Json::array()}};
    const std::pair<Json, const char*> cases[] = {
        {with({{"type", "Merge"}}),
         "unknown variant `Merge`, expected one of `Edit`, `Create`, `Delete`, `Rename`, `Order`, `Import`, `Revert`, `Nest`"},
        {with({{"type", "edit"}}), "unknown variant `edit`"},
        {with({{"type", "Create"}, {"sequence", Json::object()}}), "missing field"},
        {with({{"type", "Create"}, {"sequence", sequence}}), "missing field `index`"},
        {with({{"type", "Order"}, {"before", Json::array()}}), "missing field `after`"},
        {with({{"type", "Nest"}, {"clip_ids", Json::array()}, {"name", "n"}, {"child_id", "nope"}}), "invalid"},
        {with({{"type", "Create"}, {"sequence", {{"id", kB}, {"name", "s"}, {"width", 1}, {"height", 1}, {"fps", 25},
                                                  {"sample_rate", 48000}, {"tracks", Json::array()}}},
               {"index", -1}}),
         "invalid value"},
        {Json{{"sequence_id", kB}, {"type", "Delete"}}, "missing field `id`"},
        {Json::array(), "struct TimelineEdit"},
    };
    for (const auto& [value, needle] : cases) {
        auto r = read_timeline_edit(value);
        ASSERT_FALSE(r) << value.dump();
        EXPECT_NE(r.error().message().find(needle), std::string::npos) << value.dump() << ": " << r.error().message();
    }
    // A repeated "id" in text is refused by the text reader.
    auto twice = tavik::json::from_text<TimelineEdit>(std::string(R"({"id":")") + kA + R"(","id":")" + kA +
                                               R"(","sequence_id":")" + kB + R"(","type":"Delete"})");
    EXPECT_FALSE(twice);
}

TEST(TimelineEditRecord, ReceiptsCarryOnlyTheId) {
    std::vector<TimelineEdit> list = {{id(kA), id(kB), ta::Delete{}}, {id(kC), id(kB), ta::Rename{"x"}}};
    Json body = {{"operations", Json::array({{{"kind", "own"}}})}, {"expected_revision", 7}};
    append_timeline_receipts(body, list, 7);
    ASSERT_EQ(body["operations"].size(), 3u);
    EXPECT_EQ(body["operations"][0]["kind"], "own");
    for (std::size_t i = 1; i < 3; ++i) {
        const Json& r = body["operations"][i];
        EXPECT_EQ(keys(r), (std::vector<std::string>{"base_revision", "operation_id", "payload"}));
        EXPECT_EQ(r["base_revision"], 7);
        EXPECT_EQ(r["operation_id"], r["payload"]["edit_id"]);
        EXPECT_EQ(r["payload"]["kind"], "timeline.receipt");
    }
    EXPECT_EQ(body["operations"][2]["operation_id"], kC);
}

TEST(PreviewKey, TypeAndIdMembersOnly) {
    EXPECT_EQ(preview_key_value(preview_value(opacity(kA, 0.3))),
              std::string(R"({"clip_id":")") + kA + R"(","type":"SetClipOpacity"})");
    EXPECT_EQ(preview_key_value(Json(3)), "{}");
    EXPECT_EQ(preview_key_value(Json::object()), "{}");
    const auto plain = *edit::read_edit_command({{"type", "SetTrackVolume"}, {"track_id", kB}, {"volume", 0.5}});
    const auto animated = *edit::read_edit_command(
        {{"type", "SetTrackVolumeAnimated"}, {"track_id", kB}, {"volume", {{"type", "static"}, {"value", 0.5}}}});
    EXPECT_TRUE(json_equal(preview_value(plain), preview_value(animated)));
}

types::ProjectState project(int created_second) {
    types::ProjectState p;
    p.project_info.created_at = tavik::json::UtcDateTime{std::chrono::seconds{created_second}};
    return p;
}

TEST(TimelineJournal, BindingToAnotherProjectStartsAfresh) {
    TimelineJournal j;
    EXPECT_FALSE(j.bound_created_at());
    j.push(project(1), id(kA), ta::Delete{});
    j.push(project(1), id(kA), ta::Rename{"x"});
    j.preview(project(1), id(kA), opacity(kC, 0.2), std::vector{opacity(kC, 1.0)});
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j.live_edit_count(), 1u);
    j.push(project(2), id(kB), ta::Delete{});
    EXPECT_EQ(j.size(), 1u);
    EXPECT_EQ(j.live_edit_count(), 0u);
    j.clear(project(2));
    EXPECT_TRUE(j.empty());
}

TEST(TimelineJournal, LiveEdits) {
    const auto p = project(1);
    const auto volume = [](double v) {
        return *edit::read_edit_command({{"type", "SetTrackVolume"}, {"track_id", kB}, {"volume", v}});
    };
    const auto animated_volume = [](double v) {
        return *edit::read_edit_command(
            {{"type", "SetTrackVolumeAnimated"}, {"track_id", kB}, {"volume", {{"type", "static"}, {"value", v}}}});
    };
    {
        // Two keys open two live edits; the committed opacity closes one, a rename both.
        TimelineJournal j;
        j.preview(p, id(kA), opacity(kC, 0.4), std::vector{opacity(kC, 1.0)});
        j.preview(p, id(kA), volume(0.3), std::vector{animated_volume(1.0)});
        j.preview(p, id(kA), opacity(kC, 0.5), std::vector{opacity(kC, 0.4)});  // the first inverse stays
        EXPECT_EQ(j.live_edit_count(), 2u);
        j.push(p, id(kA), edit_action(opacity(kC, 0.6)));
        EXPECT_EQ(j.live_edit_count(), 1u);
        j.push(p, id(kB), ta::Rename{"other sequence"});
        EXPECT_EQ(j.live_edit_count(), 1u);
        j.push(p, id(kA), ta::Rename{"x"});
        EXPECT_EQ(j.live_edit_count(), 0u);
    }
    {
        // A plain volume drag closed by its animated commit.
        TimelineJournal j;
        j.preview(p, id(kA), volume(0.3), std::vector{animated_volume(1.0)});
        j.push(p, id(kA), edit_action(animated_volume(0.3)));
        EXPECT_EQ(j.live_edit_count(), 0u);
    }
    {
        // Back at the start with one stored inverse: closed; two or none: open.
        TimelineJournal j;
        j.preview(p, id(kA), opacity(kC, 1.0), std::vector{opacity(kC, 1.0)});
        EXPECT_EQ(j.live_edit_count(), 0u);
        j.preview(p, id(kA), opacity(kC, 0.5), std::vector{opacity(kC, 1.0)});
        j.preview(p, id(kA), opacity(kC, 1.0), std::vector{opacity(kC, 0.5)});
        EXPECT_EQ(j.live_edit_count(), 0u);
        j.preview(p, id(kA), opacity(kC, 1.0), std::vector{opacity(kC, 1.0), opacity(kC, 1.0)});
        EXPECT_EQ(j.live_edit_count(), 1u);
        j.preview(p, id(kB), opacity(kC, 1.0), std::span<const edit::EditCommand>{});
        EXPECT_EQ(j.live_edit_count(), 2u);
        EXPECT_EQ(j.size(), 0u);  // transient edits append nothing
    }
}

TEST(TimelineJournal, IdleLiveEditsAreHandedOut) {
    using namespace std::chrono_literals;
    TimelineJournal j;
    const auto t0 = TimelineJournal::Clock::time_point{} + 100s;
    j.preview(project(1), id(kA), opacity(kC, 0.4), std::vector{opacity(kC, 1.0)}, t0);
    j.preview(project(1), id(kA), opacity(kB, 0.4), std::vector{opacity(kB, 1.0)}, t0 + 8s);
    j.preview(project(1), id(kA), opacity(kC, 0.2), std::vector{opacity(kC, 0.4)}, t0 + 2s);
    EXPECT_TRUE(j.take_idle_live_edits(t0 + 11s, 10s).empty());
    auto idle = j.take_idle_live_edits(t0 + 12s, 10s);
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(*edit::write_edit_command(*idle[0].last_command), *edit::write_edit_command(opacity(kC, 0.2)));
    ASSERT_EQ(idle[0].inverse.size(), 1u);
    EXPECT_EQ(*edit::write_edit_command(idle[0].inverse[0]), *edit::write_edit_command(opacity(kC, 1.0)));  // from the drag's start
    EXPECT_EQ(j.live_edit_count(), 1u);
    EXPECT_EQ(j.take_live_edits().size(), 1u);
}

TEST(TimelineJournal, AcknowledgeKeepsTheRestInOrder) {
    TimelineJournal j;
    for (int i = 0; i < 4; ++i) j.push(project(1), id(kA), ta::Rename{std::to_string(i)});
    const auto all = j.entries();
    j.acknowledge({});
    j.acknowledge(std::vector{TimelineEdit{id(kC), id(kA), ta::Delete{}}});
    EXPECT_EQ(j.size(), 4u);
    j.acknowledge(std::vector{all[1], all[2]});
    const auto left = j.entries();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, all[0].id);
    EXPECT_EQ(left[1].id, all[3].id);
    EXPECT_NE(all[0].id, all[1].id);
}

}  // namespace
}  // namespace tavik::state
