#include "agent/tools/executor_model.hpp"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/context_budget.hpp"
#include "agent/tools/args_reading.hpp"
#include "agent/tools/tavik_timecodes.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::GetProjectModelArgs);

namespace tavik::commands::agent_tools::executor {

namespace {

ToolOutcome model_error(const TavikError& error) { return {tool_result::tool_error_json(error), true}; }

}  // namespace

ToolOutcome project_model_answer(const types::ProjectState& project, double focus_sec) {
    tools::AgentView view(project);
    std::vector<nlohmann::json> fades = tools::audio_fades(view.project());
    auto printed = context_budget::project_source(view.project());
    if (!printed) return model_error(printed.error());
    std::string full = tavik_timecodes::frames_as_timecodes(std::move(*printed));

    nlohmann::json answer = nlohmann::json::object();
    if (full.size() <= context_budget::kBudgetBytes) {
        answer["tavik_source"] = std::move(full);
    } else {
        const std::size_t total_chars = utils::utf8_length(full);
        auto narrowed = context_budget::budgeted_project_source(view.project(), focus_sec);
        if (!narrowed) return model_error(narrowed.error());
        answer["tavik_source"] = tavik_timecodes::frames_as_timecodes(std::move(*narrowed));
        answer["truncated"] = true;
        answer["total_chars"] = total_chars;
        answer["note"] = "narrowed to fit " + std::to_string(context_budget::kBudgetBytes) + " bytes of " +
                         std::to_string(total_chars) +
                         " chars \u2014 read the rest file by file with list_project_files + read_tavik_file.";
    }
    if (!fades.empty()) answer["audio_fades"] = std::move(fades);
    return {answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false};
}

runtime::Task<ToolOutcome> run_get_model(std::shared_ptr<state::app::AppState> state, std::string args) {
    auto read = parse_args_opt<GetProjectModelArgs>(args);
    if (!read) co_return ToolOutcome{tool_result::error_json("invalid args for get_project_model: " + read.error()), true};
    const double focus = read->focus_sec.value_or(0.0);
    if (!std::isfinite(focus) || focus < 0) {
        co_return model_error(error_kind::AgentToolRejected{"get_project_model: focus_sec must be finite and >= 0"});
    }
    // The read lock is held across conversion, printing and narrowing, so
    // the text is of one state of the project.
    auto project = co_await state->project.project.read();
    co_return project_model_answer(*project, focus);
}

}  // namespace tavik::commands::agent_tools::executor
