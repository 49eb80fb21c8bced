#include "agent/tools/domain_ops/effect_tools.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/domain_ops/effect.hpp"
#include "agent/tools/domain_ops/one_clip_edit.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::commands::agent_tools::domain_ops::effect {

namespace {

Result<edit::EditCommand> spatial_command(const utils::Uuid& id, Result<types::SpatialOps> spatial) {
    if (!spatial) return std::unexpected(std::move(spatial.error()));
    edit::SetClipSpatial command;
    command.clip_id = id;
    command.spatial = std::move(*spatial);
    return edit::EditCommand{std::move(command)};
}

}  // namespace

runtime::Task<ToolOutcome> run_set_clip_crop(ToolCall call) {
    auto build = [](const types::Sequence& sequence, const utils::Uuid& id, const SetClipCropArgs& args) {
        auto spatial = clip_spatial(sequence, id);
        if (!spatial) return spatial_command(id, std::move(spatial));
        return spatial_command(id, cropped(std::move(*spatial), args));
    };
    auto running = edit_one_clip<SetClipCropArgs>(std::move(call), "set_clip_crop", &check_crop_args, build, &applied_answer);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> run_set_clip_transform(ToolCall call) {
    auto build = [](const types::Sequence& sequence, const utils::Uuid& id, const SetClipTransformArgs& args) {
        auto spatial = clip_spatial(sequence, id);
        if (!spatial) return spatial_command(id, std::move(spatial));
        return spatial_command(id, transformed(std::move(*spatial), args));
    };
    auto running =
        edit_one_clip<SetClipTransformArgs>(std::move(call), "set_clip_transform", &check_transform_args, build, &applied_answer);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> run_set_clip_opacity(ToolCall call) {
    auto nothing_to_check = [](const SetClipOpacityArgs&) -> Result<void> { return {}; };
    auto build = [](const types::Sequence& sequence, const utils::Uuid& id,
                    const SetClipOpacityArgs& args) -> Result<edit::EditCommand> {
        auto animated = opacity_is_animated(sequence, id);
        if (!animated) return std::unexpected(std::move(animated.error()));
        if (auto refused = reject_if_animated("opacity", *animated); !refused) {
            return std::unexpected(std::move(refused.error()));
        }
        edit::SetClipOpacity command;
        command.clip_id = id;
        command.value = types::Static<double>{args.opacity};
        return edit::EditCommand{std::move(command)};
    };
    auto running = edit_one_clip<SetClipOpacityArgs>(std::move(call), "set_clip_opacity", nothing_to_check, build, &applied_answer);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> run_set_audio_fade(ToolCall call) {
    constexpr std::string_view tool = "set_audio_fade";
    if (call.app == nullptr || !call.state) co_return no_window_outcome(tool);
    auto args = executor::read_tool_args<SetAudioFadeArgs>(tool, call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    const auto clip_id = executor::parse_clip_id(args->clip_id);
    if (!clip_id) co_return outcome_of(std::unexpected(clip_id.error()));
    std::vector<std::pair<sequence::ClipEdge, double>> fades;
    if (args->fade_in_sec) fades.emplace_back(sequence::ClipEdge::In, *args->fade_in_sec);
    if (args->fade_out_sec) fades.emplace_back(sequence::ClipEdge::Out, *args->fade_out_sec);
    if (fades.empty()) {
        co_return outcome_of(std::unexpected(TavikError{error_kind::AgentToolRejected{
            "no fade given \u2014 provide fade_in_sec and/or fade_out_sec"}}));
    }
    for (const auto& [edge, seconds] : fades) {
        if (!(seconds > 0)) {
            co_return outcome_of(std::unexpected(TavikError{error_kind::AgentToolRejected{
                "fade duration must be positive, got " + json::display_float(seconds)}}));
        }
    }
    const types::CrossfadeCurve curve = args->curve.value_or(types::CrossfadeCurve::EqualPower);
    // Both fades land in one transaction: a refused fade-out leaves no
    // fade-in behind under a call that answers an error.
    const utils::Uuid id = *clip_id;
    ManyCommandsStep step = [id, fades, curve](const types::Sequence&) -> Result<std::vector<edit::EditCommand>> {
        std::vector<edit::EditCommand> commands;
        for (const auto& [edge, seconds] : fades) {
            edit::ApplyAudioTransition command;
            command.clip_id = id;
            command.edge = edge;
            command.crossfade = types::AudioCrossfade{executor::seconds_to_time(seconds), curve};
            commands.emplace_back(std::move(command));
        }
        return commands;
    };
    std::string label = "Audio Fade";
    auto applying = apply_commands_in_undo_group(std::move(label), std::move(step), call);
    Result<std::size_t> applied = co_await std::move(applying);
    if (!applied) co_return outcome_of(std::unexpected(std::move(applied.error())));
    co_return ToolOutcome{fmt::format(R"({{"fades":{},"ok":true}})", fades.size()), false};
}

}  // namespace tavik::commands::agent_tools::domain_ops::effect
