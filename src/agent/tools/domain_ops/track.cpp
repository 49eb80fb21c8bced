#include "agent/tools/domain_ops/track.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/args_reading.hpp"
#include "agent/tools/edit_unit.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/sequence_tidy.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/track_handle.hpp"
#include "sequence/helpers.hpp"
#include "state/app/app_state.hpp"
#include "state/editor/dispatch.hpp"
#include "state/editor/ripple_insert.hpp"
#include "types/project.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::track::AddTrackArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::track::CloseGapsArgs);

namespace tavik::commands::agent_tools {

namespace {

// Both tool families of this file answer compact JSON with sorted keys.
Result<std::string> compact_track_answer(const nlohmann::json& value) {
    auto text = json::to_canonical_json(value);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    return std::move(*text);
}

}  // namespace

}  // namespace tavik::commands::agent_tools

namespace tavik::commands::agent_tools::domain_ops::track {

namespace {

TavikError track_refused(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

struct EmptyTrack {
    utils::Uuid id;
    std::string name;
};

// Still empty and still there, as the transaction sees the sequence.
executor::BuildStep remove_if_empty(EmptyTrack candidate) {
    return [candidate = std::move(candidate)](const types::Sequence& sequence) -> Result<edit::EditCommand> {
        for (const types::Track& t : sequence.tracks) {
            if (t.id != candidate.id) continue;
            if (!t.clips.empty()) break;
            return edit::EditCommand{edit::RemoveTrack{candidate.id}};
        }
        return std::unexpected(track_refused(candidate.name + " is no longer empty"));
    };
}

}  // namespace

Result<types::TrackType> parse_track_type(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "video") return types::TrackType::Video;
    if (lower == "audio") return types::TrackType::Audio;
    return std::unexpected(
        track_refused(fmt::format("unknown track_type '{}' \u2014 use \"video\" or \"audio\"", lower)));
}

std::vector<Span> gaps_in_spans(std::span<const Span> spans, std::optional<Span> range) {
    std::vector<Span> gaps;
    double cursor = 0;
    for (const auto& [start, end] : spans) {
        if (start > cursor + kGapTolerance) gaps.emplace_back(cursor, start);
        if (!std::isnan(end)) cursor = std::max(cursor, end);
    }
    if (range) {
        std::erase_if(gaps, [&](const Span& gap) {
            return !(gap.first >= range->first - kGapTolerance && gap.second <= range->second + kGapTolerance);
        });
    }
    return gaps;
}

std::string result_json(std::uint64_t gaps_closed, std::uint64_t tracks_closed, double seconds_removed) {
    nlohmann::json answer = nlohmann::json::object();
    answer["gaps_closed"] = gaps_closed;
    answer["ok"] = true;
    answer["seconds_removed"] = std::isfinite(seconds_removed) ? nlohmann::json(seconds_removed) : nlohmann::json(nullptr);
    answer["tracks_closed"] = tracks_closed;
    return answer.dump();
}

runtime::Task<ToolOutcome> remove_empty_tracks(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state) {
    std::vector<EmptyTrack> candidates;
    {
        auto project = co_await state->project.project.read();
        auto index = sequence::active_sequence_index(*project);
        if (!index) co_return outcome_of(std::unexpected(std::move(index.error())));
        for (const types::Track* t : sequence_tidy::empty_tracks(project->sequences[*index])) {
            candidates.push_back(EmptyTrack{t->id, t->name});
        }
    }
    std::string label = "Delete Empty Tracks";
    co_await tools::begin_undo_group(*state, std::move(label));
    nlohmann::json removed = nlohmann::json::array();
    for (EmptyTrack& candidate : candidates) {
        std::string name = candidate.name;
        executor::BuildStep step = remove_if_empty(std::move(candidate));
        auto removing = executor::apply_command_detailed(std::move(step), app, state, false);
        Result<tools::Applied> gone = co_await std::move(removing);
        // A lane that filled up meanwhile, or one the editor keeps, stays.
        if (gone) removed.push_back(std::move(name));
    }
    co_await tools::end_undo_group(*state);
    nlohmann::json answer = nlohmann::json::object();
    answer["ok"] = true;
    answer["removed"] = std::move(removed);
    co_return outcome_of(compact_track_answer(answer));
}

runtime::Task<ToolOutcome> run_remove_empty_tracks(ToolCall call) {
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::error_json("remove_empty_tracks needs an open project window"), true};
    }
    auto running = remove_empty_tracks(*call.app, std::move(call.state));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::domain_ops::track

namespace tavik::commands::agent_tools::executor {

namespace {

namespace tr = domain_ops::track;

TavikError track_tool_refused(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// Where a new lane of `type` goes without an index: after the last lane of
// its kind, else at the end.
std::size_t after_last_of_kind(const types::Sequence& sequence, types::TrackType type) {
    std::size_t at = sequence.tracks.size();
    for (std::size_t i = 0; i < sequence.tracks.size(); ++i) {
        if (sequence.tracks[i].track_type == type) at = i + 1;
    }
    return at;
}

struct GapPlan {
    utils::Uuid track_id;
    std::vector<tr::Span> gaps;
};

// Closes one gap still empty on the lane the transaction holds.
BuildStep close_one_gap(utils::Uuid track_id, tr::Span gap) {
    return [track_id, gap](const types::Sequence& sequence) -> Result<edit::EditCommand> {
        const types::Track* lane = nullptr;
        for (const types::Track& t : sequence.tracks) {
            if (t.id == track_id) lane = &t;
        }
        if (lane == nullptr) {
            return std::unexpected(track_tool_refused(fmt::format("track {} disappeared mid-sweep", track_id.to_string())));
        }
        for (const types::clip::ClipItem& item : lane->clips) {
            const double in = item.timeline_in().to_seconds();
            const double out = item.timeline_out().to_seconds();
            if (in < gap.second - tr::kGapTolerance && out > gap.first + tr::kGapTolerance) {
                return std::unexpected(track_tool_refused(fmt::format(
                    "the gap at {}..{}s is no longer empty \u2014 the timeline changed while closing gaps",
                    shortest_number(gap.first), shortest_number(gap.second))));
            }
        }
        // Closing a gap also pulls the lanes holding linked partners of the
        // clips after it; material of theirs inside the gap would be cut away.
        const std::vector<utils::Uuid> seed{track_id};
        for (const utils::Uuid& other :
             state::editor::ripple_participants(sequence.tracks, seed, seconds_to_time(gap.first))) {
            if (other == track_id) continue;
            for (const types::Track& t : sequence.tracks) {
                if (t.id != other) continue;
                for (const types::clip::ClipItem& item : t.clips) {
                    const double in = item.timeline_in().to_seconds();
                    const double out = item.timeline_out().to_seconds();
                    if (in < gap.second - tr::kGapTolerance && out > gap.first + tr::kGapTolerance) {
                        return std::unexpected(track_tool_refused(fmt::format(
                            "closing the gap at {}..{}s would cut clip {} on the linked track {}; unlink the clips "
                            "or close that track's gaps first",
                            shortest_number(gap.first), shortest_number(gap.second), item.id().to_string(),
                            t.name)));
                    }
                }
            }
        }
        edit::CloseGaps close;
        close.track_id = track_id;
        close.time_range = sequence::TimeRange{seconds_to_time(gap.first), seconds_to_time(gap.second)};
        return edit::EditCommand{std::move(close)};
    };
}

std::vector<tr::Span> close_gaps_lane_gaps(const types::Track& lane, std::optional<tr::Span> range) {
    std::vector<tr::Span> spans;
    for (const types::clip::ClipItem& item : lane.clips) {
        spans.emplace_back(item.timeline_in().to_seconds(), item.timeline_out().to_seconds());
    }
    std::sort(spans.begin(), spans.end(), [](const tr::Span& a, const tr::Span& b) { return a.first < b.first; });
    return tr::gaps_in_spans(spans, range);
}

// The latest gap of the lane as it stands now that starts before `before`.
// Closing a gap on one lane can close a partner lane's gap too (a linked
// ripple), so each lane's gaps are read again rather than planned once.
runtime::Task<Result<std::optional<tr::Span>>> next_gap_before(state::app::AppState& state, utils::Uuid track_id,
                                                               std::optional<tr::Span> range, double before) {
    auto project = co_await state.project.project.read();
    auto index = sequence::active_sequence_index(*project);
    if (!index) co_return std::unexpected(std::move(index.error()));
    for (const types::Track& lane : project->sequences[*index].tracks) {
        if (lane.id != track_id) continue;
        std::optional<tr::Span> latest;
        for (const tr::Span& gap : close_gaps_lane_gaps(lane, range)) {
            if (gap.first < before - tr::kGapTolerance) latest = gap;
        }
        co_return latest;
    }
    co_return std::unexpected(track_tool_refused(fmt::format("track {} disappeared mid-sweep", track_id.to_string())));
}

runtime::Task<Result<std::string>> add_track(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                             tr::AddTrackArgs args, bool staged) {
    auto type = tr::parse_track_type(args.track_type);
    if (!type) co_return std::unexpected(std::move(type.error()));
    const utils::Uuid id = utils::Uuid::v4();
    const types::TrackType kind = *type;
    const std::optional<std::uint64_t> wanted = args.index;
    struct AddedLane {
        std::size_t index = 0;
        std::string name;
    };
    // Taken under the edit's lock: a read after it may see another sequence
    // (the user switched) or lanes that came since.
    auto landed = std::make_shared<AddedLane>();
    BuildStep build = [id, kind, wanted, landed](const types::Sequence& sequence) -> Result<edit::EditCommand> {
        edit::AddTrack add;
        add.track_type = kind;
        add.index = edit::Index{wanted ? static_cast<std::size_t>(*wanted) : after_last_of_kind(sequence, kind)};
        add.track_id = id;
        edit::EditCommand command{std::move(add)};
        // The editor places and names the lane (clamping the index, renaming
        // the automatic names); a trial on a copy reads its answer exactly.
        // A refused trial is left to the edit itself to report.
        types::Sequence trial = sequence;
        if (!state::editor::SequenceEditor::apply(trial, command)) return command;
        for (std::size_t i = 0; i < trial.tracks.size(); ++i) {
            if (trial.tracks[i].id != id) continue;
            landed->index = i;
            landed->name = trial.tracks[i].name;
        }
        return command;
    };
    auto adding = apply_command_detailed(std::move(build), app, state, staged);
    Result<tools::Applied> added = co_await std::move(adding);
    if (!added) co_return std::unexpected(std::move(added.error()));
    nlohmann::json answer = nlohmann::json::object();
    answer["index"] = landed->index;
    answer["name"] = landed->name;
    answer["ok"] = true;
    answer["track_id"] = id.to_string();
    co_return compact_track_answer(answer);
}

runtime::Task<Result<std::string>> close_gaps(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                              tr::CloseGapsArgs args, bool staged) {
    std::optional<tr::Span> range;
    if (args.from_sec || args.to_sec) {
        const double from = args.from_sec.value_or(0);
        const double to = args.to_sec.value_or(std::numeric_limits<double>::max());
        if (!(to > from)) {
            co_return std::unexpected(track_tool_refused(fmt::format("to_sec must be greater than from_sec, got {}..{}",
                                                                     shortest_number(from), shortest_number(to))));
        }
        range = tr::Span{from, to};
    }
    std::vector<GapPlan> plan;
    {
        auto project = co_await state->project.project.read();
        auto index = sequence::active_sequence_index(*project);
        if (!index) co_return std::unexpected(std::move(index.error()));
        const types::Sequence& sequence = project->sequences[*index];
        std::optional<utils::Uuid> only;
        if (args.track_id) {
            auto resolved = track_handle::resolve_track_handle(sequence, *args.track_id);
            if (!resolved) co_return std::unexpected(std::move(resolved.error()));
            only = *resolved;
        }
        bool found = !only;
        for (const types::Track& lane : sequence.tracks) {
            if (only && lane.id != *only) continue;
            found = true;
            auto gaps = close_gaps_lane_gaps(lane, range);
            if (!gaps.empty()) plan.push_back(GapPlan{lane.id, std::move(gaps)});
        }
        if (!found) {
            co_return std::unexpected(
                track_tool_refused(fmt::format("track {} not found on the active sequence", only->to_string())));
        }
    }
    if (plan.empty()) co_return std::unexpected(track_tool_refused("no gaps found in the requested track range"));

    std::string label = "Close Gaps";
    auto opening = edit_unit::EditUnit::open(state, std::move(label));
    edit_unit::EditUnit unit = co_await std::move(opening);
    std::uint64_t gaps_closed = 0;
    std::uint64_t tracks_closed = 0;
    double seconds_removed = 0;
    std::optional<TavikError> failure;
    for (const GapPlan& lane : plan) {
        bool closed_here = false;
        // Latest first: closing a gap moves only what lies after it, so the
        // earlier gaps keep their places and the sweep ends.
        double before = std::numeric_limits<double>::infinity();
        while (!failure) {
            auto finding = next_gap_before(*state, lane.track_id, range, before);
            Result<std::optional<tr::Span>> gap = co_await std::move(finding);
            if (!gap) {
                failure = std::move(gap.error());
                break;
            }
            if (!*gap) break;
            const tr::Span closing_gap = **gap;
            before = closing_gap.first;
            BuildStep step = close_one_gap(lane.track_id, closing_gap);
            auto closing = unit.apply(std::move(step), app, staged);
            Result<tools::Applied> closed = co_await std::move(closing);
            if (!closed) {
                failure = std::move(closed.error());
                break;
            }
            ++gaps_closed;
            seconds_removed += closing_gap.second - closing_gap.first;
            closed_here = true;
        }
        if (closed_here) ++tracks_closed;
        if (failure) break;
    }
    if (failure) {
        auto failing = unit.fail(&app, std::move(*failure));
        TavikError refused = co_await std::move(failing);
        co_return std::unexpected(std::move(refused));
    }
    co_await unit.close();
    co_return tr::result_json(gaps_closed, tracks_closed, seconds_removed);
}

}  // namespace

runtime::Task<ToolOutcome> run_add_track(ToolCall call) {
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::error_json("add_track needs an open project window"), true};
    }
    auto args = read_tool_args<tr::AddTrackArgs>("add_track", call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    if (auto type = tr::parse_track_type(args->track_type); !type) co_return outcome_of(std::unexpected(type.error()));
    if (args->index) {
        std::size_t count = 0;
        {
            auto project = co_await call.state->project.project.read();
            auto index = sequence::active_sequence_index(*project);
            if (!index) co_return outcome_of(std::unexpected(std::move(index.error())));
            count = project->sequences[*index].tracks.size();
        }
        if (*args->index > count) {
            co_return ToolOutcome{tool_result::error_json(fmt::format(
                                      "index {} is past the end of the track list ({} tracks)", *args->index, count)),
                                  true};
        }
    }
    auto running = add_track(*call.app, std::move(call.state), std::move(*args), call.staged_apply);
    Result<std::string> result = co_await std::move(running);
    co_return outcome_of(std::move(result));
}

runtime::Task<ToolOutcome> run_close_gaps(ToolCall call) {
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::error_json("close_gaps needs an open project window"), true};
    }
    auto args = parse_args_opt<tr::CloseGapsArgs>(call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    auto running = close_gaps(*call.app, std::move(call.state), std::move(*args), call.staged_apply);
    Result<std::string> result = co_await std::move(running);
    co_return outcome_of(std::move(result));
}

}  // namespace tavik::commands::agent_tools::executor
