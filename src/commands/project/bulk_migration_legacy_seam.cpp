#include "commands/project/bulk_migration_legacy_seam.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "bridge/project_from_ast.hpp"
#include "commands/project/convert_legacy.hpp"
#include "taviklang/parser/parse.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

Result<std::string> read_capped(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(TavikError::io("read " + utils::lossy_utf8(path.native()) + ": " + ec.message()));
    if (size > kMaxLegacySourceBytes) {
        return std::unexpected(TavikError::io("read " + utils::lossy_utf8(path.native()) +
                                              ": the file is larger than the legacy project limit"));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(TavikError::io("read " + utils::lossy_utf8(path.native()) + ": cannot open"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<types::ProjectState> read_legacy(const fs::path& path) {
    auto text = read_capped(path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (path.extension() == ".tavikproj") {
        auto project = json::from_text<types::ProjectState>(*text);
        if (!project) return std::unexpected(TavikError::serialization(project.error().to_string()));
        bridge::migrate_absorbed_color_effects(*project);
        return std::move(*project);
    }
    auto file = taviklang::parser::parse(*text);
    if (!file) return std::unexpected(TavikError(error_kind::ProjectCorrupted{file.error().to_string()}));
    auto project = bridge::ast_to_project_unconformed(*file);
    if (!project) return std::unexpected(TavikError(error_kind::ProjectCorrupted{project.error().display()}));
    bridge::finish_ast_import(*project, nullptr);
    return std::move(*project);
}

}  // namespace

runtime::Task<Result<types::ProjectState>> load_legacy_project(fs::path path) {
    auto work = [path = std::move(path)] { return read_legacy(path); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Result<LegacyConversionOutcome>> convert_legacy_to_workspace_detailed_with_recent_opened_at(
    platform::AppHandle*, std::shared_ptr<state::app::AppState>, std::string legacy_path,
    std::optional<json::UtcDateTime>) {
    co_return std::unexpected(
        TavikError::internal("legacy project conversion is not available in this build: " + legacy_path));
}

}  // namespace tavik::commands::project
