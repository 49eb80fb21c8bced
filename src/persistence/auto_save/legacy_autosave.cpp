#include "persistence/auto_save/legacy_autosave.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "bridge/project_to_ast.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/meta_empty.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "state/legacy_autosave.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLegacyLogTarget = "tavik_app_lib::commands::auto_save::legacy";

}  // namespace

Result<std::string> legacy_autosave_text(const types::ProjectState& project) {
    auto tree = bridge::project_to_ast_for_legacy_save(project);
    if (tree) return taviklang::printer::print(*tree);
    log::warn(kLegacyLogTarget, "Autosave bridge failed, falling back to JSON", {{"error", tree.error().display()}});
    // The JSON form loses nothing the text form would have carried, so a
    // project the bridge cannot convert is still kept.
    auto text = json::to_pretty_text(project);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    return std::move(*text);
}

runtime::Task<Result<void>> write_legacy_autosave(fs::path project_path, types::ProjectState project) {
    auto text = legacy_autosave_text(project);
    if (!text) co_return std::unexpected(std::move(text.error()));
    const fs::path copy = state::autosave_path_for(project_path);
    co_return co_await commands::project::write_atomic(copy, std::move(*text));
}

runtime::Task<void> write_legacy_autosave_meta(fs::path autosave_path, types::ProjectState project) {
    auto meta = bridge::sidecar::extract_app_meta(project, std::nullopt);
    bridge::sidecar::attach_caption_documents_meta(meta, project);
    const fs::path sidecar = state::autosave_meta_path_for(autosave_path);
    if (bridge::sidecar::is_meta_empty(meta)) {
        // A sidecar from an earlier copy would lay stale values over this one.
        auto remove = [sidecar] {
            std::error_code ignored;
            fs::remove(sidecar, ignored);
        };
        co_await runtime::spawn_blocking(std::move(remove));
        co_return;
    }
    auto text = json::to_pretty_text(meta);
    if (!text) {
        log::warn(kLegacyLogTarget, "Autosave meta serialize failed", {{"error", text.error().to_string()}});
        co_return;
    }
    auto written = co_await commands::project::write_atomic(sidecar, std::move(*text));
    if (!written) log::warn(kLegacyLogTarget, "Autosave meta write failed", {{"error", written.error().to_string()}});
}

}  // namespace tavik::commands::auto_save
