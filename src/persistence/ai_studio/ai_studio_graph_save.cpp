#include "persistence/ai_studio/ai_studio_graph_save.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "persistence/ai_studio/ai_studio_refs.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/project_support.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

// `text` moved from `from` to `to` when it names a place inside `from`,
// spelled as `from` or through its canonical path.
bool remap_path_text(std::string& text, const fs::path& from, const fs::path& to) {
    if (text.empty() || text.front() != '/') return false;
    auto relative = media_bin_index::project_relative_path(from, fs::path(text));
    if (!relative) return false;
    text = (relative->empty() ? to : to / *relative).string();
    return true;
}

bool remap_tree(nlohmann::json& value, const fs::path& from, const fs::path& to) {
    bool changed = false;
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        return remap_path_text(text, from, to);
    }
    if (value.is_array() || value.is_object()) {
        for (auto& child : value) changed = remap_tree(child, from, to) || changed;
    }
    return changed;
}

runtime::Task<Result<std::optional<std::string>>> read_graph_file(std::optional<fs::path> root) {
    if (!root) co_return std::optional<std::string>{};
    const fs::path graph = graph_path_for_root(*root);
    auto read = [&graph]() -> Result<std::optional<std::string>> {
        std::error_code ec;
        const bool present = fs::exists(graph, ec);
        if (ec) return std::unexpected(TavikError::io(fmt::format("read {}: {}", display(graph), ec.message())));
        if (!present) return std::optional<std::string>{};
        std::ifstream in(graph, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.good() && !in.eof()) return std::unexpected(TavikError::io("cannot read " + display(graph)));
        return std::optional<std::string>(std::move(text));
    };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

}  // namespace

runtime::Task<Result<std::optional<std::string>>> read_graph(const types::ProjectState& project) {
    // The root is taken now, so the caller's project may change once this
    // returns.
    return read_graph_file(workspace_root_for_project(project));
}

runtime::Task<Result<PreparedGraph>> prepare_graph_persistence(std::string graph,
                                                               const types::ProjectState& /*project*/,
                                                               const std::map<utils::Uuid, types::MediaItem>&) {
    if (auto parsed = json::parse_value(graph); !parsed) {
        co_return std::unexpected(TavikError::serialization(parsed.error().to_string()));
    }
    PreparedGraph prepared;
    prepared.text = std::move(graph);
    co_return prepared;
}

Result<void> remap_prepared_graph_paths(PreparedGraph& prepared, const fs::path& from, const fs::path& to) {
    // One folder under two spellings: every path already names the right place.
    if (auto same = same_workspace_root(from, to); same && *same) return {};
    auto tree = json::parse_value(prepared.text);
    if (!tree) return std::unexpected(TavikError::serialization(tree.error().to_string()));
    if (remap_tree(*tree, from, to)) {
        auto text = json::to_pretty_text(*tree);
        if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
        prepared.text = std::move(*text);
    }
    for (types::MediaItem& item : prepared.media_items) remap_path_text(item.file_path, from, to);
    return {};
}

runtime::Task<Result<void>> materialize_prepared_graph_at_root(const PreparedGraph& prepared, fs::path root) {
    fs::path destination = graph_path_for_root(root);
    std::string text = prepared.text;
    auto written = co_await utils::write_bytes_atomic(std::move(destination), std::move(text));
    if (!written) co_return std::unexpected(written.error().to_tavik_error());
    co_return Result<void>{};
}

runtime::Task<Result<void>> repair_saved_graph_refs_inner(state::app::AppState& /*state*/,
                                                          const WorkspaceLifecycleLock& /*lock*/) {
    // Nothing is reconciled yet, so a saved graph holds nothing to repair.
    co_return Result<void>{};
}

}  // namespace tavik::commands::project
