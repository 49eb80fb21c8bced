#include "agent/tools/runners_media_web.hpp"

#include <mutex>
#include <utility>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/executor_media.hpp"
#include "agent/tools/executor_web.hpp"
#include "agent/tools/look_at_media.hpp"
#include "agent/tools/tools_media_files.hpp"
#include "platform/app_handle.hpp"
#include "platform/hidden_page.hpp"
#include "server/client.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools {

namespace {

ToolOutcome as_outcome(executor_media::ToolResult result) { return {std::move(result.text), result.is_error}; }

runtime::Task<ToolOutcome> get_media_runner(ToolCall call) {
    auto running = executor_media::run_get_media(std::move(call.state), std::move(call.args));
    executor_media::ToolResult result = co_await std::move(running);
    co_return as_outcome(std::move(result));
}

runtime::Task<ToolOutcome> grep_media_runner(ToolCall call) {
    auto running = executor_media::run_grep_media(std::move(call.state), std::move(call.args));
    executor_media::ToolResult result = co_await std::move(running);
    co_return as_outcome(std::move(result));
}

runtime::Task<std::filesystem::path> window_picture_folder(std::shared_ptr<state::app::AppState> state) {
    if (!state) co_return web::picture_folder(nullptr);
    auto project = co_await state->project.project.read();
    co_return web::picture_folder(&*project);
}

// A test's change to the web services (testing::ScopedWebServices).
struct WebServicesAdjustment {
    std::mutex lock;
    std::function<void(web::WebServices&)> adjust;  // guarded by lock
};

WebServicesAdjustment& web_services_adjustment() {
    static WebServicesAdjustment adjustment;
    return adjustment;
}

// The application's web services: the product server shows fetched pictures
// to the model when this process has a client.
web::WebServices app_web_services(platform::AppHandle* app) {
    web::WebServices services;
    if (app != nullptr) {
        services.show_picture = web::show_through(app->managed().get<server::TavikServerClient>());
        services.hidden_pages = app->managed().get<platform::HiddenPages>();
    }
    std::function<void(web::WebServices&)> adjust;
    {
        std::lock_guard held(web_services_adjustment().lock);
        adjust = web_services_adjustment().adjust;
    }
    if (adjust) adjust(services);
    return services;
}

runtime::Task<ToolOutcome> web_fetch_runner(ToolCall call) {
    std::filesystem::path pictures = co_await window_picture_folder(call.state);
    web::WebServices services = app_web_services(call.app);
    auto running = executor_web::run_web_fetch(std::move(call.args), std::move(pictures), std::move(services));
    executor_media::ToolResult result = co_await std::move(running);
    co_return as_outcome(std::move(result));
}

runtime::Task<ToolOutcome> web_search_runner(ToolCall call) {
    web::WebServices services = app_web_services(call.app);
    auto running = executor_web::run_web_search(std::move(call.args), std::move(services));
    executor_media::ToolResult result = co_await std::move(running);
    co_return as_outcome(std::move(result));
}

void join_media_web(std::string name, ToolRunner runner) {
    if (auto done = join_routing_table(name, std::move(runner)); !done) {
        log::error("agent_tools", "tool runner not joined", {{"tool", name}, {"error", done.error().to_string()}});
    }
}

}  // namespace

namespace testing {
ScopedWebServices::ScopedWebServices(std::function<void(web::WebServices&)> adjust) {
    std::lock_guard held(web_services_adjustment().lock);
    previous_ = std::exchange(web_services_adjustment().adjust, std::move(adjust));
}
ScopedWebServices::~ScopedWebServices() {
    std::lock_guard held(web_services_adjustment().lock);
    web_services_adjustment().adjust = std::move(previous_);
}
}  // namespace testing

void join_media_and_web_runners() {
    join_media_web("get_media", &get_media_runner);
    join_media_web("grep_media", &grep_media_runner);
    join_media_web("look_at_media", &look_at_media::run);
    join_media_web("web_fetch", &web_fetch_runner);
    join_media_web("web_search", &web_search_runner);
    for (const char* name : {"list_media_bin", "read_media_file", "write_media_file", "rename_media_item",
                             "rename_media_folder", "move_media_folders"}) {
        join_media_web(name, &tools_media_files::run);
    }
}

}  // namespace tavik::commands::agent_tools
