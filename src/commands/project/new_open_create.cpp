#include "commands/project/new_open_create.hpp"

#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "bridge/project_to_ast.hpp"
#include "persistence/ai_studio/ai_studio_refs_io.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/dirs.hpp"
#include "persistence/open/new_open_companions.hpp"
#include "persistence/open/new_open_install.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "persistence/project_id.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "state/project_sessions.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project_path.hpp"
#include "utils/log_span.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using state::app::ProjectStorageMode;

namespace {

constexpr std::string_view kCreateLogTarget = "tavik_app_lib::commands::project::new_open_create";

std::string settings_text(const std::optional<types::ProjectSettings>& settings) {
    if (!settings) return "None";
    std::ostringstream out;
    out << "Some(" << *settings << ")";
    return out.str();
}

void remove_sidecar(const fs::path& sidecar) {
    // Only this creation made the sidecar: nothing of the user's is in it.
    std::error_code ignored;
    fs::remove_all(sidecar, ignored);
}

// The first files of the new sidecar, written while the folder lock is held.
runtime::Task<Result<void>> write_first_files(const CreatedSidecar& created, const types::ProjectState& document,
                                              std::string name, std::optional<std::string> project_id,
                                              std::optional<ServerLink> server_link) {
    auto tree = bridge::project_to_ast_inner(document, true, false);
    if (!tree) co_return std::unexpected(tree.error().to_tavik_error());
    const std::string text = taviklang::printer::print(*tree);
    const fs::path& entry = created.paths.entry;
    auto write_entry = [&entry, &text] { return write_file(entry, text); };
    auto written = co_await runtime::spawn_blocking(std::move(write_entry));
    if (!written) co_return written;
    auto indexed = co_await sync_media_index_atomic_locked(created.paths.root, document, created.lock,
                                                           ProjectStorageMode::InlineWorkspace);
    if (!indexed) co_return std::unexpected(std::move(indexed.error()));
    co_return co_await write_meta_json_with_project_id(created.paths.sidecar, std::move(name), std::move(project_id),
                                                       std::move(server_link));
}

runtime::Task<Result<types::ProjectState>> init_directory_project_command(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string root, std::string name,
    std::optional<types::ProjectSettings> settings) {
    co_return co_await init_directory_project(*app, session->shared_state(), std::move(root), std::move(name),
                                              std::move(settings));
}

}  // namespace

types::ProjectState seed_project_document(std::string_view name, const fs::path& root,
                                          const std::optional<types::ProjectSettings>& settings,
                                          std::chrono::sys_time<std::chrono::nanoseconds> now) {
    types::ProjectState document;
    document.project_info.name = std::string(name);
    document.project_info.file_path =
        types::WorkspaceEntryPath::from_root(utils::lossy_utf8(root.native())).entry_path();
    document.project_info.created_at = now;
    document.project_info.modified_at = now;
    document.project_settings = settings.value_or(types::ProjectSettings{});
    types::Sequence seed = make_seed_sequence(document.project_settings);
    document.active_sequence_id = seed.id;
    document.sequences.push_back(std::move(seed));
    document.is_dirty = false;
    return document;
}

runtime::Task<Result<types::ProjectState>> build_seeded_project_with_id_and_server(
    fs::path root, std::string name, std::optional<types::ProjectSettings> settings,
    std::optional<std::string> project_id, std::optional<ServerLink> server_link) {
    auto ensure = [&root] { return ensure_target_folder(root); };
    auto ensured = co_await runtime::spawn_blocking(std::move(ensure));
    if (!ensured) co_return std::unexpected(std::move(ensured.error()));
    auto created = co_await create_sidecar(root);
    if (!created) co_return std::unexpected(std::move(created.error()));

    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    types::ProjectState document = seed_project_document(name, root, settings, now);
    auto written =
        co_await write_first_files(*created, document, std::move(name), std::move(project_id), std::move(server_link));
    if (!written) {
        remove_sidecar(created->paths.sidecar);
        co_return std::unexpected(std::move(written.error()));
    }
    co_return document;  // `created` goes out of scope here: the folder lock is released
}

runtime::Task<Result<types::ProjectState>> init_directory_project_with_id(
    platform::AppHandle& app, std::shared_ptr<state::app::AppState> state, std::string root, std::string name,
    std::optional<types::ProjectSettings> settings, std::optional<std::string> project_id,
    std::optional<ServerLink> server_link, repo::CatalogProjectOwnership ownership) {
    if (auto named = validate_new_project_name(name); !named) co_return std::unexpected(std::move(named.error()));
    {
        auto open = co_await state->project.project_open.read();
        if (*open) co_return std::unexpected(TavikError::edit_rejected("A project is already open"));
    }
    const auto catalog = state::LocalProjectCatalog::for_app(app);
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(catalog_unavailable(repository.error()));

    const fs::path folder(root);
    const bool server_linked = server_link.has_value();
    auto seeded = co_await build_seeded_project_with_id_and_server(folder, name, std::move(settings),
                                                                   std::move(project_id), std::move(server_link));
    if (!seeded) co_return std::unexpected(std::move(seeded.error()));
    const types::ProjectState& document = *seeded;

    auto ensured = co_await ensure_project_id_for_valid_workspace(folder, ProjectStorageMode::InlineWorkspace, document);
    if (!ensured) co_return std::unexpected(std::move(ensured.error()));
    auto parsed = types::project_model::ProjectId::parse(*ensured);
    if (!parsed) {
        co_return std::unexpected(TavikError(
            error_kind::ProjectRepository{"new workspace persisted an invalid project_id: " + parsed.error()}));
    }

    auto adoption = co_await build_workspace_adoption_with_canvas(std::nullopt, parsed->uuid(), folder, document);
    if (!adoption) co_return std::unexpected(std::move(adoption.error()));
    adoption->ownership = std::move(ownership);
    const repo::WorkspaceAdoption& record = *adoption;
    repo::SqliteProjectRepository& repository_ref = **repository;
    auto adopt = [&repository_ref, &record] { return repo::adopt_created_workspace(repository_ref, record); };
    auto adopted = co_await runtime::spawn_blocking(std::move(adopt));
    if (!adopted) co_return std::unexpected(repository_error(adopted.error()));

    {
        auto lifecycle = co_await state->project.lifecycle->lock();
        co_await install_opened_project(*state, document, *parsed, ProjectStorageMode::InlineWorkspace, folder,
                                        false);
        const CompanionTarget target{folder, utils::lossy_utf8(folder.native()), name, server_linked};
        co_await start_created_project_companions(&app, *state, target);
    }
    co_return document;
}

runtime::Task<Result<types::ProjectState>> init_directory_project(platform::AppHandle& app,
                                                                  std::shared_ptr<state::app::AppState> state,
                                                                  std::string root, std::string name,
                                                                  std::optional<types::ProjectSettings> settings) {
    const log::Span span(log::Level::info, std::string(kCreateLogTarget), "init_directory_project",
                         {{"root", root}, {"name", name}, {"settings", settings_text(settings)}});
    auto personal = repo::CatalogProjectOwnership::personal();
    co_return co_await init_directory_project_with_id(app, std::move(state), std::move(root), std::move(name),
                                                      std::move(settings), std::nullopt, std::nullopt,
                                                      std::move(personal));
}

Result<void> register_directory_creation_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "init_directory_project", &init_directory_project_command,
                             ipc::arg::app("appHandle"), ipc::arg::session("state"),
                             ipc::arg::json<std::string>("root"), ipc::arg::json<std::string>("name"),
                             ipc::arg::optional<types::ProjectSettings>("settings"));
}

}  // namespace tavik::commands::project
