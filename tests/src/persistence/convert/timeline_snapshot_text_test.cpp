// The catalogue's Timeline snapshot read from its text into records against
// the tree road it stands in for (parse the text, apply_timeline_snapshot):
// whenever the text road takes a text, the tree road takes it too and builds
// the same project, bindings and their errors included; texts it cannot
// take plainly (damaged, another version, repeated keys, bytes the tree
// parser refuses) are left to the tree road.

#include "persistence/convert/timeline_snapshot_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/convert/convert_legacy_state.hpp"
#include "src/types/clip/timeline_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project {
namespace {

using state::local_project_repository::ProjectPathBinding;
using types::clip::testing::Gen;

using Bindings = std::vector<ProjectPathBinding>;

// What a road made of the project: its timeline parts as text, or its error.
std::string outcome(const Result<void>& applied, const types::ProjectState& project) {
    if (!applied) return "error: " + applied.error().to_string();
    return "settings " + json::to_text(project.project_settings).value() + "\nsequences " +
           json::to_text(project.sequences).value() + "\nactive " +
           (project.active_sequence_id ? project.active_sequence_id->to_string() : "none") + "\nfolders " +
           json::to_text(project.media_folders).value();
}

std::optional<std::string> tree_road(const std::string& text, const Bindings& bindings) {
    nlohmann::json tree;
    try {
        tree = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // the catalogue rebuilds such a row from its revisions
    }
    types::ProjectState project;
    auto applied = apply_timeline_snapshot(project, tree, bindings);
    return outcome(applied, project);
}

std::optional<std::string> text_road(const std::string& text, const Bindings& bindings) {
    auto records = read_timeline_snapshot_text(text);
    if (!records) return std::nullopt;
    types::ProjectState project;
    auto applied = apply_timeline_snapshot_records(project, std::move(*records), bindings);
    return outcome(applied, project);
}

// Sequences of every kind of clip, with markers and caption documents whose
// files name their sources, and settings with device-local paths: the
// snapshot and bindings a save of it stores.
TimelinePersistence stored_timeline(unsigned seed) {
    Gen g(seed);
    types::ProjectState project;
    for (int s = 0; s < 3; ++s) {
        types::Sequence sequence = types::clip::testing::make_sequence(g, 1 + g.pick(3), g.pick(5));
        if (!sequence.tracks.empty()) {
            for (int k = 0; k < 6; ++k) {
                sequence.tracks[0].clips.push_back(
                    types::clip::testing::make_item(g, static_cast<types::clip::ClipKind>(k)));
            }
        }
        for (auto& document : sequence.caption_documents) {
            for (auto& file : document.files) file.source_path = "/footage/" + file.id.to_string() + ".srt";
        }
        project.sequences.push_back(std::move(sequence));
    }
    project.active_sequence_id = project.sequences[1].id;
    project.project_settings.scratch_disk_path = "/scratch/renders";
    project.project_settings.color.ocio_config_path = "/looks/config.ocio";
    project.media_folders.push_back({utils::Uuid::v4(), "Rushes", std::nullopt});
    auto plan = timeline_persistence(project);
    EXPECT_TRUE(plan) << plan.error().to_string();
    return std::move(*plan);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(TimelineSnapshotText, StoredSnapshotsReadAsTheTreeRoadReadsThem) {
    for (unsigned seed : {4201u, 4202u, 4203u, 4204u}) {
        const TimelinePersistence stored = stored_timeline(seed);
        const std::string compact = stored.snapshot.dump();
        // The caption bindings are the ones this seed's documents made.
        ASSERT_GE(stored.path_bindings.size(), 3u);
        struct Case {
            std::string name;
            std::string text;
        };
        const std::vector<Case> cases{
            {"as stored", compact},
            {"pretty", stored.snapshot.dump(2)},
            {"keys of the snapshot in another order",
             "{\"version\":1,\"sequences\":" + stored.snapshot["sequences"].dump() +
                 ",\"active_sequence_id\":" + stored.snapshot["active_sequence_id"].dump() +
                 ",\"project_settings\":" + stored.snapshot["project_settings"].dump() + "}"},
            {"unknown keys", replaced(compact, "{", R"({"later":{"a":[1,2.5,{"b":null}],"c":"\u00e9"},)")},
            {"no active sequence", replaced(compact, stored.snapshot["active_sequence_id"].dump(), "null")},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + ", seed " + std::to_string(seed));
            const auto by_text = text_road(c.text, stored.path_bindings);
            ASSERT_TRUE(by_text) << "the text road declined a plain snapshot";
            EXPECT_EQ(by_text, tree_road(c.text, stored.path_bindings));
            EXPECT_FALSE(by_text->starts_with("error"));
        }
    }
}

TEST(TimelineSnapshotText, TextsItCannotTakePlainlyAreLeftToTheTreeRoad) {
    const TimelinePersistence stored = stored_timeline(4301);
    const std::string compact = stored.snapshot.dump();
    const std::string settings = stored.snapshot["project_settings"].dump();
    const std::string sequences = stored.snapshot["sequences"].dump();
    const std::string body = "\"project_settings\":" + settings + ",\"sequences\":" + sequences;
    struct Case {
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases{
        {"version 2", "{\"version\":2," + body + "}"},
        {"version as text", "{\"version\":\"1\"," + body + "}"},
        {"version as a fraction", "{\"version\":1.0," + body + "}"},
        {"negative version", "{\"version\":-1," + body + "}"},
        {"no version", "{" + body + "}"},
        {"no settings", "{\"version\":1,\"sequences\":" + sequences + "}"},
        {"no sequences", "{\"version\":1,\"project_settings\":" + settings + "}"},
        {"active sequence not an id", "{\"version\":1," + body + ",\"active_sequence_id\":42}"},
        {"repeated version", "{\"version\":2,\"version\":1," + body + "}"},
        {"repeated sequences", "{\"version\":1," + body + ",\"sequences\":[]}"},
        {"bytes that are not UTF-8 in a skipped value", replaced(compact, "{", "{\"later\":\"\xff\xfe\",")},
        {"a lone surrogate escape in a skipped value", replaced(compact, "{", "{\"later\":\"\\ud800\",")},
        {"a lone trailing surrogate escape in a skipped value", replaced(compact, "{", "{\"later\":\"\\uDC00\",")},
        {"a raw control character in a skipped value", replaced(compact, "{", "{\"later\":\"a\tb\",")},
        {"a clip that is not a clip", replaced(compact, "\"clips\":[", "\"clips\":[17,")},
        {"cut short", compact.substr(0, compact.size() / 2)},
        {"trailing text", compact + " {}"},
        {"an array", "[" + compact + "]"},
        {"nothing", ""},
    };
    // Declined or not, a repeated key inside a value read as a whole (an
    // animatable value) must not make the text road disagree.
    for (const char* repeated : {R"({"type":"static","value":0.25,"value":0.75})",
                                 R"({"value":0.25,"type":"static","value":0.75})"}) {
        SCOPED_TRACE(repeated);
        const std::string text = replaced(compact, "\"opacity\":{", std::string("\"opacity\":") + repeated + ",\"was\":{");
        const auto by_text = text_road(text, stored.path_bindings);
        if (by_text) { EXPECT_EQ(by_text, tree_road(text, stored.path_bindings)); }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto by_text = text_road(c.text, stored.path_bindings);
        EXPECT_FALSE(by_text) << by_text->substr(0, 200);
        // Whatever the tree road makes of it stays its own outcome; a text
        // the text road took would have to agree with it.
        if (by_text) { EXPECT_EQ(by_text, tree_road(c.text, stored.path_bindings)); }
    }
}

TEST(TimelineSnapshotText, BindingsApplyAndFailAsOnTheTreeRoad) {
    const TimelinePersistence stored = stored_timeline(4401);
    const std::string compact = stored.snapshot.dump();
    const utils::Uuid sequence = *json::from_value<utils::Uuid>(stored.snapshot["sequences"][0]["id"]);
    const std::vector<Bindings> cases{
        {},
        stored.path_bindings,
        {{"device.media_folders", "[{\"id\":\"not an id\",\"name\":\"Bad\"}]", "media-folder-layout"}},
        {{"device.media_folders", "{", "media-folder-layout"}},
        {{"caption:" + sequence.to_string() + ":" + utils::Uuid::v4().to_string() + ":" +
              utils::Uuid::v4().to_string() + ":source_path",
          "/nowhere.srt", "caption-source"},
         {"some.later.key", "/x", "later"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("bindings case " + std::to_string(i));
        const auto by_text = text_road(compact, cases[i]);
        ASSERT_TRUE(by_text);
        EXPECT_EQ(by_text, tree_road(compact, cases[i]));
    }
}

}  // namespace
}  // namespace tavik::commands::project
