#include "commands/project/new_open.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "persistence/open/new_open_companions.hpp"
#include "persistence/open/new_open_install.hpp"
#include "persistence/open/new_open_load.hpp"
#include "persistence/open/new_open_support.hpp"
#include "persistence/preserve_local_work.hpp"
#include "persistence/project_id.hpp"
#include "commands/project/project_location.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "persistence/server/server_link.hpp"
#include "persistence/workspace/workspace_materialization.hpp"
#include "persistence/workspace/workspace_write_journal.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/save/save_commit.hpp"
#include "commands/collab_provenance.hpp"
#include "commands/home_parked_project.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;
using project_sync_catalog::apply_portable_project_settings_state;
using workspace_materialization::catalog_timeline;
using workspace_materialization::claim_adopted_folder;
using workspace_materialization::classify_folder_writer;
using workspace_materialization::read_stamp;

constexpr std::string_view kNewOpenLogTarget = "tavik_app_lib::commands::project::new_open";

TavikError project_repository(std::string message) { return error_kind::ProjectRepository{std::move(message)}; }

std::optional<ProjectId> parse_id(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto id = ProjectId::parse(*text);
    if (!id) return std::nullopt;
    return *id;
}

// The effective ownership: the requested one, the workspace's, or both when
// they agree.
Result<std::optional<CatalogProjectOwnership>> effective_ownership(
    const std::optional<CatalogProjectOwnership>& requested, const std::optional<CatalogProjectOwnership>& workspace) {
    if (!requested) return workspace;
    if (!workspace || *workspace == *requested) return requested;
    return std::unexpected(project_repository("workspace ownership disagrees with the requested Project authority"));
}

// Step 22: a team project's sync binding from its workspace link when the
// catalogue lacks one, then its team ownership written into the workspace.
runtime::Task<Result<void>> bind_team_project(std::shared_ptr<repo::SqliteProjectRepository> shared,
                                              const ProjectId& identity, const fs::path& workspace_root,
                                              const std::string& team_id) {
    repo::SqliteProjectSync sync(std::move(shared));
    auto first = sync.project_sync_state(identity);
    if (!first && std::holds_alternative<repo::repository_error::TeamRequiresSync>(first.error().kind())) {
        auto link = co_await load_workspace_server_link(workspace_root);
        if (link && link->account_id && !link->account_id->empty() && link->server_origin &&
            !link->server_origin->empty()) {
            if (auto set = sync.set_project_sync_mode(identity, repo::ProjectSyncMode::synced(*link->account_id),
                                                      std::string_view(*link->server_origin));
                !set) {
                co_return std::unexpected(map_repository_error(set.error()));
            }
        }
    }
    auto state = sync.project_sync_state(identity);
    std::optional<std::string> origin;
    std::optional<std::string> account;
    if (state) {
        origin = state->server_origin;
        if (const auto* synced = state->mode.synced()) account = synced->account_id;
    }
    co_return co_await write_team_ownership_to_workspace(workspace_root, identity.to_string(), team_id,
                                                         std::move(origin), std::move(account), std::nullopt);
}

// Whether `opened`, rebuilt from the catalogue, still holds the catalogue's
// Timeline head with the path bindings it was rebuilt with.
Result<bool> holds_catalog_timeline(repo::SqliteProjectRepository& repository, const ProjectId& id,
                                    const OpenedProject& opened) {
    if (!opened.applied_timeline) return false;
    auto head = repo::load_project_document_head(repository, id, DocumentKind::Timeline);
    if (!head) return std::unexpected(map_repository_error(head.error()));
    if (!*head || **head != opened.applied_timeline->head) return false;
    auto bindings = repository.load_project_path_bindings(id);
    if (!bindings) return std::unexpected(map_repository_error(bindings.error()));
    return *bindings == opened.applied_timeline->bindings;
}

// Whether the catalogue's Timeline head is still the state an adoption has
// just committed. That state was written from the document's own sequences
// and settings, so the document holds it already: only the path bindings
// go back in, sparing a read of what was just written and a second copy of
// every clip. False when the head is another document or state (an earlier
// registration answered, or a commit landed since).
Result<bool> holds_adopted_timeline(repo::SqliteProjectRepository& repository, const ProjectId& id,
                                    const repo::WorkspaceAdoption& adoption) {
    auto head = repo::load_project_document_head(repository, id, DocumentKind::Timeline);
    if (!head) return std::unexpected(map_repository_error(head.error()));
    if (!*head) return false;
    for (const auto& document : adoption.documents) {
        if (document.kind == DocumentKind::Timeline && document.document_id == (*head)->document_id &&
            document.content_hash == (*head)->content_hash) {
            return true;
        }
    }
    return false;
}

}  // namespace

runtime::Task<Result<FolderWriter>> folder_writer_for_open(repo::SqliteProjectRepository& repository,
                                                           fs::path root, std::optional<ProjectId> identity) {
    if (!identity) co_return FolderWriter::Unknown;
    auto stamp = co_await read_stamp(root / ".tavik");
    auto record = catalog_timeline(repository, *identity, stamp ? &*stamp : nullptr);
    if (!record) co_return std::unexpected(project_repository(record.error().to_string()));
    if (!*record) co_return FolderWriter::Unknown;
    co_return classify_folder_writer(stamp, identity, *record);
}

runtime::Task<Result<std::optional<types::ProjectState>>> open_project_path_with_policy(
    platform::AppHandle& app, std::shared_ptr<state::app::AppState> state, std::string path,
    std::optional<CatalogProjectOwnership> ownership, std::optional<ProjectId> expected_project_id,
    OpenPolicy policy) {
    // ---- Phase 1: the folder and the catalogue, no window lock ----

    // 1. A project kept running behind Home must not be replaced under it.
    if (home_parked_project::is_parked()) {
        bool open = false;
        {
            auto flag = co_await state->project.project_open.read();
            open = *flag;
        }
        if (open) co_return std::unexpected(TavikError::edit_rejected("The open project is still running behind Home"));
    }

    // 2. The catalogue.
    const fs::path root(path);
    const auto catalog = state::LocalProjectCatalog::for_app(app);
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(catalog_unavailable_error(catalog));
    const auto shared_repository = *repository;
    auto& repository_ref = *shared_repository;

    // A save killed among its renames is completed before anything of the
    // folder is read: its meta.json, its stamp and its files then agree.
    if (auto completed = co_await complete_interrupted_workspace_write(root); !completed) {
        co_return std::unexpected(std::move(completed.error()));
    }

    // 3.–4. The identity the folder and the caller agree on.
    const auto found = parse_id(co_await read_project_id(root));
    auto resolved = resolve_open_identity(expected_project_id, found);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    std::optional<ProjectId> identity = *resolved;

    // 5. Did another catalogue save the folder after this one's head?
    auto verdict = co_await folder_writer_for_open(repository_ref, root, identity);
    if (!verdict) co_return std::unexpected(std::move(verdict.error()));
    const bool another_catalog = *verdict == FolderWriter::AnotherCatalog;

    // 6. The catalogue's version, unless the folder's is the newer work.
    std::optional<OpenedProject> opened;
    bool hydrated = false;
    if (identity && !another_catalog) {
        auto from_catalog = co_await hydrate_registered_project(shared_repository, *identity, root);
        if (!from_catalog) co_return std::unexpected(std::move(from_catalog.error()));
        if (*from_catalog) {
            opened = std::move(**from_catalog);
            hydrated = true;
        }
    }

    // 7. An accepted canvas revision still waiting to be written out: heal
    // it from the catalogue, or refuse to open the stale canvas.
    if (auto canvas = co_await heal_or_refuse_pending_canvas_for_open(root, hydrated ? &*opened : nullptr,
                                                                      identity, shared_repository);
        !canvas) {
        co_return std::unexpected(std::move(canvas.error()));
    }

    // 8. The folder itself.
    if (!opened) {
        auto loaded = co_await load_by_kind(root);
        if (!loaded) co_return std::unexpected(std::move(loaded.error()));
        opened = std::move(*loaded);
    }
    const fs::path workspace_root = opened->workspace_root;

    // 9. Who owns the project.
    auto workspace_ownership = workspace_server_ownership(workspace_root);
    if (!workspace_ownership) co_return std::unexpected(std::move(workspace_ownership.error()));
    auto effective = effective_ownership(ownership, *workspace_ownership);
    if (!effective) co_return std::unexpected(std::move(effective.error()));

    // 10.–11. A folder without a stable id gets one; then the caller's
    // expectation is checked against what the folder now holds.
    if (!identity) identity = parse_id(co_await promote_project_id(workspace_root, opened->storage_mode));
    if (expected_project_id && identity != expected_project_id) {
        co_return std::unexpected(error_kind::ProjectIdentityMismatch{
            expected_project_id->to_string(), identity ? identity->to_string() : "missing-or-invalid"});
    }

    // ---- Phase 2: the catalogue, under the window's lifecycle lock ----

    // 12. Held to the end, whatever the outcome.
    auto& domain = state->project;
    auto lifecycle = co_await domain.lifecycle->lock();

    // 13.
    if (!identity) co_return std::unexpected(project_repository("workspace could not establish a valid stable project_id"));
    const ProjectId id = *identity;
    auto& document = opened->project;

    // 14. A known project: its place, its owner, the work only this
    // catalogue holds, and a fresh registration.
    auto known = repository_ref.get_project(id);
    if (!known) co_return std::unexpected(map_repository_error(known.error()));
    const bool was_known = known->has_value();
    std::optional<local_work::PreservedWork> preserved;
    if (was_known) {
        auto check = repository_ref.check_project_location(id, workspace_root);
        if (!check) co_return std::unexpected(map_repository_error(check.error()));
        if (auto placed = require_registered_location(*check, id, workspace_root); !placed) {
            co_return std::unexpected(std::move(placed.error()));
        }
        if (auto owned = ensure_open_catalog_ownership(repository_ref, id, *effective); !owned) {
            co_return std::unexpected(map_repository_error(owned.error()));
        }
        if (another_catalog) {
            auto kept = co_await preserve_local_work(shared_repository, workspace_root, id, document);
            if (!kept) co_return std::unexpected(std::move(kept.error()));
            preserved = std::move(*kept);
        }
        types::project_model::ProjectRecord record;
        record.id = id;
        record.display_name = document.project_info.name;
        record.created_at = document.project_info.created_at;
        record.modified_at = document.project_info.modified_at;
        record.last_opened_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        auto registered = repository_ref.register_project(record, workspace_root);
        if (!registered) co_return std::unexpected(map_repository_error(registered.error()));
        if (auto placed = require_registered_location(*registered, id, workspace_root); !placed) {
            co_return std::unexpected(std::move(placed.error()));
        }
    }

    // 15. The folder's version wins: it becomes the catalogue's timeline and
    // this catalogue becomes the folder's writer.
    if (another_catalog) {
        log::warn(kNewOpenLogTarget, "workspace was saved later by another Tavik catalog; opening the folder version",
                  {{"project_id", id.to_string()}});
        if (auto persisted = co_await persist_reloaded_timeline_authority(catalog, document,
                                                                          "workspace-saved-by-another-catalog", id);
            !persisted) {
            co_return std::unexpected(std::move(persisted.error()));
        }
        if (auto claimed = co_await claim_adopted_folder(document, workspace_root, repository_ref, id); !claimed) {
            co_return std::unexpected(std::move(claimed.error()));
        }
    }

    // 16.–18. A project rebuilt from the catalogue holds its timeline
    // already, unless a commit or a path binding changed since.
    auto current = holds_catalog_timeline(repository_ref, id, *opened);
    if (!current) co_return std::unexpected(std::move(current.error()));
    if (!*current) {
        // 16.–17. The catalogue's timeline; a folder it lacks is adopted first.
        auto timeline = repo::load_project_document_by_key(repository_ref, id, DocumentKind::Timeline, "");
        if (!timeline) co_return std::unexpected(map_repository_error(timeline.error()));
        bool adopted_in_hand = false;
        if (!*timeline) {
            auto adoption =
                co_await build_workspace_adoption_with_canvas(std::nullopt, id.uuid(), workspace_root, document);
            if (!adoption) co_return std::unexpected(std::move(adoption.error()));
            adoption->ownership = was_known ? CatalogProjectOwnership::unknown()
                                            : effective->value_or(CatalogProjectOwnership::personal());
            if (auto adopted = repository_ref.adopt_workspace(*adoption); !adopted) {
                co_return std::unexpected(map_repository_error(adopted.error()));
            }
            auto in_hand = holds_adopted_timeline(repository_ref, id, *adoption);
            if (!in_hand) co_return std::unexpected(std::move(in_hand.error()));
            adopted_in_hand = *in_hand;
            if (!adopted_in_hand) {
                timeline = repo::load_project_document_by_key(repository_ref, id, DocumentKind::Timeline, "");
                if (!timeline) co_return std::unexpected(map_repository_error(timeline.error()));
            }
        }
        if (!adopted_in_hand && !*timeline) {
            co_return std::unexpected(project_repository("activated project has no Timeline document"));
        }

        // 18. The catalogue's timeline becomes the document's.
        auto bindings = repository_ref.load_project_path_bindings(id);
        if (!bindings) co_return std::unexpected(map_repository_error(bindings.error()));
        auto applied = adopted_in_hand ? apply_timeline_path_bindings(document, *bindings)
                                       : apply_timeline_snapshot(document, (*timeline)->state, *bindings);
        if (!applied) co_return std::unexpected(std::move(applied.error()));
    }

    // 19. Name and times as the catalogue records them.
    auto record = repository_ref.get_project(id);
    if (!record) co_return std::unexpected(map_repository_error(record.error()));
    if (*record) {
        document.project_info.name = (*record)->display_name;
        document.project_info.created_at = (*record)->created_at;
        document.project_info.modified_at = (*record)->modified_at;
    }

    // 20. The portable project settings.
    auto settings = repo::load_project_document_by_key(repository_ref, id, DocumentKind::ProjectSettings, "");
    if (!settings) co_return std::unexpected(map_repository_error(settings.error()));
    if (*settings) {
        if (auto applied = apply_portable_project_settings_state(document, id, (*settings)->state); !applied) {
            co_return std::unexpected(std::move(applied.error()));
        }
    }

    // 21.–22. The catalogue's owner; a team project's link and ownership.
    auto entries = repository_ref.list_project_entries();
    if (!entries) co_return std::unexpected(map_repository_error(entries.error()));
    std::optional<CatalogProjectOwnership> catalog_ownership;
    for (const auto& entry : *entries) {
        if (entry.record.id == id) catalog_ownership = entry.ownership;
    }
    if (catalog_ownership) {
        if (const auto* team = catalog_ownership->team()) {
            if (auto bound = co_await bind_team_project(shared_repository, id, workspace_root, team->team_id); !bound) {
                co_return std::unexpected(std::move(bound.error()));
            }
        }
    }

    // 23. A folder's AI Studio graph is checked against its media; a project
    // rebuilt from the catalogue has nothing to repair.
    if (!hydrated) {
        // A graph that came from the server (a team project, a legacy canvas
        // share) names no file on this machine by an absolute path.
        const bool team_owned = catalog_ownership && catalog_ownership->team() != nullptr;
        auto shared_check = [workspace_root, id] { return collab::is_legacy_canvas_share(workspace_root, id); };
        const bool shared = team_owned || co_await runtime::spawn_blocking(std::move(shared_check));
        GhostProbeOptions ghosts{app_ghost_media_probe(app), !shared};
        co_await repair_graph_refs_best_effort(workspace_root, document, opened->storage_mode, std::move(ghosts));
    }

    // 24. Proxies are found again after the install.
    for (auto& item : document.media_items) {
        item.proxy_path.reset();
        item.proxy_profile.reset();
    }

    // ---- Phase 3: into the window, still under the lifecycle lock ----

    // 25.–33. From here on the open cannot fail. The document moves into
    // the window: the answer below is read back from the window anyway.
    std::string name = document.project_info.name;
    const bool installed = co_await install_opened_project(*state, std::move(document), id, opened->storage_mode,
                                                           workspace_root, policy == OpenPolicy::DeclineIfOpen);
    if (!installed) {
        log::info(kNewOpenLogTarget, "open declined: the window already shows a project", {{"path", path}});
        co_return std::nullopt;
    }

    // 34. The companions; none of them fails the open.
    const CompanionTarget target{workspace_root, opened->project_path, std::move(name), opened->server_linked};
    co_await start_open_companions(&app, *state, target);

    // 35. The answer holds the proxy paths the companions found.
    types::ProjectState answer;
    {
        auto shown = co_await domain.project.read();
        answer = *shown;
    }
    start_auto_proxy_generation(&app, state, answer);

    // 36.
    if (preserved) local_work::emit_preserved_work(app, *state, *preserved);

    // 37. The lifecycle guard goes when the frame does, after the answer.
    co_return std::optional<types::ProjectState>(std::move(answer));
}

runtime::Task<Result<types::ProjectState>> open_project_path_inner(
    platform::AppHandle& app, std::shared_ptr<state::app::AppState> state, std::string path,
    std::optional<CatalogProjectOwnership> ownership, std::optional<ProjectId> expected_project_id) {
    auto opened = co_await open_project_path_with_policy(app, std::move(state), std::move(path), std::move(ownership),
                                                         expected_project_id, OpenPolicy::Replace);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    if (!*opened) co_return std::unexpected(TavikError::internal("a replacing open declined to replace"));
    co_return std::move(**opened);
}

runtime::Task<Result<types::ProjectState>> open_project_by_id_inner(platform::AppHandle& app,
                                                                   std::shared_ptr<state::app::AppState> state,
                                                                   ProjectId id,
                                                                   std::optional<CatalogProjectOwnership> ownership) {
    const auto catalog = state::LocalProjectCatalog::for_app(app);
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(catalog_unavailable_error(catalog));
    auto location = (*repository)->resolve_project_location(id);
    if (!location) co_return std::unexpected(map_repository_error(location.error()));
    if (!*location) co_return std::unexpected(error_kind::ProjectLocationMissing{id.to_string(), ""});
    std::error_code error;
    (void)fs::status(**location, error);
    if (error) {
        co_return std::unexpected(error_kind::ProjectLocationMissing{id.to_string(), utils::lossy_utf8((*location)->native())});
    }
    co_return co_await open_project_path_inner(app, std::move(state), (*location)->string(),
                                               std::move(ownership), id);
}

runtime::Task<Result<types::ProjectState>> open_project(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        std::string path) {
    log::info(kNewOpenLogTarget, "open_project", {{"path", path}});
    co_return co_await open_project_path_inner(*app, session->shared_state(), std::move(path), std::nullopt,
                                               std::nullopt);
}

runtime::Task<Result<types::ProjectState>> open_project_by_id(platform::AppHandle* app,
                                                              std::shared_ptr<state::ProjectSession> session,
                                                              std::string project_id) {
    log::info(kNewOpenLogTarget, "open_project_by_id", {{"project_id", project_id}});
    auto id = ProjectId::parse(project_id);
    if (!id) co_return std::unexpected(project_repository("invalid project_id: " + id.error()));
    co_return co_await open_project_by_id_inner(*app, session->shared_state(), *id, std::nullopt);
}

runtime::Task<Result<std::optional<types::ProjectState>>> resume_session_project(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string path) {
    log::info(kNewOpenLogTarget, "resume_session_project", {{"path", path}});
    co_return co_await open_project_path_with_policy(*app, session->shared_state(), std::move(path), std::nullopt,
                                                     std::nullopt, OpenPolicy::DeclineIfOpen);
}

Result<void> register_open_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "open_project", &open_project, ipc::arg::app("appHandle"),
                                       ipc::arg::session("state"), ipc::arg::json<std::string>("path"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "open_project_by_id", &open_project_by_id,
                                       ipc::arg::app("appHandle"), ipc::arg::session("state"),
                                       ipc::arg::json<std::string>("projectId"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "resume_session_project", &resume_session_project,
                             ipc::arg::app("appHandle"), ipc::arg::session("state"),
                             ipc::arg::json<std::string>("path"));
}

}  // namespace tavik::commands::project
