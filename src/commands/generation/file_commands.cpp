#include "commands/generation/file_commands.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "server/client.hpp"
#include "server/download_cache.hpp"
#include "utils/atomic_write.hpp"

namespace tavik::commands::generation {

namespace fs = std::filesystem;

runtime::Task<std::expected<void, std::string>> gen_copy_file(std::string source_path, std::string dest_path) {
    const fs::path source(source_path);
    const fs::path destination(dest_path);
    auto prepare = [source, destination]() -> std::expected<void, std::string> {
        std::error_code ec;
        // A FIFO would block the copy forever and a device has no end:
        // only a regular file is copied, checked before anything is made.
        const fs::file_status status = fs::status(source, ec);
        if (ec) return std::unexpected("failed to copy file: " + ec.message());
        if (!fs::is_regular_file(status)) {
            return std::unexpected("failed to copy file: " + source.string() + " is not a regular file");
        }
        const fs::path parent = destination.parent_path();
        if (!parent.empty() && !fs::create_directories(parent, ec) && ec) {
            return std::unexpected("failed to create parent dir: " + ec.message());
        }
        return {};
    };
    auto preparing = runtime::spawn_blocking(std::move(prepare));
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return prepared;
    auto copied = co_await utils::copy_file_atomic(source, destination);
    if (!copied) co_return std::unexpected("failed to copy file: " + copied.error().message());
    co_return std::expected<void, std::string>();
}

runtime::Task<std::expected<std::string, std::string>> gen_download_to_temp(
    std::string url, std::shared_ptr<server::TavikServerClient> client) {
    auto downloaded = co_await server::download_to_temp(*client, std::move(url));
    if (!downloaded) co_return std::unexpected(downloaded.error().to_string());
    co_return std::move(*downloaded);
}

}  // namespace tavik::commands::generation
