#include "persistence/media/bin_mirror.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "commands/project/file_move.hpp"
#include "persistence/folder_dirs.hpp"
#include "persistence/folder_dirs_reconcile.hpp"
#include "commands/project/import_copy.hpp"
#include "persistence/media/media_actions.hpp"
#include "persistence/media/media_audit.hpp"
#include "state/app/app_state.hpp"
#include "state/project_watcher.hpp"
#include "utils/fresh_file_copy.hpp"
#include "utils/log.hpp"
#include "utils/path_components.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::project::bin_mirror";

struct ItemSnapshot {
    utils::Uuid id;
    std::string file_path;
    std::optional<utils::Uuid> folder_id;
    bool is_offline = false;
};

}  // namespace

nlohmann::json bin_mirror_payload(const BinMirrorReport& report) {
    nlohmann::json renamed = nlohmann::json::array();
    for (const auto& [from, to] : report.renamed_bins) renamed.push_back(nlohmann::json::array({from, to}));
    nlohmann::json payload = nlohmann::json::object();
    payload["renamed_bins"] = std::move(renamed);
    payload["materialized_links"] = report.materialized_links;
    payload["moved_files"] = report.moved_files;
    return payload;
}

std::error_code desymlink_in_place(const fs::path& project_root, const fs::path& link, const fs::path& target) {
    std::error_code ec;
    const fs::path staging = project_root / ".tavik" / "cache" / "import";
    fs::create_directories(staging, ec);
    if (ec) return ec;
    const fs::path part = staging / (utils::Uuid::v4().to_string() + ".part");
    if (auto copied = utils::copy_into_fresh_file(target, part); !copied) {
        fs::remove(part, ec);
        return copied.error();
    }
    // rename(2) replaces the link entry itself, never the file it points to.
    state::stamp_project_self_write(link);
    fs::rename(part, link, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
    }
    return ec;
}

runtime::Task<BinMirrorReport> materialize_bin_on_open(fs::path project_root, state::app::AppState& state) {
    BinMirrorReport report;
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(project_root, ec);
    if (ec) co_return report;

    bool names_changed = false;
    bool items_moved = false;
    bool items_assigned = false;
    bool bins_created = false;
    {
        auto project = co_await state.project.project.write();

        std::vector<std::string> names_before;
        for (const auto& bin : project->media_folders) names_before.push_back(bin.name);
        if (coerce_folder_names(project->media_folders)) {
            names_changed = true;
            for (std::size_t i = 0; i < names_before.size(); ++i) {
                if (names_before[i] != project->media_folders[i].name) {
                    report.renamed_bins.emplace_back(names_before[i], project->media_folders[i].name);
                }
            }
        }
        const std::vector<types::MediaFolder> bins = project->media_folders;
        if (auto made = reconcile_folder_dirs(project_root, {}, bins); !made) {
            log::warn(kLog, "bin mirror: could not create bin directories on open",
                      {{"error", made.error().to_string()}});
        }

        std::vector<ItemSnapshot> items;
        for (const auto& item : project->media_items) {
            items.push_back({item.id, item.file_path, item.folder_id, item.is_offline});
        }
        for (const ItemSnapshot& item : items) {
            if (item.is_offline) continue;
            const fs::path canonical = fs::canonical(item.file_path, ec);
            std::string relative;
            if (ec || !utils::strip_path_prefix(canonical.native(), canonical_root.native(), relative)) continue;

            if (fs::is_symlink(fs::symlink_status(item.file_path, ec)) && !ec) {
                const fs::path link(item.file_path);
                auto replace = [project_root, link, canonical] {
                    return desymlink_in_place(project_root, link, canonical);
                };
                const std::error_code failed = co_await runtime::spawn_blocking(std::move(replace));
                if (failed) {
                    log::warn(kLog, "bin mirror: could not replace a symlink row with a copy",
                              {{"error", os_error_text(failed.value())}, {"link", item.file_path}});
                    continue;
                }
                media_audit::record("bin-desymlink", item.file_path, "copied in place");
                ++report.materialized_links;
            }

            std::optional<utils::Uuid> folder = item.folder_id;
            if (!folder && !import_copy::is_in_sidecar(canonical_root, canonical)) {
                const fs::path parent = fs::path(relative).parent_path();
                if (auto adopted = adopt_directory_bins(project->media_folders, parent)) {
                    folder = adopted->first;
                    for (auto& m : project->media_items) {
                        if (m.id == item.id) m.folder_id = folder;
                    }
                    items_assigned = true;
                    bins_created = bins_created || adopted->second;
                }
            }

            auto expected_relative = folder_relative_dir(project->media_folders, folder);
            if (!expected_relative) continue;
            const fs::path expected = project_root / *expected_relative;
            const fs::path expected_canonical = fs::canonical(expected, ec);
            if (ec) continue;
            if (utils::same_path_components(canonical.parent_path().native(), expected_canonical.native())) continue;

            const fs::path source(item.file_path);
            auto moved = co_await move_entry_committed(project_root, canonical_root, source, expected);
            if (!moved) {
                log::warn(kLog, "bin mirror: heal move refused; retrying next open",
                          {{"error", moved.error().to_string()}, {"file", item.file_path}});
                continue;
            }
            if (!*moved) continue;
            media_actions::update_project_media_paths(*project, source, **moved);
            items_moved = true;
            ++report.moved_files;
        }
        if (items_moved || items_assigned || names_changed) project->is_dirty = true;
    }
    if (items_moved || items_assigned) {
        co_await state.project.dirty->mark_media_index();
        co_await persist_media_index_after_move(state);
    }
    if (names_changed || bins_created) co_await state.project.dirty->mark_meta();
    co_return report;
}

}  // namespace tavik::commands::project
