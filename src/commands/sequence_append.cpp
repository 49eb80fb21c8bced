#include "commands/sequence_append.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/tools/tools_av_link.hpp"
#include "edit/edit_command.hpp"
#include "media/bin_state.hpp"
#include "persistence/active_root.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/journal_records.hpp"
#include "sequence/media_bounds.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "state/app/app_state.hpp"
#include "state/editor/dispatch.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::sequence_append {

namespace {

namespace ce = edit;
namespace fs = std::filesystem;
namespace history_actions = sequence::history_actions;
using types::Time;
using types::Track;
using types::TrackType;
using types::clip::Clip;

constexpr std::string_view kUndoLabel = "Append Studio Result";
// The change kind of the catalogue commit a placement that brings its media
// item into the project makes.
constexpr std::string_view kCatalogCommitKind = "ai-studio-append";
constexpr std::string_view kCollision = "AI Studio append operation has a partial or mismatched clip collision";
constexpr std::string_view kPlacedElsewhere =
    "This operation_id already placed the result at a different track or start; use a new operation_id to "
    "place it again";

std::unexpected<TavikError> rejected(std::string message) {
    return std::unexpected(TavikError::edit_rejected(std::move(message)));
}

// Equal as rationals: 2/4 is 1/2.
bool same_time(const Time& a, const Time& b) {
    return static_cast<__int128>(a.num) * b.den == static_cast<__int128>(b.num) * a.den;
}

bool positive_rate(double fps) { return std::isfinite(fps) && fps > 0.0; }

Time to_whole_frames(const Time& t, double fps) { return Time::from_frames(t.to_frames(fps), fps); }

bool has_picture(const types::MediaItem& media) {
    return media.media_info.width > 0 && media.media_info.height > 0;
}
bool has_sound(const types::MediaItem& media) { return media.media_info.has_audio; }

std::string_view stream_word(TrackType type) { return type == TrackType::Video ? "video" : "audio"; }

Result<fs::path> resolved(const std::string& path) {
    std::error_code ec;
    fs::path real = fs::canonical(fs::path(path), ec);
    if (ec) return std::unexpected(TavikError::io(ec.message()));
    return real;
}

const Track* find_track(const types::Sequence& sequence, const utils::Uuid& id) {
    for (const Track& track : sequence.tracks) {
        if (track.id == id) return &track;
    }
    return nullptr;
}

const Track* first_unlocked(const types::Sequence& sequence, TrackType type) {
    for (const Track& track : sequence.tracks) {
        if (track.track_type == type && !track.is_locked) return &track;
    }
    return nullptr;
}

// The first item with the id, with the track it lies on.
std::pair<const Track*, const types::clip::ClipItem*> find_item(const types::Sequence& sequence,
                                                                const utils::Uuid& id) {
    for (const Track& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            if (item.id() == id) return {&track, &item};
        }
    }
    return {nullptr, nullptr};
}

Result<const Track*> target_track(const types::Sequence& sequence, TrackType type, const Track* requested) {
    if (requested && requested->track_type == type) return requested;
    if (type == TrackType::Audio && requested && requested->track_type == TrackType::Video) {
        if (const auto paired = agent_tools::tools_av_link::corresponding_audio_track(sequence, *requested)) {
            const Track* track = find_track(sequence, *paired);
            if (track && !track->is_locked) return track;
        }
    }
    if (const Track* track = first_unlocked(sequence, type)) return track;
    return rejected(fmt::format("no_unlocked_track: No unlocked {} track in sequence {}", types::debug_name(type),
                                sequence.id.to_string()));
}

// What a new placement changed, ready to be swapped in and recorded.
struct Placement {
    types::Sequence sequence;
    std::vector<ce::EditCommand> applied;  // the AddClip commands, then LinkClips
    std::vector<ce::EditCommand> undo;     // newest first
};

// Steps 10 to 15 on a copy of the sequence; the project is not touched.
Result<Placement> place(const types::Sequence& original, const std::vector<types::MediaItem>& media,
                        const types::MediaItem& item, const AppendRequest& request,
                        const std::vector<ExpectedClip>& expected, Time& start) {
    start = request.timeline_in ? *request.timeline_in : original.duration();
    if (start.den == 0 || start.num < 0) return rejected("Invalid timeline start");

    const Track* requested = nullptr;
    if (request.track_id) {
        requested = find_track(original, *request.track_id);
        if (!requested) {
            return rejected(fmt::format("Track {} not found in sequence {}", request.track_id->to_string(),
                                        original.id.to_string()));
        }
        if (requested->is_locked) return rejected(fmt::format("track_locked: Track {} is locked", requested->name));
        const bool fits = (requested->track_type == TrackType::Video && has_picture(item)) ||
                          (requested->track_type == TrackType::Audio && has_sound(item));
        if (!fits) {
            return rejected(fmt::format(
                "missing_stream_for_track: The result has no {} stream, so it would land on {} as a blank block",
                types::debug_name(requested->track_type), requested->name));
        }
    }

    // Every track is chosen before anything is applied: a result with sound
    // but no audio track to take it places nothing, not even its picture.
    std::vector<ce::AddClip> adds;
    for (const ExpectedClip& clip : expected) {
        auto track = target_track(original, clip.track_type, requested);
        if (!track) return std::unexpected(std::move(track.error()));
        ce::AddClip add;
        add.track_id = (*track)->id;
        add.media_ref = request.media_ref;
        add.timeline_in = start;
        add.source_in = request.source_in;
        add.source_out = request.source_out;
        add.insert_mode = request.timeline_in ? sequence::InsertMode::Overwrite : sequence::InsertMode::Insert;
        add.clip_id = clip.id;
        adds.push_back(std::move(add));
    }

    Placement placement{original, {}, {}};
    for (ce::AddClip& add : adds) {
        ce::EditCommand command = std::move(add);
        if (auto valid = sequence::validate_media_source_bounds(placement.sequence, media, command); !valid) {
            return std::unexpected(std::move(valid.error()));
        }
        auto inverse = state::editor::SequenceEditor::apply(placement.sequence, command);
        if (!inverse) return std::unexpected(std::move(inverse.error()));
        placement.undo.insert(placement.undo.begin(), std::make_move_iterator(inverse->begin()),
                              std::make_move_iterator(inverse->end()));
        placement.applied.push_back(std::move(command));
    }
    if (expected.size() == 2) {
        // Undoing the two additions takes the link away with the clips.
        ce::EditCommand link = ce::LinkClips{expected[0].id, expected[1].id};
        auto linked = state::editor::SequenceEditor::apply(placement.sequence, link);
        if (!linked) return std::unexpected(std::move(linked.error()));
        placement.applied.push_back(std::move(link));
    }
    return placement;
}

runtime::Task<ipc::Answer> append_call(const ipc::IpcCall& call) {
    auto fail = [](const ipc::ArgFailure& failure) { return ipc::message_failure(failure.message); };
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return fail(session.error());
    AppendRequest request;
    auto sequence_id = ipc::json_arg<utils::Uuid>(call, "sequenceId");
    if (!sequence_id) co_return fail(sequence_id.error());
    auto media_ref = ipc::json_arg<utils::Uuid>(call, "mediaRef");
    if (!media_ref) co_return fail(media_ref.error());
    auto operation_id = ipc::json_arg<std::string>(call, "operationId");
    if (!operation_id) co_return fail(operation_id.error());
    auto root = ipc::json_arg<std::string>(call, "expectedProjectRoot");
    if (!root) co_return fail(root.error());
    auto source_in = ipc::json_arg<Time>(call, "sourceIn");
    if (!source_in) co_return fail(source_in.error());
    auto source_out = ipc::json_arg<Time>(call, "sourceOut");
    if (!source_out) co_return fail(source_out.error());
    auto track_id = ipc::optional_json_arg<utils::Uuid>(call, "trackId");
    if (!track_id) co_return fail(track_id.error());
    auto timeline_in = ipc::optional_json_arg<Time>(call, "timelineIn");
    if (!timeline_in) co_return fail(timeline_in.error());
    request.sequence_id = *sequence_id;
    request.media_ref = *media_ref;
    request.operation_id = std::move(*operation_id);
    request.expected_project_root = std::move(*root);
    request.source_in = *source_in;
    request.source_out = *source_out;
    request.track_id = *track_id;
    request.timeline_in = *timeline_in;
    co_return ipc::to_answer(co_await append_ai_studio_result_to_sequence(std::move(*session), std::move(request)));
}

}  // namespace

utils::Uuid deterministic_clip_id(const utils::Uuid& name_space, const utils::Uuid& media_ref,
                                  std::string_view operation_id, std::string_view stream) {
    return utils::Uuid::v5(name_space, fmt::format("{}:{}:{}", media_ref.to_string(), operation_id, stream));
}

Result<std::optional<AiStudioTimelineAppendResult>> existing_append_result(
    const std::vector<types::Sequence>& sequences, std::size_t target, const utils::Uuid& media_ref,
    const Time& source_in, const Time& source_out, const std::vector<ExpectedClip>& expected,
    const std::optional<Time>& timeline_in, const std::optional<utils::Uuid>& track_id) {
    // The whole project counts: a clip copied into another sequence under
    // its id is as much a collision as one left in this sequence.
    std::size_t present = 0;
    for (const types::Sequence& sequence : sequences) {
        for (const Track& track : sequence.tracks) {
            for (const auto& item : track.clips) {
                present += static_cast<std::size_t>(std::ranges::count_if(
                    expected, [&](const ExpectedClip& clip) { return clip.id == item.id(); }));
            }
        }
    }
    if (present == 0) return std::nullopt;
    if (present != expected.size()) return rejected(std::string(kCollision));

    const types::Sequence& sequence = sequences[target];
    // The editor placed the clips with their length on whole frames.
    Time expected_out = source_out;
    if (positive_rate(sequence.fps)) expected_out = source_in + to_whole_frames(source_out - source_in, sequence.fps);
    const Time length = expected_out - source_in;

    std::vector<const Clip*> clips;
    for (const ExpectedClip& wanted : expected) {
        const auto [track, item] = find_item(sequence, wanted.id);
        const Clip* clip = item ? item->get_if<Clip>() : nullptr;
        if (!clip || track->track_type != wanted.track_type) return rejected(std::string(kCollision));
        const bool same = clip->media_ref == media_ref && same_time(clip->source_in, source_in) &&
                          same_time(clip->source_out, expected_out) && clip->track_id == track->id &&
                          same_time(clip->timeline_out, clip->timeline_in + length) &&
                          (clips.empty() || same_time(clip->timeline_in, clips.front()->timeline_in));
        if (!same) return rejected(std::string(kCollision));
        clips.push_back(clip);
    }
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const bool linked = clips.size() == 2
                                ? clips[i]->is_linked && clips[i]->linked_clip_id == expected[1 - i].id
                                : !clips[i]->is_linked && !clips[i]->linked_clip_id;
        if (!linked) return rejected(std::string(kCollision));
    }

    const Time start = clips.front()->timeline_in;
    if (timeline_in) {
        const Time snapped = positive_rate(sequence.fps) ? to_whole_frames(*timeline_in, sequence.fps) : *timeline_in;
        if (!same_time(snapped, start)) return rejected(std::string(kPlacedElsewhere));
    }
    if (track_id && std::ranges::none_of(clips, [&](const Clip* c) { return c->track_id == *track_id; })) {
        return rejected(std::string(kPlacedElsewhere));
    }
    AiStudioTimelineAppendResult earlier;
    earlier.timeline_in = start;
    for (const ExpectedClip& clip : expected) earlier.clip_ids.push_back(clip.id);
    earlier.sequence = sequence;
    earlier.sequence_revision = sequence.version;
    return earlier;
}

runtime::Task<Result<AiStudioTimelineAppendResult>> append_ai_studio_result_to_sequence(
    std::shared_ptr<state::ProjectSession> session, AppendRequest request) {
    const std::shared_ptr<state::app::AppState> app_ptr = session->shared_state();
    state::app::AppState& app = *app_ptr;
    // Held to the end, so the project checked is the project changed.
    state::LifecycleGuard lifecycle = co_await app.project.lifecycle->lock();

    const std::optional<std::string> root = co_await project::media_actions::active_project_root(app);
    if (!root) co_return rejected("No project is open");
    auto real_root = resolved(*root);
    if (!real_root) co_return std::unexpected(std::move(real_root.error()));
    auto real_expected = resolved(request.expected_project_root);
    if (!real_expected) co_return std::unexpected(std::move(real_expected.error()));
    if (*real_root != *real_expected) co_return rejected("project changed before sequence operation");

    AiStudioTimelineAppendResult answer;
    bool media_added = false;
    {
        sequence::SequenceEdit edit = co_await sequence::SequenceEdit::begin_project(app);
        const types::ProjectState* project = &edit.project();
        // Dropping the transaction releases the project lock, then the
        // history lock.
        auto refuse = [](TavikError error) { return std::unexpected(std::move(error)); };

        const auto& sequences = project->sequences;
        const auto found = std::ranges::find(sequences, request.sequence_id, &types::Sequence::id);
        if (found == sequences.end()) {
            co_return refuse(TavikError::edit_rejected(
                fmt::format("Sequence {} not found", request.sequence_id.to_string())));
        }
        const std::size_t index = static_cast<std::size_t>(found - sequences.begin());

        // A media item only the window's cache knows joins the media list of
        // the working copy; it reaches the project only with the placement.
        std::vector<types::MediaItem> media_with_cached;
        const std::vector<types::MediaItem>* media = &project->media_items;
        const auto known = std::ranges::find(project->media_items, request.media_ref, &types::MediaItem::id);
        std::optional<types::MediaItem> item;
        if (known != project->media_items.end()) {
            item = *known;
        } else {
            auto cache = co_await app.project.media_by_id.read();
            if (const auto it = cache->find(request.media_ref); it != cache->end()) item = it->second;
        }
        if (!item) {
            co_return refuse(
                TavikError::edit_rejected(fmt::format("Media {} not found", request.media_ref.to_string())));
        }
        if (known == project->media_items.end()) {
            media_with_cached = project->media_items;
            media_with_cached.push_back(*item);
            media = &media_with_cached;
            media_added = true;
        }

        if (!has_picture(*item) && !has_sound(*item)) {
            co_return refuse(TavikError::edit_rejected(
                "no_compatible_stream: Media has no timeline-compatible video or audio stream"));
        }
        const Time& in = request.source_in;
        const Time& out = request.source_out;
        if (in.den == 0 || out.den == 0 || in.num < 0 || !(in.to_seconds() < out.to_seconds())) {
            co_return refuse(TavikError::edit_rejected("Invalid media source range"));
        }

        std::vector<ExpectedClip> expected;
        for (const TrackType type : {TrackType::Video, TrackType::Audio}) {
            const bool wanted = type == TrackType::Video ? has_picture(*item) : has_sound(*item);
            if (!wanted) continue;
            expected.push_back({type, deterministic_clip_id(request.sequence_id, request.media_ref,
                                                            request.operation_id, stream_word(type))});
        }

        auto earlier = existing_append_result(sequences, index, request.media_ref, in, out, expected,
                                              request.timeline_in, request.track_id);
        if (!earlier) co_return refuse(std::move(earlier.error()));
        if (*earlier) co_return std::move(**earlier);

        Time start;
        auto placed = place(sequences[index], *media, *item, request, expected, start);
        if (!placed) co_return refuse(std::move(placed.error()));

        // The one change of the project: the working copy goes in whole.
        ++placed->sequence.version;
        if (media_added) {
            // A media item only the cache knew reaches the catalogue in one
            // commit with the clips that use it (and the settings), before
            // the window has either: a kill after it never leaves clips
            // whose media the catalogue does not know. A failed commit
            // refuses the placement.
            types::ProjectState working = *project;
            working.sequences[index] = std::move(placed->sequence);
            working.media_items.push_back(std::move(*item));
            working.is_dirty = true;
            auto persisted = co_await media::bin_state::persist(app, working, std::string(kCatalogCommitKind));
            if (!persisted) co_return refuse(std::move(persisted.error()));
            edit.replace_project(std::move(working));
        } else {
            (void)edit.apply_project([&](types::ProjectState& p) -> Result<void> {
                p.sequences[index] = std::move(placed->sequence);
                return {};
            });
        }
        const types::Sequence& now = project->sequences[index];

        std::vector<state::UndoAction> redo;
        std::vector<state::UndoAction> undo;
        for (const ce::EditCommand& command : placed->applied) {
            redo.push_back(history_actions::command(request.sequence_id, command));
        }
        for (ce::EditCommand& command : placed->undo) {
            undo.push_back(history_actions::command(request.sequence_id, std::move(command)));
        }
        edit.record(
            [&](state::app::AppState& a, const types::ProjectState& p) {
                for (const ce::EditCommand& command : placed->applied) {
                    sequence::journal::push_edit(a, p, request.sequence_id, command);
                }
            },
            std::string(kUndoLabel), std::move(redo), std::move(undo));

        answer.timeline_in = start;
        for (const ExpectedClip& clip : expected) answer.clip_ids.push_back(clip.id);
        answer.sequence = now;
        answer.sequence_revision = now.version;
        edit.mark_after(request.sequence_id);
        if (media_added) edit.mark_after(sequence::DirtyMark::media_index);
        co_await std::move(edit).commit_project(sequence::Bump::while_held);
    }
    co_return answer;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "append_ai_studio_result_to_sequence", &append_call);
}

}  // namespace tavik::commands::sequence_append

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::sequence_append::AiStudioTimelineAppendResult);
