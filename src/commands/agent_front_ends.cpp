#include "commands/agent_front_ends.hpp"

#include <cmath>
#include <filesystem>
#include <fmt/format.h>

#include "agent/tools/changes.hpp"
#include "agent/tools/local_documents.hpp"
#include "agent/tools/look_shots.hpp"
#include "agent/tools/video_look.hpp"
#include "agent/tools/workspace_path.hpp"
#include "generation/v2v_mlt.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "state/project_sessions.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools {

namespace {

using SessionRef = std::shared_ptr<state::ProjectSession>;
using RuntimeRef = std::shared_ptr<mlt::MltRuntime>;
using ThumbnailsRef = std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager>;

// The look sheets of the page's look: the agent's own video look, its
// moments spread or placed by motion.
runtime::Task<Result<std::vector<LookSheet>>> window_video_look(platform::AppHandle* app, SessionRef session,
                                                                types::MediaItem media, std::string path) {
    std::optional<double> fps;
    if (media.media_info.fps > 0) fps = media.media_info.fps;
    auto looking = video_look::video_look({app, session->shared_state()}, std::move(path), media.media_info.duration,
                                          fps, std::nullopt, std::nullopt);
    auto sources = co_await std::move(looking);
    if (!sources) co_return std::unexpected(std::move(sources.error()));
    std::vector<LookSheet> sheets;
    for (auto& source : *sources) sheets.push_back(LookSheet{std::move(source.path), std::move(source.moments)});
    co_return sheets;
}

// The look reaches the engine and the thumbnail sessions through the
// application, as the agent's own looks do.
FrontEndServices window_services(platform::AppHandle* app, SessionRef session, RuntimeRef runtime,
                                 ThumbnailsRef /*thumbnails*/) {
    FrontEndServices services;
    services.load_source = [runtime](std::string path) -> runtime::Task<Result<types::MediaItem>> {
        auto loading = v2v_mlt::load_v2v_source(runtime, std::move(path));
        auto item = co_await std::move(loading);
        co_return item;
    };
    services.video_look = [app, session](types::MediaItem media, std::string path) {
        return window_video_look(app, session, std::move(media), std::move(path));
    };
    // The shot scan needs the media's length: the page names only the path.
    services.shot_list = [app, runtime](std::string path) -> runtime::Task<std::optional<nlohmann::json>> {
        if (app == nullptr || !runtime) co_return std::nullopt;
        auto loading = v2v_mlt::load_v2v_source(runtime, path);
        Result<types::MediaItem> media = co_await std::move(loading);
        if (!media) co_return std::nullopt;
        auto listing = look_shots::shot_list(*app, std::move(path), media->media_info.duration);
        std::optional<nlohmann::json> shots = co_await std::move(listing);
        co_return shots;
    };
    services.apply_changes = [app, session](nlohmann::json request) -> runtime::Task<Result<nlohmann::json>> {
        if (!app) co_return std::unexpected(not_built("applying a staged change list without an application"));
        auto applying = changes::apply_changes_value(*app, session->shared_state(), std::move(request));
        auto applied = co_await std::move(applying);
        co_return applied;
    };
    services.workspace_root = [session]() -> runtime::Task<Result<std::filesystem::path>> {
        auto resolving = workspace_path::workspace_root(*session->shared_state());
        auto root = co_await std::move(resolving);
        co_return root;
    };
    services.create_document = [app, session](std::string name, std::string text) -> runtime::Task<Result<std::string>> {
        if (!app) co_return std::unexpected(not_built("creating a local document without an application"));
        auto creating = local_documents::create(*app, session->shared_state(), std::move(name), std::move(text));
        auto created = co_await std::move(creating);
        co_return created;
    };
    return services;
}

runtime::Task<Result<nlohmann::json>> agent_look_sheet(platform::AppHandle* app, SessionRef session,
                                                       RuntimeRef runtime, ThumbnailsRef thumbnails,
                                                       std::string path) {
    const FrontEndServices services = window_services(app, std::move(session), std::move(runtime), std::move(thumbnails));
    auto answering = look_sheet_answer(services, std::move(path));
    auto answer = co_await std::move(answering);
    co_return answer;
}

runtime::Task<Result<nlohmann::json>> agent_apply_changes(platform::AppHandle* app, SessionRef session,
                                                          nlohmann::json request) {
    const FrontEndServices services = window_services(app, std::move(session), nullptr, nullptr);
    auto applying = apply_changes_front(services, std::move(request));
    auto applied = co_await std::move(applying);
    co_return applied;
}

runtime::Task<Result<nlohmann::json>> agent_save_local_document_cmd(platform::AppHandle* app, SessionRef session,
                                                                    std::string name, std::string text,
                                                                    std::string expected_root) {
    const FrontEndServices services = window_services(app, std::move(session), nullptr, nullptr);
    auto saving = save_local_document(services, std::move(name), std::move(text), std::move(expected_root));
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return nlohmann::json(std::move(*saved));
}

}  // namespace

TavikError not_built(std::string_view what) {
    return TavikError::internal(fmt::format("{} is not part of this build yet", what));
}

std::vector<std::string> look_labels(const std::vector<double>& moments, std::optional<double> fps) {
    return video_look::moment_labels(moments, fps);
}

runtime::Task<Result<nlohmann::json>> look_sheet_answer(const FrontEndServices& services, std::string path) {
    auto loading = services.load_source(path);
    auto media = co_await std::move(loading);
    if (!media) co_return std::unexpected(std::move(media.error()));
    const double fps = media->media_info.fps;
    auto looking = services.video_look(*media, path);
    auto sheets = co_await std::move(looking);
    if (!sheets) co_return std::unexpected(std::move(sheets.error()));
    if (sheets->empty()) co_return std::unexpected(TavikError::internal("video look returned no picture"));
    LookSheet first = std::move(sheets->front());
    // Only the first sheet reaches the page; the others would stay in the
    // stills folder with names nobody holds.
    std::vector<std::string> unshown;
    for (std::size_t i = 1; i < sheets->size(); ++i) {
        if ((*sheets)[i].path != first.path) unshown.push_back(std::move((*sheets)[i].path));
    }
    if (!unshown.empty()) {
        auto removing = runtime::spawn_blocking([unshown = std::move(unshown)] {
            for (const std::string& file : unshown) {
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
            }
        });
        co_await std::move(removing);
    }
    nlohmann::json shots = nlohmann::json::array();
    if (services.shot_list) {
        auto listing = services.shot_list(path);
        std::optional<nlohmann::json> list = co_await std::move(listing);
        if (list && list->is_object()) {
            if (auto found = list->find("shots"); found != list->end()) shots = *found;
        }
    }
    nlohmann::json answer = nlohmann::json::object();
    answer["labels"] = look_labels(first.moments, fps);
    answer["moments"] = first.moments;
    answer["path"] = std::move(first.path);
    answer["shots"] = std::move(shots);
    co_return answer;
}

runtime::Task<Result<std::string>> save_local_document(const FrontEndServices& services, std::string name,
                                                       std::string text, std::string expected_root) {
    auto resolving = services.workspace_root();
    auto root = co_await std::move(resolving);
    if (!root) co_return std::unexpected(std::move(root.error()));
    if (utils::lossy_utf8(root->native()) != expected_root) {
        co_return std::unexpected(TavikError(error_kind::AgentToolRejected{"active project changed"}));
    }
    auto creating = services.create_document(std::move(name), std::move(text));
    auto created = co_await std::move(creating);
    co_return created;
}

runtime::Task<Result<nlohmann::json>> apply_changes_front(const FrontEndServices& services, nlohmann::json request) {
    auto applying = services.apply_changes(std::move(request));
    auto applied = co_await std::move(applying);
    co_return applied;
}

Result<void> register_front_end_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "agent_look_sheet", &agent_look_sheet, ipc::arg::app("app"),
                           ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                           ipc::arg::state<mlt_engine::session::MltThumbnailSessionManager>("thumbnailSessions"),
                           json<std::string>("path")));
    each(ipc::bind_command(dispatcher, "agent_apply_changes", &agent_apply_changes, ipc::arg::app("app"),
                           ipc::arg::session("state"), json<nlohmann::json>("request")));
    each(ipc::bind_command(dispatcher, "agent_save_local_document_cmd", &agent_save_local_document_cmd,
                           ipc::arg::app("app"), ipc::arg::session("state"), json<std::string>("name"),
                           json<std::string>("text"), json<std::string>("expectedProjectRoot")));
    return each.result();
}

}  // namespace tavik::commands::agent_tools
