#include "agent/tools/runners_previz.hpp"

#include <string>
#include <utility>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/tools_previz_scene.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools {

namespace {

runtime::Task<ToolOutcome> previz_scene_runner(ToolCall call) {
    auto running = tools_previz::execute(std::move(call.name), std::move(call.args), call.app, std::move(call.state),
                                         call.staged_apply);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace

void join_previz_runners() {
    for (const char* name : {"scene_get", "scene_stage", "scene_set_camera", "scene_extract", "scene_place_shots",
                             "scene_snapshot", "scene_build_props"}) {
        auto done = join_routing_table(name, &previz_scene_runner);
        if (!done) {
            log::error("agent_tools", "tool runner not joined", {{"tool", std::string(name)}, {"error", done.error().to_string()}});
        }
    }
}

}  // namespace tavik::commands::agent_tools
