#include "commands/generation/generation_commands.hpp"

#include "commands/generation/file_commands.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_studio/generation_account.hpp"
#include "generation/task_stream.hpp"
#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/file_urls.hpp"
#include "server/generation_models.hpp"
#include "server/tasks_api.hpp"
#include "server/transfer.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::generation {

// A file the server's file store took: where it is served and the storage
// key it got ("" when the server named none).
struct UploadedFile {
    std::string url;
    std::string s3_key;
};

}  // namespace tavik::commands::generation

template <>
struct tavik::json::Codec<tavik::commands::generation::UploadedFile>
    : tavik::json::Record<tavik::commands::generation::UploadedFile, "UploadedFile"> {
    using U = tavik::commands::generation::UploadedFile;
    static constexpr auto fields = std::tuple{field<"url">(&U::url), field<"s3Key">(&U::s3_key)};
};

namespace tavik::commands::generation {

namespace {

namespace srv = tavik::server;
namespace models = tavik::server::generation_models;
using ClientRef = std::shared_ptr<srv::TavikServerClient>;
template <class T>
using Answered = runtime::Task<std::expected<T, std::string>>;

constexpr std::string_view kInvalidModel = "Invalid catalog model id";

auto client_arg() { return ipc::arg::state<srv::TavikServerClient>("serverClient"); }

Answered<srv::TaskRecord> gen_create_task(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                          std::string task_type, nlohmann::json params,
                                          std::optional<std::string> project_id,
                                          std::optional<std::string> session_id,
                                          std::optional<nlohmann::json> chat_job,
                                          std::optional<std::string> credential_team_id, ClientRef client) {
    std::optional<srv::AccountBearer> account;
    if (project_id) {
        std::string requested = *project_id;
        auto captured =
            co_await ai_studio::capture_generation_project_account(app, std::move(session), *client, std::move(requested));
        if (!captured) co_return std::unexpected(std::move(captured.error()));
        account = std::move(*captured);
    } else if (chat_job) {
        std::string locale = "en";
        auto captured = co_await client->capture_account_bearer(std::move(locale));
        if (!captured) co_return std::unexpected(captured.error().to_string());
        account = std::move(*captured);
    }
    auto clock = srv::tasks::WaitClock::system();
    if (!account) {
        std::optional<std::string> no_project;
        co_return shown(co_await srv::tasks::create_task_scoped(*client, std::move(task_type), std::move(params),
                                                                std::move(no_project), std::move(session_id),
                                                                std::move(credential_team_id), std::move(clock)));
    }
    co_return shown(co_await srv::tasks::create_task_with_account(
        *client, *account, std::move(task_type), std::move(params), std::move(project_id), std::move(session_id),
        std::move(chat_job), std::move(credential_team_id), std::move(clock)));
}

using Catalog = Answered<nlohmann::json>;

Catalog capabilities(ClientRef client, std::optional<std::string> team, std::string resource,
                     models::Json (*plain)(const srv::TavikServerClient&)) {
    if (!team) co_return shown(co_await plain(*client));
    co_return shown(co_await models::get_scoped_model_capabilities(*client, std::move(*team), std::move(resource)));
}

Catalog gen_get_image_model_capabilities(std::optional<std::string> team, ClientRef client) {
    std::string resource = "image";
    co_return co_await capabilities(std::move(client), std::move(team), std::move(resource),
                                    &models::get_image_model_capabilities);
}

Catalog gen_get_video_model_capabilities(std::optional<std::string> team, ClientRef client) {
    std::string resource = "video";
    co_return co_await capabilities(std::move(client), std::move(team), std::move(resource),
                                    &models::get_video_model_capabilities);
}

Catalog gen_get_audio_model_capabilities(std::optional<std::string> team, ClientRef client) {
    std::string resource = "audio";
    co_return co_await capabilities(std::move(client), std::move(team), std::move(resource),
                                    &models::get_audio_model_capabilities);
}

// The kinds the page reads unscoped in one attempt; with a credential team
// they go through the scoped read like every other catalogue.
Catalog unscoped_or_scoped(ClientRef client, std::optional<std::string> team, std::string kind) {
    if (!team) co_return shown(co_await models::get_unscoped_model_capabilities(*client, std::move(kind)));
    co_return shown(co_await models::get_scoped_model_capabilities(*client, std::move(*team), std::move(kind)));
}

Catalog gen_get_llm_model_capabilities(std::optional<std::string> team, ClientRef client) {
    std::string kind = "llm";
    co_return co_await unscoped_or_scoped(std::move(client), std::move(team), std::move(kind));
}

Catalog gen_get_video_extend_model_capabilities(std::optional<std::string> team, ClientRef client) {
    std::string kind = "video-extend";
    co_return co_await unscoped_or_scoped(std::move(client), std::move(team), std::move(kind));
}

Catalog gen_get_v2v_model_capabilities(std::optional<std::string> team, ClientRef client) {
    std::string kind = "v2v";
    co_return co_await unscoped_or_scoped(std::move(client), std::move(team), std::move(kind));
}

Answered<std::string> gen_upload_file(std::string file_path, ClientRef client) {
    std::filesystem::path path(std::move(file_path));
    auto uploaded = co_await srv::upload_file(*client, std::move(path));
    if (!uploaded) co_return std::unexpected(uploaded.error().to_string());
    co_return std::move(uploaded->url);
}

Answered<UploadedFile> gen_upload_file_keyed(std::string file_path, ClientRef client) {
    std::filesystem::path path(std::move(file_path));
    auto uploaded = co_await srv::upload_file_keyed(*client, std::move(path));
    if (!uploaded) co_return std::unexpected(uploaded.error().to_string());
    co_return UploadedFile{std::move(uploaded->url), std::move(uploaded->s3_key)};
}

Catalog gen_list_image_styles(std::string model, std::optional<std::string> team, ClientRef client) {
    if (!team) co_return shown(co_await models::list_image_styles(*client, std::move(model)));
    if (!is_catalog_model_id(model)) co_return std::unexpected(std::string(kInvalidModel));
    auto resource = models::image_styles_resource(model);
    if (!resource) co_return std::unexpected(resource.error().to_string());
    co_return shown(co_await models::get_scoped_model_capabilities(*client, std::move(*team), std::move(*resource)));
}

Catalog gen_list_video_preset_voices(std::string model, std::optional<std::string> team, ClientRef client) {
    if (!is_catalog_model_id(model)) co_return std::unexpected(std::string(kInvalidModel));
    if (!team) co_return shown(co_await models::list_video_preset_voices(*client, std::move(model)));
    auto resource = models::video_voices_resource(model);
    if (!resource) co_return std::unexpected(resource.error().to_string());
    co_return shown(co_await models::get_scoped_model_capabilities(*client, std::move(*team), std::move(*resource)));
}

Catalog gen_search_audio_voices(std::string query, std::optional<std::string> language,
                                std::optional<std::string> gender, std::optional<std::string> team,
                                ClientRef client) {
    std::string lang = language.value_or("");
    std::string sex = gender.value_or("");
    if (!team) {
        co_return shown(co_await models::search_audio_voices(*client, std::move(query), std::move(lang), std::move(sex)));
    }
    models::Pairs pairs{{"q", std::move(query)}, {"language", std::move(lang)}, {"gender", std::move(sex)}};
    std::string resource = "audio/voices";
    co_return shown(co_await models::get_scoped_model_resource(*client, std::move(*team), std::move(resource),
                                                               std::move(pairs)));
}

Catalog gen_get_vendor_marks(ClientRef client) { co_return shown(co_await models::get_vendor_marks(*client)); }

Answered<std::string> gen_get_file_url(std::string task_id, ClientRef client) {
    co_return shown(co_await srv::get_file_url(*client, std::move(task_id)));
}

Answered<std::vector<srv::TaskRecord>> gen_list_tasks(std::optional<std::uint32_t> limit,
                                                      std::optional<std::vector<std::string>> ids, ClientRef client) {
    co_return shown(co_await srv::tasks::list_tasks_for_result_slots(*client, limit.value_or(20), std::move(ids)));
}

Answered<srv::TaskRecord> gen_get_task(std::string task_id, ClientRef client) {
    co_return shown(co_await srv::tasks::get_task(*client, std::move(task_id)));
}

// Answers at once; the task is followed in the background.
Answered<void> gen_stream_task(platform::AppHandle* app, std::string task_id, ClientRef client) {
    runtime::spawn(follow_task(app, std::move(client), std::move(task_id), srv::tasks::WaitClock::system()));
    co_return std::expected<void, std::string>();
}

Answered<void> gen_cancel_task(std::string task_id, std::optional<bool> forfeit, ClientRef client) {
    co_return shown(co_await srv::tasks::cancel_task(*client, std::move(task_id), forfeit.value_or(false)));
}

Answered<std::uint32_t> gen_active_generation_count(ClientRef client) {
    co_return shown(co_await srv::tasks::active_generation_count(*client));
}

}  // namespace

bool is_catalog_model_id(std::string_view model) {
    if (model.empty()) return false;
    for (const char c : model) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<void> register_generation_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::optional;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "gen_create_task", &gen_create_task, ipc::arg::app("appHandle"),
                           ipc::arg::session("state"), json<std::string>("taskType"), json<nlohmann::json>("params"),
                           optional<std::string>("projectId"), optional<std::string>("sessionId"),
                           optional<nlohmann::json>("chatJob"), optional<std::string>("credentialTeamId"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "gen_get_image_model_capabilities", &gen_get_image_model_capabilities,
                           optional<std::string>("credentialTeamId"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_get_video_model_capabilities", &gen_get_video_model_capabilities,
                           optional<std::string>("credentialTeamId"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_get_audio_model_capabilities", &gen_get_audio_model_capabilities,
                           optional<std::string>("credentialTeamId"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_get_llm_model_capabilities", &gen_get_llm_model_capabilities,
                           optional<std::string>("credentialTeamId"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_get_video_extend_model_capabilities",
                           &gen_get_video_extend_model_capabilities, optional<std::string>("credentialTeamId"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "gen_get_v2v_model_capabilities", &gen_get_v2v_model_capabilities,
                           optional<std::string>("credentialTeamId"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_upload_file", &gen_upload_file, json<std::string>("filePath"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "gen_upload_file_keyed", &gen_upload_file_keyed,
                           json<std::string>("filePath"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_list_image_styles", &gen_list_image_styles, json<std::string>("model"),
                           optional<std::string>("credentialTeamId"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_list_video_preset_voices", &gen_list_video_preset_voices,
                           json<std::string>("model"), optional<std::string>("credentialTeamId"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_search_audio_voices", &gen_search_audio_voices, json<std::string>("query"),
                           optional<std::string>("language"), optional<std::string>("gender"),
                           optional<std::string>("credentialTeamId"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_get_vendor_marks", &gen_get_vendor_marks, client_arg()));
    each(ipc::bind_command(dispatcher, "gen_get_file_url", &gen_get_file_url, json<std::string>("taskId"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "gen_list_tasks", &gen_list_tasks, optional<std::uint32_t>("limit"),
                           optional<std::vector<std::string>>("graphResultIds"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_get_task", &gen_get_task, json<std::string>("taskId"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_copy_file", &gen_copy_file, json<std::string>("sourcePath"),
                           json<std::string>("destPath")));
    each(ipc::bind_command(dispatcher, "gen_download_to_temp", &gen_download_to_temp, json<std::string>("url"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "gen_stream_task", &gen_stream_task, ipc::arg::app("appHandle"),
                           json<std::string>("taskId"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_cancel_task", &gen_cancel_task, json<std::string>("taskId"),
                           optional<bool>("forfeitStarted"), client_arg()));
    each(ipc::bind_command(dispatcher, "gen_active_generation_count", &gen_active_generation_count, client_arg()));
    return each.result();
}

}  // namespace tavik::commands::generation
