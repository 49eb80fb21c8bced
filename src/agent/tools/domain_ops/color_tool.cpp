#include "agent/tools/domain_ops/color_tool.hpp"

#include <utility>

#include "agent/tools/domain_ops/color.hpp"
#include "agent/tools/domain_ops/one_clip_edit.hpp"

namespace tavik::commands::agent_tools::domain_ops::color {

runtime::Task<ToolOutcome> run_set_color_grade(ToolCall call) {
    auto build = [](const types::Sequence& sequence, const utils::Uuid& id,
                    const SetColorGradeArgs& args) -> Result<edit::EditCommand> {
        auto ops = clip_color_ops(sequence, id);
        if (!ops) return std::unexpected(std::move(ops.error()));
        // Unlike the spatial tools, a grade value replaces a keyframed one:
        // the grade is the whole correction the model asked for, and a
        // colour curve has no tool of its own to send the model to.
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
