#include "commands/collab/materialize_workspace.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "bridge/project_to_ast.hpp"
#include "bridge/workspace_merge.hpp"
#include "commands/collab_folder_name.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/open/initialize.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "persistence/project_id.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::collab {

namespace {

namespace fs = std::filesystem;

TavikError materialize_io(std::string what, const fs::path& path, const std::error_code& error) {
    return TavikError::io(what + " " + path.string() + ": " + error.message());
}

// A plain replacing write: the folder is new and nobody has it open.
std::expected<void, std::error_code> write_plain_file(const fs::path& path, const std::string& bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.flush();
    if (!out) return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    return {};
}

std::expected<std::string, std::error_code> read_plain_file(const fs::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::error_code(errno != 0 ? errno : ENOENT, std::generic_category()));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected(std::error_code(EIO, std::generic_category()));
    return bytes;
}

Result<void> write_materialized(const fs::path& path, std::string bytes, std::string_view failure) {
    auto written = write_plain_file(path, bytes);
    if (!written) return std::unexpected(TavikError::io(std::string(failure) + written.error().message()));
    return {};
}

// The first steps of both forms: the root, a free folder named after
// `name` inside it, and an initialised workspace there.
runtime::Task<Result<fs::path>> make_team_project_folder(fs::path root, std::string name) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) co_return std::unexpected(materialize_io("create", root, ec));
    auto folder = project::pick_unused_folder(root, sanitize_folder_name(name));
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    fs::create_directories(*folder, ec);
    if (ec) co_return std::unexpected(materialize_io("create", *folder, ec));
    fs::path workspace = *folder;
    auto initialized = co_await project::initialize_workspace(std::move(workspace), std::move(name));
    if (!initialized) co_return std::unexpected(std::move(initialized.error()));
    co_return *folder;
}

// Portable settings are an object whose `version` is the unsigned 1; a
// float 1.0 is not.
bool is_portable_settings_state(const nlohmann::json& state) {
    if (!state.is_object()) return false;
    auto version = state.find("version");
    return version != state.end() && version->is_number_unsigned() && version->get<std::uint64_t>() == 1;
}

runtime::Task<Result<types::ProjectState>> owned_project_document(fs::path folder, std::string project_id,
                                                                  std::string name, nlohmann::json state) {
    if (is_portable_settings_state(state)) {
        auto id = types::project_model::ProjectId::parse(project_id);
        if (!id) {
            co_return std::unexpected(
                TavikError(error_kind::ProjectCorrupted{"Team Project has an invalid identity: " + project_id}));
        }
        auto read = [folder] { return bridge::workspace_to_project(folder); };
        auto project = co_await runtime::spawn_blocking(std::move(read));
        if (!project) co_return std::unexpected(TavikError(error_kind::ProjectCorrupted{project.error().display()}));
        auto applied = project::project_sync_catalog::apply_portable_project_settings_state(*project, *id, state);
        if (!applied) co_return std::unexpected(std::move(applied.error()));
        if (project->sequences.empty()) {
            types::Sequence seed = project::make_seed_sequence(project->project_settings);
            project->active_sequence_id = seed.id;
            project->sequences.push_back(std::move(seed));
        }
        co_return std::move(*project);
    }
    auto snapshot = json::from_value<types::ProjectState>(state);
    if (!snapshot) {
        co_return std::unexpected(TavikError(
            error_kind::ProjectCorrupted{"legacy Team Project snapshot is invalid: " + snapshot.error().to_string()}));
    }
    snapshot->project_info.name = std::move(name);
    co_return std::move(*snapshot);
}

// Takes the folder away unless the routine finished; idle when the caller
// keeps what a failure leaves.
class OwnedFolderUndo {
public:
    OwnedFolderUndo(fs::path folder, bool armed) : folder_(std::move(folder)), armed_(armed) {}
    OwnedFolderUndo(const OwnedFolderUndo&) = delete;
    OwnedFolderUndo& operator=(const OwnedFolderUndo&) = delete;
    ~OwnedFolderUndo() {
        if (!armed_) return;
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    void finished() { armed_ = false; }

private:
    fs::path folder_;
    bool armed_;
};

}  // namespace

runtime::Task<Result<void>> write_canvas_envelope(fs::path folder, nlohmann::json envelope) {
    const fs::path target = folder / ".tavik" / "ai-studio" / "space-graph.json";
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) co_return std::unexpected(materialize_io("create", target.parent_path(), ec));
    std::string bytes = envelope.dump(2);
    auto write = [target, bytes = std::move(bytes)] { return write_plain_file(target, bytes); };
    auto written = co_await runtime::spawn_blocking(std::move(write));
    if (!written) co_return std::unexpected(materialize_io("write", target, written.error()));
    co_return Result<void>{};
}

runtime::Task<Result<void>> pin_project_id(fs::path folder, std::string project_id) {
    const fs::path meta = folder / ".tavik" / "meta.json";
    auto read = [meta] { return read_plain_file(meta); };
    auto text = co_await runtime::spawn_blocking(std::move(read));
    if (!text) co_return std::unexpected(materialize_io("read", meta, text.error()));
    auto parsed = json::parse_value(*text);
    if (!parsed) co_return std::unexpected(TavikError::serialization(parsed.error().to_string()));
    if (!parsed->is_object()) {
        co_return std::unexpected(
            TavikError(error_kind::ProjectCorrupted{"a freshly initialized meta.json was not a JSON object"}));
    }
    (*parsed)["project_id"] = std::move(project_id);
    std::string bytes = parsed->dump(2) + "\n";
    auto write = [meta, bytes = std::move(bytes)] { return write_plain_file(meta, bytes); };
    auto written = co_await runtime::spawn_blocking(std::move(write));
    if (!written) co_return std::unexpected(materialize_io("write", meta, written.error()));
    co_return Result<void>{};
}

runtime::Task<Result<fs::path>> materialize_shared_workspace(fs::path root, std::string project_id, std::string name,
                                                             nlohmann::json envelope) {
    auto made = co_await make_team_project_folder(std::move(root), std::move(name));
    if (!made) co_return std::unexpected(std::move(made.error()));
    const fs::path folder = *made;
    auto pinned = co_await pin_project_id(folder, std::move(project_id));
    if (!pinned) co_return std::unexpected(std::move(pinned.error()));
    auto canvas = co_await write_canvas_envelope(folder, std::move(envelope));
    if (!canvas) co_return std::unexpected(std::move(canvas.error()));
    co_return folder;
}

runtime::Task<Result<fs::path>> materialize_owned_workspace(fs::path root, std::string project_id, std::string name,
                                                            nlohmann::json project_state, nlohmann::json canvas) {
    OwnedWorkspaceExtras none;
    co_return co_await materialize_owned_workspace(std::move(root), std::move(project_id), std::move(name),
                                                   std::move(project_state), std::move(canvas), std::move(none));
}

runtime::Task<Result<fs::path>> materialize_owned_workspace(fs::path root, std::string project_id, std::string name,
                                                            nlohmann::json project_state, nlohmann::json canvas,
                                                            OwnedWorkspaceExtras extras) {
    std::string folder_name = name;
    auto made = co_await make_team_project_folder(std::move(root), std::move(folder_name));
    if (!made) co_return std::unexpected(std::move(made.error()));
    const fs::path folder = *made;
    OwnedFolderUndo undo(folder, extras.remove_on_failure);
    fs::path document_folder = folder;
    std::string document_id = project_id;
    std::string document_name = name;
    auto document = co_await owned_project_document(std::move(document_folder), std::move(document_id),
                                                    std::move(document_name), std::move(project_state));
    if (!document) co_return std::unexpected(std::move(document.error()));
    types::ProjectState project = std::move(*document);
    const fs::path entry = folder / ".tavik" / "project.tavik";
    project.project_info.file_path = entry.string();

    auto tree = bridge::project_to_ast_inner(project, true, false);
    if (!tree) co_return std::unexpected(TavikError(error_kind::ProjectCorrupted{tree.error().display()}));
    std::string text = taviklang::printer::print(*tree);
    const std::string project_name = project.project_info.name;
    auto meta = project::render_meta_json(project, extras.link, project_name, project_id);
    if (!meta) co_return std::unexpected(std::move(meta.error()));
    std::string meta_text = std::move(*meta);

    auto write = [entry, folder, text = std::move(text), meta_text = std::move(meta_text)]() -> Result<void> {
        if (auto written = write_materialized(entry, text, "write owned project: "); !written) return written;
        return write_materialized(folder / ".tavik" / "meta.json", meta_text, "write owned project metadata: ");
    };
    auto written = co_await runtime::spawn_blocking(std::move(write));
    if (!written) co_return std::unexpected(std::move(written.error()));
    fs::path graph_folder = folder;
    auto graph = co_await write_canvas_envelope(std::move(graph_folder), std::move(canvas));
    if (!graph) co_return std::unexpected(std::move(graph.error()));
    undo.finished();
    co_return folder;
}

}  // namespace tavik::commands::collab
