#include "agent/tools/executor_model.hpp"

#include <algorithm>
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
    auto answer = project_model_object(project, focus_sec);
    if (!answer) return model_error(answer.error());
    return {answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false};
}

Result<nlohmann::json> project_model_object(const types::ProjectState& project, double focus_sec) {
    tools::AgentView view(project);
    std::vector<nlohmann::json> fades = tools::audio_fades(view.project());
    auto printed = context_budget::project_source(view.project());
    if (!printed) return std::unexpected(std::move(printed.error()));
    std::string full = tavik_timecodes::frames_as_timecodes(std::move(*printed));

    nlohmann::json answer = nlohmann::json::object();
    if (full.size() <= context_budget::kBudgetBytes) {
        answer["tavik_source"] = std::move(full);
    } else {
        const std::size_t total_chars = utils::utf8_length(full);
        // The budget holds the text the agent reads, and timecodes are
        // longer than the frame counts the narrowing measured: narrow again
        // until it fits. The narrowing only changes its output at coarse
        // steps, so each next budget is taken below the text it chose, which
        // forces a smaller window every time; under the floor it gives up.
        constexpr std::size_t kModelBudgetFloor = 1024;
        std::size_t budget = context_budget::kBudgetBytes;
        std::string shown;
        while (true) {
            auto narrowed = context_budget::budgeted_project_source(view.project(), focus_sec, budget);
            if (!narrowed) return std::unexpected(std::move(narrowed.error()));
            const std::size_t narrowed_size = narrowed->size();
            shown = tavik_timecodes::frames_as_timecodes(std::move(*narrowed));
            if (shown.size() <= context_budget::kBudgetBytes) break;
            const std::size_t over = shown.size() - context_budget::kBudgetBytes;
            const std::size_t below = std::min(budget, narrowed_size);
            if (below < kModelBudgetFloor + over + 256) break;
            budget = below - over - 256;
        }
        bool cut = false;
        if (shown.size() > context_budget::kBudgetBytes) {
            // Still over at the smallest window: cut at a character boundary
            // and say so, rather than answer more than the budget.
            std::size_t end = context_budget::kBudgetBytes;
            while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0U) == 0x80U) --end;
            shown.resize(end);
            cut = true;
        }
        answer["tavik_source"] = std::move(shown);
        answer["truncated"] = true;
        answer["total_chars"] = total_chars;
        answer["note"] = (cut ? "could not narrow to fit " : "narrowed to fit ") +
                         std::to_string(context_budget::kBudgetBytes) + " bytes of " + std::to_string(total_chars) +
                         (cut ? " chars, so the text is cut off there" : " chars") +
                         " \u2014 read the rest file by file with list_project_files + read_tavik_file.";
    }
    if (!fades.empty()) answer["audio_fades"] = std::move(fades);
    return answer;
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
