#include "persistence/media/imported_media_paths.hpp"

#include <system_error>

#include "types/import_record_files.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::imported_media_paths";

MediaPathSet scan(const fs::path& root) {
    MediaPathSet out;
    std::error_code ec;
    fs::directory_iterator it(types::import_records_folder(root), ec);
    if (ec) return out;  // no records folder: nothing imported
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            log::warn(kLogTarget, "failed to scan import records during save", {{"error", ec.message()}});
            return out;
        }
        const fs::path& file = it->path();
        if (file.extension().native() != ".json") continue;
        auto bytes = types::read_import_record_bytes(file);
        if (!bytes) {
            log::warn(kLogTarget, "failed to read import record during save",
                      {{"error", bytes.error()}, {"path", file.string()}});
            continue;
        }
        auto record = json::from_text<types::ImportRecord>(*bytes);
        if (!record) {
            log::warn(kLogTarget, "invalid import record ignored during save",
                      {{"error", record.error().to_string()}, {"path", file.string()}});
            continue;
        }
        if (record->project_relative_path) out.insert((root / *record->project_relative_path).string());
    }
    if (ec) log::warn(kLogTarget, "failed to scan import records during save", {{"error", ec.message()}});
    return out;
}

}  // namespace

runtime::Task<MediaPathSet> imported_media_paths(std::optional<std::string> entry_path) {
    if (!entry_path) co_return MediaPathSet{};
    auto entry = types::WorkspaceEntryPath::parse(std::move(*entry_path));
    if (!entry) co_return MediaPathSet{};
    auto work = [root = fs::path(entry->root_path())] { return scan(root); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::commands::project
