#include "commands/project/import_command.hpp"

#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "media/import_inner.hpp"
#include "persistence/media/import_support.hpp"
#include "ipc/bind.hpp"
#include "state/project_sessions.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::import {

namespace {

namespace fs = std::filesystem;

struct BinImportSlot {
    std::mutex mutex;
    BinImport import;
};

BinImportSlot& bin_import_slot() {
    static BinImportSlot slot;
    return slot;
}

// The media bin's own import, used unless a test installed another.
runtime::Task<Result<std::vector<types::MediaItem>>> media_bin_import(
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state, std::vector<std::string> paths,
    std::optional<std::string> project_root, std::optional<utils::Uuid> target_bin,
    std::optional<types::ImportMode> mode) {
    if (app == nullptr || state == nullptr) {
        co_return std::unexpected(TavikError::internal("media bin import needs the application and the window"));
    }
    auto items = co_await media::import_media_inner(*app, *state, std::move(paths), std::move(project_root),
                                                    target_bin, mode);
    co_return items;
}

BinImport current_bin_import() {
    BinImportSlot& slot = bin_import_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.import) return BinImport(media_bin_import);
    return slot.import;
}

// The record a bin import answers for: kept at its own path, it is a
// reference; placed elsewhere, a copy at that place.
types::ImportRecord bin_record(const std::string& source, const fs::path& root, const types::MediaItem& item) {
    types::ImportRecord record{
        .media_id = item.id,
        .mode = types::ImportMode::Reference,
        .imported_at = utc_now(),
        .original_path = source,
        .project_relative_path = std::nullopt,
        .source_volume = std::nullopt,
    };
    if (types::compare_path_components(item.file_path, source) != 0) {
        record.mode = types::ImportMode::Copy;
        const fs::path placed(item.file_path);
        fs::path relative = placed.lexically_relative(root);
        const bool under_root = !relative.empty() && *relative.begin() != "..";
        record.project_relative_path = under_root ? relative.string() : item.file_path;
    }
    return record;
}

std::string request_text(const ImportMediaRequest& request) {
    auto text = json::to_text(request);
    return text ? std::move(*text) : std::string("<unprintable>");
}

}  // namespace

void set_bin_import(BinImport import) {
    BinImportSlot& slot = bin_import_slot();
    std::lock_guard lock(slot.mutex);
    slot.import = std::move(import);
}

runtime::Task<ImportMediaResult> reference_into_bin(platform::AppHandle* app,
                                                    std::shared_ptr<state::app::AppState> state,
                                                    ImportMediaRequest request) {
    ImportMediaResult result;
    const BinImport import = current_bin_import();
    const fs::path root(request.project_root);
    for (const std::string& source : request.paths) {
        std::error_code ec;
        if (!fs::exists(fs::status(fs::path(source), ec)) || ec) restore_from_orphans(fs::path(source));
        std::vector<std::string> paths{utils::lossy_utf8(source)};
        std::optional<std::string> project_root = request.project_root;
        auto items = co_await import(app, state, std::move(paths), std::move(project_root), std::nullopt, std::nullopt);
        if (!items) {
            result.failures.push_back(ImportFailure{source, items.error().to_string()});
            continue;
        }
        if (items->empty()) continue;
        result.records.push_back(bin_record(source, root, items->front()));
    }
    co_return result;
}

runtime::Task<Result<ImportMediaResult>> import_media_to_project_inner(platform::AppHandle* app,
                                                                       std::shared_ptr<state::app::AppState> state,
                                                                       ImportMediaRequest request) {
    std::error_code ec;
    if (!fs::is_directory(fs::path(request.project_root), ec)) {
        co_return std::unexpected(TavikError::io("Project root is not a directory: " + request.project_root));
    }
    if (request.mode == types::ImportMode::Reference) {
        ImportMediaResult referenced = co_await reference_into_bin(app, std::move(state), std::move(request));
        co_return referenced;
    }
    std::string panic;
    try {
        auto work = [request = std::move(request)] { return run_import(request); };
        Result<ImportMediaResult> imported = co_await runtime::spawn_blocking(std::move(work));
        co_return imported;
    } catch (const std::exception& e) {
        panic = e.what();
    }
    co_return std::unexpected(TavikError::internal("import task panicked: " + panic));
}

runtime::Task<Result<ImportMediaResult>> import_media_to_project(platform::AppHandle* app,
                                                                 std::shared_ptr<state::ProjectSession> session,
                                                                 ImportMediaRequest request) {
    log::info(kImportLogTarget, "import_media_to_project", {{"request", request_text(request)}});
    co_return co_await import_media_to_project_inner(app, session->shared_state(), std::move(request));
}

Result<void> register_import_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "import_media_to_project", &import_media_to_project, ipc::arg::app("app"),
                             ipc::arg::session("state"), ipc::arg::json<ImportMediaRequest>("request"));
}

}  // namespace tavik::commands::project::import
