#include "commands/media/import/import_commands.hpp"

#include <utility>

#include "media/import/import_support.hpp"
#include "media/import/thumbnail_args.hpp"
#include "media/import/thumbnails.hpp"
#include "media/import_inner.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/json.hpp"
#include "utils/log_span.hpp"

namespace tavik::commands::media::import {

namespace {

using Bytes = std::vector<std::uint8_t>;
using SessionManager = mlt_engine::session::MltThumbnailSessionManager;

std::string shown(const std::optional<std::string>& text) { return text ? "Some(" + *text + ")" : "None"; }

std::string shown_paths(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) out += ", ";
        out += paths[i];
    }
    return out + "]";
}

template <typename T>
Result<ipc::JsonText> answer_text(const T& value) {
    auto text = json::to_text(value);
    if (!text) return std::unexpected(TavikError::serialization("JSON error: " + text.error().message()));
    return ipc::JsonText{std::move(*text)};
}

runtime::Task<ipc::Answer> get_thumbnail_call(const ipc::IpcCall& call) {
    auto args = read_frame_thumbnail_args(call);
    if (!args) co_return ipc::message_failure(std::move(args.error()));
    auto png = co_await get_thumbnail(args->media.session->shared_state(), std::move(args->media.sessions),
                                      std::move(args->media.media_id), args->time_secs, args->width, args->height);
    if (!png) co_return ipc::error_failure(png.error());
    co_return ipc::bytes_answer(std::move(*png));
}

runtime::Task<ipc::Answer> get_thumbnail_strip_call(const ipc::IpcCall& call) {
    auto args = read_media_thumbnail_args(call);
    if (!args) co_return ipc::message_failure(std::move(args.error()));
    auto count = ipc::json_arg<std::uint32_t>(call, "count");
    if (!count) co_return ipc::message_failure(count.error().message);
    auto width = ipc::json_arg<std::uint32_t>(call, "thumbWidth");
    if (!width) co_return ipc::message_failure(width.error().message);
    auto png = co_await get_thumbnail_strip(args->session->shared_state(), std::move(args->sessions),
                                            std::move(args->media_id), *count, *width);
    if (!png) co_return ipc::error_failure(png.error());
    co_return ipc::bytes_answer(std::move(*png));
}

runtime::Task<ThumbnailGenerationStatus> regenerate_thumbnails_command(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::shared_ptr<SessionManager> sessions,
    std::shared_ptr<preview::MetalPreviewState> preview, std::vector<std::string> media_ids) {
    co_return co_await regenerate_thumbnails(*app, session->shared_state(), std::move(sessions), std::move(preview),
                                             std::move(media_ids));
}

runtime::Task<std::vector<MediaOfflineStatus>> check_media_status_command(
    std::shared_ptr<state::ProjectSession> session) {
    co_return co_await check_media_status(session->state());
}

}  // namespace

runtime::Task<Result<ipc::JsonText>> import_media(platform::AppHandle* app,
                                                  std::shared_ptr<state::ProjectSession> session,
                                                  std::vector<std::string> paths,
                                                  std::optional<std::string> expected_project_root,
                                                  std::optional<std::string> folder_id,
                                                  std::optional<bool> copy_on_paste,
                                                  std::optional<bool> report_failures) {
    const log::Span span(log::Level::info, std::string(kMediaImportLogTarget), "import_media",
                         {{"paths", shown_paths(paths)},
                          {"expected_project_root", shown(expected_project_root)},
                          {"folder_id", shown(folder_id)},
                          {"copy_on_paste", copy_on_paste ? (*copy_on_paste ? "Some(true)" : "Some(false)") : "None"}});
    std::optional<utils::Uuid> bin;
    if (folder_id) {
        bin = utils::Uuid::parse(*folder_id);
        if (!bin) {
            co_return std::unexpected(
                TavikError::edit_rejected("invalid folder_id: " + json::detail::uuid_parse_error(*folder_id)));
        }
    }
    if (report_failures.value_or(false)) {
        auto outcome = co_await import_media_each(*app, session->state(), std::move(paths),
                                                  std::move(expected_project_root), bin, copy_on_paste);
        if (!outcome) co_return std::unexpected(std::move(outcome.error()));
        co_return answer_text(*outcome);
    }
    auto items = co_await import_media_with_mode(*app, session->state(), std::move(paths),
                                                 std::move(expected_project_root), bin, copy_on_paste);
    if (!items) co_return std::unexpected(std::move(items.error()));
    co_return answer_text(*items);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "import_media", &import_media, ipc::arg::app("app"), ipc::arg::session("state"),
                           ipc::arg::json<std::vector<std::string>>("paths"),
                           ipc::arg::optional<std::string>("expectedProjectRoot"),
                           ipc::arg::optional<std::string>("folderId"), ipc::arg::optional<bool>("copyOnPaste"),
                           ipc::arg::optional<bool>("reportFailures")));
    each(ipc::bind_command(dispatcher, "regenerate_thumbnails", &regenerate_thumbnails_command, ipc::arg::app("app"),
                           ipc::arg::session("state"), ipc::arg::state<SessionManager>("thumbnailSessions"),
                           ipc::arg::state<preview::MetalPreviewState>("preview"),
                           ipc::arg::json<std::vector<std::string>>("mediaIds")));
    each(ipc::bind_command(dispatcher, "check_media_status", &check_media_status_command,
                           ipc::arg::session("state")));
    each(ipc::register_async_handler(dispatcher, "get_thumbnail", &get_thumbnail_call));
    each(ipc::register_async_handler(dispatcher, "get_thumbnail_strip", &get_thumbnail_strip_call));
    return each.result();
}

}  // namespace tavik::commands::media::import
