#include "commands/agent_front_ends.hpp"

#include <cmath>
#include <fmt/format.h>

#include "agent/tools/changes.hpp"
#include "agent/tools/local_documents.hpp"
#include "agent/tools/look_sheet.hpp"
#include "agent/tools/workspace_path.hpp"
#include "commands/v2v_frames.hpp"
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

constexpr std::size_t kLookMoments = 6;

std::string frame_label(double t, double fps) {
    const double rounded = std::round(fps);  // halves away from zero
    const auto n = static_cast<std::uint64_t>(std::max(1.0, rounded));
    const auto frames = static_cast<std::uint64_t>(std::floor(std::abs(t) * static_cast<double>(n) + 0.000001));
    const std::uint64_t s = frames / n;
    return fmt::format("{:02}:{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60, frames % n);
}

// Evenly spread moments across the media: the middle of each of six equal
// parts, or the first instant of a still.
std::vector<double> look_moments(const types::MediaItem& media) {
    const double duration = media.media_info.duration;
    if (!(duration > 0) || !std::isfinite(duration)) return {0.0};
    std::vector<double> moments;
    for (std::size_t i = 0; i < kLookMoments; ++i) {
        moments.push_back((static_cast<double>(i) + 0.5) * duration / static_cast<double>(kLookMoments));
    }
    return moments;
}

// The least look: stills at the chosen moments through the V2V still
// store, laid out as one contact sheet.
runtime::Task<Result<std::vector<LookSheet>>> least_video_look(SessionRef session, RuntimeRef runtime,
                                                               ThumbnailsRef thumbnails, types::MediaItem media,
                                                               std::string path) {
    const std::vector<double> moments = look_moments(media);
    const double fps = media.media_info.fps;
    std::vector<std::string> stills;
    for (double t : moments) {
        auto extracting = v2v::extract_frame_to_temp(session, runtime, thumbnails, path, t);
        auto still = co_await std::move(extracting);
        if (!still) co_return std::unexpected(std::move(still.error()));
        stills.push_back(std::move(*still));
    }
    std::vector<std::string> labels = look_labels(moments, fps);
    auto write = [stills = std::move(stills), labels = std::move(labels)] {
        return look_sheet::write_contact_sheet(stills, labels);
    };
    auto writing = runtime::spawn_blocking(std::move(write));
    auto sheet = co_await std::move(writing);
    if (!sheet) co_return std::unexpected(std::move(sheet.error()));
    co_return std::vector<LookSheet>{LookSheet{std::move(*sheet), moments}};
}

FrontEndServices window_services(platform::AppHandle* app, SessionRef session, RuntimeRef runtime,
                                 ThumbnailsRef thumbnails) {
    FrontEndServices services;
    services.load_source = [runtime](std::string path) -> runtime::Task<Result<types::MediaItem>> {
        auto loading = v2v_mlt::load_v2v_source(runtime, std::move(path));
        auto item = co_await std::move(loading);
        co_return item;
    };
    services.video_look = [session, runtime, thumbnails](types::MediaItem media, std::string path) {
        return least_video_look(session, runtime, thumbnails, std::move(media), std::move(path));
    };
    services.shot_list = [](std::string) -> runtime::Task<std::optional<nlohmann::json>> { co_return std::nullopt; };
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
    std::vector<std::string> labels;
    labels.reserve(moments.size());
    const bool framed = fps && std::isnormal(*fps) && *fps > 0;
    for (double t : moments) labels.push_back(framed ? frame_label(t, *fps) : fmt::format("{:.2f}s", t));
    return labels;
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
