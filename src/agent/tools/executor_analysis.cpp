#include "agent/tools/executor_analysis.hpp"

#include <memory>

#include "agent/tools/color_stats.hpp"
#include "agent/tools/footage_search.hpp"
#include "agent/tools/listen_tool.hpp"
#include "agent/tools/media_metadata.hpp"
#include "agent/tools/program_levels.hpp"
#include "agent/tools/rhythm.hpp"
#include "agent/tools/shot_match.hpp"
#include "agent/tools/vfx_preview.hpp"
#include "agent/tools/vfx_review.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools::executor_analysis {

namespace {

runtime::Task<ToolOutcome> search_footage_runner(ToolCall call) {
    std::shared_ptr<state::app::AppState> state = std::move(call.state);
    auto build = [state](footage_search::SearchFootageArgs args) {
        return footage_search::search_footage(std::move(args), state);
    };
    auto running = run_analysis<footage_search::SearchFootageArgs>(std::move(call.name), std::move(call.args), build);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> analyze_media_metadata_runner(ToolCall call) {
    std::shared_ptr<state::app::AppState> state = std::move(call.state);
    auto build = [state](media_metadata::AnalyzeMediaMetadataArgs args) {
        return media_metadata::analyze_media_metadata(std::move(args), state);
    };
    auto running =
        run_analysis<media_metadata::AnalyzeMediaMetadataArgs>(std::move(call.name), std::move(call.args), build);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> analyze_color_continuity_runner(ToolCall call) {
    std::shared_ptr<state::app::AppState> state = std::move(call.state);
    platform::AppHandle* app = call.app;
    ToolCtx ctx = std::move(call.ctx);
    auto build = [state, app, ctx](color_stats::AnalyzeColorArgs args) {
        return color_stats::analyze_color_continuity(std::move(args), app, state, ctx);
    };
    auto running = run_analysis<color_stats::AnalyzeColorArgs>(std::move(call.name), std::move(call.args), build);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

// The colour match edits the timeline, so it also takes the accepted flag.
runtime::Task<ToolOutcome> match_shot_color_runner(ToolCall call) {
    std::shared_ptr<state::app::AppState> state = std::move(call.state);
    platform::AppHandle* app = call.app;
    const bool staged = call.staged_apply;
    auto build = [state, app, staged](shot_match::MatchShotColorArgs args) {
        return shot_match::match_shot_color(std::move(args), app, state, staged);
    };
    auto running = run_analysis<shot_match::MatchShotColorArgs>(std::move(call.name), std::move(call.args), build);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> listen_to_media_runner(ToolCall call) {
    std::shared_ptr<state::app::AppState> state = std::move(call.state);
    platform::AppHandle* app = call.app;
    auto build = [state, app](listen_tool::ListenArgs args) { return listen_tool::listen(app, state, std::move(args)); };
    auto running = run_analysis<listen_tool::ListenArgs>(std::move(call.name), std::move(call.args), build);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

// approve, reject and compare: the body with the window, the application and
// whether the call replays a change the user accepted.
template <typename Args, auto Body>
runtime::Task<ToolOutcome> vfx_review_runner(ToolCall call) {
    std::shared_ptr<state::app::AppState> state = std::move(call.state);
    platform::AppHandle* app = call.app;
    const bool staged = call.staged_apply;
    auto build = [state, app, staged](Args args) { return Body(std::move(args), app, state, staged); };
    auto running = run_analysis<Args>(std::move(call.name), std::move(call.args), build);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

void join_analysis(std::string name, ToolRunner runner) {
    if (auto done = join_routing_table(name, std::move(runner)); !done) {
        log::error("agent_tools", "tool runner not joined", {{"tool", name}, {"error", done.error().to_string()}});
    }
}

}  // namespace

void join_analysis_runners() {
    join_analysis("search_footage", &search_footage_runner);
    join_analysis("analyze_media_metadata", &analyze_media_metadata_runner);
    join_analysis("analyze_color_continuity", &analyze_color_continuity_runner);
    join_analysis("match_shot_color", &match_shot_color_runner);
    join_analysis("listen_to_media", &listen_to_media_runner);
    join_analysis("measure_loudness", &program_levels::run);
    join_analysis("analyze_cut_rhythm", &rhythm::run);
    join_analysis("stage_vfx_preview", &vfx_review_runner<vfx_preview::StageVfxPreviewArgs, &vfx_preview::stage>);
    join_analysis("list_vfx_previews", &vfx_preview::list_runner);
    join_analysis("approve_vfx_preview", &vfx_review_runner<vfx_review::VfxPreviewIdArgs, &vfx_review::approve>);
    join_analysis("reject_vfx_preview", &vfx_review_runner<vfx_review::VfxPreviewIdArgs, &vfx_review::reject>);
    join_analysis("compare_vfx_preview", &vfx_review_runner<vfx_review::CompareVfxPreviewArgs, &vfx_review::compare>);
}

}  // namespace tavik::commands::agent_tools::executor_analysis
