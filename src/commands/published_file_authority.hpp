#pragma once
// The project's identity on the server for published files (the server
// project id and its owning team), and the SHA-256 and size of a local file
// within the 5 GiB transfer limit, streamed through one 1 MiB buffer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/published_file_account.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::published_files {

struct PublishedFileAuthority {
    std::string server_project_id;
    std::optional<std::string> owner_team_id;
};

// A team project's server id is its own id (no request); a personal one is
// linked or enrolled on the server, under `account` when one was captured.
runtime::Task<Checked<PublishedFileAuthority>> resolve_published_file_authority_inner(
    platform::AppHandle& app, ProjectId project_id, Repository repository, Session session,
    const server::TavikServerClient& client, std::optional<server::AccountBearer> account);
runtime::Task<Checked<PublishedFileAuthority>> resolve_published_file_authority(platform::AppHandle& app,
                                                                                ProjectId project_id,
                                                                                Repository repository,
                                                                                Session session,
                                                                                const server::TavikServerClient& client);

struct FileDigest {
    std::uint64_t size_bytes = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// Blocking; stops reading as soon as the file passes 5 GiB.
Checked<FileDigest> hash_file_blocking(const std::filesystem::path& path);
// The same on the blocking pool.
runtime::Task<Checked<FileDigest>> hash_file(std::filesystem::path path);

}  // namespace tavik::commands::published_files
