// Replaying undo actions: each kind's effect and refusal, the copy that is
// swapped in only on success, disk steps named in an error, whole-state
// replacements, the history walk and the answer.

#include "sequence/undo/apply.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "persistence/media/asset_loss_guard.hpp"
#include "persistence/media/media_actions.hpp"
#include "src/commands/sequence_undo/undo_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::sequence_undo {
namespace {

using namespace testing;
namespace ua = state::undo_action;
using state::UndoAction;
using state::UndoActions;

std::string reason(const TavikError& e) {
    const auto* r = e.as<error_kind::EditRejected>();
    return r ? r->reason : e.to_string();
}

TEST(ApplyActions, SequenceListKinds) {
    struct Case {
        const char* name;
        std::vector<int> sequences;  // ids, in order
        int active;
        int remove;
        std::vector<int> left;
        std::optional<int> active_after;
    };
    const Case cases[] = {
        {"unknown id", {1, 2}, 1, 7, {1, 2}, 1},
        {"active in the middle", {1, 2, 3}, 2, 2, {1, 3}, 3},
        {"active last", {1, 2, 3}, 3, 3, {1, 2}, 2},
        {"only one", {1}, 1, 1, {}, std::nullopt},
        {"not active", {1, 2}, 1, 2, {1}, 1},
    };
    for (const Case& c : cases) {
        types::ProjectState p;
        for (int id : c.sequences) {
            types::Sequence s;
            s.id = uid(id);
            p.sequences.push_back(s);
        }
        p.active_sequence_id = uid(c.active);
        auto r = apply_actions(p, {ua::RemoveSequence{uid(c.remove)}});
        ASSERT_TRUE(r) << c.name;
        std::vector<int> left;
        for (const auto& s : p.sequences) left.push_back(s.id.bytes()[15]);
        EXPECT_EQ(left, c.left) << c.name;
        EXPECT_EQ(p.active_sequence_id, c.active_after ? std::optional(uid(*c.active_after)) : std::nullopt) << c.name;
        EXPECT_TRUE(r->sequences_changed);
    }
    types::ProjectState p = small_project();
    types::Sequence extra;
    extra.id = uid(5);
    auto r = apply_actions(p, {ua::InsertSequence{uid(5), 99, std::make_shared<const types::Sequence>(extra)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(p.sequences.back().id, uid(5));
    EXPECT_EQ(p.active_sequence_id, uid(5));
}

TEST(ApplyActions, MediaKinds) {
    types::ProjectState p = small_project();
    types::MediaItem second;
    second.id = uid(901);
    second.folder_id = uid(70);
    p.media_items.push_back(second);
    p.media_folders.push_back({uid(70), "Bin", std::nullopt});
    p.media_folders.push_back({uid(71), "Other", std::nullopt});

    types::MediaItem third;
    third.id = uid(902);
    auto r = apply_actions(p, {ua::InsertMediaItem{50, third}, ua::RenameMedia{uid(900), "clip"},
                               ua::SetMediaPlacement{uid(71), true, uid(900)}});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->media_changed);
    EXPECT_EQ(p.media_items.size(), 3u);  // past the end: appended
    EXPECT_EQ(p.media_items[0].clip_name, "clip");
    EXPECT_EQ(p.media_items[0].folder_id, uid(71));
    EXPECT_TRUE(p.media_items[0].is_offline);

    // Bins put back; items whose bin is gone lose it, mentioned or not.
    r = apply_actions(p, {ua::RestoreMediaBins{{{uid(71), "Other", std::nullopt}}, {{uid(900), std::nullopt}}}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->bins_changed);
    EXPECT_EQ(p.media_items[0].folder_id, std::nullopt);
    EXPECT_EQ(p.media_items[1].folder_id, std::nullopt);

    r = apply_actions(p, {ua::RemoveMediaItem{uid(901)}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(project::asset_loss_guard::is_removal_authorized(uid(901)));
    auto missing = apply_actions(p, {ua::RemoveMediaItem{uid(901)}});
    ASSERT_FALSE(missing);
    ASSERT_NE(missing.error().as<error_kind::MediaNotFound>(), nullptr);
    EXPECT_EQ(missing.error().as<error_kind::MediaNotFound>()->media_id, uid(901).to_string());
}

TEST(ApplyActions, AFailureLeavesTheStateAsItWas) {
    types::ProjectState p = small_project();
    const std::string before = text_of(p);
    const auto seq = p.sequences.front().id;
    auto r = apply_actions(p, {state::sequence_command_action(seq, edit::SetTrackName{uid(1), "changed"}),
                               ua::RenameMedia{uid(404), "x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(p), before);
    auto unknown = apply_actions(p, {state::sequence_command_action(uid(404), edit::SetTrackName{uid(1), "x"})});
    EXPECT_EQ(reason(unknown.error()), "Sequence " + uid(404).to_string() + " not found");
    p.active_sequence_id.reset();
    auto no_active = apply_actions(p, {state::command_action(edit::SetTrackName{uid(1), "x"})});
    EXPECT_EQ(reason(no_active.error()), "No active sequence");
}

TEST(ApplyActions, DiskStepsBeforeAFailureAreNamed) {
    test::ScratchDir dir("undo-apply");
    const auto file = dir.path() / "notes.md";
    std::ofstream(file) << "old";
    types::ProjectState p = small_project();
    auto r = apply_actions(p, {ua::ReplaceTextFile{std::make_shared<const std::string>("new"), file.string(),
                                                   utils::sha256_hex("old")},
                               ua::RenameMedia{uid(404), "x"}});
    ASSERT_FALSE(r);
    EXPECT_NE(reason(r.error()).find("already done on disk before this failure: rewrote text file " + file.string()),
              std::string::npos)
        << reason(r.error());
    std::ifstream in(file);
    std::string now;
    in >> now;
    EXPECT_EQ(now, "new");
    // A stale digest is refused before anything is written.
    auto stale = apply_actions(p, {ua::ReplaceTextFile{std::make_shared<const std::string>("x"), file.string(),
                                                       utils::sha256_hex("old")}});
    EXPECT_EQ(reason(stale.error()), "File changed since it was read; read it again before writing");
}

TEST(ApplyActions, MoveWhoseRebindFailsMovesBack) {
    test::ScratchDir dir("undo-move");
    std::filesystem::create_directories(dir.path() / ".tavik");
    std::filesystem::create_directories(dir.path() / "media");
    std::ofstream(dir.path() / "media" / "a.mov") << "x";
    types::ProjectState p = small_project();
    p.project_info.file_path = (dir.path() / ".tavik" / "project.tavik").string();
    p.media_items[0].file_path = (dir.path() / "media" / "a.mov").string();
    ASSERT_EQ(project_root(p), dir.path());
    project::media_bin_index::set_rebind([](auto&, auto&, auto&) -> Result<void> {
        return std::unexpected(TavikError::io("index locked"));
    });
    const auto from = (dir.path() / "media").string();
    const auto to = (dir.path() / "moved").string();
    auto r = apply_actions(p, {ua::MoveProjectEntry{from, to}});
    project::media_bin_index::set_rebind(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), TavikError::io("index locked").to_string());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "media" / "a.mov"));
    EXPECT_FALSE(std::filesystem::exists(to));

    r = apply_actions(p, {ua::MoveProjectEntry{from, to}});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->files_moved);
    EXPECT_EQ(p.media_items[0].file_path, (dir.path() / "moved" / "a.mov").string());
    auto again = apply_actions(p, {ua::MoveProjectEntry{from, to}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "IO error: undo move source not found: No such file or directory (os error 2)");
}

TEST(ApplyActions, WholeStateKeepsCountersMovingForward) {
    types::ProjectState p = small_project();
    p.sequences.front().version = 9;
    types::caption::CaptionDocument doc;
    doc.id = uid(60);
    doc.document_version = 4;
    p.sequences.front().caption_documents.push_back(doc);
    types::ProjectState old = p;
    old.sequences.front().version = 2;
    old.sequences.front().caption_documents.front().document_version = 6;
    old.sequences.front().name = "Restored";
    old.media_items.clear();
    auto r = apply_actions(p, {ua::ReplaceProjectState{state::ProjectSnapshot::capture(old)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(p.sequences.front().name, "Restored");
    EXPECT_EQ(p.sequences.front().version, 9u);
    EXPECT_EQ(p.sequences.front().caption_documents.front().document_version, 7u);
    EXPECT_TRUE(r->media_changed && r->bins_changed && r->sequences_changed);
    EXPECT_EQ(r->changed_sequences.size(), 2u);
    EXPECT_TRUE(project::asset_loss_guard::is_removal_authorized(uid(900)));
}

TEST(ApplyActions, TextClipKindsAndCaptionDocuments) {
    types::ProjectState p = small_project();
    auto& s = p.sequences.front();
    s.tracks[0].clips.push_back(state::editor::clip_fixture::text(20, 1, sec(10), sec(12)));
    auto& text = *s.tracks[0].clips.back().get_if<types::clip::TextClip>();
    text.font_weight = 700;
    const auto seq = s.id;
    const state::PositionValue where = types::Static<types::Position>{};
    const std::pair<UndoAction, std::string> refusals[] = {
        {ua::ClearTextWeight{seq, uid(77)}, "Clip " + uid(77).to_string() + " not found"},
        {ua::ClearTextWeight{seq, uid(10)}, "Clip " + uid(10).to_string() + " is not a text clip"},
        {ua::RestoreLayerPosition{seq, uid(20), uid(5), where},
         "SetLayerPosition: layer not found: " + uid(5).to_string()},
    };
    for (const auto& [action, message] : refusals) {
        auto r = apply_actions(p, {action});
        ASSERT_FALSE(r) << message;
        EXPECT_EQ(reason(r.error()), message);
    }
    auto r = apply_actions(p, {ua::ClearTextWeight{std::nullopt, uid(20)}, ua::RestoreTextPosition{seq, uid(20), where}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->affected_clips, (std::vector<utils::Uuid>{uid(20), uid(20)}));
    EXPECT_FALSE(p.sequences.front().tracks[0].clips.back().get_if<types::clip::TextClip>()->font_weight);

    // A removed caption document comes back whole, in place, active again.
    p.sequences.front().caption_documents.push_back(types::caption::CaptionDocument::create("First"));
    auto removed = types::caption::CaptionDocument::create("Second");
    p.sequences.front().caption_documents.push_back(types::caption::CaptionDocument::create("Third"));
    const ua::RestoreCaptionDocument restore{seq, removed, 1, true};
    r = apply_actions(p, {restore});
    ASSERT_TRUE(r);
    const auto& docs = p.sequences.front().caption_documents;  // the state was swapped
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[1], removed);
    EXPECT_EQ(p.sequences.front().active_caption_document_id, removed.id);
    EXPECT_EQ(reason(apply_actions(p, {restore}).error()), "Caption document " + removed.id.to_string() + " already exists");
}

TEST(CollectUndoRedoActions, WalksAndStops) {
    state::UndoStack stack(100);
    for (int i = 0; i < 3; ++i) stack.push("e", {ua::RemoveSequence{uid(i)}}, {ua::RemoveSequence{uid(10 + i)}});
    EXPECT_TRUE(collect_undo_redo_actions(stack, 3, 3)->empty());
    auto down = collect_undo_redo_actions(stack, 1, 3);
    ASSERT_TRUE(down);
    ASSERT_EQ(down->size(), 2u);
    EXPECT_EQ(down->front().first.front().project_as<ua::RemoveSequence>()->sequence_id, uid(12));
    EXPECT_EQ(stack.current(), 1u);
    auto up = collect_undo_redo_actions(stack, 5, 1);
    EXPECT_EQ(reason(up.error()), "Nothing to redo");
    EXPECT_EQ(stack.current(), 3u);  // where the walk stopped
}

TEST(MakeResult, ActiveSequenceAndMedia) {
    types::ProjectState none;
    auto empty = make_result(none, {}, false);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->sequence);
    types::ProjectState p = small_project();
    p.active_sequence_id.reset();
    EXPECT_EQ(reason(make_result(p, {}, false).error()), "No active sequence");
    auto with_media = make_result(p, {}, true);
    ASSERT_TRUE(with_media);
    EXPECT_FALSE(with_media->sequence);
    EXPECT_EQ(with_media->media_items->size(), 1u);
    p.active_sequence_id = uid(5);
    EXPECT_EQ(reason(make_result(p, {}, false).error()), "Active sequence " + uid(5).to_string() + " not found");
}

}  // namespace
}  // namespace tavik::commands::sequence_undo
