#include "commands/published_file_authority.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "persistence/server/server_identity.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/project_sessions.hpp"
#include "utils/hash.hpp"
#include "utils/text.hpp"

namespace tavik::commands::published_files {

namespace {

constexpr std::size_t kHashBufferBytes = std::size_t{1} << 20;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

runtime::Task<Checked<PublishedFileAuthority>> resolve_published_file_authority_inner(
    platform::AppHandle& app, ProjectId project_id, Repository repository, Session session,
    const server::TavikServerClient& client, std::optional<server::AccountBearer> account) {
    auto entries = repository->list_project_entries();
    if (!entries) co_return std::unexpected(entries.error().to_string());
    const state::local_project_repository::ProjectCatalogEntry* found = nullptr;
    for (const auto& entry : *entries) {
        if (entry.record.id == project_id) {
            found = &entry;
            break;
        }
    }
    if (found == nullptr) co_return std::unexpected(std::string("active Project is absent from the local catalog"));
    if (const auto* team = found->ownership.team()) {
        if (utils::trim_unicode_space(team->team_id).empty()) {
            co_return std::unexpected(std::string("team Project has no canonical owner Team"));
        }
        co_return PublishedFileAuthority{project_id.to_string(), team->team_id};
    }
    const server::AccountBearer* bearer = account ? &*account : nullptr;
    auto ensured = co_await commands::project::ensure_server_project_id_inner(app, session->state(), client, bearer);
    if (!ensured) co_return std::unexpected(ensured.error().to_string());
    if (auto safe = validate_safe_id(*ensured, "server Project ID"); !safe) co_return std::unexpected(safe.error());
    auto same = co_await require_same_active_project(project_id, session);
    if (!same) co_return std::unexpected(std::move(same.error()));
    co_return PublishedFileAuthority{std::move(*ensured), std::nullopt};
}

runtime::Task<Checked<PublishedFileAuthority>> resolve_published_file_authority(platform::AppHandle& app,
                                                                                ProjectId project_id,
                                                                                Repository repository,
                                                                                Session session,
                                                                                const server::TavikServerClient& client) {
    std::optional<server::AccountBearer> no_account;
    co_return co_await resolve_published_file_authority_inner(app, project_id, std::move(repository),
                                                              std::move(session), client, std::move(no_account));
}

Checked<FileDigest> hash_file_blocking(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("could not open Published File: " + system_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<std::uint8_t> buffer(kHashBufferBytes, 0);
    utils::Sha256 hasher;
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("could not hash Published File: " + system_text(errno));
        }
        if (got == 0) break;
        const auto count = static_cast<std::uint64_t>(got);
        if (total > UINT64_MAX - count) return std::unexpected(std::string("Published File size overflow"));
        total += count;
        if (total > kTransferLimitBytes) {
            return std::unexpected(std::string("Published File exceeds the 5 GiB transfer limit"));
        }
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
    return FileDigest{total, utils::hex(hasher.finish())};
}

runtime::Task<Checked<FileDigest>> hash_file(std::filesystem::path path) {
    auto work = [path = std::move(path)] { return hash_file_blocking(path); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::commands::published_files
