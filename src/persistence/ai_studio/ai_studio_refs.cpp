#include "persistence/ai_studio/ai_studio_refs.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "persistence/ai_studio/ai_studio_graph_overrides.hpp"
#include "persistence/ai_studio/ai_studio_refs_io.hpp"
#include "persistence/dirs.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRepairLogTarget = "tavik_app_lib::commands::project::ai_studio_refs";

// The graph file's text; none when it does not exist. Io with the file
// system's text, also for text that is not UTF-8. Blocking.
Result<std::optional<std::string>> read_graph_text_blocking(const fs::path& graph) {
    std::error_code ec;
    const bool present = fs::exists(graph, ec);
    if (ec) return std::unexpected(TavikError::io(ec.message()));
    if (!present) return std::optional<std::string>{};
    std::ifstream in(graph, std::ios::binary);
    if (!in) return std::unexpected(TavikError::io("cannot read " + utils::lossy_utf8(graph.native())));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(TavikError::io("cannot read " + utils::lossy_utf8(graph.native())));
    if (utils::lossy_utf8(text) != text) return std::unexpected(TavikError::io("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(text));
}

runtime::Task<Result<std::optional<std::string>>> read_graph_text(fs::path graph) {
    auto read = [graph = std::move(graph)] { return read_graph_text_blocking(graph); };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

}  // namespace

fs::path graph_path_for_root(const fs::path& root) { return root / ".tavik" / "ai-studio" / "space-graph.json"; }

runtime::Task<Result<GraphRepairReport>> repair_graph_refs_on_open(
    fs::path root, types::ProjectState& document, std::optional<state::app::ProjectStorageMode> storage_mode,
    GhostProbeOptions ghosts) {
    const fs::path graph_path = graph_path_for_root(root);
    co_await remove_graph_read_override(graph_path);

    auto first = co_await read_graph_text(graph_path);
    if (!first) co_return std::unexpected(std::move(first.error()));
    if (!*first) co_return GraphRepairReport{};
    const std::string first_text = std::move(**first);
    auto parsed = json::parse_value(first_text);
    if (!parsed) co_return std::unexpected(TavikError::serialization(parsed.error().to_string()));
    nlohmann::json graph = std::move(*parsed);

    types::ProjectState working = document;
    GraphRefReconcileResult reconciled =
        co_await reconcile_legacy_graph_refs(graph, working, root, std::move(ghosts));

    std::optional<std::string> bytes;
    if (reconciled.graph_changed) {
        auto pretty = json::to_pretty_text(graph);
        if (!pretty) co_return std::unexpected(TavikError::serialization(pretty.error().to_string()));
        bytes = std::move(*pretty);
    }

    auto accepts = [storage_mode, root] { return workspace_accepts_media_writes(storage_mode, root); };
    const bool writable = co_await runtime::spawn_blocking(std::move(accepts));
    if (!writable) {
        log::warn(kRepairLogTarget, "AI Studio graph repair remains in memory: workspace layout refuses writes");
        if (bytes) co_await set_graph_read_override(graph_path, std::move(*bytes));
        document = std::move(working);
        co_return GraphRepairReport{reconciled.probes_started, 0, reconciled.media_added, false, false};
    }

    bool media_ok = true;
    bool graph_ok = true;
    bool media_index_written = false;
    std::uint64_t lock_micros = 0;
    std::optional<WorkspaceLifecycleLock> lifecycle;
    if (reconciled.media_added || bytes) {
        auto taken = acquire_workspace_lifecycle_lock(root);
        if (!taken) co_return std::unexpected(std::move(taken.error()));
        lifecycle.emplace(std::move(*taken));
    }
    if (reconciled.media_added) {
        auto synced = co_await sync_media_index_atomic_locked(root, working, *lifecycle, storage_mode);
        if (synced) {
            media_index_written = synced->index_written;
        } else {
            log::warn(kRepairLogTarget, "AI Studio media repair remains in memory",
                      {{"error", synced.error().to_string()}});
            media_ok = false;
        }
    }
    if (bytes) {
        auto write_guard = co_await lock_graph_writes();
        const auto locked_at = std::chrono::steady_clock::now();
        auto again = co_await read_graph_text(graph_path);
        if (!again || !*again || **again != first_text) {
            // Someone wrote the graph since it was read: their file stands.
            co_await remove_graph_read_override(graph_path);
            log::warn(kRepairLogTarget, "AI Studio graph changed during open repair; deferring rewrite");
            graph_ok = false;
        } else if (reconciled.media_added && !media_ok) {
            // The graph must not name media the bin on disk lacks.
            co_await set_graph_read_override(graph_path, std::move(*bytes));
            graph_ok = false;
        } else {
            std::string to_write = *bytes;
            auto written = co_await write_graph_bytes_unlocked(graph_path, std::move(to_write));
            if (!written) {
                log::warn(kRepairLogTarget, "AI Studio graph repair remains in memory",
                          {{"error", written.error().to_string()}});
                co_await set_graph_read_override(graph_path, std::move(*bytes));
                graph_ok = false;
            } else {
                co_await remove_graph_read_override(graph_path);
            }
        }
        lock_micros = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - locked_at)
                .count());
    }
    document = std::move(working);
    co_return GraphRepairReport{reconciled.probes_started, lock_micros, reconciled.media_added, media_index_written,
                                media_ok && graph_ok};
}

}  // namespace tavik::commands::project
