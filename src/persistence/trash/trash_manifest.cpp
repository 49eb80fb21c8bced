#include "persistence/trash/trash_manifest.hpp"
#include "utils/json/value.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "persistence/trash/trash_platform.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::project::trash_manifest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::project::trash_manifest";

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes every byte, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

ManifestEntry ManifestEntry::from(const trash_storage::ProjectFileTrashEntry& entry) {
    return {entry.original_path.native(), entry.quarantined_path.native()};
}

fs::path trash_root(const fs::path& project_root) { return project_root / ".tavik" / "trash"; }

fs::path operation_dir(const fs::path& project_root, const utils::Uuid& operation_id) {
    return trash_root(project_root) / operation_id.to_string();
}

fs::path slot_dir(const fs::path& operation_dir, std::size_t index) {
    return operation_dir / "files" / std::to_string(index);
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    return !ec;
}

TavikError io_error(std::string_view context, const std::error_code& error) {
    return TavikError::io(std::string(context) + ": " + error.message());
}

Result<std::string> manifest_text(const TrashManifest& manifest) {
    auto text = json::to_pretty_text(manifest);
    if (!text) return std::unexpected(TavikError::internal("serialize media trash manifest: " + text.error().to_string()));
    while (!text->empty() && text->back() == '\n') text->pop_back();
    return std::move(*text);
}

std::optional<TrashManifest> read_manifest(const fs::path& operation_dir) {
    const fs::path path = operation_dir / kManifestName;
    std::string text;
    std::error_code failure;
    if (utils::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); !file) {
        failure = last_error();
    } else {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failure = last_error();
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (failure) {
        log::warn(kLog, "media trash manifest read failed", {{"error", failure.message()}, {"path", path.string()}});
        return std::nullopt;
    }
    auto manifest = json::from_text<TrashManifest>(text);
    if (!manifest) {
        log::warn(kLog, "media trash manifest is corrupt",
                  {{"error", manifest.error().to_string()}, {"path", path.string()}});
        return std::nullopt;
    }
    return std::move(*manifest);
}

Result<void> write_manifest(const fs::path& operation_dir, const TrashManifest& manifest) {
    std::error_code ec;
    fs::create_directories(operation_dir, ec);
    if (ec) return std::unexpected(io_error("create media trash operation", ec));
    auto text = manifest_text(manifest);
    if (!text) return std::unexpected(std::move(text.error()));

    const fs::path tmp = operation_dir / (std::string(kManifestName) + ".tmp." + utils::Uuid::v4().to_string());
    {
        utils::UniqueFd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!file) return std::unexpected(io_error("write media trash manifest", last_error()));
        if (!write_all(file.get(), *text)) return std::unexpected(io_error("write media trash manifest", last_error()));
        if (::fsync(file.get()) != 0) return std::unexpected(io_error("sync media trash manifest", last_error()));
    }
    auto committed = trash_platform::replace_file(tmp, operation_dir / kManifestName);
    if (!committed) return std::unexpected(io_error("commit media trash manifest", committed.error()));
    return {};
}

Result<void> update_manifest(const trash_storage::ProjectFileTrashBatch& batch, ManifestState state,
                             json::UtcDateTime now) {
    const fs::path dir = operation_dir(batch.project_root, batch.operation_id);
    auto manifest = read_manifest(dir);
    if (!manifest) return std::unexpected(TavikError::io("media trash manifest is missing: " + dir.string()));
    manifest->state = state;
    manifest->expires_at = now + trash_storage::kUndoPeriod;
    return write_manifest(dir, *manifest);
}

Result<void> remove_operation_dir(const fs::path& operation_dir) {
    std::error_code ec;
    fs::remove_all(operation_dir, ec);
    if (ec) return std::unexpected(io_error("remove finalized media trash operation", ec));
    return {};
}

trash_storage::ProjectFileTrashBatch batch_of(const TrashManifest& manifest, const fs::path& root) {
    trash_storage::ProjectFileTrashBatch batch;
    batch.project_root = root;
    batch.operation_id = manifest.operation_id;
    for (const ManifestEntry& e : manifest.entries) batch.entries.push_back({e.original_path, e.quarantined_path});
    return batch;
}

}  // namespace tavik::commands::project::trash_manifest

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::trash_manifest::ManifestEntry);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::trash_manifest::TrashManifest);
