#include "agent/tools/trim_clip_range.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/edit_unit.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/focus.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "sequence/helpers.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::ops_contract::TrimClipRangeArgs);

namespace tavik::commands::agent_tools::ops_contract {

namespace {

constexpr std::string_view kTrimRangeTool = "trim_clip_range";
// Below this a delta is no trim at all.
constexpr double kTrimZero = 1e-6;
// The shortest clip a trim may leave: one frame at 120 fps.
constexpr double kTrimMinLength = 1.0 / 120.0;
constexpr double kTrimTailSlack = 0.001;
// So a trim to exactly the shortest length is not refused for the last bit
// of its double arithmetic.
constexpr double kTrimLengthSlack = 1e-9;

TavikError trim_refused(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

bool trims(double delta) { return std::abs(delta) >= kTrimZero; }

// The checks of one clip's trim by `head` and `tail` (0: that edge is not
// trimmed) against the sequence as it stands, made once on the read and
// again under the edit's lock before each edge: the lane may have been
// locked, or the clip moved or trimmed, in between.
Result<void> check_clip_trim(const types::Sequence& sequence, const types::clip::Clip& clip, double head, double tail,
                             bool ripple, std::optional<double> reachable_end) {
    const std::string id = clip.id.to_string();
    const double length = (clip.timeline_out - clip.timeline_in).to_seconds() - head - tail;
    if (length < kTrimMinLength - kTrimLengthSlack) {
        return std::unexpected(trim_refused(fmt::format("clip {} would be {:.3f}s long after the trim (min {:.3f}s)",
                                                        id, length, kTrimMinLength)));
    }
    for (const types::Track& lane : sequence.tracks) {
        if (!lane.is_locked) continue;
        for (const types::clip::ClipItem& item : lane.clips) {
            if (item.id() == clip.id) {
                return std::unexpected(trim_refused(fmt::format("clip {} is on a locked track; unlock it first", id)));
            }
        }
    }
    // A plain head trim moves the start by the delta; a ripple one
    // keeps it. Either way no edge may land before the sequence start.
    if (!ripple && clip.timeline_in.to_seconds() + head < -kTrimZero) {
        return std::unexpected(trim_refused(fmt::format(
            "clip {} starts at {:.3f}s; cannot lengthen its start by {:.3f}s", id, clip.timeline_in.to_seconds(), -head)));
    }
    const double source_in = clip.source_in.to_seconds();
    if (head < -kTrimZero && source_in + head < -kTrimZero) {
        return std::unexpected(trim_refused(
            fmt::format("clip {} has only {:.3f}s of head handle; cannot lengthen by {:.3f}s", id, source_in, -head)));
    }
    if (tail < -kTrimZero) {
        auto room = check_tail_handle(clip, reachable_end, -tail);
        if (!room) return std::unexpected(std::move(room.error()));
    }
    return {};
}

// A partner trimmed with its clip: linked both ways.
bool trim_partners(const types::clip::Clip& target, const types::clip::Clip& partner) {
    return partner.id != target.id && target.linked_clip_id == partner.id && partner.linked_clip_id == target.id;
}

struct TrimTarget {
    utils::Uuid id;
    std::optional<double> reachable_end;
};

Result<std::vector<TrimTarget>> checked_targets(const types::ProjectState& project, const utils::Uuid& clip_id,
                                                const TrimClipRangeArgs& args) {
    auto index = sequence::active_sequence_index(project);
    if (!index) return std::unexpected(std::move(index.error()));
    const types::Sequence& sequence = project.sequences[*index];
    const types::clip::Clip* target = focus::find_media_clip(sequence, clip_id);
    if (target == nullptr) {
        return std::unexpected(
            trim_refused(fmt::format("media clip {} not found on the active sequence", clip_id.to_string())));
    }
    std::vector<const types::clip::Clip*> addressed{target};
    if (args.include_linked && target->linked_clip_id) {
        // Only a partner that names the target back: a one-sided link left
        // by a re-link points at a clip that now belongs to another pair.
        const auto* partner = focus::find_media_clip(sequence, *target->linked_clip_id);
        if (partner != nullptr && trim_partners(*target, *partner)) addressed.push_back(partner);
    }
    std::vector<TrimTarget> out;
    for (const types::clip::Clip* clip : addressed) {
        const std::optional<double> reachable = media_reachable_end(project, sequence, *clip);
        auto checked = check_clip_trim(sequence, *clip, args.head_delta_sec, args.tail_delta_sec, args.ripple, reachable);
        if (!checked) return std::unexpected(std::move(checked.error()));
        out.push_back({clip->id, reachable});
    }
    return out;
}

// One edge of one clip, built from the clip as the transaction sees it;
// `pending_tail` is the tail trim still to come after a head one, and
// `partner_of` the clip a partner is trimmed with.
executor::BuildStep trim_step(TrimTarget target, std::optional<utils::Uuid> partner_of, bool at_head, double delta,
                              double pending_tail, bool ripple) {
    return [target, partner_of, at_head, delta, pending_tail, ripple](
               const types::Sequence& sequence) -> Result<edit::EditCommand> {
        const utils::Uuid& clip_id = target.id;
        const types::clip::Clip* clip = focus::find_media_clip(sequence, clip_id);
        if (clip == nullptr) {
            return std::unexpected(trim_refused(fmt::format("clip {} vanished during trim", clip_id.to_string())));
        }
        if (partner_of) {
            const types::clip::Clip* with = focus::find_media_clip(sequence, *partner_of);
            if (with == nullptr || !trim_partners(*with, *clip)) {
                return std::unexpected(trim_refused(fmt::format("clip {} was unlinked from {} during trim",
                                                                clip_id.to_string(), partner_of->to_string())));
            }
        }
        auto checked = at_head ? check_clip_trim(sequence, *clip, delta, pending_tail, ripple, target.reachable_end)
                               : check_clip_trim(sequence, *clip, 0, delta, ripple, target.reachable_end);
        if (!checked) return std::unexpected(std::move(checked.error()));
        if (at_head && ripple) {
            return edit::EditCommand{edit::RippleTrimClipStart{clip_id, executor::seconds_to_time(delta)}};
        }
        if (at_head) {
            return edit::EditCommand{edit::TrimClipStart{
                clip_id, executor::seconds_to_time(clip->timeline_in.to_seconds() + delta),
                executor::seconds_to_time(clip->source_in.to_seconds() + delta)}};
        }
        if (ripple) return edit::EditCommand{edit::RippleTrimClipEnd{clip_id, executor::seconds_to_time(-delta)}};
        return edit::EditCommand{edit::TrimClipEnd{clip_id,
                                                   executor::seconds_to_time(clip->timeline_out.to_seconds() - delta),
                                                   executor::seconds_to_time(clip->source_out.to_seconds() - delta)}};
    };
}

runtime::Task<Result<unsigned>> apply_trims(platform::AppHandle& app, edit_unit::EditUnit& unit,
                                            const std::vector<TrimTarget>& targets, const TrimClipRangeArgs& args) {
    unsigned applied = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::optional<utils::Uuid> partner_of =
            i == 0 ? std::nullopt : std::optional<utils::Uuid>{targets.front().id};
        for (const bool at_head : {true, false}) {
            const double delta = at_head ? args.head_delta_sec : args.tail_delta_sec;
            if (!trims(delta)) continue;
            const double pending_tail = at_head && trims(args.tail_delta_sec) ? args.tail_delta_sec : 0;
            executor::BuildStep step = trim_step(targets[i], partner_of, at_head, delta, pending_tail, args.ripple);
            auto trimming = unit.apply(std::move(step), app, false);
            auto trimmed = co_await std::move(trimming);
            if (!trimmed) co_return std::unexpected(std::move(trimmed.error()));
            ++applied;
        }
    }
    co_return applied;
}

}  // namespace

std::optional<double> media_reachable_end(const types::ProjectState& project, const types::Sequence& sequence,
                                          const types::clip::Clip& clip) {
    for (const types::MediaItem& media : project.media_items) {
        if (media.id != clip.media_ref) continue;
        double end = media.media_info.duration;
        if (!(end > 0)) return std::nullopt;
        if (sequence.fps > 0) end = std::ceil(end * sequence.fps - kTrimZero) / sequence.fps;
        return end;
    }
    return std::nullopt;
}

Result<void> check_tail_handle(const types::clip::Clip& clip, std::optional<double> end, double lengthen_sec) {
    if (!end || !(lengthen_sec > kTrimZero)) return {};
    const double source_out = clip.source_out.to_seconds();
    if (!(source_out + lengthen_sec <= *end + kTrimTailSlack)) {
        return std::unexpected(trim_refused(fmt::format("clip {} has only {:.3f}s of tail handle; cannot lengthen by {:.3f}s",
                                                        clip.id.to_string(), *end - source_out, lengthen_sec)));
    }
    return {};
}

runtime::Task<Result<std::string>> trim_clip_range(platform::AppHandle& app,
                                                   std::shared_ptr<state::app::AppState> state,
                                                   TrimClipRangeArgs args) {
    auto clip_id = utils::Uuid::parse(args.clip_id);
    if (!clip_id) co_return std::unexpected(trim_refused("invalid clip_id: " + args.clip_id));
    if (!std::isfinite(args.head_delta_sec) || !std::isfinite(args.tail_delta_sec)) {
        co_return std::unexpected(trim_refused("head_delta_sec/tail_delta_sec must be finite"));
    }
    if (!trims(args.head_delta_sec) && !trims(args.tail_delta_sec)) {
        co_return std::unexpected(trim_refused("nothing to trim: both deltas are zero"));
    }
    Result<std::vector<TrimTarget>> ids = std::vector<TrimTarget>{};
    {
        auto project = co_await state->project.project.read();
        ids = checked_targets(*project, *clip_id, args);
    }
    if (!ids) co_return std::unexpected(std::move(ids.error()));

    std::string label = "Trim range";
    auto opening = edit_unit::EditUnit::open(state, std::move(label));
    edit_unit::EditUnit unit = co_await std::move(opening);
    auto trimming = apply_trims(app, unit, *ids, args);
    Result<unsigned> commands = co_await std::move(trimming);
    if (!commands) {
        // The partner's trim can be refused after the target's landed (a
        // neighbour in the way, the sequence start): the call changes nothing.
        auto failing = unit.fail(&app, std::move(commands.error()));
        TavikError failure = co_await std::move(failing);
        co_return std::unexpected(std::move(failure));
    }
    co_await unit.close();

    nlohmann::json answer = nlohmann::json::object();
    nlohmann::json listed = nlohmann::json::array();
    for (const TrimTarget& target : *ids) listed.push_back(target.id.to_string());
    answer["clip_ids"] = std::move(listed);
    answer["commands"] = *commands;
    answer["head_delta_sec"] = args.head_delta_sec;
    answer["ok"] = true;
    answer["ripple"] = args.ripple;
    answer["tail_delta_sec"] = args.tail_delta_sec;
    auto text = json::to_canonical_json(answer);
    if (!text) co_return std::unexpected(TavikError::serialization(text.error().to_string()));
    co_return std::move(*text);
}

runtime::Task<ToolOutcome> run_trim_clip_range(ToolCall call) {
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::error_json("trim_clip_range needs an open project window"), true};
    }
    auto args = executor::read_tool_args<TrimClipRangeArgs>(kTrimRangeTool, call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    auto running = trim_clip_range(*call.app, std::move(call.state), std::move(*args));
    Result<std::string> result = co_await std::move(running);
    co_return outcome_of(std::move(result));
}

}  // namespace tavik::commands::agent_tools::ops_contract
