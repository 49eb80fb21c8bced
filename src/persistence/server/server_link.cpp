#include "persistence/server/server_link.hpp"

#include <system_error>

#include "bridge/sidecar/app_meta.hpp"
#include "persistence/dirs.hpp"
#include "persistence/project_support.hpp"
#include "state/app/app_state.hpp"
#include "utils/atomic_write.hpp"
#include "utils/read_file.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
using bridge::sidecar::AppMeta;
using state::local_project_repository::CatalogProjectOwnership;

constexpr std::string_view kBusyInProcess =
    "This Tavik process is updating this project. Wait for the current operation to finish, then try again.";

// The project's meta file is a small JSON object.
constexpr std::uintmax_t kMaxMetaBytes = 1 << 20;

// The whole file as text, with the system's own error on failure (EFBIG
// past the bound).
std::expected<std::string, std::error_code> read_text(const fs::path& path) {
    auto text = utils::read_file_bytes(path, kMaxMetaBytes);
    if (!text) return std::unexpected(text.error().code());
    return std::move(*text);
}

std::optional<ServerLink> link_in(const fs::path& document) {
    auto text = read_text(document);
    if (!text) return std::nullopt;
    auto meta = json::from_text<AppMeta>(*text);
    if (!meta) return std::nullopt;
    return std::move(meta->server);
}

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::string_view trimmed = utils::trim_unicode_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The link of `<root>/.tavik/meta.json` for the ownership readers: a missing
// or unreadable document is none, an unparsable one an error.
Result<std::optional<ServerLink>> workspace_link_strict(const fs::path& root) {
    auto text = read_text(root / ".tavik" / "meta.json");
    if (!text) return std::optional<ServerLink>{};
    auto meta = json::from_text<AppMeta>(*text);
    if (!meta) return std::unexpected(TavikError::serialization(meta.error().to_string()));
    return std::move(meta->server);
}

}  // namespace

fs::path sidecar_path_for(const fs::path& project_file) {
    fs::path sidecar = project_file;
    sidecar.replace_extension("tavik.meta");
    return sidecar;
}

runtime::Task<std::optional<ServerLink>> load_existing_server_link(fs::path project_file) {
    fs::path sidecar = sidecar_path_for(project_file);
    auto work = [sidecar = std::move(sidecar)] { return link_in(sidecar); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<std::optional<ServerLink>> load_workspace_server_link(fs::path root) {
    fs::path document = root / ".tavik" / "meta.json";
    auto work = [document = std::move(document)] { return link_in(document); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<std::expected<void, LinkWriteError>> write_server_link_to_meta(fs::path path, std::string project_id,
                                                                            std::string last_synced_at,
                                                                            std::string server_origin,
                                                                            std::string account_id) {
    using Kind = LinkWriteError::Kind;
    std::optional<WorkspaceLifecycleLock> held;
    const fs::path folder = path.parent_path();
    if (folder.filename() == ".tavik" && folder.has_parent_path()) {
        auto tried = try_workspace_lifecycle_lock(folder.parent_path());
        if (!tried) co_return std::unexpected(LinkWriteError{Kind::Other, tried.error().to_string()});
        if (!*tried) {
            co_return std::unexpected(
                LinkWriteError{Kind::Other, TavikError::edit_rejected(std::string(kBusyInProcess)).to_string()});
        }
        held = std::move(*tried);
    }

    AppMeta meta;
    auto text = read_text(path);
    if (text) {
        auto parsed = json::from_text<AppMeta>(*text);
        if (!parsed) {
            co_return std::unexpected(LinkWriteError{
                Kind::InvalidData, "parse " + path.string() + ": " + parsed.error().to_string()});
        }
        meta = std::move(*parsed);
    } else if (text.error() != std::errc::no_such_file_or_directory) {
        const Kind kind = text.error() == std::errc::permission_denied ? Kind::PermissionDenied : Kind::Other;
        co_return std::unexpected(LinkWriteError{kind, error_text(text.error())});
    }

    ServerLink link;
    link.project_id = std::move(project_id);
    link.last_synced_at = std::move(last_synced_at);
    link.server_origin = std::move(server_origin);
    link.account_id = std::move(account_id);
    if (meta.server) {
        link.ownership_kind = meta.server->ownership_kind;
        link.team_id = meta.server->team_id;
        link.bootstrap_state = meta.server->bootstrap_state;
    }
    meta.server = std::move(link);

    auto encoded = json::to_pretty_text(meta);
    if (!encoded) co_return std::unexpected(LinkWriteError{Kind::Other, encoded.error().to_string()});
    auto written = co_await utils::write_bytes_atomic(path, std::move(*encoded));
    if (!written) co_return std::unexpected(LinkWriteError{Kind::Other, written.error().to_string()});
    co_return std::expected<void, LinkWriteError>{};
}

runtime::Task<Result<void>> write_team_ownership_to_workspace(fs::path root, std::string project_id,
                                                              std::string team_id,
                                                              std::optional<std::string> server_origin,
                                                              std::optional<std::string> account_id,
                                                              std::optional<std::string> bootstrap_state) {
    auto tried = try_workspace_lifecycle_lock(root);
    if (!tried) co_return std::unexpected(std::move(tried.error()));
    if (!*tried) co_return std::unexpected(TavikError::edit_rejected(std::string(kBusyInProcess)));
    WorkspaceLifecycleLock held = std::move(**tried);

    const fs::path path = root / ".tavik" / "meta.json";
    auto text = read_text(path);
    if (!text) co_return std::unexpected(TavikError::io("read " + path.string() + ": " + error_text(text.error())));
    auto parsed = json::from_text<AppMeta>(*text);
    if (!parsed) co_return std::unexpected(TavikError::serialization(parsed.error().to_string()));
    AppMeta meta = std::move(*parsed);

    const std::optional<ServerLink> old = meta.server;
    ServerLink link;
    link.project_id = std::move(project_id);
    link.last_synced_at = old ? old->last_synced_at : std::nullopt;
    link.ownership_kind = "team";
    link.team_id = std::move(team_id);
    auto given_or_old = [](const std::optional<std::string>& given, std::optional<std::string> previous) {
        if (auto trimmed = non_blank_trimmed(given)) return trimmed;
        return previous;
    };
    link.server_origin = given_or_old(server_origin, old ? old->server_origin : std::nullopt);
    link.account_id = given_or_old(account_id, old ? old->account_id : std::nullopt);
    link.bootstrap_state = given_or_old(bootstrap_state, old ? old->bootstrap_state : std::nullopt);
    meta.server = std::move(link);

    auto encoded = json::to_pretty_text(meta);
    if (!encoded) co_return std::unexpected(TavikError::serialization(encoded.error().to_string()));
    auto written = co_await utils::write_bytes_atomic(path, std::move(*encoded));
    if (!written) {
        co_return std::unexpected(TavikError::io("write " + path.string() + ": " + written.error().to_string()));
    }
    co_return Result<void>{};
}

runtime::Task<void> cache_link(state::app::AppState& state, std::string server_project_id, std::string server_origin,
                               std::optional<std::string> account_id, std::optional<fs::path> entry_path,
                               types::project_model::ProjectId project_id) {
    ServerProjectLink link{std::move(server_project_id), std::move(server_origin), std::move(entry_path),
                           std::move(account_id), project_id};
    auto slot = co_await state.session.server_link.write();
    *slot = std::move(link);
}

runtime::Task<void> retag_unsaved_server_link(state::app::AppState& state, fs::path saved_entry_path) {
    std::optional<types::project_model::ProjectId> durable;
    {
        auto id = co_await state.project.project_id.read();
        durable = *id;
    }
    auto slot = co_await state.session.server_link.write();
    if (*slot && durable && (*slot)->project_id == *durable && !(*slot)->entry_path) {
        (*slot)->entry_path = std::move(saved_entry_path);
    }
}

Result<std::optional<std::string>> workspace_server_origin(const fs::path& root) {
    auto link = workspace_link_strict(root);
    if (!link) return std::unexpected(std::move(link.error()));
    if (!*link) return std::optional<std::string>{};
    return non_blank_trimmed((*link)->server_origin);
}

Result<std::optional<CatalogProjectOwnership>> workspace_server_ownership(const fs::path& root) {
    auto link = workspace_link_strict(root);
    if (!link) return std::unexpected(std::move(link.error()));
    if (!*link) return std::optional<CatalogProjectOwnership>{};
    const auto& kind = (*link)->ownership_kind;
    const auto& team = (*link)->team_id;
    const auto invalid = [] {
        return std::unexpected(TavikError(
            error_kind::ProjectRepository{"workspace has invalid durable server ownership metadata"}));
    };
    if (!kind) {
        if (team) return invalid();
        return std::optional<CatalogProjectOwnership>{};
    }
    if (*kind == "personal" && !team) return std::optional{CatalogProjectOwnership::personal()};
    if (*kind == "team" && team && !utils::trim_unicode_space(*team).empty()) {
        return std::optional{CatalogProjectOwnership::team(*team)};
    }
    return invalid();
}

}  // namespace tavik::commands::project
