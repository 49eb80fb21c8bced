#include "agent/tools/domain_ops/speed_volume.hpp"
#include "agent/tools/domain_ops/one_clip_edit.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "agent/tools/executor.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/levels.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "sequence/helpers.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::executor {

namespace {

// What the report needs of the clip, copied out under the read lock.
struct HeardClip {
    utils::Uuid clip_id;
    double volume = 0;
    double source_in = 0;
    double source_out = 0;
    types::MediaItem media;
    std::optional<std::string> silenced;
    std::optional<utils::Uuid> linked_audio_clip_id;
};

const types::clip::Clip* media_clip_on(const types::Sequence& sequence, const utils::Uuid& id,
                                       const types::Track** lane) {
    for (const types::Track& track : sequence.tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || clip->id != id) continue;
            if (lane != nullptr) *lane = &track;
            return clip;
        }
    }
    return nullptr;
}

std::optional<HeardClip> heard_clip(const types::ProjectState& project, const utils::Uuid& clip_id,
                                    double requested_volume) {
    auto index = sequence::active_sequence_index(project);
    if (!index) return std::nullopt;
    const types::Sequence& sequence = project.sequences[*index];
    const types::Track* lane = nullptr;
    const types::clip::Clip* clip = media_clip_on(sequence, clip_id, &lane);
    if (clip == nullptr) return std::nullopt;
    std::optional<utils::Uuid> linked_audio;
    if (clip->linked_clip_id && lane->track_type != types::TrackType::Audio) {
        const types::Track* partner_lane = nullptr;
        if (media_clip_on(sequence, *clip->linked_clip_id, &partner_lane) != nullptr &&
            partner_lane->track_type == types::TrackType::Audio) {
            linked_audio = *clip->linked_clip_id;
        }
    }
    const types::MediaItem* media = nullptr;
    for (const types::MediaItem& item : project.media_items) {
        if (item.id == clip->media_ref) media = &item;
    }
    if (media == nullptr) return std::nullopt;
    HeardClip heard;
    heard.clip_id = clip_id;
    const auto* fixed = std::get_if<types::Static<double>>(&clip->audio_volume);
    heard.volume = fixed != nullptr ? fixed->value : requested_volume;
    heard.source_in = clip->audio_source_in.value_or(clip->source_in).to_seconds();
    heard.source_out = clip->audio_source_out.value_or(clip->source_out).to_seconds();
    heard.media = *media;
    heard.silenced = levels::silenced_reason(*lane, *clip, linked_audio);
    heard.linked_audio_clip_id = linked_audio;
    return heard;
}

}  // namespace

std::optional<double> volume_gain_db(double volume) {
    if (!(volume > 0) || !std::isfinite(volume)) return std::nullopt;
    // Adding zero turns the -0.0 that a volume just under 1 rounds to into
    // 0.0: the answer would otherwise read "gain_db": -0.0.
    const double db = std::round(20.0 * std::log10(volume) * 10.0) / 10.0 + 0.0;
    if (!std::isfinite(db)) return std::nullopt;
    return db;
}

runtime::Task<ToolOutcome> run_set_clip_speed(ToolCall call) {
    constexpr std::string_view tool = "set_clip_speed";
    auto opened = domain_ops::open_clip_call<SetSpeedArgs>(call, tool);
    if (!opened) co_return std::move(opened.error());
    SetSpeedArgs& args = opened->args;
    const utils::Uuid clip_id = opened->clip_id;
    if (auto speed = check_speed(args.speed); !speed) co_return outcome_of(std::unexpected(speed.error()));
    edit::SetClipSpeed command;
    command.clip_id = clip_id;
    command.speed = types::Static<double>{args.speed};
    command.ripple = args.ripple;
    auto applying = apply_command(edit::EditCommand{std::move(command)}, *call.app, call.state, call.staged_apply);
    Result<std::string> applied = co_await std::move(applying);
    co_return outcome_of(std::move(applied));
}

runtime::Task<ToolOutcome> run_set_clip_volume(ToolCall call) {
    constexpr std::string_view tool = "set_clip_volume";
    auto opened = domain_ops::open_clip_call<SetVolumeArgs>(call, tool);
    if (!opened) co_return std::move(opened.error());
    SetVolumeArgs& args = opened->args;
    const utils::Uuid clip_id = opened->clip_id;
    if (auto volume = check_volume(args.volume); !volume) co_return outcome_of(std::unexpected(volume.error()));
    const utils::Uuid id = clip_id;
    const double requested = args.volume;
    BuildStep build = [id, requested](const types::Sequence&) -> Result<edit::EditCommand> {
        return edit::EditCommand{edit::SetClipVolume{id, types::Static<double>{requested}}};
    };
    auto applying = apply_command_detailed(std::move(build), *call.app, call.state, call.staged_apply);
    Result<tools::Applied> applied = co_await std::move(applying);
    if (!applied) co_return outcome_of(std::unexpected(std::move(applied.error())));

    nlohmann::json answer = nlohmann::json::object();
    answer["clip_count"] = applied->clip_count;
    answer["ok"] = true;
    std::optional<HeardClip> heard;
    {
        auto project = co_await call.state->project.project.read();
        heard = heard_clip(*project, id, requested);
    }
    if (!heard) co_return ToolOutcome{answer.dump(), false};

    answer["volume"] = heard->volume;
    const std::optional<double> gain_db = volume_gain_db(heard->volume);
    answer["gain_db"] = gain_db ? nlohmann::json(*gain_db) : nlohmann::json(nullptr);
    levels::SourceLevels measured;
    if (heard->silenced) {
        answer["linked_audio_clip_id"] =
            heard->linked_audio_clip_id ? nlohmann::json(heard->linked_audio_clip_id->to_string()) : nlohmann::json(nullptr);
        measured.unavailable = *heard->silenced;
    } else if (!gain_db) {
        measured.unavailable = "the clip is muted";
    } else {
        // Measured without the project lock: a long source read must not
        // hold the page's edits.
        auto measuring = levels::measure_source(*call.app, call.state, std::move(heard->media), heard->source_in,
                                                heard->source_out);
        measured = co_await std::move(measuring);
    }
    if (!measured.levels) answer["levels"] = nullptr;
    levels::insert_levels(answer, measured, kVolumeLevelsBasis, heard->clip_id, gain_db.value_or(0));
    co_return ToolOutcome{answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false};
}

}  // namespace tavik::commands::agent_tools::executor
