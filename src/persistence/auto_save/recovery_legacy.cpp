// Recovery from the autosave file of a legacy single-file project.
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bridge/project_from_ast.hpp"
#include "bridge/sidecar/app_meta.hpp"
#include "bridge/sidecar/merge.hpp"
#include "bridge/sidecar/read.hpp"
#include "persistence/auto_save/legacy_autosave_read.hpp"
#include "persistence/auto_save/recovery.hpp"
#include "persistence/auto_save/recovery_support.hpp"
#include "state/app/app_state.hpp"
#include "state/legacy_autosave.hpp"
#include "taviklang/parser/parse.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::auto_save {

namespace {

namespace fs = std::filesystem;

// The sidecar holds metadata only; far smaller than the project text.
constexpr std::uintmax_t kMetaMaxBytes = 64u * 1024u * 1024u;

bool is_utf8(const std::string& bytes) { return utils::lossy_utf8(bytes) == bytes; }

// The same file by its spelling, or through links.
bool same_file_path(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec_a;
    std::error_code ec_b;
    const fs::path ca = fs::weakly_canonical(a, ec_a);
    const fs::path cb = fs::weakly_canonical(b, ec_b);
    return !ec_a && !ec_b && ca == cb;
}

// The sidecar beside the autosave file; any read failure means none, and a
// sidecar that does not parse is logged and left out.
std::optional<bridge::sidecar::AppMeta> read_autosave_meta_if_present(const fs::path& autosave) {
    auto text = read_regular_file_text(state::autosave_meta_path_for(autosave), kMetaMaxBytes);
    if (!text) return std::nullopt;
    auto meta = bridge::sidecar::read_app_meta_text(*text);
    if (!meta) {
        const std::string error = meta.error().to_string();
        log::warn(kRecoveryLogTarget, "autosave meta parse failed; recovering AST only: " + error, {{"error", error}});
        return std::nullopt;
    }
    return std::move(*meta);
}

// Everything before the project is installed: reading, the sidecar and the
// conversion, off the run time's workers.
Result<types::ProjectState> read_legacy_autosave(const fs::path& autosave, const std::optional<fs::path>& own) {
    const std::string name = autosave.filename().native();
    if (name.empty() || !is_utf8(name) || name.find(".autosave") == std::string::npos) {
        return std::unexpected(TavikError::io("Invalid autosave file path"));
    }
    // The page names the file; while a legacy project is open only that
    // project's own autosave file may be read.
    if (own && !same_file_path(autosave, *own)) return std::unexpected(TavikError::io("Invalid autosave file path"));

    auto text = read_regular_file_text(autosave);
    if (!text) return std::unexpected(TavikError::io("Failed to read autosave file: " + text.error()));
    if (!is_utf8(*text)) {
        return std::unexpected(TavikError::io("Failed to read autosave file: stream did not contain valid UTF-8"));
    }
    if (utils::trim_unicode_space(*text).empty()) return std::unexpected(corrupted("Autosave file is empty"));

    const std::optional<bridge::sidecar::AppMeta> sidecar = read_autosave_meta_if_present(autosave);
    if (auto file = taviklang::parser::parse(*text)) {
        auto project = bridge::ast_to_project_unconformed(*file);
        if (!project) return std::unexpected(project.error().to_tavik_error());
        bridge::finish_ast_import(*project, sidecar ? &*sidecar : nullptr);
        return std::move(*project);
    }
    // Not timeline text: the project as JSON, the form an auto-save takes
    // when the text conversion failed.
    auto project = json::from_text<types::ProjectState>(*text);
    if (!project) return std::unexpected(corrupted("Autosave file corrupted: " + project.error().to_string()));
    bridge::migrate_absorbed_color_effects(*project);
    if (sidecar) bridge::sidecar::merge_app_meta(*project, *sidecar);
    return std::move(*project);
}

}  // namespace

runtime::Task<Result<types::ProjectState>> recover_legacy(state::app::AppState& state, fs::path autosave,
                                                          std::optional<fs::path> own_project) {
    std::optional<fs::path> own_autosave;
    if (own_project) own_autosave = state::autosave_path_for(*own_project);
    auto read = [autosave = std::move(autosave), own = std::move(own_autosave)] {
        return read_legacy_autosave(autosave, own);
    };
    auto project = co_await runtime::spawn_blocking(std::move(read));
    if (!project) co_return std::unexpected(std::move(project.error()));
    // Timeline text carries no path, and the copy belongs to the open file:
    // the window goes on saving to that file, whatever the copy says.
    if (own_project) project->project_info.file_path = own_project->string();
    co_await apply_recovered_project(state, *project, state::app::ProjectStorageMode::LegacySingle);
    co_return std::move(*project);
}

}  // namespace tavik::commands::auto_save
