#include "commands/project/media_reference.hpp"
#include "utils/json/value.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "persistence/dirs.hpp"
#include "persistence/media/import.hpp"
#include "persistence/media/media_audit.hpp"
#include "persistence/media/media_identity.hpp"
#include "ipc/bind.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "types/import_record_files.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::project::media_reference {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::media_reference";

bool references(const types::ImportRecord& record, const fs::path& source) {
    return record.mode == types::ImportMode::Reference && same_source(fs::path(record.original_path), source);
}

Result<types::ImportRecord> reference_built_in(const std::string& project_root, const std::string& media_path) {
    const fs::path source(media_path);
    struct ::stat info {};
    if (::stat(source.c_str(), &info) != 0 && !import::restore_from_orphans(source)) {
        return std::unexpected(TavikError::io("Source file not found: " + media_path));
    }
    if (!source.has_filename()) return std::unexpected(TavikError::io("Source has no file name"));
    for (types::ImportRecord& record : types::read_import_records(fs::path(project_root))) {
        if (references(record, source)) return std::move(record);
    }
    types::ImportRecord record{stable_media_id(media_path), types::ImportMode::Reference,
                               std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
                               media_path, std::nullopt, std::nullopt};
    if (auto written = types::write_import_record_blocking(fs::path(project_root), record); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return record;
}

ReferenceOne& registrar() {
    static ReferenceOne current = &reference_built_in;
    return current;
}

runtime::Task<Result<bool>> remove_command(RemoveMediaReferenceRequest request) {
    std::string shown = json::to_text(request).value_or(std::string());
    const log::Span span(log::Level::info, std::string(kLogTarget), "remove_media_reference",
                         {{"request", std::move(shown)}});
    auto work = [request = std::move(request)] { return remove_media_reference_inner(request); };
    try {
        co_return co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return std::unexpected(TavikError::internal(fmt::format("remove reference task panicked: {}", e.what())));
    }
}

}  // namespace

bool same_source(const fs::path& a, const fs::path& b) {
    if (utils::same_path_components(a.native(), b.native())) return true;
    std::error_code ec;
    const fs::path ca = fs::canonical(a, ec);
    if (ec) return false;
    const fs::path cb = fs::canonical(b, ec);
    if (ec) return false;
    return ca == cb;
}

Result<types::ImportRecord> reference_one(const std::string& project_root, const std::string& media_path) {
    return registrar()(project_root, media_path);
}

void set_reference_one(ReferenceOne replacement) {
    registrar() = replacement ? std::move(replacement) : ReferenceOne(&reference_built_in);
}

Result<bool> remove_media_reference_inner(const RemoveMediaReferenceRequest& request) {
    const fs::path root(request.project_root);
    auto lock = acquire_workspace_lifecycle_lock(root);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (!is_project_directory(root)) return std::unexpected(missing_project_entry_error(root));
    bool removed = false;
    const fs::path source(request.original_path);
    for (const types::ImportRecord& record : types::read_import_records(root)) {
        if (!references(record, source)) continue;
        const fs::path file = types::import_record_path(root, record.media_id);
        if (::unlink(file.c_str()) != 0) return std::unexpected(TavikError::io(os_error_text(errno)));
        media_audit::record("reference-remove", file, "original=" + record.original_path);
        removed = true;
    }
    return removed;
}

Result<void> register_media_reference_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "remove_media_reference", &remove_command,
                             ipc::arg::json<RemoveMediaReferenceRequest>("request"));
}

}  // namespace tavik::commands::project::media_reference

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::media_reference::RemoveMediaReferenceRequest);
