// Placing AI-studio results on a sequence: where the clips land, the
// repeated request that answers the earlier placement, the refusals that
// leave everything as it was, and the one undo step.

#include "commands/sequence_append.hpp"

#include <cstdio>
#include <filesystem>

#include "persistence/convert/convert_legacy.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/state/local_project_repository/scratch_repository.hpp"
#include "state/local_project_catalog.hpp"
#include "src/commands/sequence/sequence_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::sequence_append {
namespace {

namespace ce = edit;
using namespace state::editor::clip_fixture;
namespace clip_fixture = state::editor::clip_fixture;
using json = nlohmann::json;
using types::TrackType;

constexpr int kSequence = 999;  // the fixture sequence's id
constexpr int kMedia = 900;

json time_json(std::int64_t num, std::uint32_t den = 1) { return {{"num", num}, {"den", den}}; }

types::Track named(int id, TrackType type, std::string name, bool locked = false) {
    types::Track t = track(id, type);
    t.name = std::move(name);
    t.is_locked = locked;
    return t;
}

types::MediaItem media_item(bool picture, bool sound, int id = kMedia) {
    types::MediaItem m;
    m.id = uid(id);
    m.file_path = "/media/result.mp4";
    m.file_name = "result.mp4";
    m.media_info.duration = 60;
    if (picture) {
        m.media_info.width = 1920;
        m.media_info.height = 1080;
    }
    m.media_info.has_audio = sound;
    return m;
}

class SequenceAppend : public sequence::testing::SequenceCommandFixture {
protected:
    // V1, V2 (locked), A1; a clip on V1 from 0 s to 4 s; media with picture
    // and sound; the project stored in a real folder.
    void SetUp() override {
        SequenceCommandFixture::SetUp();
        ASSERT_TRUE(register_commands(dispatcher_));
        ASSERT_TRUE(sequence_undo::register_commands(dispatcher_));
        std::filesystem::create_directories(scratch_.path() / ".tavik");
        set_project([&](types::ProjectState& p) {
            types::Sequence s = clip_fixture::sequence({named(1, TrackType::Video, "V1"), named(2, TrackType::Video, "V2", true),
                                          named(3, TrackType::Audio, "A1")});
            s.tracks[0].clips = {clip_fixture::media(10, 1, sec(0), sec(4))};
            p.sequences = {s};
            p.active_sequence_id = s.id;
            p.media_items = {media_item(true, true)};
            p.project_info.file_path = (scratch_.path() / ".tavik" / "project.tavik").string();
        });
    }

    json request(std::string operation = "op-1") const {
        return {{"sequenceId", uid(kSequence).to_string()},
                {"mediaRef", uid(kMedia).to_string()},
                {"operationId", std::move(operation)},
                {"expectedProjectRoot", scratch_.path().string()},
                {"sourceIn", time_json(0)},
                {"sourceOut", time_json(2)}};
    }
    std::string append(const json& body) { return call("append_ai_studio_result_to_sequence", body); }
    json appended(const json& body) { return ok("append_ai_studio_result_to_sequence", body); }

    static utils::Uuid clip_id(std::string_view operation, std::string_view stream) {
        return deterministic_clip_id(uid(kSequence), uid(kMedia), operation, stream);
    }
    const types::Sequence& placed() {
        snapshot_ = project();
        return snapshot_.sequences.front();
    }

    test::ScratchDir scratch_{"sequence-append"};
    types::ProjectState snapshot_;
};

TEST_F(SequenceAppend, ClipIdsAreNameBasedUnderTheSequence) {
    // Python's uuid module as the oracle of the name-based id.
    const std::string script = "python3 -c \"import uuid; print(uuid.uuid5(uuid.UUID('" +
                               uid(kSequence).to_string() + "'), '" + uid(kMedia).to_string() +
                               ":op 1:video'))\"";
    FILE* pipe = ::popen(script.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    EXPECT_EQ(clip_id("op 1", "video").to_string() + "\n", line);
    EXPECT_NE(clip_id("op 1", "video"), clip_id("op 1", "audio"));
    EXPECT_NE(deterministic_clip_id(uid(998), uid(kMedia), "op 1", "video"), clip_id("op 1", "video"));
}

TEST_F(SequenceAppend, PlacesALinkedPairAtTheEndInOneStep) {
    const std::uint64_t version_before = version();
    const json answer = appended(request());
    const std::vector<std::string> keys = {"timelineIn", "clipIds", "sequence", "sequenceRevision"};
    std::vector<std::string> got;
    for (const auto& [key, value] : answer.items()) got.push_back(key);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), std::set<std::string>(keys.begin(), keys.end()));
    EXPECT_EQ(answer["timelineIn"], time_json(4));
    EXPECT_EQ(answer["clipIds"], json({clip_id("op-1", "video").to_string(), clip_id("op-1", "audio").to_string()}));
    EXPECT_EQ(answer["sequenceRevision"], 1);

    const types::Sequence& s = placed();
    ASSERT_EQ(s.tracks[0].clips.size(), 2u);  // V1, not the locked V2
    const auto& picture = *s.tracks[0].clips[1].get_if<types::clip::Clip>();
    ASSERT_EQ(s.tracks[2].clips.size(), 1u);
    const auto& sound = *s.tracks[2].clips[0].get_if<types::clip::Clip>();
    EXPECT_EQ(picture.id, clip_id("op-1", "video"));
    EXPECT_EQ(picture.timeline_in, sec(4));
    EXPECT_EQ(picture.timeline_out, sec(6));
    EXPECT_EQ(sound.timeline_in, sec(4));
    EXPECT_EQ(picture.linked_clip_id, sound.id);
    EXPECT_EQ(sound.linked_clip_id, picture.id);
    EXPECT_TRUE(picture.is_linked && sound.is_linked);
    EXPECT_EQ(s.version, 1u);
    EXPECT_TRUE(snapshot_.is_dirty);

    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Append Studio Result"});
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 3u);
    std::vector<std::string> kinds;
    for (const auto& entry : entries) {
        const auto* edit = std::get_if<state::timeline_action::Edit>(&entry.action);
        ASSERT_NE(edit, nullptr);
        kinds.emplace_back(ce::kind_name(*edit->command));
        EXPECT_EQ(entry.sequence_id, uid(kSequence));
        if (const auto* add = std::get_if<ce::AddClip>(&*edit->command)) {
            EXPECT_EQ(add->insert_mode, sequence::InsertMode::Insert);  // appended at the end
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"AddClip", "AddClip", "LinkClips"}));
    EXPECT_EQ(marks().sequences, std::set<utils::Uuid>{uid(kSequence)});
    EXPECT_FALSE(marks().media_index);
    EXPECT_EQ(version(), version_before + 1);
}

TEST_F(SequenceAppend, ARepeatedRequestAnswersTheEarlierPlacement) {
    const json first = appended(request());
    const std::string text = project_text();
    EXPECT_EQ(appended(request()), first);
    EXPECT_EQ(project_text(), text);
    EXPECT_EQ(undo_labels().size(), 1u);
    EXPECT_EQ(journal().size(), 3u);

    // The request must agree with what was placed.
    json elsewhere = request();
    elsewhere["timelineIn"] = time_json(10);
    const std::string placed_elsewhere = rejected(
        "This operation_id already placed the result at a different track or start; use a new operation_id to "
        "place it again");
    EXPECT_EQ(append(elsewhere), placed_elsewhere);
    json on_track = request();
    on_track["trackId"] = uid(2).to_string();
    EXPECT_EQ(append(on_track), placed_elsewhere);
    // A start that snaps onto the placed one agrees (25 fps: 4.01 s is frame 100).
    json snapped = request();
    snapped["timelineIn"] = time_json(401, 100);
    EXPECT_EQ(appended(snapped)["timelineIn"], time_json(4));

    // A new operation id places a second copy after the first.
    const json second = appended(request("op-2"));
    EXPECT_EQ(second["timelineIn"], time_json(6));
    EXPECT_EQ(undo_labels().size(), 2u);
}

TEST_F(SequenceAppend, AChangedPlacementIsACollisionUnlessMovedTogether) {
    appended(request());
    const utils::Uuid video = clip_id("op-1", "video");
    const utils::Uuid audio = clip_id("op-1", "audio");
    const std::string collision = rejected("AI Studio append operation has a partial or mismatched clip collision");

    // Both moved by 10 s: found again at their new start.
    set_project([](types::ProjectState& p) {
        for (auto& t : p.sequences[0].tracks) {
            for (auto& item : t.clips) {
                if (item.timeline_in() != sec(4)) continue;
                item.set_timeline_in(sec(14));
                item.set_timeline_out(sec(16));
            }
        }
    });
    EXPECT_EQ(appended(request())["timelineIn"], time_json(14));
    json old_start = request();
    old_start["timelineIn"] = time_json(4);
    EXPECT_EQ(append(old_start), rejected("This operation_id already placed the result at a different track or "
                                          "start; use a new operation_id to place it again"));

    // One of them unlinked: a mismatch.
    const types::ProjectState moved = project();
    set_project([&](types::ProjectState& p) {
        for (auto& t : p.sequences[0].tracks) {
            for (auto& item : t.clips) {
                if (auto* c = item.get_if<types::clip::Clip>(); c && c->id == audio) c->is_linked = false;
            }
        }
    });
    EXPECT_EQ(append(request()), collision);

    // The sound deleted: a partial collision; nothing is placed again.
    set_project([&](types::ProjectState& p) {
        p = moved;
        std::erase_if(p.sequences[0].tracks[2].clips, [&](const auto& item) { return item.id() == audio; });
    });
    const std::string text = project_text();
    EXPECT_EQ(append(request()), collision);
    EXPECT_EQ(project_text(), text);

    // The picture's id used by a clip of another sequence counts too.
    set_project([&](types::ProjectState& p) {
        p = moved;
        types::Sequence other = clip_fixture::sequence({named(50, TrackType::Video, "V1")});
        other.id = uid(998);
        other.tracks[0].clips = {clip_fixture::media(60, 50, sec(0), sec(1))};
        other.tracks[0].clips[0].get_if<types::clip::Clip>()->id = video;
        p.sequences.push_back(other);
    });
    EXPECT_EQ(append(request()), collision);
}

TEST_F(SequenceAppend, TheRepeatedLengthIsRoundedToWholeFrames) {
    // 25 fps: 1.01 s is 25.25 frames, placed as 25 frames (1 s).
    json request_off_grid = request();
    request_off_grid["sourceOut"] = time_json(101, 100);
    appended(request_off_grid);
    const types::Sequence& s = placed();
    const auto& picture = *s.tracks[0].clips[1].get_if<types::clip::Clip>();
    EXPECT_EQ(picture.source_out, sec(1));
    EXPECT_EQ(appended(request_off_grid)["clipIds"].size(), 2u);

    // A clip that kept the unrounded length does not match.
    set_project([](types::ProjectState& p) {
        for (auto& t : p.sequences[0].tracks) {
            for (auto& item : t.clips) {
                auto* c = item.get_if<types::clip::Clip>();
                if (!c || c->timeline_in != sec(4)) continue;
                c->source_out = Time::from_rational(101, 100);
                c->timeline_out = sec(4) + c->source_out;
            }
        }
    });
    EXPECT_EQ(append(request_off_grid),
              rejected("AI Studio append operation has a partial or mismatched clip collision"));
}

TEST_F(SequenceAppend, RefusalsLeaveProjectHistoryAndJournalAlone) {
    const std::string missing_root = (scratch_.path() / "gone").string();
    struct Case {
        std::string name;
        std::function<void(json&, types::ProjectState&)> change;
        std::string answer;
    };
    const std::string seq = uid(kSequence).to_string();
    const std::vector<Case> cases = {
        {"no project", [](json&, types::ProjectState& p) { p.project_info.file_path.reset(); },
         rejected("No project is open")},
        {"other root", [&](json& r, types::ProjectState&) { r["expectedProjectRoot"] = "/"; },
         rejected("project changed before sequence operation")},
        {"unknown sequence", [](json& r, types::ProjectState&) { r["sequenceId"] = uid(404).to_string(); },
         rejected("Sequence " + uid(404).to_string() + " not found")},
        {"unknown media", [](json& r, types::ProjectState&) { r["mediaRef"] = uid(404).to_string(); },
         rejected("Media " + uid(404).to_string() + " not found")},
        {"no stream", [](json&, types::ProjectState& p) { p.media_items = {media_item(false, false)}; },
         rejected("no_compatible_stream: Media has no timeline-compatible video or audio stream")},
        {"empty range", [](json& r, types::ProjectState&) { r["sourceIn"] = r["sourceOut"] = time_json(3); },
         rejected("Invalid media source range")},
        {"negative in", [](json& r, types::ProjectState&) { r["sourceIn"] = time_json(-1); },
         rejected("Invalid media source range")},
        {"negative start", [](json& r, types::ProjectState&) { r["timelineIn"] = time_json(-1); },
         rejected("Invalid timeline start")},
        {"unknown track", [](json& r, types::ProjectState&) { r["trackId"] = uid(404).to_string(); },
         rejected("Track " + uid(404).to_string() + " not found in sequence " + seq)},
        {"locked track", [](json& r, types::ProjectState&) { r["trackId"] = uid(2).to_string(); },
         rejected("track_locked: Track V2 is locked")},
        {"picture only on audio",
         [](json& r, types::ProjectState& p) {
             p.media_items = {media_item(true, false)};
             r["trackId"] = uid(3).to_string();
         },
         rejected("missing_stream_for_track: The result has no Audio stream, so it would land on A1 as a blank "
                  "block")},
        {"sound only on video",
         [](json& r, types::ProjectState& p) {
             p.media_items = {media_item(false, true)};
             r["trackId"] = uid(1).to_string();
         },
         rejected("missing_stream_for_track: The result has no Video stream, so it would land on V1 as a blank "
                  "block")},
        {"no unlocked audio track",
         [](json&, types::ProjectState& p) { p.sequences[0].tracks[2].is_locked = true; },
         rejected("no_unlocked_track: No unlocked Audio track in sequence " + seq)},
        {"past the media's end", [](json& r, types::ProjectState&) { r["sourceOut"] = time_json(61); }, ""},
    };
    const types::ProjectState start = project();
    const std::uint64_t version_before = version();
    for (const Case& c : cases) {
        json body = request();
        types::ProjectState p = start;
        c.change(body, p);
        set_project([&](types::ProjectState& live) { live = p; });
        const std::string text = project_text();
        const std::string answer = append(body);
        if (c.answer.empty()) {
            EXPECT_TRUE(answer.starts_with("error:")) << c.name << ": " << answer;
        } else {
            EXPECT_EQ(answer, c.answer) << c.name;
        }
        EXPECT_EQ(project_text(), text) << c.name;
    }
    json missing = request();
    missing["expectedProjectRoot"] = missing_root;
    set_project([&](types::ProjectState& live) { live = start; });
    EXPECT_TRUE(append(missing).starts_with("error:{\"code\":\"Io\"")) << append(missing);

    EXPECT_TRUE(undo_labels().empty());
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(marks().sequences.empty());
    EXPECT_EQ(version(), version_before);
}

TEST_F(SequenceAppend, TheRootMayBeNamedThroughALink) {
    const std::filesystem::path link = scratch_.path().parent_path() / (scratch_.path().filename().string() + "-link");
    std::filesystem::create_directory_symlink(scratch_.path(), link);
    json body = request();
    body["expectedProjectRoot"] = link.string();
    const std::string answer = append(body);
    std::filesystem::remove(link);
    EXPECT_TRUE(answer.starts_with("json:")) << answer;
}

TEST_F(SequenceAppend, TracksFollowTheRequestAndTheLanePairing) {
    set_project([](types::ProjectState& p) {
        p.sequences[0].tracks = {named(1, TrackType::Video, "V1"), named(2, TrackType::Video, "V2"),
                                 named(3, TrackType::Audio, "A2"), named(4, TrackType::Audio, "A1")};
    });
    json on_v2 = request();
    on_v2["trackId"] = uid(2).to_string();
    on_v2["timelineIn"] = time_json(1);
    appended(on_v2);
    const types::Sequence& s = placed();
    EXPECT_EQ(s.tracks[1].clips.size(), 1u);  // the picture on V2
    EXPECT_EQ(s.tracks[2].clips.size(), 1u);  // the sound on A2, by name
    const auto entries = journal();
    const auto* add = std::get_if<ce::AddClip>(&*std::get<state::timeline_action::Edit>(entries[0].action).command);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->insert_mode, sequence::InsertMode::Overwrite);  // a start was given

    // A2 locked: the first unlocked audio track takes the sound.
    set_project([](types::ProjectState& p) { p.sequences[0].tracks[2].is_locked = true; });
    on_v2["operationId"] = "op-2";
    on_v2["timelineIn"] = time_json(20);
    appended(on_v2);
    EXPECT_EQ(placed().tracks[3].clips.size(), 1u);
}

TEST_F(SequenceAppend, MediaOnlyTheWindowKnowsJoinsTheProjectWithThePlacement) {
    set_project([](types::ProjectState& p) { p.media_items.clear(); });
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto cache = co_await s.project.media_by_id.write();
        (*cache)[uid(kMedia)] = media_item(true, true);
    }(app_state()));

    json refused = request();
    refused["trackId"] = uid(2).to_string();  // locked
    EXPECT_EQ(append(refused), rejected("track_locked: Track V2 is locked"));
    EXPECT_TRUE(project().media_items.empty());
    EXPECT_FALSE(marks().media_index);

    appended(request());
    ASSERT_EQ(project().media_items.size(), 1u);
    EXPECT_EQ(project().media_items[0].id, uid(kMedia));
    EXPECT_TRUE(marks().media_index);
}

// In a catalogued project the media item the placement brings in is
// committed with the clips that use it, before the window has either; a
// commit that cannot be made refuses the placement.
TEST_F(SequenceAppend, MediaBroughtInIsCommittedWithItsClipsOrNotPlaced) {
    const auto id = *types::project_model::ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000ac");
    state::local_project_repository::test::ScratchRepository scratch{"append-catalog"};
    ASSERT_EQ(scratch.open_error(), "");
    set_project([](types::ProjectState& p) { p.media_items.clear(); });
    auto adoption = runtime::block_on(
        project::build_workspace_adoption_with_canvas(std::nullopt, id.uuid(), scratch_.path(), project()));
    ASSERT_TRUE(adoption) << adoption.error().to_string();
    adoption->ownership = state::local_project_repository::CatalogProjectOwnership::personal();
    ASSERT_TRUE(scratch.repo().adopt_workspace(*adoption));
    runtime::block_on([](state::app::AppState& s, types::project_model::ProjectId project_id) -> runtime::Task<void> {
        {
            auto cache = co_await s.project.media_by_id.write();
            (*cache)[uid(kMedia)] = media_item(true, true);
        }
        auto window_id = co_await s.project.project_id.write();
        *window_id = project_id;
    }(app_state(), id));
    const auto assets = [&] { return scratch.sql("SELECT id FROM assets WHERE project_id = '" + id.to_string() + "'"); };
    const auto kinds = [&] {
        return scratch.sql("SELECT json_extract(o.payload_json, '$.kind') FROM revisions r JOIN documents d ON "
                           "d.id = r.document_id JOIN operations o ON o.revision_id = r.id WHERE d.kind = 'timeline' "
                           "AND r.revision_number > 0");
    };

    // The window has no catalogue handle: nothing is placed.
    const std::string before = project_text();
    const std::string unavailable =
        "error:" + json{{"code", "Internal"}, {"details", "Media Bin catalog is unavailable"}}.dump();
    EXPECT_EQ(append(request()), unavailable);
    EXPECT_EQ(project_text(), before);
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_EQ(marks(), state::DirtyFiles::Marks{});
    EXPECT_EQ(assets(), "");

    ASSERT_TRUE(app_state().project.local_catalog.set(state::LocalProjectCatalog::initialize(scratch.root() / "data")));
    appended(request());
    ASSERT_EQ(project().media_items.size(), 1u);
    EXPECT_EQ(assets(), uid(kMedia).to_string() + "\n");
    EXPECT_EQ(kinds(), "ai-studio-append\n");
    const std::string head = scratch.sql(
        "SELECT instr(s.state_json, '" + clip_id("op-1", "video").to_string() + "') > 0 FROM document_current_states s "
        "JOIN documents d ON d.id = s.document_id WHERE d.kind = 'timeline' AND d.project_id = '" + id.to_string() + "'");
    EXPECT_EQ(head, "1\n");
}

TEST_F(SequenceAppend, OneUndoTakesBothClipsAwayAndRedoPutsTheSameBack) {
    const std::string before = tavik::json::to_text(project().sequences[0]).value();
    appended(request());
    const std::string after = tavik::json::to_text(project().sequences[0]).value();
    EXPECT_TRUE(ok("undo", json::object())["success"].get<bool>());
    EXPECT_EQ(tavik::json::to_text(project().sequences[0]).value(), before);
    EXPECT_TRUE(ok("redo", json::object())["success"].get<bool>());
    EXPECT_EQ(tavik::json::to_text(project().sequences[0]).value(), after);
    // The redone placement is the one a repetition finds.
    EXPECT_EQ(appended(request())["timelineIn"], time_json(4));
}

TEST_F(SequenceAppend, AnOpenGroupTakesThePlacement) {
    ok("edit_sequence", {{"command", *ce::write_edit_command(ce::BeginGroup{"Studio batch"})}});
    appended(request());
    appended(request("op-2"));
    ok("edit_sequence", {{"command", *ce::write_edit_command(ce::EndGroup{})}});
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Studio batch"});
    EXPECT_TRUE(ok("undo", json::object())["success"].get<bool>());
    EXPECT_EQ(project().sequences[0].tracks[0].clips.size(), 1u);
    EXPECT_TRUE(project().sequences[0].tracks[2].clips.empty());
}

}  // namespace
}  // namespace tavik::commands::sequence_append
