#include "commands/project_published_files.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/project_published_files.hpp"
#include "server/project_published_files_account.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::project_published_files::PublishLocalFileRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_published_files::PublishedFileRenameRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_published_files::MaterializePublishedFileRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_published_files::PublishedFileDownloadUrlRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_published_files::PublishedFileDownloadResult);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_published_files::PublishedFileDownload);

namespace tavik::commands::project_published_files {

namespace fs = std::filesystem;
namespace pf = published_files;
namespace pfs = server::published_files;
using pf::PublishedFileStatus;
using ClientRef = std::shared_ptr<server::TavikServerClient>;
using Answer = std::expected<std::string, server::ServerError>;

namespace {

constexpr std::array kStageStatuses{PublishedFileStatus::staged, PublishedFileStatus::verified,
                                    PublishedFileStatus::ready};
constexpr std::array kUploadStatuses{PublishedFileStatus::verified, PublishedFileStatus::ready};
constexpr std::array kReadyOnly{PublishedFileStatus::ready};

std::unexpected<std::string> publish_failure(std::string text) { return std::unexpected(std::move(text)); }

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

bool valid_utf8(std::string_view text) { return utils::lossy_utf8(text) == text; }

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

state::local_project_repository::ProjectPathBinding availability_binding(const PublishedFileSnapshot& record,
                                                                        std::string locator) {
    return {std::string(kBindingKeyPrefix) + record.published_file_id, std::move(locator),
            std::string(kBindingKindPrefix) + record.content_hash};
}

// Everything one publish has fixed and re-checks after each server answer.
struct PublishRun {
    platform::AppHandle* app = nullptr;
    pf::Session session;
    ClientRef client;
    std::string identity_id;
    server::AccountBearer account;
    pf::ProjectId project_id;
    pf::Repository repository;
    pf::PublishedFileAuthority authority;
    std::string transfer_id;
    std::string display_name;
    std::string content_type;
    pf::FileDigest digest;
};

runtime::Task<Checked<PublishedFileSnapshot>> examine_publish_answer(const PublishRun& run, Answer answer,
                                                                     std::string_view label,
                                                                     std::optional<std::string> expected_id,
                                                                     std::span<const PublishedFileStatus> accepted) {
    if (!answer) co_return publish_failure(answer.error().to_string());
    if (auto same = pf::require_same_identity(run.identity_id); !same) co_return std::unexpected(same.error());
    auto same_project = co_await pf::require_same_active_project(run.project_id, run.session);
    if (!same_project) co_return std::unexpected(std::move(same_project.error()));
    auto record = pf::parse_snapshot(*answer, label);
    if (!record) co_return std::unexpected(std::move(record.error()));
    auto current = co_await pf::require_current_publication_account(*run.client, run.account, run.repository,
                                                                    run.project_id);
    if (!current) co_return std::unexpected(std::move(current.error()));
    if (auto ok = pf::validate_snapshot_for_authority(*record, run.authority.server_project_id,
                                                      run.authority.owner_team_id, expected_id, accepted);
        !ok) {
        co_return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = validate_transfer_identity(*record, run.transfer_id, run.display_name, run.content_type,
                                             run.digest.sha256, run.digest.size_bytes);
        !ok) {
        co_return std::unexpected(std::move(ok.error()));
    }
    co_return std::move(*record);
}

// The source file's display name, or the refusal of steps on the source.
Checked<std::string> checked_source(const fs::path& source) {
    if (!source.is_absolute()) return publish_failure("Published File source path must be absolute");
    std::error_code error;
    const auto status = fs::status(source, error);
    if (error) return publish_failure("Published File source is unavailable: " + error.message());
    if (!fs::is_regular_file(status)) return publish_failure("Published File source must be a regular file");
    const std::string name = source.filename().native();
    if (name.empty() || !valid_utf8(name) || utils::trim_unicode_space(name).empty()) {
        return publish_failure("local file name must be valid UTF-8 and non-blank");
    }
    return name;
}

}  // namespace

std::string_view content_type_for_path(const fs::path& path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
        {"mp4", "video/mp4"},       {"m4v", "video/mp4"},        {"mov", "video/quicktime"},
        {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"}, {"webm", "video/webm"},
        {"png", "image/png"},       {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},     {"gif", "image/gif"},        {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},      {"aac", "audio/aac"},        {"m4a", "audio/mp4"},
        {"pdf", "application/pdf"}, {"csv", "text/csv"},         {"txt", "text/plain"},
        {"json", "application/json"}, {"", ""},
    }};
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) return "application/octet-stream";
    const std::string extension = utils::ascii_lower(std::string_view(name).substr(dot + 1));
    if (!valid_utf8(extension)) return "application/octet-stream";
    for (const auto& [known, type] : kTypes) {
        if (!known.empty() && known == extension) return type;
    }
    return "application/octet-stream";
}

Checked<> validate_transfer_identity(const PublishedFileSnapshot& record, std::string_view transfer_id,
                                     std::string_view display_name, std::string_view content_type,
                                     std::string_view declared_sha256, std::uint64_t declared_size) {
    if (record.transfer_id != transfer_id || record.display_name != display_name ||
        record.content_type != content_type || record.content_hash != declared_sha256 ||
        record.size_bytes != declared_size) {
        return publish_failure("Published File transfer identity mismatch");
    }
    return {};
}

Checked<PublishedFileDownload> read_download(std::string_view text) {
    auto read = json::from_text<PublishedFileDownload>(text);
    if (!read) return publish_failure("invalid Published File download response: " + read.error().to_string());
    return std::move(*read);
}

Checked<> validate_download(const PublishedFileDownload& download, std::string_view published_file_id) {
    if (download.published_file_id != published_file_id) {
        return publish_failure("Published File download identity mismatch");
    }
    if (download.expires_in_seconds == 0) return publish_failure("Published File download URL is already expired");
    auto url = utils::parse_url(download.download_url);
    if (!url) return publish_failure("Published File download URL is invalid");
    if (url->scheme != "https" && url->scheme != "http") {
        return publish_failure("Published File download URL must use HTTP(S)");
    }
    return {};
}

Checked<fs::path> part_path_for_operation(const fs::path& destination, const utils::Uuid& operation_id) {
    const fs::path name = destination.filename();
    if (name.empty()) return publish_failure("Published File destination requires a file name");
    return destination.parent_path() / (name.native() + "." + operation_id.to_string() + ".part");
}

std::string numbered_name(std::string_view file_name, int n) {
    const auto dot = file_name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = has_extension ? file_name.substr(0, dot) : file_name;
    const std::string_view extension = has_extension ? file_name.substr(dot) : std::string_view{};
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

runtime::Task<Checked<PublishedFileSnapshot>> publish_local_file_for(platform::AppHandle& app, pf::Session session,
                                                                     ClientRef client,
                                                                     PublishLocalFileRequest request) {
    PublishRun run;
    run.app = &app;
    run.session = session;
    run.client = client;
    auto identity = pf::current_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    run.identity_id = std::move(*identity);
    auto account = co_await pf::capture_publication_account(*client, run.identity_id, request.expected_server_url,
                                                            request.expected_owner_user_id);
    if (!account) co_return std::unexpected(std::move(account.error()));
    run.account = std::move(*account);
    if (auto ok = pf::validate_safe_id(request.transfer_id, "transfer ID"); !ok) co_return std::unexpected(ok.error());
    run.transfer_id = request.transfer_id;
    auto project_id = co_await pf::require_active_project(request.expected_project_id, session);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    run.project_id = *project_id;
    auto repository = project_workspaces_repository::project_repository(app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    run.repository = std::move(*repository);
    auto current = co_await pf::require_current_publication_account(*client, run.account, run.repository,
                                                                    run.project_id);
    if (!current) co_return std::unexpected(std::move(current.error()));
    auto authority = co_await pf::resolve_published_file_authority_inner(app, run.project_id, run.repository, session,
                                                                         *client, run.account);
    if (!authority) co_return std::unexpected(std::move(authority.error()));
    run.authority = std::move(*authority);

    const fs::path source(request.file_path);
    auto name = checked_source(source);
    if (!name) co_return std::unexpected(std::move(name.error()));
    run.display_name = std::move(*name);
    run.content_type = std::string(content_type_for_path(source));
    auto digest = co_await pf::hash_file(source);
    if (!digest) co_return std::unexpected(std::move(digest.error()));
    run.digest = std::move(*digest);

    auto same_project = co_await pf::require_same_active_project(run.project_id, session);
    if (!same_project) co_return std::unexpected(std::move(same_project.error()));
    if (auto same = pf::require_same_identity(run.identity_id); !same) co_return std::unexpected(same.error());
    auto still = co_await pf::require_current_publication_account(*client, run.account, run.repository, run.project_id);
    if (!still) co_return std::unexpected(std::move(still.error()));

    nlohmann::json stage_body = {{"transfer_id", run.transfer_id},
                                 {"display_name", run.display_name},
                                 {"content_type", run.content_type},
                                 {"declared_sha256", run.digest.sha256},
                                 {"declared_size_bytes", run.digest.size_bytes}};
    auto stage_text = json::to_text(stage_body);
    if (!stage_text) co_return publish_failure(stage_text.error().to_string());
    std::optional<std::string> stage_sent = std::move(*stage_text);
    // Every argument of an awaited call is a named local: GCC 12 destroys
    // temporaries built inside a co_await expression twice.
    server::AccountBearer stage_account = run.account;
    std::string stage_method = "POST";
    std::string stage_project = run.authority.server_project_id;
    std::optional<std::string> stage_file;
    std::string stage_suffix = "/stage";
    auto staged_answer = co_await pfs::call_with_account(*client, std::move(stage_account), std::move(stage_method),
                                                         std::move(stage_project), std::move(stage_file),
                                                         std::move(stage_suffix), std::move(stage_sent));
    std::optional<std::string> stage_expected;
    auto record = co_await examine_publish_answer(run, std::move(staged_answer), "stage", std::move(stage_expected),
                                                  kStageStatuses);
    if (!record) co_return record;
    const std::string file_id = record->published_file_id;

    if (record->status == PublishedFileStatus::staged) {
        server::AccountBearer upload_account = run.account;
        std::string upload_project = run.authority.server_project_id;
        std::string upload_file = file_id;
        fs::path upload_source = source;
        std::string upload_type = run.content_type;
        auto uploaded = co_await pfs::upload_published_file_content(*client, std::move(upload_account),
                                                                    std::move(upload_project), std::move(upload_file),
                                                                    std::move(upload_source), std::move(upload_type),
                                                                    run.digest.size_bytes);
        std::optional<std::string> upload_expected = file_id;
        record = co_await examine_publish_answer(run, std::move(uploaded), "content upload", std::move(upload_expected),
                                                 kUploadStatuses);
        if (!record) co_return record;
    }
    if (record->status == PublishedFileStatus::verified) {
        server::AccountBearer ready_account = run.account;
        std::string ready_method = "POST";
        std::string ready_project = run.authority.server_project_id;
        std::optional<std::string> ready_file = file_id;
        std::string ready_suffix = "/ready";
        std::optional<std::string> ready_body;
        auto ready = co_await pfs::call_with_account(*client, std::move(ready_account), std::move(ready_method),
                                                     std::move(ready_project), std::move(ready_file),
                                                     std::move(ready_suffix), std::move(ready_body));
        std::optional<std::string> ready_expected = file_id;
        record = co_await examine_publish_answer(run, std::move(ready), "ready", std::move(ready_expected), kReadyOnly);
        if (!record) co_return record;
    }

    auto last = co_await pf::require_current_publication_account(*client, run.account, run.repository, run.project_id);
    if (!last) co_return std::unexpected(std::move(last.error()));
    const std::string locator = path_text(source);
    if (auto stored = run.repository->upsert_project_path_binding(run.project_id, availability_binding(*record, locator));
        !stored) {
        co_return publish_failure("could not persist Published File local availability: " + stored.error().to_string());
    }
    record->local_path = locator;
    record->project_id = request.expected_project_id;
    co_return std::move(*record);
}

namespace {

runtime::Task<Checked<PublishedFileSnapshot>> project_published_file_publish_local(platform::AppHandle* app,
                                                                                   pf::Session session,
                                                                                   ClientRef client,
                                                                                   PublishLocalFileRequest request) {
    co_return co_await publish_local_file_for(*app, std::move(session), std::move(client), std::move(request));
}

runtime::Task<Checked<PublishedFileSnapshot>> project_published_file_rename(platform::AppHandle* app,
                                                                            pf::Session session, ClientRef client,
                                                                            PublishedFileRenameRequest request) {
    auto identity = pf::current_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    if (auto ok = pf::validate_safe_id(request.published_file_id, "Published File ID"); !ok) {
        co_return std::unexpected(ok.error());
    }
    const std::string name(utils::trim_unicode_space(request.display_name));
    if (name.empty()) co_return publish_failure("a Published File name must not be blank");
    auto project_id = co_await pf::require_active_project(request.expected_project_id, session);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto repository = project_workspaces_repository::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto authority = co_await pf::resolve_published_file_authority(*app, *project_id, *repository, session, *client);
    if (!authority) co_return std::unexpected(std::move(authority.error()));
    auto path = pfs::route(authority->server_project_id, std::string_view(request.published_file_id));
    if (!path) co_return publish_failure(path.error().to_string());
    std::string method = "PATCH";
    std::string target = std::move(*path);
    auto body_text = json::to_text(nlohmann::json{{"display_name", name}});
    if (!body_text) co_return publish_failure(body_text.error().to_string());
    std::optional<std::string> body = std::move(*body_text);
    auto answer = co_await pfs::call_text(*client, std::move(method), std::move(target), std::move(body));
    if (!answer) co_return publish_failure(answer.error().to_string());
    if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
    auto same_project = co_await pf::require_same_active_project(*project_id, session);
    if (!same_project) co_return std::unexpected(std::move(same_project.error()));
    auto record = pf::parse_snapshot(*answer, "rename");
    if (!record) co_return record;
    if (auto ok = pf::validate_snapshot_for_authority(*record, authority->server_project_id, authority->owner_team_id,
                                                      request.published_file_id, kReadyOnly);
        !ok) {
        co_return std::unexpected(std::move(ok.error()));
    }
    record->project_id = request.expected_project_id;
    co_return record;
}

// The destination's refusal, or nothing.
Checked<> require_absolute_destination(const fs::path& destination) {
    if (!destination.is_absolute() || destination.filename().empty()) {
        return publish_failure("Published File destination must be an absolute file path");
    }
    if (!destination.has_parent_path()) return publish_failure("Published File destination requires a parent directory");
    std::error_code error;
    const auto status = fs::status(destination.parent_path(), error);
    if (error) return publish_failure("Published File destination directory is unavailable: " + error.message());
    if (!fs::is_directory(status)) return publish_failure("Published File destination parent must be a directory");
    return {};
}

// Renames `part` onto the destination or the first free numbered name
// beside it; an entry that appears after the look is never replaced.
Checked<fs::path> place_under_free_name(const fs::path& part, const fs::path& destination) {
    const std::string file_name = destination.filename().native();
    for (int n = 1; n <= 9999; ++n) {
        if (n == 2 && !valid_utf8(file_name)) return publish_failure("Published File destination requires a file name");
        const fs::path candidate = n == 1 ? destination : destination.parent_path() / numbered_name(file_name, n);
        std::error_code error;
        const bool taken = fs::exists(fs::symlink_status(candidate, error));
        if (error && error != std::errc::no_such_file_or_directory) return publish_failure(error.message());
        if (taken) continue;
        auto renamed = utils::rename_noreplace(part, candidate);
        if (renamed) return candidate;
        if (renamed.error() == std::errc::file_exists || renamed.error() == std::errc::directory_not_empty) continue;
        return publish_failure("could not atomically materialize Published File: " + renamed.error().message());
    }
    return publish_failure("no free name for the Published File next to " + path_text(destination));
}

runtime::Task<Checked<PublishedFileDownloadResult>> project_published_file_materialize(
    platform::AppHandle* app, pf::Session session, ClientRef client, MaterializePublishedFileRequest request) {
    auto identity = pf::current_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    auto account = co_await pf::capture_publication_account(*client, *identity, request.expected_server_url,
                                                            request.expected_owner_user_id);
    if (!account) co_return std::unexpected(std::move(account.error()));
    const std::string file_id = request.published_file_id;
    if (auto ok = pf::validate_safe_id(file_id, "Published File ID"); !ok) co_return std::unexpected(ok.error());
    auto context = co_await pf::require_active_project_context(request.expected_project_id, session);
    if (!context) co_return std::unexpected(std::move(context.error()));
    auto repository = project_workspaces_repository::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto current = co_await pf::require_current_publication_account(*client, *account, *repository,
                                                                    context->project_id);
    if (!current) co_return std::unexpected(std::move(current.error()));
    auto authority = co_await pf::resolve_published_file_authority_inner(*app, context->project_id, *repository,
                                                                         session, *client, *account);
    if (!authority) co_return std::unexpected(std::move(authority.error()));

    const fs::path destination(request.destination_path);
    if (auto ok = require_absolute_destination(destination); !ok) co_return std::unexpected(ok.error());
    auto part = part_path_for_operation(destination, utils::Uuid::v4());
    if (!part) co_return std::unexpected(std::move(part.error()));
    {
        std::error_code error;
        const bool exists = fs::exists(fs::symlink_status(*part, error));
        if (error && error != std::errc::no_such_file_or_directory) co_return publish_failure(error.message());
        if (exists) co_return publish_failure("Published File partial destination already exists: " + path_text(*part));
    }

    server::AccountBearer metadata_account = *account;
    std::string metadata_method = "GET";
    std::string metadata_project = authority->server_project_id;
    std::optional<std::string> metadata_file = file_id;
    std::string metadata_suffix;
    std::optional<std::string> metadata_body;
    auto metadata = co_await pfs::call_with_account(*client, std::move(metadata_account), std::move(metadata_method),
                                                    std::move(metadata_project), std::move(metadata_file),
                                                    std::move(metadata_suffix), std::move(metadata_body));
    if (!metadata) co_return publish_failure(metadata.error().to_string());
    if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
    auto same_context = co_await pf::require_same_active_context(*context, session);
    if (!same_context) co_return std::unexpected(std::move(same_context.error()));
    auto record = pf::parse_snapshot(*metadata, "metadata");
    if (!record) co_return std::unexpected(std::move(record.error()));
    auto checked_account = co_await pf::require_current_publication_account(*client, *account, *repository,
                                                                            context->project_id);
    if (!checked_account) co_return std::unexpected(std::move(checked_account.error()));
    if (auto ok = pf::validate_snapshot_for_authority(*record, authority->server_project_id, authority->owner_team_id,
                                                      file_id, kReadyOnly);
        !ok) {
        co_return std::unexpected(std::move(ok.error()));
    }

    server::AccountBearer download_account = *account;
    std::string download_method = "GET";
    std::string download_project = authority->server_project_id;
    std::optional<std::string> download_file = file_id;
    std::string download_suffix = "/download";
    std::optional<std::string> download_body;
    auto download_answer = co_await pfs::call_with_account(
        *client, std::move(download_account), std::move(download_method), std::move(download_project),
        std::move(download_file), std::move(download_suffix), std::move(download_body));
    if (!download_answer) co_return publish_failure(download_answer.error().to_string());
    if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
    auto still_context = co_await pf::require_same_active_context(*context, session);
    if (!still_context) co_return std::unexpected(std::move(still_context.error()));
    auto download = read_download(*download_answer);
    if (!download) co_return std::unexpected(std::move(download.error()));
    if (auto ok = validate_download(*download, file_id); !ok) co_return std::unexpected(ok.error());
    auto before_transfer = co_await pf::require_current_publication_account(*client, *account, *repository,
                                                                            context->project_id);
    if (!before_transfer) co_return std::unexpected(std::move(before_transfer.error()));

    std::string content_url = download->download_url;
    fs::path content_part = *part;
    auto fetched = co_await pfs::download_published_file_to_part(*client, std::move(content_url),
                                                                 std::move(content_part), record->size_bytes);
    // A failed fetch has already removed the partial file it created.
    if (!fetched) co_return publish_failure(fetched.error().to_string());
    auto verify_and_place = [&]() -> runtime::Task<Checked<fs::path>> {
        if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
        auto before_hash = co_await pf::require_current_publication_account(*client, *account, *repository,
                                                                            context->project_id);
        if (!before_hash) co_return std::unexpected(std::move(before_hash.error()));
        auto digest = co_await pf::hash_file(*part);
        if (!digest) co_return std::unexpected(std::move(digest.error()));
        if (digest->size_bytes != record->size_bytes || digest->sha256 != record->content_hash) {
            co_return publish_failure("Downloaded Published File failed immutable hash/size verification");
        }
        std::shared_ptr<state::LifecycleLock> lifecycle = session->state().project.lifecycle;
        state::LifecycleGuard guard = co_await lifecycle->lock();
        if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
        auto locked_context = co_await pf::require_same_active_context(*context, session);
        if (!locked_context) co_return std::unexpected(std::move(locked_context.error()));
        auto before_rename = co_await pf::require_current_publication_account(*client, *account, *repository,
                                                                              context->project_id);
        if (!before_rename) co_return std::unexpected(std::move(before_rename.error()));
        auto final_path = place_under_free_name(*part, destination);
        if (!final_path) co_return final_path;
        auto stored = (*repository)->upsert_project_path_binding(context->project_id,
                                                                 availability_binding(*record, path_text(*final_path)));
        if (!stored) {
            remove_quietly(*final_path);
            co_return publish_failure("could not persist Published File local availability: " +
                                      stored.error().to_string());
        }
        co_return std::move(*final_path);
    };
    auto placed = co_await verify_and_place();
    if (!placed) {
        remove_quietly(*part);
        co_return std::unexpected(std::move(placed.error()));
    }
    const std::string local_path = path_text(*placed);
    record->project_id = request.expected_project_id;
    record->local_path = local_path;
    co_return PublishedFileDownloadResult{std::move(*record), local_path};
}

runtime::Task<Checked<nlohmann::json>> project_published_file_download_url(platform::AppHandle* app,
                                                                           pf::Session session, ClientRef client,
                                                                           PublishedFileDownloadUrlRequest request) {
    auto identity = pf::current_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    if (auto ok = pf::validate_safe_id(request.published_file_id, "Published File ID"); !ok) {
        co_return std::unexpected(ok.error());
    }
    auto context = co_await pf::require_active_project_context(request.expected_project_id, session);
    if (!context) co_return std::unexpected(std::move(context.error()));
    auto repository = project_workspaces_repository::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto authority = co_await pf::resolve_published_file_authority(*app, context->project_id, *repository, session,
                                                                   *client);
    if (!authority) co_return std::unexpected(std::move(authority.error()));
    std::string url_project = authority->server_project_id;
    std::string url_file = request.published_file_id;
    auto answer = co_await pfs::get_project_published_file_download(*client, std::move(url_project),
                                                                    std::move(url_file));
    if (!answer) co_return publish_failure(answer.error().to_string());
    if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
    auto same_context = co_await pf::require_same_active_context(*context, session);
    if (!same_context) co_return std::unexpected(std::move(same_context.error()));
    if (answer->empty()) co_return nlohmann::json();
    auto value = json::parse_value(*answer);
    if (!value) co_return publish_failure(server::ServerError::from_json(value.error()).to_string());
    co_return std::move(*value);
}

// Where this device holds the file, when a binding of this content names a
// path that exists.
std::optional<std::string> bound_local_path(const std::vector<state::local_project_repository::ProjectPathBinding>& all,
                                            const PublishedFileSnapshot& record) {
    const std::string key = std::string(kBindingKeyPrefix) + record.published_file_id;
    const std::string kind = std::string(kBindingKindPrefix) + record.content_hash;
    for (const auto& binding : all) {
        if (binding.key != key) continue;
        if (binding.kind != kind) return std::nullopt;
        std::error_code error;
        if (fs::exists(fs::path(binding.locator), error) && !error) return binding.locator;
        return std::nullopt;
    }
    return std::nullopt;
}

runtime::Task<Checked<std::vector<PublishedFileSnapshot>>> project_published_files_list(
    platform::AppHandle* app, pf::Session session, ClientRef client, std::string expected_project_id,
    std::optional<std::string> expected_server_url, std::optional<std::string> expected_owner_user_id) {
    auto identity = pf::current_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    auto account = co_await pf::capture_publication_account(*client, *identity, std::move(expected_server_url),
                                                            std::move(expected_owner_user_id));
    if (!account) co_return std::unexpected(std::move(account.error()));
    auto project_id = co_await pf::require_active_project(expected_project_id, session);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto repository = project_workspaces_repository::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto current = co_await pf::require_current_publication_account(*client, *account, *repository, *project_id);
    if (!current) co_return std::unexpected(std::move(current.error()));
    auto authority = co_await pf::resolve_published_file_authority_inner(*app, *project_id, *repository, session,
                                                                         *client, *account);
    if (!authority) co_return std::unexpected(std::move(authority.error()));
    server::AccountBearer list_account = *account;
    std::string list_method = "GET";
    std::string list_project = authority->server_project_id;
    std::optional<std::string> list_file;
    std::string list_suffix;
    std::optional<std::string> list_body;
    auto answer = co_await pfs::call_with_account(*client, std::move(list_account), std::move(list_method),
                                                  std::move(list_project), std::move(list_file),
                                                  std::move(list_suffix), std::move(list_body));
    if (!answer) co_return publish_failure(answer.error().to_string());
    if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
    auto same_project = co_await pf::require_same_active_project(*project_id, session);
    if (!same_project) co_return std::unexpected(std::move(same_project.error()));
    auto records = json::from_text<std::vector<PublishedFileSnapshot>>(*answer);
    if (!records) co_return publish_failure("invalid Published Files response: " + records.error().to_string());
    auto bindings = (*repository)->load_project_path_bindings(*project_id);
    if (!bindings) co_return publish_failure(bindings.error().to_string());
    for (auto& record : *records) {
        if (auto ok = pf::validate_snapshot_for_authority(record, authority->server_project_id,
                                                          authority->owner_team_id, std::nullopt, kReadyOnly);
            !ok) {
            co_return std::unexpected(std::move(ok.error()));
        }
        record.project_id = expected_project_id;
        if (auto local = bound_local_path(*bindings, record)) record.local_path = std::move(*local);
    }
    auto last = co_await pf::require_current_publication_account(*client, *account, *repository, *project_id);
    if (!last) co_return std::unexpected(std::move(last.error()));
    if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
    auto still = co_await pf::require_same_active_project(*project_id, session);
    if (!still) co_return std::unexpected(std::move(still.error()));
    co_return std::move(*records);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    const auto app = ipc::arg::app("app");
    const auto session = ipc::arg::session("state");
    const auto client = ipc::arg::state<server::TavikServerClient>("client");
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "project_published_files_list", &project_published_files_list, app, session,
                           client, json<std::string>("expectedProjectId"),
                           ipc::arg::optional<std::string>("expectedServerUrl"),
                           ipc::arg::optional<std::string>("expectedOwnerUserId")));
    each(ipc::bind_command(dispatcher, "project_published_file_publish_local", &project_published_file_publish_local,
                           app, session, client, json<PublishLocalFileRequest>("request")));
    each(ipc::bind_command(dispatcher, "project_published_file_materialize", &project_published_file_materialize, app,
                           session, client, json<MaterializePublishedFileRequest>("request")));
    each(ipc::bind_command(dispatcher, "project_published_file_download_url", &project_published_file_download_url,
                           app, session, client, json<PublishedFileDownloadUrlRequest>("request")));
    each(ipc::bind_command(dispatcher, "project_published_file_rename", &project_published_file_rename, app, session,
                           client, json<PublishedFileRenameRequest>("request")));
    return each.result();
}

}  // namespace tavik::commands::project_published_files
