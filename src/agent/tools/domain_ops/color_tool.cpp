#include "agent/tools/domain_ops/color_tool.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "agent/tools/domain_ops/color.hpp"
#include "agent/tools/domain_ops/effect.hpp"
#include "agent/tools/domain_ops/one_clip_edit.hpp"

namespace tavik::commands::agent_tools::domain_ops::color {

runtime::Task<ToolOutcome> run_set_color_grade(ToolCall call) {
    auto build = [](const types::Sequence& sequence, const utils::Uuid& id,
                    const SetColorGradeArgs& args) -> Result<edit::EditCommand> {
        auto ops = clip_color_ops(sequence, id);
        if (!ops) return std::unexpected(std::move(ops.error()));
        // A static write over a keyframed colour value would delete its
        // animation; the curve is changed with set_clip_keyframes.
        const std::pair<std::string_view, std::pair<const std::optional<double>*,
                                                     const std::optional<types::AnimatableValue<double>>*>>
            scalars[] = {{"temperature", {&args.temperature, &ops->temperature}},
                         {"tint", {&args.tint, &ops->tint}},
                         {"exposure", {&args.exposure, &ops->exposure}},
                         {"contrast", {&args.contrast, &ops->contrast}},
                         {"saturation", {&args.saturation, &ops->saturation}}};
        for (const auto& [name, fields] : scalars) {
            const auto& [given, stored] = fields;
            if (!*given) continue;
            const bool keyframed = *stored && std::holds_alternative<types::Animated<double>>(**stored);
            if (auto refused = effect::reject_if_animated(name, keyframed); !refused) {
                return std::unexpected(std::move(refused.error()));
            }
        }
        edit::SetClipColorOps command;
        command.clip_id = id;
        command.color_ops = graded(std::move(*ops), args);
        return edit::EditCommand{std::move(command)};
    };
    auto running =
        edit_one_clip<SetColorGradeArgs>(std::move(call), "set_color_grade", &check_grade, build, &applied_answer);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::domain_ops::color
