// The timeline edits a device still owes the server: read from the logged
// operation payloads (an installed server timeline voids what came before
// it, an id counts once), and, without an agreed base, the local sequences
// the server lacks as "Create" edits.

#include "persistence/sync/project_sync_timeline_pending.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/open/new_open_seed.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync_timeline_pending {
namespace {

using nlohmann::json;

state::TimelineEdit pending_rename(const std::string& name) {
    return state::TimelineEdit{utils::Uuid::v4(), utils::Uuid::v4(), state::timeline_action::Rename{name}};
}
json logged(const std::vector<state::TimelineEdit>& edits, json extra = json::object()) {
    extra["kind"] = extra.value("kind", "save");
    extra["edits"] = state::write_timeline_edits(edits).value();
    return extra;
}
std::vector<std::string> names(const std::vector<state::TimelineEdit>& edits) {
    std::vector<std::string> out;
    for (const auto& edit : edits) out.push_back(std::get<state::timeline_action::Rename>(edit.action).name);
    return out;
}

TEST(PendingTimelineIntents, AnInstallVoidsEarlierEditsAndAnIdCountsOnce) {
    const auto a = pending_rename("a");
    const auto b = pending_rename("b");
    const auto c = pending_rename("c");
    struct Case {
        const char* name;
        std::vector<json> payloads;
        std::vector<std::string> owed;
    };
    const std::vector<Case> cases = {
        {"in order, nulls skipped", {logged({a}), json(), logged({b, c})}, {"a", "b", "c"}},
        {"a repeated id adds nothing", {logged({a, b}), logged({a})}, {"a", "b"}},
        {"install at 0 voids", {logged({a}), logged({b}, {{"kind", "timeline-remote-install"}, {"supersedes_through_revision", 0}})},
         {"b"}},
        {"after an install the same id counts again",
         {logged({a}), logged({}, {{"kind", "timeline-remote-install"}, {"supersedes_through_revision", 3}}), logged({a})},
         {"a"}},
        {"negative voids nothing",
         {logged({a}), logged({b}, {{"kind", "timeline-remote-install"}, {"supersedes_through_revision", -1}})},
         {"a", "b"}},
        {"fractional voids nothing",
         {logged({a}), logged({b}, {{"kind", "timeline-remote-install"}, {"supersedes_through_revision", 1.5}})},
         {"a", "b"}},
        {"text voids nothing",
         {logged({a}), logged({b}, {{"kind", "timeline-remote-install"}, {"supersedes_through_revision", "2"}})},
         {"a", "b"}},
    };
    for (const Case& row : cases) {
        auto owed = collect_saved_edits(row.payloads);
        ASSERT_TRUE(owed) << row.name << ": " << owed.error();
        EXPECT_EQ(names(*owed), row.owed) << row.name;
    }
    auto refused = collect_saved_edits({json{{"kind", "save"}, {"edits", json::object()}}});
    EXPECT_FALSE(refused);
}

TEST(PendingTimelineIntents, LocalSequencesTheServerLacksBecomeCreatesAfterTheServersOwn) {
    types::ProjectSettings settings;
    auto sequence = [&](const std::string& name) {
        types::Sequence s = make_seed_sequence(settings);
        s.name = name;
        return tavik::json::to_value(s).value();
    };
    const json shared = sequence("shared");
    const json fresh = sequence("fresh");
    const json remote_only = sequence("theirs");
    auto doc = [](json sequences) { return json{{"timeline", {{"sequences", std::move(sequences)}}}}; };

    auto edits = initial_edits(doc({shared, fresh}), doc({remote_only, shared}));
    ASSERT_TRUE(edits) << edits.error();
    ASSERT_EQ(edits->size(), 1u);
    const auto& create = std::get<state::timeline_action::Create>((*edits)[0].action);
    EXPECT_EQ(create.index, 3u);  // two server sequences, then the second local one
    EXPECT_EQ(create.sequence->name, "fresh");
    EXPECT_EQ((*edits)[0].sequence_id.to_string(), fresh["id"].get<std::string>());
    EXPECT_EQ((*edits)[0].id.version(), 4);

    json changed = shared;
    changed["name"] = "changed";
    auto conflict = initial_edits(doc({shared}), doc({changed}));
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error(), "conflict");

    auto no_local = initial_edits(json{{"mediaBin", nullptr}}, json::object());
    ASSERT_FALSE(no_local);
    EXPECT_EQ(no_local.error(), "Local Timeline has no sequences");
    auto no_remote = initial_edits(doc({shared}), json::object());
    ASSERT_FALSE(no_remote);
    EXPECT_EQ(no_remote.error(), "Remote Timeline has no sequences");
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_timeline_pending
