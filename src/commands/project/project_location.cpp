#include "commands/project/project_location.hpp"

#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "persistence/canvas_materialization.hpp"
#include "persistence/open/new_open_support.hpp"
#include "persistence/project_id.hpp"
#include "persistence/project_support.hpp"
#include "ipc/bind.hpp"
#include "state/local_project_repository/mod.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
namespace verdict = repo::location_registration;
using types::project_model::ProjectId;

Result<ProjectId> parse_project_id(const std::string& text) {
    auto id = ProjectId::parse(text);
    if (!id) return std::unexpected(repository_text(fmt::format("invalid project_id: {}", id.error())));
    return *id;
}

Result<std::shared_ptr<repo::SqliteProjectRepository>> repository_of(const state::LocalProjectCatalog& catalog) {
    auto repository = catalog.repository();
    if (!repository) return std::unexpected(catalog_unavailable_error(catalog));
    return std::move(*repository);
}

// A path as a debug form shows it: quoted, with quotes and backslashes escaped.
std::string quoted(const fs::path& path) {
    std::string out = "\"";
    for (const char c : display(path)) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string debug_form(const repo::LocationRegistration& registration) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, verdict::Created>) return "Created";
            else if constexpr (std::is_same_v<V, verdict::Unchanged>) return "Unchanged";
            else if constexpr (std::is_same_v<V, verdict::Moved>) return "Moved { previous_path: " + quoted(v.previous_path) + " }";
            else if constexpr (std::is_same_v<V, verdict::RelocationRequired>)
                return "RelocationRequired { previous_path: " + quoted(v.previous_path) + " }";
            else return "Conflict { existing_path: " + quoted(v.existing_path) + " }";
        },
        registration);
}

}  // namespace

TavikError location_conflict(std::string_view kind, const ProjectId& project_id, const fs::path& existing,
                             const fs::path& requested) {
    return error_kind::ProjectLocationConflict{std::string(kind), project_id.to_string(), display(existing),
                                               display(requested)};
}

Result<void> require_registered_location(const repo::LocationRegistration& registration, const ProjectId& project_id,
                                         const fs::path& requested) {
    if (std::holds_alternative<verdict::Created>(registration) ||
        std::holds_alternative<verdict::Unchanged>(registration)) {
        return {};
    }
    if (std::holds_alternative<verdict::Moved>(registration)) {
        return std::unexpected(repository_text("workspace open/save cannot implicitly confirm project relocation"));
    }
    if (const auto* gone = std::get_if<verdict::RelocationRequired>(&registration)) {
        return std::unexpected(location_conflict("moved", project_id, gone->previous_path, requested));
    }
    const auto& other = std::get<verdict::Conflict>(registration);
    return std::unexpected(location_conflict("duplicate", project_id, other.existing_path, requested));
}

runtime::Task<Result<void>> validate_save_location(fs::path root, std::optional<state::LocalProjectCatalog> catalog) {
    if (!catalog) co_return Result<void>{};
    auto repository = repository_of(*catalog);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    const std::optional<std::string> text = co_await read_project_id(root);
    if (!text) co_return Result<void>{};
    auto id = ProjectId::parse(*text);
    if (!id) co_return std::unexpected(repository_text(id.error()));
    auto check = [shared = *repository, project = *id, root] { return shared->check_project_location(project, root); };
    auto registration = co_await runtime::spawn_blocking(std::move(check));
    if (!registration) co_return std::unexpected(map_repository_error(registration.error()));
    co_return require_registered_location(*registration, *id, root);
}

runtime::Task<Result<std::string>> fork_duplicate(state::LocalProjectCatalog catalog, std::string project_id,
                                                  std::string duplicate_path) {
    auto id = parse_project_id(project_id);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto repository = repository_of(catalog);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto resolve = [shared = *repository, project = *id] { return shared->resolve_project_location(project); };
    auto location = co_await runtime::spawn_blocking(std::move(resolve));
    if (!location) co_return std::unexpected(map_repository_error(location.error()));
    if (!*location) co_return std::unexpected(TavikError(error_kind::ProjectLocationMissing{id->to_string(), ""}));
    std::error_code ec;
    (void)fs::status(**location, ec);
    if (ec) {
        co_return std::unexpected(
            TavikError(error_kind::ProjectLocationMissing{id->to_string(), display(**location)}));
    }
    auto duplicate = canonical_existing_path(duplicate_path);
    if (!duplicate) co_return std::unexpected(std::move(duplicate.error()));
    auto registered = canonical_existing_path(**location);
    if (!registered) co_return std::unexpected(std::move(registered.error()));
    if (*duplicate == *registered) {
        co_return std::unexpected(repository_text("the registered project cannot be forked as its own duplicate"));
    }
    if (auto refused = co_await canvas_materialization::refuse_unhealed_canvas_open(*duplicate); !refused) {
        co_return std::unexpected(std::move(refused.error()));
    }
    if (auto same = co_await validate_workspace_identity(*duplicate, *id); !same) {
        co_return std::unexpected(std::move(same.error()));
    }
    std::string expected = id->to_string();
    co_return co_await fork_project_id(*duplicate, std::move(expected));
}

runtime::Task<Result<void>> confirm_relocation(state::LocalProjectCatalog catalog, std::string project_id,
                                               std::string previous_path, std::string new_path) {
    auto id = parse_project_id(project_id);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto repository = repository_of(catalog);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    const fs::path moved_root(new_path);
    if (auto same = co_await validate_workspace_identity(moved_root, *id); !same) {
        co_return std::unexpected(std::move(same.error()));
    }
    auto relocate = [shared = *repository, project = *id, previous = fs::path(previous_path),
                     moved = fs::path(new_path)] { return shared->relocate_project(project, previous, moved); };
    auto registration = co_await runtime::spawn_blocking(std::move(relocate));
    if (!registration) co_return std::unexpected(map_repository_error(registration.error()));
    if (std::holds_alternative<verdict::Moved>(*registration)) co_return Result<void>{};
    co_return std::unexpected(
        repository_text(fmt::format("relocation confirmation returned {}", debug_form(*registration))));
}

runtime::Task<Result<std::string>> fork_project_copy(platform::AppHandle* app, std::string project_id,
                                                     std::string duplicate_path) {
    if (app == nullptr) co_return std::unexpected(TavikError::internal("fork_project_copy without an application"));
    // The id is checked before the catalogue is looked up.
    if (auto id = parse_project_id(project_id); !id) co_return std::unexpected(std::move(id.error()));
    state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(*app);
    co_return co_await fork_duplicate(std::move(catalog), std::move(project_id), std::move(duplicate_path));
}

runtime::Task<Result<void>> confirm_project_relocation(platform::AppHandle* app, std::string project_id,
                                                       std::string previous_path, std::string new_path) {
    if (app == nullptr) {
        co_return std::unexpected(TavikError::internal("confirm_project_relocation without an application"));
    }
    if (auto id = parse_project_id(project_id); !id) co_return std::unexpected(std::move(id.error()));
    state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(*app);
    co_return co_await confirm_relocation(std::move(catalog), std::move(project_id), std::move(previous_path),
                                          std::move(new_path));
}

Result<void> register_project_location_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "fork_project_copy", &fork_project_copy, ipc::arg::app("app"),
                                       ipc::arg::json<std::string>("projectId"),
                                       ipc::arg::json<std::string>("duplicatePath"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "confirm_project_relocation", &confirm_project_relocation,
                             ipc::arg::app("app"), ipc::arg::json<std::string>("projectId"),
                             ipc::arg::json<std::string>("previousPath"), ipc::arg::json<std::string>("newPath"));
}

}  // namespace tavik::commands::project
