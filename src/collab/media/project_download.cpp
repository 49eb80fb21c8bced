#include "collab/media/project_download.hpp"

#include "collab/media/paths.hpp"
#include "server/client.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::collab_media {

namespace fs = std::filesystem;

namespace {

// The key the destination really reaches once folder links are followed: a link inside the project
// ("meta -> .tavik") would otherwise carry a harmless key into the records folder.
std::optional<std::string> download_resolved_key(const fs::path& root, const fs::path& destination) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path existing = destination.parent_path();
    while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
        if (existing == existing.parent_path()) return std::nullopt;
        existing = existing.parent_path();
    }
    const fs::path real = fs::canonical(existing, ec);
    if (ec) return std::nullopt;
    const fs::path reached = (real / destination.lexically_relative(existing)).lexically_normal();
    const fs::path relative = reached.lexically_relative(real_root);
    if (relative.empty()) return std::nullopt;
    return relative.generic_string();
}

}  // namespace

std::expected<fs::path, std::string> download_destination(const fs::path& root, std::string_view key) {
    if (!is_downloadable_key(key)) return std::unexpected(std::string(kUnsafePathRefused));
    fs::path destination = root / fs::path(std::string(key));
    if (!lands_inside(root, destination)) return std::unexpected(std::string(kOutsideProjectRefused));
    auto reached = download_resolved_key(root, destination);
    if (!reached) return std::unexpected(std::string(kOutsideProjectRefused));
    if (!is_downloadable_key(*reached)) return std::unexpected(std::string(kUnsafePathRefused));
    return destination;
}

runtime::Task<std::expected<Arrived, std::string>> download_into_project(const server::TavikServerClient& client,
                                                                         fs::path root, RemoteFile file,
                                                                         server::DownloadProgress progress) {
    auto check = [root, key = file.key] { return download_destination(root, key); };
    auto destination = co_await runtime::spawn_blocking(std::move(check));
    if (!destination) co_return std::unexpected(std::move(destination.error()));
    std::optional<std::string> expected;
    if (file.content_hash && !file.content_hash->empty()) expected = std::move(file.content_hash);
    // The body lands under a staging name beside the destination, so a short body never replaces
    // anything and the checks can run again right before the final rename.
    fs::path staged = destination->parent_path() /
                      ("." + destination->filename().string() + "." + utils::Uuid::v4().to_simple_string() + ".incoming");
    const std::uint64_t size = file.size;
    auto written = co_await server::download_media_to_verified_with_progress(
        client, std::move(file.url), staged, std::move(expected), size, std::move(progress));
    if (!written) co_return std::unexpected(written.error().to_string());
    auto install = [root, key = file.key, staged, size, got = *written]() -> std::expected<fs::path, std::string> {
        std::error_code ignored;
        if (got != size) {
            fs::remove(staged, ignored);
            return std::unexpected("the download ended early (" + std::to_string(got) + " of " +
                                   std::to_string(size) + " bytes)");
        }
        auto again = download_destination(root, key);
        if (!again) {
            fs::remove(staged, ignored);
            return again;
        }
        std::error_code ec;
        fs::rename(staged, *again, ec);
        if (ec) {
            fs::remove(staged, ignored);
            return std::unexpected("install downloaded media: " + ec.message());
        }
        return again;
    };
    auto installed = co_await runtime::spawn_blocking(std::move(install));
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    co_return Arrived{std::move(*installed), *written};
}

}  // namespace tavik::commands::collab_media
