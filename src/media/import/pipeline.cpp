#include "media/import/pipeline.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "media/bin_state.hpp"
#include "media/import/copy.hpp"
#include "media/import/import_support.hpp"
#include "media/import/intake.hpp"
#include "media/import/notify.hpp"
#include "media/import/refresh.hpp"
#include "media/playability.hpp"
#include "media/probe.hpp"
#include "media/unreadable_media.hpp"
#include "persistence/active_root.hpp"
#include "persistence/folder_dirs.hpp"
#include "commands/project/import_copy.hpp"
#include "persistence/media/media_audit.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/media/media_identity.hpp"
#include "proxy/auto.hpp"
#include "html_composition/probe.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "state/project_watcher.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/media_kind.hpp"
#include "utils/file_identity.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media::import {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> key_of(const fs::path& path) {
    auto key = utils::file_identity::file_key(path);
    if (!key) return std::nullopt;
    return std::move(*key);
}

bool in_sidecar(const std::optional<fs::path>& root, const std::string& path) {
    return root && project::import_copy::is_in_sidecar(*root, path);
}

// The checks of an index hit against the project and the copy flag.
std::optional<types::MediaItem> admit(const types::MediaItem& item, const std::optional<fs::path>& root,
                                      bool copied) {
    if (!root) return item;
    if (in_sidecar(root, item.file_path)) return std::nullopt;
    if (!copied || project::import_copy::is_project_copy(*root, item.file_path)) return item;
    return std::nullopt;
}

types::MediaInfo composition_media_info(const html_composition::CompositionInfo& page) {
    types::MediaInfo info;
    info.codec_video = "html-composition";
    info.duration = page.duration_secs;
    info.fps = page.fps;
    info.width = page.width;
    info.height = page.height;
    info.pixel_aspect_ratio = 1.0;
    return info;
}

std::string file_name_of(const std::string& path) {
    const fs::path name = fs::path(path).filename();
    return name.empty() ? path : utils::lossy_utf8(name.string());
}

// A null runtime is only passed for files that never reach the engine.
Result<types::MediaItem> probe_item(const mlt::MltRuntime* runtime, const std::string& path) {
    types::MediaItem item;
    switch (types::MediaKind::from_path(path)) {
        case types::MediaKind::Text:
        case types::MediaKind::Document: {
            auto page = html_composition::probe_for_import(path);
            if (!page) return std::unexpected(std::move(page.error()));
            item.media_info = *page ? composition_media_info(**page) : types::MediaInfo{};
            break;
        }
        case types::MediaKind::NonMedia:
            return std::unexpected(TavikError::edit_rejected("unsupported file type: " + path));
        default: {
            if (runtime == nullptr) return std::unexpected(TavikError::internal("the MLT runtime is not available"));
            auto probed = probe_media_with_metadata_at(*runtime, path, mlt::RenderPriority::Foreground);
            if (!probed) return std::unexpected(std::move(probed.error()));
            item.media_info = std::move(probed->media_info);
            item.display_rotation_degrees = probed->display_rotation_degrees;
            item.display_flip_horizontal = probed->display_flip_horizontal;
            item.color = std::move(probed->color);
            break;
        }
    }
    item.id = project::stable_media_id(path);
    item.file_path = path;
    item.file_name = file_name_of(path);
    item.is_offline = false;
    item.playability = classify_playability(path, item.media_info);
    return item;
}

std::shared_ptr<state::app::AppState> shared_state_of(platform::AppHandle& app, const state::app::AppState& state) {
    const auto session = state::session_of(app.managed(), state);
    return session ? session->shared_state() : nullptr;
}

std::optional<mlt::MltRuntime> runtime_of(platform::AppHandle& app) {
    if (const auto managed = app.managed().get<mlt::MltRuntime>()) return *managed;
    return std::nullopt;
}

// Directory adoption: a file that lies in a folder of the project (and was
// not copied) goes to the bin that mirrors that folder, made when missing.
runtime::Task<Result<std::optional<utils::Uuid>>> adopt_bin(platform::AppHandle& app, state::app::AppState& state,
                                                            const fs::path& root, const fs::path& file) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) co_return std::optional<utils::Uuid>{};
    const fs::path parent = fs::canonical(file.parent_path(), ec);
    if (ec) co_return std::optional<utils::Uuid>{};
    const fs::path relative = parent.lexically_relative(canonical_root);
    if (relative.empty() || *relative.begin() == "..") co_return std::optional<utils::Uuid>{};
    if (relative == ".") co_return std::optional<utils::Uuid>{};

    std::optional<std::pair<utils::Uuid, bool>> adopted;
    {
        auto project = co_await state.project.project.write();
        adopted = project::adopt_directory_bins(project->media_folders, relative);
        if (!adopted) co_return std::optional<utils::Uuid>{};
        if (!adopted->second) co_return std::optional<utils::Uuid>{adopted->first};
        project->is_dirty = true;
        std::string kind(bin_state::KIND_ADOPT_DIRECTORY);
        auto persisted = co_await bin_state::persist(state, *project, kind);
        if (!persisted) co_return std::unexpected(std::move(persisted.error()));
        emit_import_notification(state, app, MEDIA_FOLDERS_CHANGED_EVENT, project->media_folders);
    }
    co_await state.project.dirty->mark_meta();
    co_return std::optional<utils::Uuid>{adopted->first};
}

// Gives a new item the id and clip name the project's bin index remembers
// for its file.
void adopt_indexed_id(const fs::path& root, types::MediaItem& item) {
    auto record = project::media_bin_index::lookup(root, item.file_path);
    if (!record) {
        project::media_audit::record("import-id-lookup-failed", item.file_path, record.error().to_string());
        return;
    }
    if (!*record) return;
    if ((*record)->media_id != item.id) {
        project::media_audit::record(
            "import-id-adopted", item.file_path,
            fmt::format("minted={} adopted={}", item.id.to_string(), (*record)->media_id.to_string()));
        item.id = (*record)->media_id;
    }
    item.clip_name = (*record)->clip_name;
}

runtime::Task<Result<void>> persist_new_items(platform::AppHandle& app, state::app::AppState& state,
                                              const std::vector<types::MediaItem>& new_items) {
    {
        auto project = co_await state.project.project.write();
        types::ProjectState working = *project;
        working.media_items.insert(working.media_items.end(), new_items.begin(), new_items.end());
        working.is_dirty = true;
        bool has_project_id = false;
        {
            auto id = co_await state.project.project_id.read();
            has_project_id = id->has_value();
        }
        if (has_project_id && !state.project.local_catalog.get()) {
            // A catalogue that opens now is handed to the window, so the
            // save below has one; an unavailable one is not kept.
            auto catalog = state::LocalProjectCatalog::for_app(app);
            if (catalog.available()) (void)state.project.local_catalog.set(std::move(catalog));
        }
        std::string kind(bin_state::KIND_IMPORT);
        auto persisted = co_await bin_state::persist(state, working, kind);
        if (!persisted) co_return persisted;
        *project = std::move(working);
    }
    emit_imported(state, app, new_items);
    co_await state.project.dirty->mark_media_index();

    std::vector<fs::path> watched;
    {
        auto project = co_await state.project.project.read();
        watched.reserve(project->media_items.size());
        for (const types::MediaItem& item : project->media_items) watched.emplace_back(item.file_path);
    }
    auto watcher = state.project.project_watcher.lock();
    if (watcher->has_value()) (*watcher)->cover_media(watched);
    co_return Result<void>{};
}

struct Entry {
    types::MediaItem item;
    bool is_new = false;
    // The file this path's copy created in the project, if it made one.
    std::optional<fs::path> made;
};

// What every path of one import shares.
struct ImportBatch {
    std::optional<mlt::MltRuntime> runtime;
    std::optional<fs::path> import_root;
    FileKeyIndex index;
    std::vector<types::MediaItem> reused;
    Placement placement;
};

// A copy made for a file that is not imported after all: nothing of it may
// stay in the project folder. Only files the copier created are removed,
// never an identical file it reused.
void discard_copy(const fs::path& file, bool clipboard) {
    state::stamp_project_self_write(file);
    std::error_code ec;
    const bool removed = fs::remove(file, ec);
    if (ec) {
        log::warn(kMediaImportLogTarget,
                  clipboard ? "could not remove unimportable clipboard copy" : "could not remove unimportable copy",
                  {{"path", file.string()}, {"error", ec.message()}});
        return;
    }
    if (removed) project::media_audit::record("import-copy-removed", file, "not imported");
}

// The probe of a new file, with a failure of the engine put in words where
// the file's bytes tell why it is no media.
Result<types::MediaItem> probe_in_words(const mlt::MltRuntime* runtime, const std::string& path) {
    auto probed = probe_item(runtime, path);
    if (probed || probed.error().as<error_kind::MediaProbe>() == nullptr) return probed;
    const std::optional<UnreadableMedia> cause = unreadable_media_cause(fs::path(path));
    if (!cause) return probed;
    log::info(kMediaImportLogTarget, "media probe refused the file",
              {{"path", path}, {"cause", std::string(unreadable_media_text(*cause))},
               {"engine", probed.error().to_string()}});
    return std::unexpected(unreadable_media_error(*cause, fs::path(path)));
}

// One input path: an existing item reused or a new item probed. `made` is
// set as soon as a copy created a file, so the caller can remove it when
// this or a later step fails.
runtime::Task<Result<Entry>> import_one(platform::AppHandle& app, state::app::AppState& state, ImportBatch& batch,
                                        const std::string& path, std::optional<fs::path>& made) {
    const std::optional<fs::path>& import_root = batch.import_root;
    const Placement& placement = batch.placement;
    FileKeyIndex& index = batch.index;
    const fs::path input(path);
    auto needs = co_await intake::needs_copy(state, input);
    if (!needs) co_return std::unexpected(std::move(needs.error()));
    const bool needs_copy = *needs;
    if (placement.is_reference_paste() && needs_copy) {
        co_return std::unexpected(
            TavikError::edit_rejected("temporary or generated media must be copied into the project"));
    }
    const bool clipboard = placement.is_clipboard_copy();
    const std::optional<utils::Uuid> bin = placement.bin_for(path);

    std::optional<std::string> existing;
    if (needs_copy && import_root && !clipboard) {
        existing = project::import_copy::bin_copy_with_same_bytes(index, input, *import_root);
    }

    fs::path final_path(path);
    auto adopt_copy = [&](ProjectCopy copy) {
        if (copy.made) made = copy.path;
        final_path = std::move(copy.path);
    };
    if (clipboard) {
        if (!import_root) co_return std::unexpected(TavikError::edit_rejected("clipboard import requires a project"));
        auto copied = co_await copy_into_folder(state, *import_root, std::nullopt, input, bin, false);
        if (!copied) co_return std::unexpected(std::move(copied.error()));
        adopt_copy(std::move(*copied));
    } else if (existing) {
        final_path = fs::path(*existing);
    } else if (needs_copy) {
        auto copied = co_await ensure_inside_project(state, input, bin);
        if (!copied) co_return std::unexpected(std::move(copied.error()));
        adopt_copy(std::move(*copied));
    }

    std::optional<utils::Uuid> item_bin = bin;
    if (!item_bin && import_root && final_path == input &&
        !project::import_copy::is_in_sidecar(*import_root, final_path)) {
        auto adopted = co_await adopt_bin(app, state, *import_root, final_path);
        if (!adopted) co_return std::unexpected(std::move(adopted.error()));
        item_bin = *adopted;
    }

    const bool copied = clipboard || needs_copy;
    const bool outside_file = !copied && !(import_root && project::import_copy::is_project_copy(*import_root, input));

    std::optional<std::string> key = key_of(final_path);
    std::optional<types::MediaItem> held = held_row(index, key, import_root, copied);

    const auto* chosen = std::get_if<Placement::Bin>(&placement.value);
    if (held && outside_file && chosen) {
        const bool removed = held->folder_id && held->folder_id->is_nil();
        if (!removed && held->folder_id != chosen->id) {
            auto moved = co_await copy_into_bin(state, final_path, chosen->id);
            if (!moved) co_return std::unexpected(std::move(moved.error()));
            adopt_copy(std::move(*moved));
            key = key_of(final_path);
            held = held_row(index, key, import_root, copied);
        }
    }

    if (held) {
        types::MediaItem item = std::move(*held);
        auto refreshed = refresh_html_metadata(item, final_path);
        if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
        const bool removed = item.folder_id && item.folder_id->is_nil();
        if (*refreshed || removed || item.is_offline) {
            if (removed) item.folder_id = item_bin;
            item.is_offline = false;
            if (key) index.insert_or_assign(*key, item);
            batch.reused.push_back(item);
        }
        co_return Entry{std::move(item), false, made};
    }

    const std::string probe_path = utils::lossy_utf8(final_path.string());
    Result<types::MediaItem> probed = std::unexpected(TavikError::internal("media probe did not run"));
    try {
        // Text, documents and refused files never reach the engine, so
        // they import even where no runtime is registered.
        const mlt::MltRuntime* engine = batch.runtime ? &*batch.runtime : nullptr;
        auto work = [engine, probe_path] { return probe_in_words(engine, probe_path); };
        probed = co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        probed = std::unexpected(TavikError::internal(std::string("media probe task failed: ") + e.what()));
    }
    if (!probed) co_return std::unexpected(std::move(probed.error()));
    types::MediaItem item = std::move(*probed);
    if (auto root = co_await project::media_actions::active_project_root(state)) {
        adopt_indexed_id(fs::path(*root), item);
    }
    item.folder_id = item_bin;
    if (key) index.insert_or_assign(*key, item);
    co_return Entry{std::move(item), true, made};
}

// The shared body. `each_path`: a path that fails is reported and the
// others go on; else the first failure ends the import. Either way the
// copies made for paths that are not imported are removed.
runtime::Task<Result<ImportOutcome>> import_paths(platform::AppHandle& app, state::app::AppState& state,
                                                  std::vector<std::string> paths, Placement placement,
                                                  bool each_path) {
    ImportBatch batch;
    batch.runtime = runtime_of(app);
    batch.placement = std::move(placement);
    if (auto root = co_await project::media_actions::active_project_root(state)) batch.import_root = fs::path(*root);
    {
        auto project = co_await state.project.project.read();
        batch.index = index_by_file_key(project->media_items);
    }
    const bool clipboard = batch.placement.is_clipboard_copy();
    std::vector<Entry> results;
    results.reserve(paths.size());
    ImportOutcome outcome;
    // Nothing of this import reached the project: none of its copies stays.
    auto discard_new_copies = [&] {
        for (const Entry& entry : results) {
            if (entry.is_new && entry.made) discard_copy(*entry.made, clipboard);
        }
    };

    for (const std::string& path : paths) {
        std::optional<fs::path> made;
        auto one = co_await import_one(app, state, batch, path, made);
        if (one) {
            results.push_back(std::move(*one));
            continue;
        }
        if (made) discard_copy(*made, clipboard);
        if (!each_path) {
            discard_new_copies();
            co_return std::unexpected(std::move(one.error()));
        }
        outcome.failures.push_back({path, one.error().to_string()});
    }

    std::vector<types::MediaItem> new_items;
    for (const Entry& entry : results) {
        if (entry.is_new) new_items.push_back(entry.item);
    }
    const std::vector<utils::Uuid> proxy_ids = proxy::auto_proxy_candidate_ids(new_items);
    if (!new_items.empty()) {
        auto persisted = co_await persist_new_items(app, state, new_items);
        if (!persisted) {
            discard_new_copies();
            co_return std::unexpected(std::move(persisted.error()));
        }
    }
    if (!proxy_ids.empty()) proxy::spawn_auto_proxy_generation(&app, shared_state_of(app, state), proxy_ids);
    if (!batch.reused.empty()) {
        auto written = co_await persist_reused_items(app, state, std::move(batch.reused));
        if (!written) co_return std::unexpected(std::move(written.error()));
    }

    outcome.items.reserve(results.size());
    for (Entry& entry : results) outcome.items.push_back(std::move(entry.item));
    co_return outcome;
}
}  // namespace

std::optional<utils::Uuid> Placement::bin_for(const std::string& path) const {
    struct {
        const std::string& path;
        std::optional<utils::Uuid> operator()(const Root&) const { return std::nullopt; }
        std::optional<utils::Uuid> operator()(const Bin& b) const { return b.id; }
        std::optional<utils::Uuid> operator()(const PasteCopy& p) const { return p.bin; }
        std::optional<utils::Uuid> operator()(const PasteReference& p) const { return p.bin; }
        std::optional<utils::Uuid> operator()(const PerPath& p) const {
            if (auto it = p.bins.find(path); it != p.bins.end()) return it->second;
            return std::nullopt;
        }
    } visitor{path};
    return std::visit(visitor, value);
}

FileKeyIndex index_by_file_key(const std::vector<types::MediaItem>& items) {
    FileKeyIndex index;
    for (const types::MediaItem& item : items) {
        if (auto key = key_of(item.file_path)) index.insert_or_assign(std::move(*key), item);
    }
    return index;
}

std::optional<types::MediaItem> held_row(const FileKeyIndex& index, const std::optional<std::string>& key,
                                         const std::optional<fs::path>& project_root, bool copied) {
    if (!key) return std::nullopt;
    if (auto it = index.find(*key); it != index.end()) return admit(it->second, project_root, copied);
    if (!copied || !project_root) return std::nullopt;
    // A copied file the index does not know under its key: an item whose
    // project copy has changed identity since the index was built (touched,
    // rewritten in place) may still be this very file now.
    for (const auto& [indexed_key, item] : index) {
        if (!project::import_copy::is_project_copy(*project_root, item.file_path)) continue;
        if (key_of(item.file_path) == key) return admit(item, project_root, copied);
    }
    return std::nullopt;
}

Result<types::MediaItem> probe_new_item(const mlt::MltRuntime& runtime, const std::string& path) {
    return probe_item(&runtime, path);
}

runtime::Task<Result<std::vector<types::MediaItem>>> import_paths_into(platform::AppHandle& app,
                                                                       state::app::AppState& state,
                                                                       std::vector<std::string> paths,
                                                                       Placement placement) {
    auto imported = co_await import_paths(app, state, std::move(paths), std::move(placement), false);
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    co_return std::move(imported->items);
}

runtime::Task<Result<ImportOutcome>> import_paths_each(platform::AppHandle& app, state::app::AppState& state,
                                                       std::vector<std::string> paths, Placement placement) {
    co_return co_await import_paths(app, state, std::move(paths), std::move(placement), true);
}

}  // namespace tavik::commands::media::import
