#include "persistence/trash/trash_finalize.hpp"

#include <algorithm>
#include <system_error>

#include "persistence/trash/trash_platform.hpp"
#include "persistence/trash/trash_queue.hpp"
#include "persistence/trash/trash_storage.hpp"
#include "persistence/trash/trash_validation.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::trash_finalize {

namespace fs = std::filesystem;
using trash_manifest::ManifestState;
using trash_manifest::path_exists;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::project::trash_finalize";

bool any_quarantined(const trash_manifest::TrashManifest& manifest) {
    return std::any_of(manifest.entries.begin(), manifest.entries.end(),
                       [](const auto& e) { return path_exists(e.quarantined_path); });
}

void lower(std::optional<std::int64_t>& next, std::int64_t candidate) {
    next = next ? std::min(*next, candidate) : candidate;
}

}  // namespace

void retry_in_one_minute(std::optional<std::int64_t>& next_expiry_ms, json::UtcDateTime now) {
    lower(next_expiry_ms, trash_queue::unix_ms(now + std::chrono::seconds(60)));
}

Result<bool> reconcile_to_original(const trash_manifest::TrashManifest& manifest) {
    const std::string operation = manifest.operation_id.to_string();
    for (const auto& e : manifest.entries) {
        const bool quarantined = path_exists(e.quarantined_path);
        const bool original = path_exists(e.original_path);
        if (quarantined && original) {
            log::warn(kLog, "media trash recovery blocked by an original-path collision",
                      {{"operation", operation}, {"path", e.original_path}});
            return false;
        }
        if (!quarantined && !original) {
            log::error(kLog, "media trash recovery found neither original nor quarantine",
                       {{"operation", operation}, {"path", e.original_path}});
            return false;
        }
    }
    std::vector<trash_storage::ProjectFileTrashEntry> put_back;
    for (const auto& e : manifest.entries) {
        if (!path_exists(e.quarantined_path)) continue;
        const trash_storage::ProjectFileTrashEntry entry{e.original_path, e.quarantined_path};
        auto moved = trash_platform::rename_noreplace(entry.quarantined_path, entry.original_path);
        if (!moved) {
            if (auto back = trash_storage::rollback_to_quarantine(put_back); !back) {
                return std::unexpected(std::move(back.error()));
            }
            return std::unexpected(trash_manifest::io_error("reconcile media trash operation", moved.error()));
        }
        put_back.push_back(entry);
    }
    return true;
}

Result<PassResult> finalize_expired_in(const fs::path& project_root, json::UtcDateTime now) {
    auto checked = trash_queue::check_trash_root(project_root);
    if (!checked) return std::unexpected(std::move(checked.error()));
    PassResult pass;
    if (!checked->exists) return pass;
    auto listing = trash_queue::list_trash_root(checked->root);
    if (!listing) return std::unexpected(std::move(listing.error()));
    for (const fs::directory_entry& entry : *listing) {
        std::error_code ec;
        if (entry.symlink_status(ec).type() != fs::file_type::directory || ec) continue;
        const fs::path dir = entry.path();
        auto manifest = trash_manifest::read_manifest(dir);
        if (!manifest) continue;
        if (!trash_validation::manifest_is_safe(dir, *manifest, checked->root)) {
            log::error(kLog, "ignored unsafe media trash manifest", {{"operation", dir.filename().string()}});
            retry_in_one_minute(pass.next_expiry_ms, now);
            continue;
        }
        const bool expired = manifest->expires_at <= now;
        switch (manifest->state) {
        case ManifestState::Quarantined:
            break;
        case ManifestState::Prepared: {
            auto back = reconcile_to_original(*manifest);
            if (!back) return std::unexpected(std::move(back.error()));
            if (!*back) {
                retry_in_one_minute(pass.next_expiry_ms, now);
            } else if (!any_quarantined(*manifest)) {
                if (auto removed = trash_manifest::remove_operation_dir(dir); !removed) {
                    return std::unexpected(std::move(removed.error()));
                }
            }
            break;
        }
        case ManifestState::Restored: {
            if (expired && !any_quarantined(*manifest)) {
                pass.finalized.push_back(manifest->operation_id);
                if (auto removed = trash_manifest::remove_operation_dir(dir); !removed) {
                    return std::unexpected(std::move(removed.error()));
                }
                break;
            }
            auto back = reconcile_to_original(*manifest);
            if (!back) return std::unexpected(std::move(back.error()));
            if (!*back) {
                retry_in_one_minute(pass.next_expiry_ms, now);
            } else if (expired) {
                pass.finalized.push_back(manifest->operation_id);
                if (!any_quarantined(*manifest)) {
                    if (auto removed = trash_manifest::remove_operation_dir(dir); !removed) {
                        return std::unexpected(std::move(removed.error()));
                    }
                }
            } else {
                lower(pass.next_expiry_ms, trash_queue::unix_ms(manifest->expires_at));
            }
            break;
        }
        }
    }
    return pass;
}

}  // namespace tavik::commands::project::trash_finalize
