#pragma once
// A window with a small project for the undo tests, and a stand-in for the
// edit transaction: it applies a command with the sequence editor and
// records it as the transaction does (replay ids, one journal "Edit", one
// undo entry of the command and its inverse commands).

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "edit/edit_command.hpp"
#include "sequence/tracks_delta.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/editor/dispatch.hpp"
#include "state/timeline_action.hpp"
#include "state/undo_action.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::sequence_undo::testing {

namespace edit = commands::edit;
using state::editor::clip_fixture::media;
using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::track;
using state::editor::clip_fixture::uid;
using types::TrackType;

inline types::ProjectState small_project() {
    types::ProjectState p;
    p.project_info.name = "Undo";
    p.project_info.created_at = json::UtcDateTime{std::chrono::seconds{1'700'000'000}};
    types::Sequence s = state::editor::clip_fixture::sequence(
        {track(1, TrackType::Video, {media(10, 1, sec(0), sec(4)), media(11, 1, sec(5), sec(9))}),
         track(2, TrackType::Video, {media(12, 2, sec(2), sec(6))}), track(3, TrackType::Audio)});
    p.active_sequence_id = s.id;
    p.sequences.push_back(std::move(s));
    types::Sequence other;
    other.id = uid(998);
    other.name = "Other";
    other.fps = 25;
    p.sequences.push_back(std::move(other));
    types::MediaItem m;
    m.id = uid(900);
    m.file_path = "/media/a.mov";
    m.media_info.duration = 3600;
    p.media_items.push_back(std::move(m));
    return p;
}

// The comparison text of a project: its compact JSON.
inline std::string text_of(const types::ProjectState& p) {
    auto t = json::to_text(p);
    EXPECT_TRUE(t);
    return t ? *t : std::string{};
}

template <class F>
auto run(F&& f) {
    return runtime::block_on(std::forward<F>(f));
}

// Applies `command` to the active sequence and records it; false when the
// editor refused it (nothing recorded then).
inline bool record(state::app::AppState& app, edit::EditCommand command, const std::string& label = "Edit") {
    return run([&]() -> runtime::Task<bool> {
        auto stack = co_await app.project.undo.lock();
        auto project = co_await app.project.project.write();
        types::Sequence& s = project->sequences.front();
        auto inverse = state::editor::SequenceEditor::apply(s, command);
        if (!inverse) co_return false;
        ++s.version;
        project->is_dirty = true;
        sequence::record_replay_ids(command, inverse->empty() ? nullptr : &inverse->front());
        app.project.timeline_journal()->push(*project, s.id, state::edit_action(command));
        state::UndoActions redo{state::sequence_command_action(s.id, command)};
        state::UndoActions undo = state::sequence_command_actions(s.id, std::move(*inverse));
        if (stack->group_open()) {
            stack->push_to_group(std::move(redo), std::move(undo));
        } else {
            stack->push(label, std::move(redo), std::move(undo));
        }
        app.bump_sequence_version();
        co_return true;
    }());
}

inline std::string project_text(state::app::AppState& app) {
    return run([&]() -> runtime::Task<std::string> {
        auto project = co_await app.project.project.read();
        co_return text_of(*project);
    }());
}

// A random command over the small project's clips and tracks.
inline edit::EditCommand random_command(std::mt19937& rng, const types::Sequence& s) {
    std::vector<utils::Uuid> clips;
    for (const auto& t : s.tracks) {
        for (const auto& c : t.clips) clips.push_back(c.id());
    }
    const auto clip = clips.empty() ? uid(10) : clips[rng() % clips.size()];
    const auto at = types::Time::from_rational(static_cast<std::int64_t>(rng() % 40), 2);
    switch (rng() % 5) {
        case 0: return edit::MoveClip{clip, uid(1 + static_cast<int>(rng() % 2)), at};
        case 1: return edit::SplitClip{clip, at};
        case 2: return edit::SetTrackName{uid(1 + static_cast<int>(rng() % 3)), "T" + std::to_string(rng() % 100)};
        case 3: return edit::RemoveClips{{clip}, false};
        default: return edit::AddTrack{TrackType::Video, std::nullopt, std::nullopt};
    }
}

}  // namespace tavik::commands::sequence_undo::testing
