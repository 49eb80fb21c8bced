// Replaying timeline edits on a portable document: every edit kind the edit
// command set generates gives what the sequence editor gives, the sequence
// list actions keep their rules, rebasing keeps local work on a conflict,
// and the edits derived from two timelines replay to the second.

#include "persistence/sync/project_sync_timeline_replay.hpp"

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "persistence/sync/project_sync_timeline_changes.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_schema.hpp"
#include "sequence/nest/add_nested.hpp"
#include "sequence/tracks_delta.hpp"
#include "src/edit/support/generated_commands.hpp"
#include "state/editor/dispatch.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync_timeline_replay {
namespace {

using Json = nlohmann::json;
namespace ta = state::timeline_action;
namespace ce = commands::edit;
using types::Time;

utils::Uuid replay_id(unsigned kind, unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-%04x-%012x", 0x8000 + kind, n);
    return *utils::Uuid::parse(text);
}

types::Sequence replay_sequence(unsigned number, int tracks, int clips) {
    types::Sequence s;
    s.id = replay_id(2, number);
    s.name = "Scene " + std::to_string(number);
    s.fps = 25;
    s.width = 1920;
    s.height = 1080;
    s.sample_rate = 48000;
    for (int t = 0; t < tracks; ++t) {
        types::Track track;
        track.id = replay_id(3, number * 10 + t);
        track.name = "V" + std::to_string(t + 1);
        for (int c = 0; c < clips; ++c) {
            types::clip::Clip clip;
            clip.id = replay_id(4, number * 100 + t * 10 + c);
            clip.track_id = track.id;
            clip.media_ref = replay_id(1, c);
            clip.timeline_in = Time{2 * c, 1};
            clip.timeline_out = Time{2 * c + 1, 1};
            clip.source_in = Time{0, 1};
            clip.source_out = Time{1, 1};
            clip.speed = types::Static<double>{1};
            clip.opacity = types::Static<double>{1};
            clip.audio_volume = types::Static<double>{1};
            track.clips.emplace_back(std::move(clip));
        }
        s.tracks.push_back(std::move(track));
    }
    return s;
}

types::ProjectState replay_fixture() {
    types::ProjectState p;
    for (unsigned m = 0; m < 3; ++m) {
        types::MediaItem item;
        item.id = replay_id(1, m);
        item.file_name = "clip_" + std::to_string(m) + ".mov";
        item.file_path = "/nowhere/" + item.file_name;
        item.media_info.duration = 60;
        item.media_info.fps = 25;
        p.media_items.push_back(std::move(item));
    }
    p.sequences.push_back(replay_sequence(0, 2, 3));
    p.sequences.push_back(replay_sequence(1, 1, 2));
    p.active_sequence_id = p.sequences.front().id;
    return p;
}

Json portable(const types::ProjectState& p) {
    auto d = project_sync_timeline_document::portable_timeline_document(p);
    EXPECT_TRUE(d) << d.error().to_string();
    return d ? *d : Json();
}

state::TimelineEdit edit_of(const utils::Uuid& sequence, ta::Edit action) {
    return {utils::Uuid::v4(), sequence, state::TimelineAction(std::move(action))};
}

state::TimelineEdit of(const utils::Uuid& sequence, state::TimelineAction action) {
    return {utils::Uuid::v4(), sequence, std::move(action)};
}

// Points a generated command at the fixture's clips and tracks, so that most
// kinds do something instead of failing on an unknown id.
Json retargeted(Json value, const types::Sequence& s) {
    const std::string clip = s.tracks[0].clips[1].id().to_string();
    const std::string other_clip = s.tracks[1].clips[0].id().to_string();
    const std::string track = s.tracks[0].id.to_string();
    for (auto& [key, member] : value.items()) {
        if (!member.is_string() && !member.is_array()) continue;
        if (key == "clip_id" || key == "source_clip_id") member = clip;
        if (key == "other_clip_id" || key == "second_clip_id") member = other_clip;
        if (key == "track_id" || key == "target_track_id") member = track;
        if (key == "clip_ids" && member.is_array()) member = Json::array({clip});
    }
    return value;
}

std::string outcome_text(const Result<std::vector<ce::EditCommand>>& r) {
    return r ? std::string("applied") : r.error().to_string();
}

TEST(TimelineReplay, EveryGeneratedKindMatchesTheEditor) {
    const types::ProjectState project = replay_fixture();
    const Json document = portable(project);
    const types::Sequence& target = project.sequences[0];
    ce::generated_commands::Gen g(4207);
    std::size_t applied = 0;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t position = 0; position < ce::kKindCount; ++position) {
            const Json value = retargeted(ce::generated_commands::generated_value(position, g), target);
            auto command = ce::read_edit_command(value);
            if (!command) command = ce::generated_commands::generated(position, g);
            SCOPED_TRACE(std::string(ce::kind_name(*command)));

            types::ProjectState editor = project;
            const auto direct = std::holds_alternative<ce::AddNestedClip>(*command)
                                    ? nest_clips::apply_add_nested_clip(editor, 0, std::get<ce::AddNestedClip>(*command))
                                    : state::editor::SequenceEditor::apply(editor.sequences[0], *command);

            // The journal holds the command as the transaction records it:
            // with the ids the editor generated written back.
            ce::EditCommand journaled = *command;
            if (direct) sequence::record_replay_ids(journaled, direct->empty() ? nullptr : &direct->front());
            const state::TimelineEdit edit = edit_of(target.id, ta::Edit{journaled});
            auto replayed = replay(document, std::span(&edit, 1));
            ASSERT_EQ(replayed.has_value(), direct.has_value())
                << "editor: " << outcome_text(direct)
                << " replay: " << (replayed ? std::string("applied") : replayed.error().to_string());
            if (!direct) {
                EXPECT_EQ(replayed.error().to_string(), direct.error().to_string());
                continue;
            }
            ++applied;
            const Json expected = *tavik::json::to_value(editor.sequences);
            EXPECT_TRUE(state::json_equal(replayed->at("timeline").at("sequences"), expected))
                << Json::diff(expected, replayed->at("timeline").at("sequences")).dump().substr(0, 600);
            // Only the sequences move; the bin and settings travel on their own.
            EXPECT_EQ(replayed->at("mediaBin"), document.at("mediaBin"));
            EXPECT_EQ(replayed->at("timeline").at("project_settings"), document.at("timeline").at("project_settings"));
        }
    }
    // The comparison must not be vacuous: many kinds really change the sequence.
    EXPECT_GT(applied, 60u);
}

TEST(TimelineReplay, NoEditsNormalisesOnlyTheSequences) {
    const Json document = portable(replay_fixture());
    auto replayed = replay(document, {});
    ASSERT_TRUE(replayed);
    EXPECT_EQ(*replayed, document);
}

TEST(TimelineReplay, SequenceListActions) {
    const types::ProjectState project = replay_fixture();
    const Json document = portable(project);
    const utils::Uuid a = project.sequences[0].id;
    const utils::Uuid b = project.sequences[1].id;
    const utils::Uuid unknown = replay_id(9, 9);
    auto names = [](const Json& d) {
        std::vector<std::string> out;
        for (const auto& s : d.at("timeline").at("sequences")) out.push_back(s.at("name").get<std::string>());
        return out;
    };
    struct Case {
        const char* what;
        state::TimelineEdit edit;
        std::vector<std::string> names;  // empty: rejected with `error`
        const char* error;
    };
    types::Sequence extra = replay_sequence(5, 1, 1);
    ta::Create create_far;
    *create_far.sequence = extra;
    create_far.index = 99;
    ta::Create create_existing;
    *create_existing.sequence = project.sequences[1];
    const std::vector<Case> cases = {
        {"rename keeps blanks", of(a, ta::Rename{"  Cut 2 "}), {"  Cut 2 ", "Scene 1"}, ""},
        {"rename to blanks", of(a, ta::Rename{"   "}), {}, "Edit rejected: Sequence name cannot be empty"},
        {"order from before", of(a, ta::Order{{a, b}, {b, a}}), {"Scene 1", "Scene 0"}, ""},
        {"order already applied", of(a, ta::Order{{b, a}, {a, b}}), {"Scene 0", "Scene 1"}, ""},
        {"order changed elsewhere", of(a, ta::Order{{b, unknown}, {unknown, b}}), {},
         "Edit rejected: The sequence order changed in another editor"},
        {"order repeats an id", of(a, ta::Order{{a, b}, {a, a}}), {},
         "Edit rejected: Sequence order has an unknown or duplicate identity"},
        {"order omits an id", of(a, ta::Order{{a, b}, {a}}), {}, "Edit rejected: Sequence order omitted a sequence"},
        {"create past the end appends", of(extra.id, std::move(create_far)), {"Scene 0", "Scene 1", "Scene 5"}, ""},
        {"create an existing id", of(b, std::move(create_existing)), {},
         "Edit rejected: Sequence already exists or has a different identity"},
        {"delete", of(a, ta::Delete{}), {"Scene 1"}, ""},
        {"edit on a deleted sequence", of(unknown, ta::Rename{"x"}), {},
         "Edit rejected: The sequence was deleted by another editor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto replayed = replay(document, std::span(&c.edit, 1));
        if (c.names.empty()) {
            ASSERT_FALSE(replayed);
            EXPECT_EQ(replayed.error().to_string(), c.error);
        } else {
            ASSERT_TRUE(replayed) << replayed.error().to_string();
            EXPECT_EQ(names(*replayed), c.names);
        }
    }
}

TEST(TimelineReplay, NestMovesClipsIntoANewSequence) {
    const types::ProjectState project = replay_fixture();
    const utils::Uuid child = replay_id(7, 1);
    const auto& clips = project.sequences[0].tracks[0].clips;
    const state::TimelineEdit nest =
        of(project.sequences[0].id, ta::Nest{{clips[0].id(), clips[1].id()}, "Nested", child});
    auto replayed = replay(portable(project), std::span(&nest, 1));
    ASSERT_TRUE(replayed) << replayed.error().to_string();
    const Json& sequences = replayed->at("timeline").at("sequences");
    ASSERT_EQ(sequences.size(), 3u);
    EXPECT_EQ(sequences[2].at("id"), child.to_string());
    const std::array twice = {nest, of(project.sequences[0].id, ta::Nest{{clips[2].id()}, "Again", child})};
    auto again = replay(portable(project), twice);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "Edit rejected: Nested sequence already exists");
}

// A clip's opacity set to `value`.
ce::EditCommand opacity_of(const types::Sequence& s, std::size_t track, std::size_t clip, double value) {
    Json command = {{"type", "SetClipOpacity"},
                    {"clip_id", s.tracks[track].clips[clip].id().to_string()},
                    {"value", {{"type", "static"}, {"value", value}}}};
    auto c = ce::read_edit_command(command);
    EXPECT_TRUE(c) << c.error().to_string();
    return *c;
}

TEST(TimelineReplay, RebaseKeepsLocalWorkWithConflict) {
    const types::ProjectState project = replay_fixture();
    const types::Sequence& s = project.sequences[0];
    const Json base = portable(project);

    const state::TimelineEdit peer = edit_of(s.id, ta::Edit{opacity_of(s, 0, 0, 0.25)});
    const Json remote = *replay(base, std::span(&peer, 1));

    // A local edit of another clip rebases onto the peer's work.
    const state::TimelineEdit other = edit_of(s.id, ta::Edit{opacity_of(s, 0, 1, 0.5)});
    auto merged = replay_rebased(base, remote, std::span(&other, 1), {});
    ASSERT_TRUE(merged) << merged.error().to_string();
    const std::array both = {peer, other};
    EXPECT_TRUE(state::json_equal(merged->at("timeline"), replay(base, both)->at("timeline")));

    // The same clip changed by the peer: the local edit would undo other values.
    const state::TimelineEdit same = edit_of(s.id, ta::Edit{opacity_of(s, 0, 0, 0.75)});
    auto conflict = replay_rebased(base, remote, std::span(&same, 1), {});
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().to_string(), "Edit rejected: " + std::string(kRebaseConflict));

    // An edit the remote already holds is not applied twice.
    auto known = replay_rebased(base, remote, std::span(&peer, 1), {peer.id});
    ASSERT_TRUE(known);
    EXPECT_EQ(*known, remote);

    // A renamed sequence conflicts with a peer's rename through the list's change.
    const state::TimelineEdit peer_rename = of(s.id, ta::Rename{"Theirs"});
    const Json renamed = *replay(base, std::span(&peer_rename, 1));
    const state::TimelineEdit my_rename = of(s.id, ta::Rename{"Mine"});
    EXPECT_FALSE(replay_rebased(base, renamed, std::span(&my_rename, 1), {}));
}

TEST(TimelineReplay, DerivedChangesReplayToTheNextTimeline) {
    const types::ProjectState before = replay_fixture();
    struct Case {
        const char* what;
        std::function<void(types::ProjectState&)> change;
        std::vector<std::string_view> kinds;
    };
    const std::vector<Case> cases = {
        {"identical", [](types::ProjectState&) {}, {}},
        {"renamed", [](types::ProjectState& p) { p.sequences[1].name = "New"; }, {"Import"}},
        {"swapped", [](types::ProjectState& p) { std::swap(p.sequences[0], p.sequences[1]); }, {"Order"}},
        {"created first",
         [](types::ProjectState& p) { p.sequences.insert(p.sequences.begin(), replay_sequence(6, 1, 1)); },
         {"Create"}},
        {"created, then the rest reversed",
         [](types::ProjectState& p) {
             p.sequences.insert(p.sequences.begin(), replay_sequence(6, 1, 1));
             std::swap(p.sequences[1], p.sequences[2]);
         },
         {"Create", "Order"}},
        {"deleted and changed",
         [](types::ProjectState& p) {
             p.sequences.erase(p.sequences.begin());
             p.sequences[0].tracks[0].clips.clear();
         },
         {"Delete", "Import"}},
    };
    const Json document = portable(before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        types::ProjectState after = before;
        c.change(after);
        const Json next = portable(after);
        auto changes = project_sync_timeline_changes::sequence_changes(document.at("timeline"), next.at("timeline"), false);
        ASSERT_TRUE(changes);
        std::vector<std::string_view> kinds;
        for (const auto& e : *changes) kinds.push_back(e.action.kind());
        EXPECT_EQ(kinds, c.kinds);
        auto replayed = replay(document, *changes);
        ASSERT_TRUE(replayed) << replayed.error().to_string();
        EXPECT_TRUE(state::json_equal(replayed->at("timeline").at("sequences"), next.at("timeline").at("sequences")));
    }
}

TEST(TimelineReplay, LostValuesAndTargets) {
    const types::ProjectState project = replay_fixture();
    auto sequence = *tavik::json::to_value(project.sequences[0]);
    auto command = ce::read_edit_command(
        {{"type", "SetTextStyle"}, {"clip_id", project.sequences[0].tracks[0].clips[0].id().to_string()}});
    if (command) {
        auto lost = fields_missing_from_reverse(sequence, *command);
        ASSERT_TRUE(lost);
        EXPECT_EQ(*lost, Json({{"position", nullptr}, {"font_weight", nullptr}}));
    }
    EXPECT_FALSE(fields_missing_from_reverse(sequence, opacity_of(project.sequences[0], 0, 0, 1)));
    const utils::Uuid a = replay_id(2, 0), b = replay_id(2, 1), c = replay_id(2, 2);
    EXPECT_EQ(targets(of(a, ta::Order{{b}, {c}})), (std::vector{a, b, c}));
    EXPECT_EQ(targets(of(a, ta::Nest{{}, "n", c})), (std::vector{a, c}));
    EXPECT_EQ(metadata(portable(project)).at("timeline").size(), 1u);
}

TEST(TimelineEditSchema, CoversTheActionsAndIsStable) {
    const Json& schema = project_sync_timeline_schema::timeline_edit_schema();
    EXPECT_EQ(schema.at("$schema"), "http://json-schema.org/draft-07/schema#");
    EXPECT_EQ(schema.at("oneOf").size(), state::kTimelineActionKinds.size());
    EXPECT_EQ(schema.at("definitions").at("EditCommand").at("oneOf").size(), ce::kKindCount);
    const std::string& hash = project_sync_timeline_schema::timeline_edit_schema_hash();
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash, utils::sha256_hex(*tavik::json::to_canonical_json(schema)));
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_timeline_replay
