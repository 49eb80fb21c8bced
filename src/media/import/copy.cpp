#include "media/import/copy.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/media/generated_name.hpp"
#include "persistence/active_root.hpp"
#include "persistence/folder_dirs.hpp"
#include "commands/project/import_copy.hpp"
#include "state/app/app_state.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media::import {

namespace {

namespace fs = std::filesystem;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string titled_file_name(std::string_view title, const fs::path& source) {
    std::string name = project::safe_path_component(title);
    const std::string extension = source.extension().string();
    if (extension.size() <= 1 || utils::lossy_utf8(extension) != extension) return name;
    const std::string dotted_lower = ascii_lower(extension);
    if (!ascii_lower(name).ends_with(dotted_lower)) name += extension;
    return name;
}

runtime::Task<Result<ProjectCopy>> copy_into_folder(state::app::AppState& state, fs::path project_root,
                                                    std::optional<std::string> desired_name, fs::path source,
                                                    std::optional<utils::Uuid> bin, bool reuse_identical) {
    fs::path relative;
    {
        auto project = co_await state.project.project.read();
        // A bin gone meanwhile (or a broken tree) sends the copy to the
        // project folder rather than failing the import.
        if (auto dir = project::folder_relative_dir(project->media_folders, bin)) relative = std::move(*dir);
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(source, ec);
    if (ec) canonical = source;

    std::string name;
    if (desired_name) {
        name = std::move(*desired_name);
    } else if (!source.filename().empty()) {
        name = utils::lossy_utf8(source.filename().string());
    } else {
        name = utils::lossy_utf8(source.string());
    }

    project::import_copy::CopyMediaIntoProjectFolderRequest request{
        .project_root = project_root.string(),
        .destination_relative_dir = relative.string(),
        .source_path = canonical.string(),
        .desired_file_name = std::move(name),
        .reuse_identical = reuse_identical,
    };
    std::string panic;
    try {
        auto work = [request = std::move(request)] {
            return project::import_copy::copy_media_into_project_folder_inner(request);
        };
        Result<project::import_copy::CopyMediaIntoProjectFolderResult> copied =
            co_await runtime::spawn_blocking(std::move(work));
        if (!copied) co_return std::unexpected(std::move(copied.error()));
        co_return ProjectCopy{fs::path(copied->absolute_path), copied->made_new_file};
    } catch (const std::exception& e) {
        panic = e.what();
    }
    co_return std::unexpected(TavikError::internal("import copy task panicked: " + panic));
}

runtime::Task<Result<ProjectCopy>> copy_into_bin(state::app::AppState& state, fs::path source,
                                                 std::optional<utils::Uuid> bin) {
    const std::optional<std::string> root = co_await project::media_actions::active_project_root(state);
    if (!root) co_return ProjectCopy{std::move(source), false};
    const fs::path project_root(*root);
    co_return co_await copy_into_folder(state, project_root, std::nullopt, std::move(source), bin, true);
}

runtime::Task<Result<ProjectCopy>> ensure_inside_project(state::app::AppState& state, fs::path source,
                                                         std::optional<utils::Uuid> bin) {
    const std::optional<std::string> root = co_await project::media_actions::active_project_root(state);
    if (!root) co_return ProjectCopy{std::move(source), false};
    const fs::path project_root(*root);
    std::optional<std::string> title = co_await generated_name::for_source(state, project_root, source);
    std::optional<std::string> name;
    if (title) name = titled_file_name(*title, source);
    co_return co_await copy_into_folder(state, project_root, std::move(name), std::move(source), bin, true);
}

}  // namespace tavik::commands::media::import

namespace tavik::commands::media::generated_name {

namespace {

namespace fs = std::filesystem;

// Each read happens on the blocking pool; a failed read or task names
// nothing.
std::optional<std::string> read_graph_text(const fs::path& graph) {
    std::ifstream in(graph, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace

runtime::Task<std::optional<std::string>> for_source(state::app::AppState& state, fs::path project_root,
                                                     fs::path source) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(source, ec);
    if (ec) co_return std::nullopt;
    {
        auto names = co_await state.project.generated_names.read();
        if (auto it = names->find(canonical); it != names->end()) co_return it->second;
    }
    co_return co_await legacy_title(std::move(project_root), canonical);
}

runtime::Task<std::optional<std::string>> legacy_title(fs::path project_root, fs::path canonical_source) {
    const fs::path owner = generated_project_root(canonical_source).value_or(project_root);
    const fs::path graph = owner / ".tavik" / "ai-studio" / "space-graph.json";
    std::optional<std::string> text;
    try {
        auto size_of = [graph]() -> std::optional<std::uintmax_t> {
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(graph, ec);
            if (ec) return std::nullopt;
            return size;
        };
        const std::optional<std::uintmax_t> size = co_await runtime::spawn_blocking(std::move(size_of));
        if (!size || *size > import::kMaxSpaceGraphBytes) co_return std::nullopt;
        auto read = [graph] { return read_graph_text(graph); };
        text = co_await runtime::spawn_blocking(std::move(read));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    // The file may have grown between the size check and the read.
    if (!text || text->size() > import::kMaxSpaceGraphBytes) co_return std::nullopt;
    // Read with the JSON layer's depth limit: the graph is outside text.
    auto value = json::parse_value(*text);
    if (!value) co_return std::nullopt;
    co_return find_name(*value, canonical_source);
}

}  // namespace tavik::commands::media::generated_name
