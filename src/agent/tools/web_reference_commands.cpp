#include "agent/tools/web_reference_commands.hpp"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_graphics.hpp"
#include "agent/tools/tools_graphics_bin_copy.hpp"
#include "agent/tools/web_test_hosts.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "persistence/active_root.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::web_reference {

namespace {

struct AdjustmentSlot {
    std::mutex lock;
    testing::Adjustment adjustment;  // guarded by lock
};

AdjustmentSlot& adjustment_slot() {
    static AdjustmentSlot slot;
    return slot;
}

testing::Adjustment current_adjustment() {
    std::lock_guard held(adjustment_slot().lock);
    return adjustment_slot().adjustment;
}

Services app_services() {
    Services services;
    // Nothing changes unless an end-to-end test names its loopback hosts.
    web::apply_loopback_test_hosts(services.request);
    if (auto adjust = current_adjustment().adjust) adjust(services);
    return services;
}

}  // namespace

runtime::Task<Result<std::filesystem::path>> preview_dir(std::shared_ptr<state::ProjectSession> session) {
    const TavikError none = TavikError::edit_rejected("No active project");
    if (!session || !session->shared_state()) co_return std::unexpected(none);
    auto rooting = project::media_actions::active_project_root(*session->shared_state());
    const std::optional<std::string> root = co_await std::move(rooting);
    if (!root) co_return std::unexpected(none);
    co_return std::filesystem::path(*root) / std::string(kPreviewFolder);
}

runtime::Task<Result<std::optional<std::string>>> web_reference_preview(std::shared_ptr<state::ProjectSession> session,
                                                                        std::string url,
                                                                        std::optional<std::string> title) {
    auto locating = preview_dir(std::move(session));
    auto folder = co_await std::move(locating);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto previewing = preview_in(std::move(*folder), std::move(url), std::move(title), app_services());
    auto found = co_await std::move(previewing);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::optional<std::string>{};
    co_return std::optional<std::string>(utils::lossy_utf8((*found)->string()));
}

runtime::Task<Result<ipc::JsonText>> web_reference_previews(std::shared_ptr<state::ProjectSession> session,
                                                            std::string url, std::string title) {
    auto locating = preview_dir(std::move(session));
    auto folder = co_await std::move(locating);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto previewing = previews_in(std::move(*folder), std::move(url), std::move(title), app_services());
    auto found = co_await std::move(previewing);
    if (!found) co_return std::unexpected(std::move(found.error()));
    // Each record keeps its declared key order: path, url, title.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const WebReferencePreview& preview : *found) {
        nlohmann::ordered_json record;
        record["path"] = preview.path;
        record["url"] = preview.url;
        record["title"] = preview.title;
        out.push_back(std::move(record));
    }
    co_return ipc::JsonText{out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

runtime::Task<Result<std::string>> web_reference_import(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        std::string path, std::string title) {
    std::shared_ptr<state::app::AppState> state = session ? session->shared_state() : nullptr;
    auto locating = preview_dir(std::move(session));
    auto folder = co_await std::move(locating);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto saved = saved_for_import(*folder, std::filesystem::path(path));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    if (app == nullptr) co_return std::unexpected(TavikError::internal("web_reference_import: no application"));
    auto copying = tools_graphics::bin_copy(*app, std::move(state), tools_graphics::file_stem(title),
                                            std::move(saved->first), std::move(saved->second),
                                            current_adjustment().import);
    auto copied = co_await std::move(copying);
    if (!copied) co_return std::unexpected(TavikError::edit_rejected(std::move(copied.error())));
    co_return std::move(*copied);
}

Result<void> register_web_reference_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "web_reference_preview", &web_reference_preview, ipc::arg::session("state"),
                           json<std::string>("url"), ipc::arg::optional<std::string>("title")));
    each(ipc::bind_command(dispatcher, "web_reference_previews", &web_reference_previews, ipc::arg::session("state"),
                           json<std::string>("url"), json<std::string>("title")));
    each(ipc::bind_command(dispatcher, "web_reference_import", &web_reference_import, ipc::arg::app("app"),
                           ipc::arg::session("state"), json<std::string>("path"), json<std::string>("title")));
    return each.result();
}

namespace testing {
ScopedWebReferenceServices::ScopedWebReferenceServices(Adjustment adjustment) {
    std::lock_guard held(adjustment_slot().lock);
    previous_ = std::exchange(adjustment_slot().adjustment, std::move(adjustment));
}
ScopedWebReferenceServices::~ScopedWebReferenceServices() {
    std::lock_guard held(adjustment_slot().lock);
    adjustment_slot().adjustment = std::move(previous_);
}
}  // namespace testing

}  // namespace tavik::commands::agent_tools::web_reference
