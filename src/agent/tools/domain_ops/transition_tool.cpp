#include "agent/tools/domain_ops/transition_tool.hpp"

#include <memory>
#include <utility>

#include "agent/tools/domain_ops/effect.hpp"
#include "agent/tools/domain_ops/one_clip_edit.hpp"
#include "agent/tools/domain_ops/transition.hpp"

namespace tavik::commands::agent_tools::domain_ops::transition {

namespace {

constexpr std::string_view kRampAnswer =
    R"({"applied_as":"opacity_fade","note":"no clip across that edge, so the fade was applied as an opacity ramp )"
    R"((a lone-edge transition object renders as nothing). This REPLACED the clip's previous opacity value.",)"
    R"("ok":true})";

struct ReadNames {
    types::TransitionType type = types::TransitionType::Dissolve;
    std::optional<types::TransitionAlign> alignment;
    std::optional<sequence::ClipEdge> edge;
};

Result<ReadNames> read_names(const ApplyTransitionArgs& args) {
    ReadNames names;
    auto type = parse_transition_type(args.transition_type);
    if (!type) return std::unexpected(std::move(type.error()));
    names.type = *type;
    auto alignment = parse_alignment(args.alignment);
    if (!alignment) return std::unexpected(std::move(alignment.error()));
    names.alignment = *alignment;
    if (args.edge) {
        auto edge = parse_edge(*args.edge);
        if (!edge) return std::unexpected(std::move(edge.error()));
        names.edge = *edge;
    }
    return names;
}

}  // namespace

runtime::Task<ToolOutcome> run_apply_transition(ToolCall call) {
    // The duration first, then the names in the order type, alignment, edge.
    auto check = [](const ApplyTransitionArgs& args) -> Result<void> {
        if (auto duration = executor::check_duration_sec(args.duration_sec); !duration) return duration;
        auto names = read_names(args);
        if (!names) return std::unexpected(std::move(names.error()));
        return {};
    };
    auto ramped = std::make_shared<bool>(false);
    auto build = [ramped](const types::Sequence& sequence, const utils::Uuid& id,
                          const ApplyTransitionArgs& args) -> Result<edit::EditCommand> {
        auto names = read_names(args);
        if (!names) return std::unexpected(std::move(names.error()));
        auto info = clip_edge_info(sequence, id);
        if (!info) return std::unexpected(std::move(info.error()));
        auto resolved = resolve_edge(*info, names->edge, id, names->type);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (resolved->lone) {
            *ramped = true;
            edit::EditCommand ramp = fade_ramp_command(id, resolved->edge == sequence::ClipEdge::Out,
                                                       info->length_sec, args.duration_sec);
            auto current = effect::clip_opacity(sequence, id);
            if (!current) return ramp;
            return ramp_over_opacity(std::move(ramp), *current);
        }
        edit::ApplyTransition command;
        command.clip_id = id;
        command.edge = resolved->edge;
        command.transition_type = names->type;
        command.duration = executor::seconds_to_time(args.duration_sec);
        // The stored transition has no "unset" alignment; an absent one takes
        // the transition's own default, centred on the cut.
        command.alignment = names->alignment.value_or(types::TransitionAlign::Center);
        return edit::EditCommand{std::move(command)};
    };
    auto answer = [ramped](const tools::Applied& applied) {
        return *ramped ? std::string(kRampAnswer) : applied.json();
    };
    auto running = edit_one_clip<ApplyTransitionArgs>(std::move(call), "apply_transition", check, build, answer);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::domain_ops::transition
