#include "persistence/preserve_local_work.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "persistence/canvas_materialization.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/open/new_managed.hpp"
#include "persistence/open/new_open_load.hpp"
#include "persistence/open/new_open_support.hpp"
#include "persistence/project_id.hpp"
#include "persistence/project_support.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/workspace/workspace_materialization.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "menu/state.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using local_work::PreservedWork;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::preserve_local_work";

// The components of `path` after `base`, or none when `path` does not start
// with every component of `base`. Lexical.
std::optional<std::vector<std::string>> components_below(const fs::path& base, const fs::path& path) {
    auto b = base.begin();
    auto p = path.begin();
    for (; b != base.end(); ++b, ++p) {
        if (b->empty() && std::next(b) == base.end()) break;  // trailing separator
        if (p == path.end() || *p != *b) return std::nullopt;
    }
    std::vector<std::string> out;
    for (; p != path.end(); ++p) {
        if (p->empty() && std::next(p) == path.end()) break;
        out.push_back(p->native());
    }
    return out;
}

// Media may be copied only by plain names below the project, and inside the
// sidecar only from the AI Studio media folder, so that a crafted path can
// neither reach out of the copy nor overwrite its project files.
bool safe_media_components(const std::vector<std::string>& parts) {
    if (parts.empty()) return false;
    for (const std::string& part : parts) {
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return false;
    }
    if (parts[0] == ".tavik") {
        return parts.size() > 3 && parts[1] == "ai-studio" && parts[2] == "media";
    }
    return true;
}

Result<void> fsync_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const std::error_code ec(errno, std::generic_category());
        return std::unexpected(TavikError::from_io(ec, fmt::format("open {}: {}", path.string(), os_error_text(errno))));
    }
    utils::UniqueFd owned(fd);
    if (::fsync(fd) != 0) {
        const std::error_code ec(errno, std::generic_category());
        return std::unexpected(TavikError::from_io(ec, fmt::format("fsync {}: {}", path.string(), os_error_text(errno))));
    }
    return {};
}

// Copies the media that live inside the project into the copy and points the
// items at their copies; everything else keeps its path. Blocking.
Result<void> copy_media_into(std::vector<types::MediaItem>& items, const fs::path& root, const fs::path& canonical_root,
                             const fs::path& copy_root) {
    for (types::MediaItem& item : items) {
        item.thumbnail_path.reset();
        item.proxy_path.reset();
        const fs::path source(item.file_path);
        auto parts = components_below(root, source);
        if (!parts) parts = components_below(canonical_root, source);
        if (!parts) continue;
        if (!safe_media_components(*parts)) {
            return std::unexpected(TavikError::edit_rejected("Project media has an unsafe relative path"));
        }
        fs::path relative;
        for (const std::string& part : *parts) relative /= part;
        const fs::path target = copy_root / relative;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            return std::unexpected(TavikError::from_io(
                ec, fmt::format("create {}: {}", target.parent_path().string(), ec.message())));
        }
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        if (ec == std::errc::no_such_file_or_directory) {
            item.is_offline = true;
        } else if (ec) {
            return std::unexpected(TavikError::from_io(
                ec, fmt::format("copy {} -> {}: {}", source.string(), target.string(), ec.message())));
        } else if (auto synced = fsync_file(target); !synced) {
            return synced;
        }
        item.file_path = target.string();
    }
    return {};
}

}  // namespace

namespace local_work {

std::vector<types::MediaItem> durable_media(const std::vector<types::MediaItem>& items) {
    std::vector<types::MediaItem> out;
    out.reserve(items.size());
    for (const types::MediaItem& item : items) {
        types::MediaItem durable = types::without_cache_pointers(item);
        durable.is_offline = false;
        out.push_back(std::move(durable));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
}

bool same_work(const types::ProjectState& a, const types::ProjectState& b) {
    return a.sequences == b.sequences && a.active_sequence_id == b.active_sequence_id &&
           a.project_settings == b.project_settings && a.media_folders == b.media_folders &&
           durable_media(a.media_items) == durable_media(b.media_items);
}

Result<ProjectId> preservation_id(const types::project_model::DocumentId& timeline_document,
                                  const types::ProjectState& state) {
    auto value = json::to_value(state);
    if (!value) return std::unexpected(TavikError::serialization(value.error().to_string()));
    const nlohmann::json pair = nlohmann::json::array({timeline_document.to_string(), std::move(*value)});
    auto text = json::to_canonical_json(pair);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    const utils::Digest32 digest = utils::blake3(*text);
    utils::Uuid::Bytes bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return ProjectId(utils::Uuid(bytes));
}

TavikError repository_error(const repo::RepositoryError& error) { return project::repository_error(error); }

Result<CopyLookup> look_up_copy(repo::SqliteProjectRepository& repository, const ProjectId& id) {
    auto row = repository.get_project(id);
    if (!row) return std::unexpected(repository_error(row.error()));
    if (!*row) return CopyLookup{};
    auto location = repository.resolve_project_location(id);
    if (!location) return std::unexpected(repository_error(location.error()));
    if (!*location) return CopyLookup{std::nullopt, true};
    // Only a folder known to be absent counts as deleted by the user; one that
    // cannot be checked now (no permission, an unreachable volume) may still
    // hold the copy, and forgetting its registration would orphan it.
    std::error_code ec;
    const fs::file_status status = fs::status(**location, ec);
    if (status.type() == fs::file_type::none) {
        log::warn(kLogTarget, "preserved copy's folder cannot be checked",
                  {{"project_id", id.to_string()}, {"error", ec.message()}});
        return std::unexpected(TavikError::io("The preserved project's folder is unavailable"));
    }
    if (status.type() != fs::file_type::directory) return CopyLookup{std::nullopt, true};
    return CopyLookup{PreservedWork{id, (*row)->display_name}, false};
}

Result<std::optional<PreservedWork>> existing_copy(repo::SqliteProjectRepository& repository, const ProjectId& id) {
    auto found = look_up_copy(repository, id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->folder_gone) return std::unexpected(TavikError::io("The preserved project's folder is unavailable"));
    return std::move(found->work);
}

std::string copy_folder_name(const fs::path& root, std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M", &local);
    fs::path name = root.filename();
    if (name.empty()) name = root.parent_path().filename();  // a root given with a trailing separator
    return fmt::format("{} ({})", utils::lossy_utf8(name.native()), std::string_view(stamp, n));
}

std::string copy_display_name(std::string_view locale, std::string_view folder_name) {
    const std::string_view label = locale == "ko" ? "이 컴퓨터의 작업" : "This computer";
    return fmt::format("{} · {}", label, folder_name);
}

runtime::Task<Result<void>> write_file(fs::path path, std::string bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        co_return std::unexpected(
            TavikError::from_io(ec, fmt::format("create {}: {}", path.parent_path().string(), ec.message())));
    }
    auto written = co_await utils::write_bytes_atomic(path, std::move(bytes));
    if (!written) {
        if (const auto* failure = written.error().as<utils::AtomicWriteError::Json>()) {
            co_return std::unexpected(TavikError::io("serialize project file: " + failure->message));
        }
        co_return std::unexpected(TavikError::io(written.error().to_string()));
    }
    co_return Result<void>{};
}

runtime::Task<Result<PreservedWork>> create_copy(types::ProjectState state, repo::SqliteProjectRepository& repository,
                                                 fs::path root, ProjectId preservation_id) {
    const fs::path parent = root.parent_path();
    if (parent.empty() || parent == root) co_return std::unexpected(TavikError::io("Project folder has no parent"));

    const std::string base = copy_folder_name(root, std::chrono::system_clock::now());
    const IsTaken registered = [&repository](const fs::path& candidate) {
        auto r = repository.path_is_registered(candidate);
        return !r || *r;  // an unreadable catalogue never hands out a folder twice
    };
    auto claimed = claim_project_root_in_parent(parent, base, registered);
    if (!claimed) co_return std::unexpected(std::move(claimed.error()));
    const fs::path copy_root = *claimed;

    const std::string display = copy_display_name(menu::read_menu_state().locale,
                                                  utils::lossy_utf8(copy_root.filename().native()));
    state.project_info.name = display;

    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) {
        co_return std::unexpected(
            TavikError::from_io(ec, fmt::format("resolve {}: {}", root.string(), ec.message())));
    }

    auto copy_media = [items = std::move(state.media_items), root, canonical_root, copy_root]() mutable {
        auto copied = copy_media_into(items, root, canonical_root, copy_root);
        return std::pair{std::move(copied), std::move(items)};
    };
    auto [copied, items] = co_await runtime::spawn_blocking(std::move(copy_media));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    state.media_items = std::move(items);
    state.project_info.file_path = (copy_root / ".tavik" / "project.tavik").string();

    auto rendered = render_workspace(state, copy_root);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    for (FileWrite& file : rendered->files) {
        auto written = co_await local_work::write_file(file.path, std::move(file.contents));
        if (!written) co_return std::unexpected(std::move(written.error()));
    }
    auto meta = render_meta_json(state, std::nullopt, display, preservation_id.to_string());
    if (!meta) co_return std::unexpected(std::move(meta.error()));
    auto meta_written = co_await local_work::write_file(meta_path(copy_root), std::move(*meta));
    if (!meta_written) co_return std::unexpected(std::move(meta_written.error()));

    // The copy's bins keep the names the user gave its media.
    auto persist_names = [seeds = media_bin_index::seeds_of(state.media_items), copy_root]() {
        return media_bin_index::persist_seeds(copy_root, seeds);
    };
    Result<void> names = Result<void>{};
    try {
        names = co_await runtime::spawn_blocking(std::move(persist_names));
    } catch (const std::exception& failure) {
        names = std::unexpected(TavikError::io(fmt::format("preserve media names: {}", failure.what())));
    }
    if (!names) co_return std::unexpected(std::move(names.error()));

    auto adoption = co_await build_workspace_adoption_with_canvas(std::nullopt, preservation_id.uuid(), copy_root, state);
    if (!adoption) co_return std::unexpected(std::move(adoption.error()));
    adoption->ownership = repo::CatalogProjectOwnership::personal();
    if (auto adopted = repository.adopt_workspace(*adoption); !adopted) {
        co_return std::unexpected(repository_text(adopted.error().to_string()));
    }

    auto claimed_stamp =
        co_await workspace_materialization::claim_adopted_folder(state, copy_root, repository, preservation_id);
    if (!claimed_stamp) co_return std::unexpected(std::move(claimed_stamp.error()));
    log::info(kLogTarget, "preserved local work as a separate project",
              {{"project_id", preservation_id.to_string()}, {"path", copy_root.string()}});
    co_return PreservedWork{preservation_id, display};
}

void emit_preserved_work(platform::AppHandle& app, const state::app::AppState& state, const PreservedWork& record) {
    auto payload = json::to_value(record);
    if (!payload) return;
    auto sessions = app.managed().get<state::ProjectSessions>();
    if (!sessions) return;
    for (const auto& [label, session] : sessions->windows()) {
        if (session && &session->state() == &state) (void)app.emit_to(label, kPreservedEvent, *payload);
    }
}

}  // namespace local_work

runtime::Task<Result<std::optional<PreservedWork>>> preserve_catalog_version(
    std::shared_ptr<repo::SqliteProjectRepository> repository, fs::path root, ProjectId identity,
    types::ProjectState catalog_version, const types::ProjectState& folder_document) {
    auto settings = repo::load_project_document_by_key(*repository, identity, DocumentKind::ProjectSettings, "");
    if (!settings) co_return std::unexpected(local_work::repository_error(settings.error()));
    if (*settings) {
        auto applied =
            project_sync_catalog::apply_portable_project_settings_state(catalog_version, identity, (*settings)->state);
        if (!applied) co_return std::unexpected(std::move(applied.error()));
    }
    if (local_work::same_work(catalog_version, folder_document)) co_return std::nullopt;

    auto timeline = repo::load_project_document_by_key(*repository, identity, DocumentKind::Timeline, "");
    if (!timeline) co_return std::unexpected(local_work::repository_error(timeline.error()));
    if (!*timeline) co_return std::unexpected(repository_text("Local Timeline disappeared while preserving work"));

    auto id = local_work::preservation_id((*timeline)->document_id, catalog_version);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto existing = local_work::look_up_copy(*repository, *id);
    if (!existing) co_return std::unexpected(std::move(existing.error()));
    if (existing->work) co_return std::move(existing->work);
    if (existing->folder_gone) {
        // The user deleted the earlier copy's folder. Refusing would lock
        // them out of the project for good; the work is kept again instead,
        // under the same id, once the stale registration is gone.
        if (auto forgotten = repository->forget_project(*id); !forgotten) {
            co_return std::unexpected(local_work::repository_error(forgotten.error()));
        }
        log::info(kLogTarget, "preserved copy's folder is gone; keeping the work again",
                  {{"project_id", id->to_string()}});
    }

    auto created = co_await local_work::create_copy(std::move(catalog_version), *repository, std::move(root), *id);
    if (!created) co_return std::unexpected(std::move(created.error()));
    co_return std::optional<PreservedWork>(std::move(*created));
}

runtime::Task<Result<std::optional<PreservedWork>>> preserve_local_work(
    std::shared_ptr<repo::SqliteProjectRepository> repository, fs::path root, ProjectId identity,
    const types::ProjectState& folder_document) {
    auto rebuilt = co_await hydrate_registered_project(repository, identity, root);
    if (!rebuilt) co_return std::unexpected(std::move(rebuilt.error()));
    if (!*rebuilt) co_return std::nullopt;
    co_return co_await preserve_catalog_version(std::move(repository), std::move(root), identity,
                                                std::move((*rebuilt)->project), folder_document);
}

runtime::Task<Result<void>> heal_or_refuse_pending_canvas_for_open(
    fs::path root, const OpenedProject* hydrated, std::optional<ProjectId> identity,
    std::shared_ptr<repo::SqliteProjectRepository> repository) {
    std::error_code ec;
    const fs::file_status marker = fs::status(canvas_materialization::marker_path(root), ec);
    if (ec || !fs::exists(marker)) co_return Result<void>{};  // no marker (or none that can be seen): nothing is pending
    if (hydrated && identity && repository) {
        auto healed = co_await canvas_materialization::heal_pending_canvas_for_open(
            std::move(repository), hydrated->workspace_root, *identity);
        if (!healed) co_return std::unexpected(std::move(healed.error()));
        co_return Result<void>{};
    }
    co_return co_await canvas_materialization::refuse_unhealed_canvas_open(std::move(root));
}

}  // namespace tavik::commands::project

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::local_work::PreservedWork);
