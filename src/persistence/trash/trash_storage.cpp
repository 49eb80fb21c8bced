#include "persistence/trash/trash_storage.hpp"

#include <string>
#include <system_error>

#include "persistence/media/media_audit.hpp"
#include "persistence/trash/trash_manifest.hpp"
#include "persistence/trash/trash_platform.hpp"
#include "persistence/trash/trash_validation.hpp"
#include "tavik-mlt/gates.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::trash_storage {

namespace fs = std::filesystem;
using trash_manifest::io_error;
using trash_manifest::ManifestState;
using trash_manifest::path_exists;
using trash_platform::rename_noreplace;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::project::trash_storage";

std::unexpected<TavikError> rejected(std::string text) { return std::unexpected(TavikError::edit_rejected(std::move(text))); }

std::vector<fs::path> originals(const ProjectFileTrashBatch& batch) {
    std::vector<fs::path> out;
    out.reserve(batch.entries.size());
    for (const auto& e : batch.entries) out.push_back(e.original_path);
    return out;
}

// Moves the first `count` entries back into quarantine, newest first.
Result<void> back_into_quarantine(const std::vector<ProjectFileTrashEntry>& entries, std::size_t count) {
    return rollback_to_quarantine({entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count)});
}

Result<std::vector<ProjectFileTrashEntry>> build_entries(const fs::path& operation_dir,
                                                          const std::vector<fs::path>& targets) {
    std::vector<ProjectFileTrashEntry> entries;
    entries.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const fs::path name = targets[i].filename();
        if (name.empty()) return rejected("media delete target has no file name: " + targets[i].string());
        const fs::path slot = trash_manifest::slot_dir(operation_dir, i);
        std::error_code ec;
        fs::create_directories(slot, ec);
        if (ec) return std::unexpected(io_error("create media quarantine", ec));
        entries.push_back({targets[i], slot / name});
    }
    return entries;
}

}  // namespace

Result<void> move_entries_to_quarantine(const std::vector<ProjectFileTrashEntry>& entries) {
    const auto move_all = [&]() -> Result<void> {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto moved = rename_noreplace(entries[i].original_path, entries[i].quarantined_path);
            if (moved) continue;
            for (std::size_t j = i; j-- > 0;) {
                const auto& e = entries[j];
                if (!path_exists(e.quarantined_path) || path_exists(e.original_path)) continue;
                if (auto back = rename_noreplace(e.quarantined_path, e.original_path); !back) {
                    return std::unexpected(io_error("rollback failed media quarantine", back.error()));
                }
            }
            return std::unexpected(
                io_error("move media to Tavik quarantine (cross-volume copies are refused)", moved.error()));
        }
        return {};
    };
    // A file the engine is opening must not go away under it.
    return mlt::with_sources_unopened(move_all);
}

Result<void> rollback_to_original(const std::vector<ProjectFileTrashEntry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!path_exists(it->quarantined_path) || path_exists(it->original_path)) continue;
        if (auto back = rename_noreplace(it->quarantined_path, it->original_path); !back) {
            return std::unexpected(io_error("rollback failed media quarantine", back.error()));
        }
    }
    return {};
}

Result<void> rollback_to_quarantine(const std::vector<ProjectFileTrashEntry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!path_exists(it->original_path) || path_exists(it->quarantined_path)) continue;
        if (auto back = rename_noreplace(it->original_path, it->quarantined_path); !back) {
            return std::unexpected(io_error("rollback failed media restore", back.error()));
        }
    }
    return {};
}

void cleanup_recovered_operation(const fs::path& operation_dir, const std::vector<ProjectFileTrashEntry>& entries) {
    for (const auto& e : entries) {
        if (path_exists(e.quarantined_path)) return;
    }
    std::error_code ec;
    fs::remove_all(operation_dir, ec);
    if (ec) log::warn(kLog, "remove rolled-back media quarantine failed", {{"error", ec.message()}});
}

void record_entries(std::string_view action, const std::vector<ProjectFileTrashEntry>& entries,
                    const utils::Uuid& operation_id) {
    const std::string operation = operation_id.to_string();
    for (const auto& e : entries) {
        media_audit::record(action, e.original_path,
                            "quarantine=" + e.quarantined_path.string() + " operation=" + operation);
    }
}

Result<ProjectFileTrashBatch> quarantine_paths(const fs::path& project_root, const std::vector<fs::path>& sources,
                                               json::UtcDateTime now) {
    std::error_code ec;
    const fs::path root = fs::canonical(project_root, ec);
    if (ec) return std::unexpected(io_error("resolve active project root", ec));
    auto targets = trash_validation::validate_sources(root, sources);
    if (!targets) return std::unexpected(std::move(targets.error()));

    // Checked before the first slot is made: slots made through a linked
    // trash folder would carry the files out of the project.
    if (!trash_validation::trash_folders_are_safe(root)) {
        return rejected("media trash sidecar contains an unsafe symlink");
    }
    const utils::Uuid id = utils::Uuid::v4();
    const fs::path dir = trash_manifest::operation_dir(root, id);
    auto entries = build_entries(dir, *targets);
    if (!entries) return std::unexpected(std::move(entries.error()));

    trash_manifest::TrashManifest manifest;
    manifest.operation_id = id;
    manifest.project_root = root.native();
    for (const auto& e : *entries) manifest.entries.push_back(trash_manifest::ManifestEntry::from(e));
    manifest.state = ManifestState::Prepared;
    manifest.created_at = now;
    manifest.expires_at = now + kUndoPeriod;
    if (auto written = trash_manifest::write_manifest(dir, manifest); !written) {
        return std::unexpected(std::move(written.error()));
    }
    if (auto moved = move_entries_to_quarantine(*entries); !moved) {
        cleanup_recovered_operation(dir, *entries);
        return std::unexpected(std::move(moved.error()));
    }
    manifest.state = ManifestState::Quarantined;
    if (auto written = trash_manifest::write_manifest(dir, manifest); !written) {
        if (auto back = rollback_to_original(*entries); !back) {
            log::error(kLog, "media quarantine rollback needs reconciliation",
                       {{"rollback_error", back.error().to_string()}});
        }
        cleanup_recovered_operation(dir, *entries);
        return std::unexpected(std::move(written.error()));
    }
    record_entries("trash-quarantine", *entries, id);
    return ProjectFileTrashBatch{root, std::move(*entries), id};
}

Result<std::vector<fs::path>> restore_batch(const ProjectFileTrashBatch& batch, json::UtcDateTime now) {
    for (const auto& e : batch.entries) {
        if (path_exists(e.original_path)) {
            return rejected("cannot restore media because the original path already exists: " + e.original_path.string());
        }
        if (!path_exists(e.quarantined_path)) {
            return rejected("cannot restore media because its 5-minute undo period expired: " +
                            e.original_path.string());
        }
    }
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
        const auto& e = batch.entries[i];
        auto moved = rename_noreplace(e.quarantined_path, e.original_path);
        if (moved) continue;
        if (auto back = back_into_quarantine(batch.entries, i); !back) return std::unexpected(std::move(back.error()));
        return std::unexpected(io_error("restore quarantined media", moved.error()));
    }
    if (auto updated = trash_manifest::update_manifest(batch, ManifestState::Restored, now); !updated) {
        if (auto back = rollback_to_quarantine(batch.entries); !back) return std::unexpected(std::move(back.error()));
        return std::unexpected(std::move(updated.error()));
    }
    record_entries("trash-restore", batch.entries, batch.operation_id);
    return originals(batch);
}

Result<std::vector<fs::path>> requarantine_batch(const ProjectFileTrashBatch& batch, json::UtcDateTime now) {
    for (const auto& e : batch.entries) {
        if (!path_exists(e.original_path)) {
            return rejected("cannot redo media deletion because the original is missing: " + e.original_path.string());
        }
        if (path_exists(e.quarantined_path)) {
            return rejected("cannot redo media deletion because quarantine already exists: " +
                            e.quarantined_path.string());
        }
    }
    if (auto moved = move_entries_to_quarantine(batch.entries); !moved) return std::unexpected(std::move(moved.error()));
    if (auto updated = trash_manifest::update_manifest(batch, ManifestState::Quarantined, now); !updated) {
        if (auto back = rollback_to_original(batch.entries); !back) return std::unexpected(std::move(back.error()));
        return std::unexpected(std::move(updated.error()));
    }
    record_entries("trash-requarantine", batch.entries, batch.operation_id);
    return originals(batch);
}

}  // namespace tavik::commands::project::trash_storage
