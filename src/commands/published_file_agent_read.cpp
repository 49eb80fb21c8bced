#include "commands/published_file_agent_read.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "commands/project_published_files.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/project_published_files.hpp"
#include "utils/text.hpp"

namespace tavik::commands::published_file_agent_read {

namespace fs = std::filesystem;
namespace pf = published_files;
namespace pfs = server::published_files;

namespace {

constexpr std::array kAgentReadyOnly{pf::PublishedFileStatus::ready};

void remove_agent_file(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

std::string agent_file_name(std::string_view display_name, const utils::Uuid& id) {
    std::string extension = "bin";
    const auto dot = display_name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
        const std::string_view tail = display_name.substr(dot + 1);
        if (std::all_of(tail.begin(), tail.end(), [](char c) { return utils::is_ascii_alnum(c); })) {
            extension = std::string(tail);
        }
    }
    return id.to_string() + "." + extension;
}

runtime::Task<pf::Checked<AgentPublishedFile>> download_published_file_for_agent(
    platform::AppHandle& app, pf::Session session, std::shared_ptr<server::TavikServerClient> client,
    utils::Uuid project_uuid, std::string published_file_id, fs::path destination_folder) {
    auto identity = pf::current_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    if (auto ok = pf::validate_safe_id(published_file_id, "Published File ID"); !ok) co_return std::unexpected(ok.error());
    // The production tracker's repository is the same catalogue with the
    // same failure text.
    auto repository = project_workspaces_repository::project_repository(app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    const pf::ProjectId project_id(project_uuid);
    auto authority = co_await pf::resolve_published_file_authority(app, project_id, *repository, session, *client);
    if (!authority) co_return std::unexpected(std::move(authority.error()));

    auto path = pfs::route(authority->server_project_id, std::string_view(published_file_id));
    if (!path) co_return std::unexpected(path.error().to_string());
    std::string method = "GET";
    std::string target = std::move(*path);
    std::optional<std::string> no_body;
    auto metadata = co_await pfs::call_text(*client, std::move(method), std::move(target), std::move(no_body));
    if (!metadata) co_return std::unexpected(metadata.error().to_string());
    auto record = pf::parse_snapshot(*metadata, "metadata");
    if (!record) co_return std::unexpected(std::move(record.error()));
    if (auto ok = pf::validate_snapshot_for_authority(*record, authority->server_project_id, authority->owner_team_id,
                                                      published_file_id, kAgentReadyOnly);
        !ok) {
        co_return std::unexpected(std::move(ok.error()));
    }
    std::string url_project = authority->server_project_id;
    std::string url_file = published_file_id;
    auto answer = co_await pfs::get_project_published_file_download(*client, std::move(url_project),
                                                                    std::move(url_file));
    if (!answer) co_return std::unexpected(answer.error().to_string());
    auto download = project_published_files::read_download(*answer);
    if (!download) co_return std::unexpected(std::move(download.error()));
    if (auto ok = project_published_files::validate_download(*download, published_file_id); !ok) {
        co_return std::unexpected(ok.error());
    }
    if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
    auto same_project = co_await pf::require_same_active_project(project_id, session);
    if (!same_project) co_return std::unexpected(std::move(same_project.error()));

    {
        std::error_code error;
        fs::create_directories(destination_folder, error);
        if (error) co_return std::unexpected(error.message());
    }
    const fs::path file = destination_folder / agent_file_name(record->display_name, utils::Uuid::v4());
    std::string content_url = download->download_url;
    fs::path content_file = file;
    auto fetched = co_await pfs::download_published_file_to_part(*client, std::move(content_url),
                                                                 std::move(content_file), record->size_bytes);
    // A failed fetch has already removed the file it created, and never one
    // that was there before.
    if (!fetched) co_return std::unexpected(fetched.error().to_string());
    auto digest = co_await pf::hash_file(file);
    if (!digest || digest->size_bytes != record->size_bytes || digest->sha256 != record->content_hash) {
        remove_agent_file(file);
        if (!digest) co_return std::unexpected(std::move(digest.error()));
        co_return std::unexpected(std::string("Downloaded Published File failed hash/size verification"));
    }
    co_return AgentPublishedFile{std::move(*record), file};
}

}  // namespace tavik::commands::published_file_agent_read
