// `edit_sequence` through a dispatcher with the real transaction: what an
// edit, a transient step, a refusal, an undo group and a nesting leave in
// the project, the undo history, the journal, the dirty marks and the
// sequence version.

#include "commands/sequence/edit_sequence_body.hpp"

#include <functional>
#include <random>

#include "sequence/sequence_edit.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "state/editor/dispatch.hpp"
#include "src/commands/sequence/sequence_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::sequence {
namespace {

using namespace state::editor::clip_fixture;
using state::editor::clip_fixture::media;
using Json = nlohmann::json;
using types::TrackType;

Json j(const edit::EditCommand& c) { return *edit::write_edit_command(c); }

class EditSequenceBody : public testing::SequenceCommandFixture {
protected:
    // Sequence 999 (active): V1 [clips 1 [0,2) 2 [2,4)], A1 [clip 3 [0,2)]; sequence 998 with one clip.
    void SetUp() override {
        SequenceCommandFixture::SetUp();
        set_project([](types::ProjectState& p) {
            types::Sequence main = state::editor::clip_fixture::sequence({track(10, TrackType::Video, {media(1, 10, sec(0), sec(2)),
                                                                          media(2, 10, sec(2), sec(4))}),
                                             track(11, TrackType::Audio, {media(3, 11, sec(0), sec(2))})});
            main.tracks[0].name = "V1";
            main.tracks[1].name = "A1";
            types::Sequence other = state::editor::clip_fixture::sequence({track(20, TrackType::Video, {media(4, 20, sec(0), sec(3))})});
            other.id = uid(998);
            other.name = "Other";
            p.sequences = {main, other};
            p.active_sequence_id = main.id;
            types::MediaItem item;
            item.id = uid(900);
            item.file_path = "/m/a.mov";
            item.media_info.duration = 60;
            p.media_items = {item};
        });
    }

    Json edit(const edit::EditCommand& c, Json extra = Json::object()) {
        extra["command"] = j(c);
        return ok("edit_sequence", extra);
    }
};

TEST_F(EditSequenceBody, OrdinaryEditRecordsOnceAndAnswersTheDelta) {
    const std::uint64_t v0 = version();
    const Json answer = edit(edit::MoveClip{uid(2), uid(10), sec(6)});
    EXPECT_TRUE(answer["success"]);
    EXPECT_TRUE(answer["sequence"].is_null());
    EXPECT_EQ(answer["sequence_revision"], 1);
    EXPECT_EQ(answer["affected_clips"], Json::array({uid(2).to_string()}));
    ASSERT_TRUE(answer.contains("delta"));
    EXPECT_EQ(answer["delta"]["base_revision"], 0);
    EXPECT_EQ(answer["delta"]["revision"], 1);
    EXPECT_FALSE(answer.contains("media_items"));

    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Move Clip"});
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sequence_id, uid(999));
    EXPECT_EQ(entries[0].action.kind(), "Edit");
    EXPECT_EQ(version(), v0 + 1);
    const auto m = marks();
    EXPECT_EQ(m.sequences, std::set<utils::Uuid>{uid(999)});
    EXPECT_FALSE(m.project_header);
    EXPECT_TRUE(project().is_dirty);
}

TEST_F(EditSequenceBody, WithoutAnActiveSequenceBothLocksAreFreedAgain) {
    set_project([](types::ProjectState& p) { p.active_sequence_id.reset(); });
    const Json move = {{"command", j(edit::MoveClip{uid(2), uid(10), sec(6)})}};
    // A lock kept by the first refusal would make the second call wait.
    EXPECT_EQ(call("edit_sequence", move), rejected("No active sequence"));
    EXPECT_EQ(call("edit_sequence", move), rejected("No active sequence"));
    edit(edit::BeginGroup{"after refusals"});
    edit(edit::EndGroup{});
    set_project([](types::ProjectState& p) { p.active_sequence_id = uid(999); });
    EXPECT_EQ(edit(edit::MoveClip{uid(2), uid(10), sec(6)})["sequence_revision"], 1);
}

TEST_F(EditSequenceBody, OnlyASettingsChangeMarksTheProjectHeader) {
    edit::SetSequenceSettings settings{};
    settings.width = 1280;
    settings.height = 720;
    edit(settings);
    auto m = marks();
    EXPECT_EQ(m.sequences, std::set<utils::Uuid>{uid(999)});
    EXPECT_TRUE(m.project_header);
    EXPECT_FALSE(m.meta);
    EXPECT_EQ(project().sequences[0].width, 1280u);

    runtime::block_on(app_state().project.dirty->clear());
    edit(edit::SetTrackName{uid(10), "Pictures"});
    m = marks();
    EXPECT_EQ(m.sequences, std::set<utils::Uuid>{uid(999)});
    EXPECT_FALSE(m.project_header);
}

TEST_F(EditSequenceBody, ReturnSequenceChoosesWhatTheAnswerCarries) {
    // No delta for AddTrack: the whole sequence comes back.
    const Json whole = edit(edit::AddTrack{TrackType::Video, std::nullopt, std::nullopt});
    EXPECT_TRUE(whole["sequence"].is_object());
    EXPECT_FALSE(whole.contains("delta"));
    const Json bare = edit(edit::MoveClip{uid(2), uid(10), sec(6)}, {{"returnSequence", false}});
    EXPECT_TRUE(bare["sequence"].is_null());
    EXPECT_FALSE(bare.contains("delta"));
    EXPECT_EQ(bare["sequence_revision"], 2);
    EXPECT_EQ(bare["affected_clips"].size(), 1u);
}

TEST_F(EditSequenceBody, TransientStepsLeaveOnlyTheFinalEntry) {
    const std::uint64_t v0 = version();
    edit(edit::MoveClip{uid(2), uid(10), sec(5)}, {{"transient", true}});
    edit(edit::MoveClip{uid(2), uid(10), sec(6)}, {{"transient", true}});
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(live_edits(), 1u);
    EXPECT_EQ(version(), v0 + 2);
    EXPECT_EQ(marks().sequences, std::set<utils::Uuid>{uid(999)});
    edit(edit::MoveClip{uid(2), uid(10), sec(7)});
    EXPECT_EQ(undo_labels().size(), 1u);
    EXPECT_EQ(journal().size(), 1u);
}

TEST_F(EditSequenceBody, AnotherSequenceById) {
    const Json answer = edit(edit::MoveClip{uid(4), uid(20), sec(5)}, {{"sequenceId", uid(998).to_string()}});
    EXPECT_EQ(answer["sequence_revision"], 1);
    const auto p = project();
    EXPECT_EQ(p.active_sequence_id, uid(999));
    EXPECT_EQ(p.sequences[1].tracks[0].clips[0].timeline_in(), sec(5));
    EXPECT_EQ(call("edit_sequence", {{"command", j(edit::MoveClip{uid(4), uid(20), sec(5)})},
                                     {"sequenceId", uid(404).to_string()}}),
              rejected("Sequence " + uid(404).to_string() + " not found"));
}

// A refusal leaves the project byte-equal, with nothing recorded, counted
// or marked. The insert-move opens its gap on the target track, which does
// not cut or move the colour matte under the insert point, so the clip's
// own move is refused there afterwards.
TEST_F(EditSequenceBody, RefusalsLeaveEverythingAsItWas) {
    set_project([](types::ProjectState& p) {
        auto& first = p.sequences[0].tracks[0].clips[0];
        types::clip::ColorMatteClip matte;
        matte.id = first.id();
        matte.track_id = p.sequences[0].tracks[0].id;
        matte.timeline_in = first.timeline_in();
        matte.timeline_out = first.timeline_out();
        matte.color = "#112233";
        first = types::clip::ClipItem(std::move(matte));
    });
    const std::string before = project_text();
    const std::uint64_t v0 = version();
    const std::pair<edit::EditCommand, std::string> cases[] = {
        {edit::MoveClipWithMode{uid(3), uid(10), sec(1), InsertMode::Insert}, ""},
        {edit::MoveClip{uid(404), uid(10), sec(1)}, "Clip not found: " + uid(404).to_string()},
        {edit::AddClip{uid(10), uid(901), sec(9), sec(0), sec(1), InsertMode::Overwrite, std::nullopt},
         "Media not found in project: " + uid(901).to_string()},
        {edit::AddClip{uid(10), uid(900), sec(9), sec(59), sec(61), InsertMode::Overwrite, std::nullopt},
         "Media source range exceeds media duration: source_out=61.000s duration=60.000s"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(edit::to_debug_string(command));
        const std::string answer = call("edit_sequence", {{"command", j(command)}});
        EXPECT_TRUE(answer.starts_with("error:")) << answer;
        if (!message.empty()) EXPECT_EQ(answer, rejected(message));
        EXPECT_EQ(project_text(), before);
    }
    EXPECT_FALSE(project().is_dirty);
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(version(), v0);
    EXPECT_EQ(marks(), state::DirtyFiles::Marks{});
}

TEST_F(EditSequenceBody, CachedMediaIsPromotedAndListed) {
    types::MediaItem cached;
    cached.id = uid(901);
    cached.file_path = "/m/b.mov";
    cached.media_info.duration = 10;
    runtime::block_on([](state::app::AppState& s, types::MediaItem m) -> runtime::Task<void> {
        auto cache = co_await s.project.media_by_id.write();
        cache->emplace(m.id, m);
    }(app_state(), cached));
    const Json answer =
        edit(edit::AddClip{uid(10), uid(901), sec(10), sec(0), sec(2), InsertMode::Overwrite, std::nullopt});
    ASSERT_EQ(answer["media_items"].size(), 2u);
    EXPECT_EQ(answer["affected_clips"].size(), 1u);
    EXPECT_TRUE(marks().media_index);
    EXPECT_EQ(project().media_items.size(), 2u);
}

TEST_F(EditSequenceBody, GroupsCollectEditsIntoOneEntry) {
    edit(edit::BeginGroup{"Drag"});
    edit(edit::BeginGroup{"Inner"});
    edit(edit::MoveClip{uid(2), uid(10), sec(6)});
    edit(edit::MoveClip{uid(1), uid(10), sec(10)});
    const Json closed = edit(edit::EndGroup{});
    EXPECT_EQ(closed, (Json{{"success", true}, {"sequence", nullptr}, {"affected_clips", Json::array()}}));
    EXPECT_TRUE(undo_labels().empty());
    edit(edit::EndGroup{});
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Drag"});
    EXPECT_EQ(journal().size(), 2u);
    EXPECT_TRUE(marks().project_header);

    // A targeted group closes only with its target.
    edit(edit::BeginGroup{"Targeted"}, {{"sequenceId", uid(998).to_string()}});
    EXPECT_EQ(call("edit_sequence", {{"command", j(edit::EndGroup{})}}),
              rejected("Undo group target does not match its open bookend"));
    EXPECT_EQ(group_depth(), 1u);
    edit(edit::EndGroup{}, {{"sequenceId", uid(998).to_string()}});
    EXPECT_EQ(group_depth(), 0u);
    EXPECT_EQ(undo_labels().size(), 1u);  // nothing recorded inside it

    // No group open: without a target it succeeds and marks only the
    // project header; with one it is refused.
    runtime::block_on(app_state().project.dirty->clear());
    edit(edit::EndGroup{});
    const auto header_only = marks();
    EXPECT_TRUE(header_only.project_header);
    EXPECT_TRUE(header_only.sequences.empty());
    EXPECT_FALSE(header_only.media_index);
    EXPECT_FALSE(header_only.meta);
    EXPECT_EQ(call("edit_sequence", {{"command", j(edit::EndGroup{})}, {"sequenceId", uid(999).to_string()}}),
              rejected("Undo group target does not match its open bookend"));
    EXPECT_EQ(call("edit_sequence", {{"command", j(edit::BeginGroup{"x"})}, {"sequenceId", uid(404).to_string()}}),
              rejected("Sequence " + uid(404).to_string() + " not found"));
    EXPECT_EQ(group_depth(), 0u);
}

TEST_F(EditSequenceBody, NestingAlwaysUsesTheActiveSequence) {
    const Json answer =
        edit(edit::NestClips{{uid(1), uid(2), uid(3)}, " Inner "}, {{"sequenceId", uid(998).to_string()}});
    ASSERT_TRUE(answer["sequence"].is_object());
    EXPECT_EQ(answer["sequence"]["id"], uid(999).to_string());
    EXPECT_EQ(answer["sequence_revision"], 1);
    ASSERT_EQ(answer["affected_clips"].size(), 2u);
    const auto p = project();
    ASSERT_EQ(p.sequences.size(), 3u);
    EXPECT_EQ(p.sequences[2].name, "Inner");
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Nest Clips"});
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    const auto& nest = std::get<state::timeline_action::Nest>(entries[0].action);
    EXPECT_EQ(nest.name, " Inner ");
    EXPECT_EQ(nest.child_id, p.sequences[2].id);
    const auto m = marks();
    EXPECT_TRUE(m.sequences.contains(uid(999)));
    EXPECT_TRUE(m.sequences.contains(p.sequences[2].id));
    EXPECT_TRUE(m.project_header);

    const std::string before = project_text();
    EXPECT_EQ(call("edit_sequence", {{"command", j(edit::NestClips{{}, "N"})}}),
              rejected("NestClips requires at least one clip"));
    EXPECT_EQ(call("edit_sequence", {{"command", j(edit::NestClips{{uid(1)}, "  "})}}),
              rejected("Nested sequence name cannot be empty"));
    EXPECT_EQ(project_text(), before);
    EXPECT_EQ(undo_labels().size(), 1u);
}

// Edits whose inverse commands alone would not restore the sequence: undo
// through the real history gives the project back exactly, redo the edited
// one.
TEST_F(EditSequenceBody, UndoPutsBackWhatTheInverseCommandsCannot) {
    ASSERT_TRUE(sequence_undo::register_commands(dispatcher_));
    types::Animated<types::Position> path;
    path.keyframes.push_back({sec(0), {types::DimensionValue::px(1), types::DimensionValue::px(2)}, {}});
    path.keyframes.push_back({sec(1), {types::DimensionValue::px(3), types::DimensionValue::px(4)}, {}});
    const auto with_title = [&](bool keyframed_text, bool keyframed_layer) {
        return [=](types::ProjectState& p) {
            types::clip::TextClip title = text(5, 10, sec(5), sec(7));
            if (keyframed_text) title.position = path;
            types::clip::ShapeLayer box;
            box.id = uid(40);
            box.name = "Box";
            box.width = 100;
            box.height = 50;
            box.opacity = types::Static<double>{1.0};
            box.rotation = types::Static<double>{0.0};
            box.position = types::Static<types::Position>{{types::DimensionValue::px(7), types::DimensionValue::px(8)}};
            if (keyframed_layer) box.position = path;
            title.layers.push_back(box);
            p.sequences[0].tracks[0].clips.push_back(types::clip::ClipItem(std::move(title)));
        };
    };
    const auto two_documents = [](types::ProjectState& p) {
        auto first = types::caption::CaptionDocument::create("First");
        auto second = types::caption::CaptionDocument::create("Second");
        p.sequences[0].caption_documents = {first, second};
        p.sequences[0].active_caption_document_id = second.id;
    };
    edit::SetTextStyle weight{};
    weight.clip_id = uid(5);
    weight.font_weight = 700;
    struct Case {
        const char* name;
        std::function<void(types::ProjectState&)> setup;
        std::function<edit::EditCommand(const types::ProjectState&)> command;
    };
    const std::vector<Case> cases = {
        {"keyframed text position", with_title(true, false),
         [](const auto&) { return edit::SetTextPosition{uid(5), types::DimensionValue::px(10), types::DimensionValue::px(20)}; }},
        {"keyframed layer position", with_title(false, true),
         [](const auto&) {
             return edit::SetLayerPosition{uid(5), uid(40), types::DimensionValue::percent(10),
                                           types::DimensionValue::percent(20)};
         }},
        {"a first font weight", with_title(false, false), [&](const auto&) { return weight; }},
        {"an active caption document removed", two_documents,
         [](const types::ProjectState& p) { return edit::RemoveCaptionDocument{p.sequences[0].caption_documents[1].id}; }},
        {"nesting", [](types::ProjectState&) {}, [](const auto&) { return edit::NestClips{{uid(1), uid(3)}, "Inner"}; }},
    };
    const types::ProjectState start = project();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        types::ProjectState p = start;
        c.setup(p);
        set_project([&](types::ProjectState& live) { live = p; });
        const std::string before = project_text();
        edit(c.command(p));
        const std::string after = project_text();
        ASSERT_NE(after, before);
        ok("undo", Json::object());
        EXPECT_EQ(project_text(), before);
        ok("redo", Json::object());
        EXPECT_EQ(project_text(), after);
    }
}

TEST_F(EditSequenceBody, AddNestedClipGoesToThePlacement) {
    const Json answer = edit(edit::AddNestedClip{uid(60), uid(10), uid(998), sec(10)});
    EXPECT_EQ(answer["affected_clips"], Json::array({uid(60).to_string()}));
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Add Nested Clip"});
    EXPECT_EQ(call("edit_sequence", {{"command", j(edit::AddNestedClip{uid(61), uid(10), uid(999), sec(20)})}}),
              rejected("A sequence cannot contain itself"));
}

// Random move edits through `edit_sequence`, each checked against the
// editor run directly on a private copy: the transaction changes nothing
// the editor would not.
TEST_F(EditSequenceBody, GeneratedStreamsMatchTheEditorAlone) {
    std::mt19937 rng(7);
    types::Sequence mirror = project().sequences[0];
    const utils::Uuid clips[] = {uid(1), uid(2)};
    for (int step = 0; step < 60; ++step) {
        const edit::EditCommand command =
            edit::MoveClip{clips[rng() % 2], uid(10), Time::from_rational(static_cast<std::int64_t>(rng() % 40), 2)};
        const bool transient = rng() % 3 == 0;
        auto expected = state::editor::SequenceEditor::apply(mirror, command);
        if (expected) ++mirror.version;
        const std::string answer = call("edit_sequence", {{"command", j(command)}, {"transient", transient}});
        ASSERT_EQ(answer.starts_with("json:"), expected.has_value()) << step << ": " << answer;
        ASSERT_EQ(to_json(project().sequences[0]), to_json(mirror)) << step;
        ASSERT_EQ(project().sequences[0].version, mirror.version);
    }
}

TEST(SequenceEditRestore, KeyframedPositionsWeightsAndCaptionDocuments) {
    types::clip::TextClip title = text(5, 10, sec(0), sec(2));
    types::Animated<types::Position> path;
    path.keyframes.push_back({sec(0), {types::DimensionValue::px(1), types::DimensionValue::px(2)}, {}});
    path.keyframes.push_back({sec(1), {types::DimensionValue::px(3), types::DimensionValue::px(4)}, {}});
    title.position = path;
    types::Sequence s = state::editor::clip_fixture::sequence({track(10, TrackType::Video, {title, media(6, 10, sec(3), sec(4))})});
    types::caption::CaptionDocument first = types::caption::CaptionDocument::create("A");
    types::caption::CaptionDocument second = types::caption::CaptionDocument::create("B");
    s.caption_documents = {first, second};
    s.active_caption_document_id = second.id;
    const EditTarget target = EditTarget::sequence(s.id);
    namespace ua = state::undo_action;

    auto restore = target.history_restore(s, edit::SetTextPosition{uid(5), {}, {}});
    ASSERT_TRUE(restore);
    const auto& position = std::get<ua::RestoreTextPosition>(*restore);
    EXPECT_EQ(*position.position, (types::AnimatableValue<types::Position>{path}));
    EXPECT_FALSE(target.history_restore(s, edit::SetTextPosition{uid(6), {}, {}}));  // not a text clip

    edit::SetTextStyle weight{};
    weight.clip_id = uid(5);
    EXPECT_FALSE(target.history_restore(s, weight));
    weight.font_weight = 700;
    ASSERT_TRUE(target.history_restore(s, weight));
    EXPECT_TRUE(std::holds_alternative<ua::ClearTextWeight>(*target.history_restore(s, weight)));

    auto document = target.history_restore(s, edit::RemoveCaptionDocument{second.id});
    ASSERT_TRUE(document);
    const auto& back = std::get<ua::RestoreCaptionDocument>(*document);
    EXPECT_EQ(*back.document, second);
    EXPECT_EQ(back.index, 1u);
    EXPECT_TRUE(back.was_active);
    EXPECT_EQ(back.sequence_id, s.id);
}

TEST(UndoLabel, SpelledOutOrOwnWording) {
    EXPECT_EQ(undo_label(edit::AddClip{}), "Add Clip");
    EXPECT_EQ(undo_label(edit::AddTrackVolumeKeyframe{}), "Add Track Volume Keyframe");
    EXPECT_EQ(undo_label(edit::MoveClipWithMode{}), "Move Clip");
    EXPECT_EQ(undo_label(edit::LinkCueToClip{}), "Link Cue to Clip");
    EXPECT_EQ(undo_label(edit::SetCaptionStyleId{}), "Set Caption Style ID");
    EXPECT_EQ(undo_label(edit::BeginGroup{"Agent turn"}), "Agent turn");
    EXPECT_EQ(undo_label(edit::EndGroup{}), "End Group");
}

}  // namespace
}  // namespace tavik::commands::sequence
