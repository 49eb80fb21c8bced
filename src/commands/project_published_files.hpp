#pragma once
// The page's published-file commands of a team project: publish a local
// file, rename, materialise a download into a chosen path, ask for a
// download URL, and list the project's files with where this device holds
// them. Every command fixes project, identity, account and server first and
// checks them again after each wait.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "commands/published_file_authority.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::project_published_files {

using published_files::Checked;
using published_files::PublishedFileSnapshot;

struct PublishLocalFileRequest {
    std::string expected_project_id;
    std::optional<std::string> expected_server_url;
    std::optional<std::string> expected_owner_user_id;
    std::string transfer_id;
    std::string file_path;
};

struct PublishedFileRenameRequest {
    std::string expected_project_id;
    std::string published_file_id;
    std::string display_name;
};

struct MaterializePublishedFileRequest {
    std::string expected_project_id;
    std::optional<std::string> expected_server_url;
    std::optional<std::string> expected_owner_user_id;
    std::string published_file_id;
    std::string destination_path;
};

struct PublishedFileDownloadUrlRequest {
    std::string expected_project_id;
    std::string published_file_id;
};

struct PublishedFileDownloadResult {
    PublishedFileSnapshot published_file;
    std::string local_path;
};

// The server's answer on the download route.
struct PublishedFileDownload {
    std::string published_file_id;
    std::string download_url;
    std::uint64_t expires_in_seconds = 0;
};

inline constexpr std::string_view kBindingKeyPrefix = "published-file:";
inline constexpr std::string_view kBindingKindPrefix = "published-file-local:";

std::string_view content_type_for_path(const std::filesystem::path& path);
Checked<> validate_transfer_identity(const PublishedFileSnapshot& record, std::string_view transfer_id,
                                     std::string_view display_name, std::string_view content_type,
                                     std::string_view declared_sha256, std::uint64_t declared_size);
Checked<> validate_download(const PublishedFileDownload& download, std::string_view published_file_id);
Checked<PublishedFileDownload> read_download(std::string_view text);
// "{name}.{operation id}.part" beside the destination.
Checked<std::filesystem::path> part_path_for_operation(const std::filesystem::path& destination,
                                                       const utils::Uuid& operation_id);
// "interview.mov" -> "interview (n).mov"; names without a real extension
// take the number at their end.
std::string numbered_name(std::string_view file_name, int n);

// Publishes `request.file_path`. Agent callers confine the agent's path to
// what the agent may read before calling: this routine publishes any
// regular file it is given.
runtime::Task<Checked<PublishedFileSnapshot>> publish_local_file_for(platform::AppHandle& app,
                                                                     published_files::Session session,
                                                                     std::shared_ptr<server::TavikServerClient> client,
                                                                     PublishLocalFileRequest request);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_published_files

template <>
struct tavik::json::Codec<tavik::commands::project_published_files::PublishLocalFileRequest>
    : tavik::json::Record<tavik::commands::project_published_files::PublishLocalFileRequest, "PublishLocalFileRequest",
                          tavik::json::strict> {
    using R = tavik::commands::project_published_files::PublishLocalFileRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"expectedServerUrl">(&R::expected_server_url),
        field<"expectedOwnerUserId">(&R::expected_owner_user_id),
        field<"transferId">(&R::transfer_id),
        field<"filePath">(&R::file_path),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_published_files::PublishedFileRenameRequest>
    : tavik::json::Record<tavik::commands::project_published_files::PublishedFileRenameRequest,
                          "PublishedFileRenameRequest"> {
    using R = tavik::commands::project_published_files::PublishedFileRenameRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"publishedFileId">(&R::published_file_id),
        field<"displayName">(&R::display_name),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_published_files::MaterializePublishedFileRequest>
    : tavik::json::Record<tavik::commands::project_published_files::MaterializePublishedFileRequest,
                          "MaterializePublishedFileRequest", tavik::json::strict> {
    using R = tavik::commands::project_published_files::MaterializePublishedFileRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"expectedServerUrl">(&R::expected_server_url),
        field<"expectedOwnerUserId">(&R::expected_owner_user_id),
        field<"publishedFileId">(&R::published_file_id),
        field<"destinationPath">(&R::destination_path),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_published_files::PublishedFileDownloadUrlRequest>
    : tavik::json::Record<tavik::commands::project_published_files::PublishedFileDownloadUrlRequest,
                          "PublishedFileDownloadUrlRequest", tavik::json::strict> {
    using R = tavik::commands::project_published_files::PublishedFileDownloadUrlRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"publishedFileId">(&R::published_file_id),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_published_files::PublishedFileDownloadResult>
    : tavik::json::Record<tavik::commands::project_published_files::PublishedFileDownloadResult,
                          "PublishedFileDownloadResult"> {
    using R = tavik::commands::project_published_files::PublishedFileDownloadResult;
    static constexpr auto fields = std::tuple{
        field<"published_file">(&R::published_file),
        field<"local_path">(&R::local_path),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_published_files::PublishedFileDownload>
    : tavik::json::Record<tavik::commands::project_published_files::PublishedFileDownload, "PublishedFileDownload",
                          tavik::json::strict> {
    using R = tavik::commands::project_published_files::PublishedFileDownload;
    static constexpr auto fields = std::tuple{
        field<"published_file_id">(&R::published_file_id),
        field<"download_url">(&R::download_url),
        field<"expires_in_seconds">(&R::expires_in_seconds),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::project_published_files::PublishLocalFileRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_published_files::PublishedFileRenameRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_published_files::MaterializePublishedFileRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_published_files::PublishedFileDownloadUrlRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_published_files::PublishedFileDownloadResult);
TAVIK_JSON_EXTERN(tavik::commands::project_published_files::PublishedFileDownload);
