// The save token: the exact bytes it digests, what changes it and what does
// not, and what it takes from the timeline journal.

#include "persistence/save/save_token.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "edit/edit_command.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/timeline_action.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::project {
namespace {

utils::Uuid id(const char* text) { return *utils::Uuid::parse(text); }
constexpr const char* kMedia = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kSequence = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kTrack = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kClip = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

types::ProjectState sample_project() {
    types::ProjectState p;
    p.project_info.name = "Cut";
    p.project_info.file_path = "/p/.tavik/project.tavik";
    types::MediaItem item;
    item.id = id(kMedia);
    item.file_path = "/m/a.mov";
    item.file_name = "a.mov";
    item.thumbnail_path = "/cache/thumb.jpg";
    item.proxy_path = "/cache/proxy.mov";
    p.media_items.push_back(item);
    p.media_folders.push_back({id(kTrack), "Bin", std::nullopt});
    types::Sequence sequence;
    sequence.id = id(kSequence);
    sequence.name = "Main";
    types::Track track;
    track.id = id(kTrack);
    types::clip::Clip clip;
    clip.id = id(kClip);
    clip.track_id = track.id;
    clip.media_ref = item.id;
    clip.timeline_in = types::Time{0, 1};
    clip.timeline_out = types::Time{2, 1};
    clip.source_out = types::Time{2, 1};
    clip.speed = types::Static<double>{1};
    clip.opacity = types::Static<double>{1};
    clip.audio_volume = types::Static<double>{1};
    track.clips.emplace_back(std::move(clip));
    sequence.tracks.push_back(std::move(track));
    p.sequences.push_back(std::move(sequence));
    p.active_sequence_id = p.sequences[0].id;
    return p;
}

// The fingerprint's keys in their order, each value in the document's own
// compact form, the media without cache pointers.
std::string expected_fingerprint(const types::ProjectState& p) {
    std::string media;
    for (const auto& item : p.media_items) {
        media += (media.empty() ? "" : ",") + *json::to_text(types::without_cache_pointers(item));
    }
    return R"({"project_name":)" + *json::to_text(p.project_info.name) + R"(,"media_items":[)" + media +
           R"(],"media_folders":)" + *json::to_text(p.media_folders) + R"(,"project_settings":)" +
           *json::to_text(p.project_settings) + R"(,"sequences":)" + *json::to_text(p.sequences) +
           R"(,"active_sequence_id":)" + *json::to_text(p.active_sequence_id) + "}";
}

TEST(ProjectSaveToken, DigestsTheCompactFingerprint) {
    auto p = sample_project();
    auto token = ProjectSaveToken::capture(p);
    ASSERT_TRUE(token) << token.error().to_string();
    EXPECT_EQ(token->digest, utils::sha256(expected_fingerprint(p)));
    EXPECT_TRUE(token->edits.empty());
    EXPECT_EQ(token->portable_edits, nlohmann::json::array());

    // Large enough to be hashed in several chunks on the side.
    auto& clips = p.sequences[0].tracks[0].clips;
    const types::clip::ClipItem first = clips[0];
    for (int i = 1; i < 3000; ++i) {
        types::clip::ClipItem clip = first;
        clip.set_timeline_in(types::Time{2 * i, 1});
        clip.set_timeline_out(types::Time{2 * i + 2, 1});
        clips.push_back(std::move(clip));
    }
    const std::string large = expected_fingerprint(p);
    ASSERT_GT(large.size(), std::size_t{1} << 20);
    EXPECT_EQ(ProjectSaveToken::capture(p)->digest, utils::sha256(large));
}

TEST(ProjectSaveToken, WhatMovesTheDigest) {
    const auto base = sample_project();
    const auto token = *ProjectSaveToken::capture(base);
    struct Case {
        const char* what;
        std::function<void(types::ProjectState&)> change;
        bool moves;
    };
    const Case cases[] = {
        {"a new thumbnail", [](auto& p) { p.media_items[0].thumbnail_path = "/cache/other.jpg"; }, false},
        {"a proxy dropped", [](auto& p) { p.media_items[0].proxy_path.reset(); }, false},
        {"place, dates and unsaved flag",
         [](auto& p) {
             p.project_info.file_path = "/elsewhere/.tavik/project.tavik";
             p.project_info.modified_at = json::UtcDateTime{std::chrono::seconds{5}};
             p.is_dirty = !p.is_dirty;
         },
         false},
        {"a clip moved",
         [](auto& p) { p.sequences[0].tracks[0].clips[0].set_timeline_in(types::Time{1, 1}); }, true},
        {"the media's own path", [](auto& p) { p.media_items[0].file_path = "/m/b.mov"; }, true},
        {"a bin renamed", [](auto& p) { p.media_folders[0].name = "Other"; }, true},
        {"the project renamed", [](auto& p) { p.project_info.name = "Cut 2"; }, true},
        {"no active sequence", [](auto& p) { p.active_sequence_id.reset(); }, true},
    };
    for (const Case& c : cases) {
        auto changed = base;
        c.change(changed);
        auto same = ProjectSaveToken::matches(token, changed);
        ASSERT_TRUE(same) << c.what;
        EXPECT_EQ(*same, !c.moves) << c.what;
    }
}

TEST(ProjectSaveToken, UnwritableProjectIsASerializationError) {
    auto p = sample_project();
    p.media_items[0].file_path = "/m/\xff.mov";
    auto token = ProjectSaveToken::capture(p);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().code(), "Serialization");
    EXPECT_FALSE(ProjectSaveToken::matches(*ProjectSaveToken::capture(sample_project()), p));
}

commands::edit::EditCommand opacity(double value) {
    return *commands::edit::read_edit_command(
        {{"type", "SetClipOpacity"}, {"clip_id", kClip}, {"value", {{"type", "static"}, {"value", value}}}});
}

TEST(ProjectSaveToken, CapturesTheJournalOrRefusesDuringALiveEdit) {
    auto state = state::app::testing::make_main_state();
    auto p = sample_project();
    {
        auto journal = state->project.timeline_journal();
        journal->push(p, id(kSequence), state::edit_action(opacity(0.5)));
        journal->push(p, id(kSequence), state::timeline_action::Rename{"Main 2"});
    }
    auto token = ProjectSaveToken::capture_with_edits(state->project, p);
    ASSERT_TRUE(token) << token.error().to_string();
    ASSERT_EQ(token->edits.size(), 2u);
    EXPECT_EQ(token->digest, ProjectSaveToken::capture(p)->digest);
    ASSERT_TRUE(token->portable_edits.is_array());
    ASSERT_EQ(token->portable_edits.size(), 2u);
    EXPECT_EQ(token->portable_edits[1]["id"], token->edits[1].id.to_string());
    EXPECT_EQ(state->project.timeline_journal()->size(), 2u) << "capturing acknowledges nothing";

    // A journal bound to another project is emptied by the capture.
    auto other = p;
    other.project_info.created_at = json::UtcDateTime{std::chrono::seconds{99}};
    auto fresh = ProjectSaveToken::capture_with_edits(state->project, other);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->edits.empty());

    state->project.timeline_journal()->preview(other, id(kSequence), opacity(0.2), std::vector{opacity(1.0)});
    auto refused = ProjectSaveToken::capture_with_edits(state->project, other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Edit rejected: A live edit is still in progress; save will retry after its final command");
}

}  // namespace
}  // namespace tavik::commands::project
