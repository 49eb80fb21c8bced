#include "commands/project/convert_legacy_import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "bridge/workspace_merge.hpp"
#include "commands/project/convert.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/convert/convert_legacy_marker.hpp"
#include "persistence/open/new_managed.hpp"
#include "persistence/project_id.hpp"
#include "persistence/project_support.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "utils/log_span.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::ProjectId;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::convert_legacy_import";
constexpr std::string_view kStagingInfix = ".tavik-import-";

std::atomic<LegacyImportStepHook> g_step_hook{nullptr};

void reached(std::string_view stage) {
    if (LegacyImportStepHook hook = g_step_hook.load()) hook(stage);
}

std::string errno_text() { return os_error_text(errno); }

// What one conversion works on, and what its failure cleanup may remove.
struct Conversion {
    platform::AppHandle& app;
    state::app::AppState& state;
    const LegacySourceIdentity& identity;
    fs::path legacy_path;
    fs::path target;
    std::optional<json::UtcDateTime> recent_opened_at;
    // Set while `target` holds a workspace this conversion promoted and the
    // catalogue outcome is not settled: only then may a failure remove it.
    bool owns_target = false;
};

Result<std::shared_ptr<state::LocalProjectCatalog::Repository>> open_catalog(platform::AppHandle& app) {
    const auto catalog = state::LocalProjectCatalog::for_app(app);
    auto repository = catalog.repository();
    if (!repository) {
        std::optional<std::string> failure;
        if (!repository.error().empty()) failure = repository.error();
        return std::unexpected(unavailable_catalog_error(failure));
    }
    return std::move(*repository);
}

// Two spellings of one folder (the catalogue keeps paths normalised).
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec) && !ec;
}

// Folder-name safety of a marker's target: its parent is the root itself and
// its own name is a real entry name.
bool directly_inside(const fs::path& root, const fs::path& target) {
    const fs::path name = target.filename();
    return target.has_parent_path() && target.parent_path() == root && !name.empty() && name != "." && name != "..";
}

// The entries of `root`, with failures of the listing reported.
Result<std::vector<fs::path>> folders_of(const fs::path& root) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return std::unexpected(TavikError::io("read " + display(root) + ": " + os_error_text(ec.value())));
    for (const fs::directory_iterator end; it != end;) {
        const fs::path entry = it->path();
        struct ::stat info {};
        if (::lstat(entry.c_str(), &info) != 0) {
            return std::unexpected(TavikError::io("inspect " + display(entry) + ": " + errno_text()));
        }
        if (S_ISDIR(info.st_mode)) folders.push_back(entry);
        it.increment(ec);
        if (ec) return std::unexpected(TavikError::io("read " + display(root) + ": " + os_error_text(ec.value())));
    }
    return folders;
}

// Staging: the legacy bytes as they were hashed, converted in the staging
// folder, the copies removed again, the workspace read back, the marker
// "staging" written.
runtime::Task<Result<void>> prepare_staging(Conversion& conversion, fs::path staging) {
    const LegacySourceIdentity& identity = conversion.identity;
    const fs::path name = identity.source_path.filename();
    if (name.empty()) {
        co_return std::unexpected(TavikError::io("legacy path has no file name: " + display(identity.source_path)));
    }
    const fs::path staged = staging / name;
    std::optional<fs::path> staged_sidecar;
    if (auto written = write_file(staged, identity.source_bytes); !written) co_return written;
    if (identity.sidecar_name && identity.sidecar_bytes) {
        staged_sidecar = staging / *identity.sidecar_name;
        if (auto written = write_file(*staged_sidecar, *identity.sidecar_bytes); !written) co_return written;
    }

    auto converted = co_await convert_to_multifile_materialization(conversion.state, staged.native(), false);
    if (!converted) co_return std::unexpected(std::move(converted.error()));

    for (const std::optional<fs::path>& copy : {std::optional<fs::path>(staged), staged_sidecar}) {
        if (!copy) continue;
        if (::unlink(copy->c_str()) != 0) {
            co_return std::unexpected(TavikError::io("remove " + display(*copy) + ": " + errno_text()));
        }
    }

    auto validate = [staging]() { return bridge::workspace_to_project(staging); };
    auto validated = co_await runtime::spawn_blocking(std::move(validate));
    if (!validated) {
        co_return std::unexpected(corrupted("converted workspace failed validation: " + validated.error().display()));
    }
    co_return co_await write_pending_marker(staging, identity, conversion.target, kPhaseStaging);
}

// Promotion: the source must still be the one staged; then the folder takes its
// final name, never replacing a folder that appeared there meanwhile.
runtime::Task<Result<void>> promote(Conversion& conversion, const fs::path& staging) {
    auto again = co_await legacy_source_identity(conversion.legacy_path);
    if (!again) co_return std::unexpected(std::move(again.error()));
    if (again->request_hash != conversion.identity.request_hash) {
        co_return std::unexpected(corrupted("legacy source changed while it was being imported: " +
                                            display(conversion.identity.source_path)));
    }
    if (auto renamed = utils::rename_noreplace(staging, conversion.target); !renamed) {
        co_return std::unexpected(
            TavikError::io("finalize " + display(conversion.target) + ": " + os_error_text(renamed.error().value())));
    }
    conversion.owns_target = true;
    reached("promoted");
    if (auto marked = co_await write_pending_marker(conversion.target, conversion.identity, conversion.target,
                                                    kPhaseFinalized);
        !marked) {
        co_return marked;
    }
    reached("finalized");
    co_return Result<void>{};
}

// Registration: the promoted folder into the catalogue under the source's key.
runtime::Task<Result<repo::LegacyImportOutcome>> import_materialized_workspace(Conversion& conversion) {
    const fs::path& target = conversion.target;
    auto read = [target]() { return bridge::workspace_to_project_from_tavik_dir(target / ".tavik", target); };
    auto project = co_await runtime::spawn_blocking(std::move(read));
    if (!project) {
        co_return std::unexpected(corrupted("converted workspace failed validation: " + project.error().display()));
    }
    const std::optional<std::string> id_text = co_await read_project_id(target);
    auto project_id = ProjectId::parse(id_text.value_or(""));
    if (!id_text || !project_id) {
        co_return std::unexpected(
            TavikError(error_kind::ProjectRepository{"converted workspace has no valid project_id"}));
    }
    auto adoption = co_await build_workspace_adoption_with_canvas(std::nullopt, project_id->uuid(), target, *project);
    if (!adoption) co_return std::unexpected(std::move(adoption.error()));
    std::string name = utils::lossy_utf8(target.filename().native());
    if (name.empty()) name = "Imported Project";
    adoption->project.display_name = name;

    auto repository = open_catalog(conversion.app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    const LegacySourceIdentity& identity = conversion.identity;
    repo::LegacyImportRequest request{
        .import_key = identity.import_key,
        .request_hash = identity.request_hash,
        .source_path = identity.source_path,
        .source_hash = identity.source_hash,
        .sidecar_hash = identity.sidecar_hash,
        .project = std::move(adoption->project),
        .workspace_path = std::move(adoption->workspace_path),
        .documents = std::move(adoption->documents),
        .assets = std::move(adoption->assets),
        .path_bindings = std::move(adoption->path_bindings),
        .catalog_metadata = std::nullopt,
    };
    if (conversion.recent_opened_at) {
        request.catalog_metadata = repo::ProjectCatalogMetadata{name, *conversion.recent_opened_at};
    }
    auto import = [repository = *repository, &request] { return repository->import_legacy_project(request); };
    auto imported = co_await runtime::spawn_blocking(std::move(import));
    if (!imported) co_return std::unexpected(repository_error(imported.error()));
    reached("registered");
    co_return std::move(*imported);
}

// Settling: a project this conversion made keeps its folder; an earlier
// import of the same source keeps its own folder when it still has one,
// else moves to this one.
runtime::Task<Result<LegacyConversionOutcome>> settle(Conversion& conversion, const repo::LegacyImportOutcome& outcome) {
    const fs::path& target = conversion.target;
    const utils::Uuid id = outcome.project_id.uuid();
    if (outcome.created) {
        conversion.owns_target = false;
        if (auto removed = remove_pending_marker(target); !removed) co_return std::unexpected(std::move(removed.error()));
        co_return LegacyConversionOutcome{target, id, true};
    }
    auto repository = open_catalog(conversion.app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto resolve = [repository = *repository, project_id = outcome.project_id] {
        return repository->resolve_project_location(project_id);
    };
    auto location = co_await runtime::spawn_blocking(std::move(resolve));
    if (!location) co_return std::unexpected(repository_error(location.error()));
    if (!*location) {
        co_return std::unexpected(TavikError(error_kind::ProjectRepository{
            "legacy import " + outcome.project_id.uuid().to_string() + " has no registered materialization"}));
    }
    const fs::path existing = std::move(**location);
    if (same_folder(existing, target)) {
        conversion.owns_target = false;
        if (auto removed = remove_pending_marker(target); !removed) co_return std::unexpected(std::move(removed.error()));
        co_return LegacyConversionOutcome{existing, id, false};
    }
    std::error_code probe;
    if (!fs::exists(existing, probe)) {
        auto relocate = [repository = *repository, project_id = outcome.project_id, &existing, &target] {
            return repository->relocate_project(project_id, existing, target);
        };
        auto relocated = co_await runtime::spawn_blocking(std::move(relocate));
        if (!relocated) co_return std::unexpected(repository_error(relocated.error()));
        conversion.owns_target = false;
        if (auto removed = remove_pending_marker(target); !removed) co_return std::unexpected(std::move(removed.error()));
        co_return LegacyConversionOutcome{target, id, false};
    }
    // The earlier import's folder is still there: this one is a duplicate.
    std::error_code ec;
    fs::remove_all(target, ec);
    if (ec) {
        co_return std::unexpected(
            TavikError::io("clean duplicate import " + display(target) + ": " + os_error_text(ec.value())));
    }
    conversion.owns_target = false;
    co_return LegacyConversionOutcome{existing, id, false};
}

runtime::Task<Result<LegacyConversionOutcome>> run_import(Conversion& conversion, std::optional<fs::path> staging) {
    if (staging) {
        if (auto prepared = co_await prepare_staging(conversion, *staging); !prepared) {
            co_return std::unexpected(std::move(prepared.error()));
        }
        reached("prepared");
        if (auto promoted = co_await promote(conversion, *staging); !promoted) {
            co_return std::unexpected(std::move(promoted.error()));
        }
    }
    auto imported = co_await import_materialized_workspace(conversion);
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    co_return co_await settle(conversion, *imported);
}

}  // namespace

void set_legacy_import_step_hook(LegacyImportStepHook hook) { g_step_hook.store(hook); }

Result<fs::path> managed_projects_root() {
    auto videos = managed_videos_dir::resolve();
    if (!videos) return std::unexpected(std::move(videos.error()));
    return *videos / "Tavik";
}

runtime::Task<Result<std::optional<fs::path>>> find_pending_materialization(fs::path root,
                                                                            const LegacySourceIdentity& identity) {
    auto list = [root] { return folders_of(root); };
    auto folders = co_await runtime::spawn_blocking(std::move(list));
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    for (const fs::path& entry : *folders) {
        const fs::path marker_path = entry / kPendingMarkerName;
        auto exists = path_exists(marker_path);
        if (!exists) co_return std::unexpected(std::move(exists.error()));
        if (!*exists) continue;
        auto read = [marker_path] { return read_pending_marker(marker_path); };
        auto marker = co_await runtime::spawn_blocking(std::move(read));
        if (!marker) co_return std::unexpected(std::move(marker.error()));
        if (!marker_matches(*marker, identity)) continue;

        const fs::path final_target(marker->final_target);
        if (!directly_inside(root, final_target)) {
            co_return std::unexpected(corrupted("pending import target escapes Movies/Tavik: " + display(final_target)));
        }
        if (entry == final_target) {
            if (auto marked = co_await write_pending_marker(entry, identity, final_target, kPhaseFinalized); !marked) {
                co_return std::unexpected(std::move(marked.error()));
            }
            co_return std::optional<fs::path>(entry);
        }
        if (marker->phase == kPhaseStaging && utils::lossy_utf8(entry.filename().native()).starts_with(".")) {
            auto target_exists = path_exists(final_target);
            if (!target_exists) co_return std::unexpected(std::move(target_exists.error()));
            if (*target_exists) {
                co_return std::unexpected(
                    corrupted("pending import cannot promote because target exists: " + display(final_target)));
            }
            if (auto renamed = utils::rename_noreplace(entry, final_target); !renamed) {
                co_return std::unexpected(TavikError::io("recover pending import " + display(final_target) + ": " +
                                                         os_error_text(renamed.error().value())));
            }
            if (auto marked = co_await write_pending_marker(final_target, identity, final_target, kPhaseFinalized);
                !marked) {
                co_return std::unexpected(std::move(marked.error()));
            }
            co_return std::optional<fs::path>(final_target);
        }
        co_return std::unexpected(corrupted("pending import marker phase/path disagree: " + display(marker_path)));
    }
    co_return std::optional<fs::path>();
}

runtime::Task<Result<LegacyConversionOutcome>> convert_legacy_to_workspace_detailed_with_recent_opened_at(
    platform::AppHandle& app, state::app::AppState& state, std::string legacy_path,
    std::optional<json::UtcDateTime> recent_opened_at) {
    const fs::path path(legacy_path);
    if (auto valid = validate_legacy_file(path); !valid) co_return std::unexpected(std::move(valid.error()));
    auto identity = co_await legacy_source_identity(path);
    if (!identity) co_return std::unexpected(std::move(identity.error()));

    auto managed = managed_projects_root();
    if (!managed) co_return std::unexpected(std::move(managed.error()));
    const fs::path root = std::move(*managed);
    {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) co_return std::unexpected(TavikError::io("create " + display(root) + ": " + os_error_text(ec.value())));
    }
    const std::string basename = legacy_basename(path);

    auto pending = co_await find_pending_materialization(root, *identity);
    if (!pending) co_return std::unexpected(std::move(pending.error()));

    Conversion conversion{app, state, *identity, path, {}, std::move(recent_opened_at)};
    std::optional<fs::path> staging;
    const bool resumed = pending->has_value();
    if (resumed) {
        conversion.target = std::move(**pending);
    } else {
        const fs::path folder = root / ("." + basename + std::string(kStagingInfix) + utils::Uuid::v4().to_string());
        std::error_code ec;
        if (!fs::create_directory(folder, ec)) {
            const std::string reason = ec ? os_error_text(ec.value()) : os_error_text(EEXIST);
            co_return std::unexpected(TavikError::io("create " + display(folder) + ": " + reason));
        }
        staging = folder;
        reached("preparing");
        auto target = pick_unused_folder(root, basename);
        if (!target) {
            cleanup_owned_directory(folder, "legacy import staging");
            co_return std::unexpected(std::move(target.error()));
        }
        conversion.target = std::move(*target);
    }

    auto outcome = co_await run_import(conversion, staging);
    if (outcome) co_return outcome;
    if (staging) cleanup_owned_directory(*staging, "legacy import staging");
    if (!resumed && conversion.owns_target) cleanup_owned_directory(conversion.target, "aborted legacy materialization");
    log::warn(kLogTarget, "legacy conversion failed",
              {{"legacy_path", display(path)}, {"error", outcome.error().to_string()}});
    co_return outcome;
}

runtime::Task<Result<std::string>> convert_legacy_to_workspace(platform::AppHandle* app,
                                                               std::shared_ptr<state::ProjectSession> session,
                                                               std::string legacy_file_path) {
    const log::Span span(log::Level::info, std::string(kLogTarget), "convert_legacy_to_workspace",
                         {{"legacy_file_path", legacy_file_path}});
    auto outcome = co_await convert_legacy_to_workspace_detailed_with_recent_opened_at(
        *app, session->state(), std::move(legacy_file_path), std::nullopt);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    co_return display(outcome->project_dir);
}

Result<void> register_convert_legacy_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "convert_legacy_to_workspace", &convert_legacy_to_workspace,
                             ipc::arg::app("appHandle"), ipc::arg::session("state"),
                             ipc::arg::json<std::string>("legacyFilePath"));
}

}  // namespace tavik::commands::project
