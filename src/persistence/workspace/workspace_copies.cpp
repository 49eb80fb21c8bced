#include "persistence/workspace/workspace_copies.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "persistence/media/media_bin_index.hpp"
#include "persistence/project_support.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "types/import_record_files.hpp"
#include "utils/atomic_write.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

// The source files to copy; none when the folder cannot be listed. The
// target folder is made when there is anything to copy.
Result<std::vector<fs::path>> list_and_prepare(const fs::path& from, const fs::path& to) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() != ".json") continue;
        std::error_code kind_error;
        if (!it->is_regular_file(kind_error) || it->is_symlink(kind_error) || kind_error) continue;
        files.push_back(path);
    }
    if (ec) return files;
    if (files.empty()) return files;
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(TavikError::io(fmt::format("create {}: {}", display(to), ec.message())));
    return files;
}

}  // namespace

runtime::Task<Result<void>> copy_import_records(fs::path from, fs::path to) {
    const fs::path source = types::import_records_folder(from);
    const fs::path target = types::import_records_folder(to);
    auto list = [&source, &target] { return list_and_prepare(source, target); };
    auto files = co_await runtime::spawn_blocking(std::move(list));
    if (!files) co_return std::unexpected(std::move(files.error()));
    for (const fs::path& file : *files) {
        fs::path destination = target / file.filename();
        auto copied = co_await utils::copy_file_atomic(file, std::move(destination));
        if (!copied) {
            co_return std::unexpected(TavikError::io(
                fmt::format("copy import record {}: {}", display(file), copied.error().message())));
        }
    }
    co_return Result<void>{};
}

runtime::Task<Result<void>> copy_import_records_for_workspace(fs::path old_root, fs::path new_root) {
    auto compare = [&old_root, &new_root] { return same_workspace_root(old_root, new_root); };
    auto same = co_await runtime::spawn_blocking(std::move(compare));
    if (!same) co_return std::unexpected(std::move(same.error()));
    if (*same) co_return Result<void>{};
    std::string panic;
    try {
        co_return co_await copy_import_records(std::move(old_root), std::move(new_root));
    } catch (const std::exception& e) {
        panic = e.what();
    }
    co_return std::unexpected(TavikError::internal(fmt::format("import record copy panicked: {}", panic)));
}

void remap_cached_media_paths(std::map<utils::Uuid, types::MediaItem>& cache, const fs::path& from,
                              const fs::path& to) {
    if (auto same = same_workspace_root(from, to); same && *same) return;
    const auto under_old = [&from](const std::optional<std::string>& pointer) {
        return pointer && media_bin_index::project_relative_path(from, fs::path(*pointer)).has_value();
    };
    for (auto& [id, item] : cache) {
        auto relative = media_bin_index::project_relative_path(from, fs::path(item.file_path));
        if (!relative) continue;
        item.file_path = (relative->empty() ? to : to / *relative).string();
        // Derived files of the old folder are made again for the new one.
        if (under_old(item.thumbnail_path)) item.thumbnail_path.reset();
        if (under_old(item.proxy_path)) item.proxy_path.reset();
    }
}

}  // namespace tavik::commands::project
