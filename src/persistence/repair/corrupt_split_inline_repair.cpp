#include "persistence/repair/corrupt_split_inline_repair.hpp"

#include <set>
#include <utility>
#include <system_error>

#include "bridge/project_from_ast.hpp"
#include "bridge/sidecar/app_meta.hpp"
#include "bridge/sidecar/read.hpp"
#include "persistence/project_support.hpp"
#include "state/app/app_state.hpp"
#include "taviklang/parser/parse.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

// meta.json and sequence files are small; anything beyond this is no
// project file and is not read into memory.
constexpr std::uintmax_t kRepairFileLimit = 256ULL * 1024 * 1024;

std::expected<std::string, std::string> read_text(const fs::path& path) {
    auto bytes = utils::read_file_bytes(path, kRepairFileLimit);
    if (!bytes && bytes.error().kind() == utils::ReadFileError::Kind::TooLarge) {
        return std::unexpected(std::string("file is too large to be a project file"));
    }
    if (!bytes) return std::unexpected(bytes.error().brief_reason());
    return std::move(*bytes);
}

}  // namespace

Result<utils::Uuid> read_active_sequence_id(const fs::path& folder) {
    auto bytes = read_text(folder / "meta.json");
    if (!bytes) return std::unexpected(corrupted("Repair requires meta.json: " + bytes.error()));
    auto meta = bridge::sidecar::read_app_meta_text(*bytes);
    if (!meta) return std::unexpected(TavikError::serialization(meta.error().to_string()));
    if (!meta->active_sequence_id) return std::unexpected(corrupted("Repair requires the original active sequence id"));
    auto id = utils::Uuid::parse(*meta->active_sequence_id);
    if (!id) return std::unexpected(corrupted("Repair found an invalid active sequence id"));
    return *id;
}

Result<types::Sequence> load_orphan_active_sequence(const fs::path& folder, const taviklang::ast::TavikFile& damaged,
                                                    const utils::Uuid& id) {
    auto bytes = read_text(folder / "sequences" / ("seq-" + id.to_string() + ".tavik"));
    if (!bytes) return std::unexpected(corrupted("Original active sequence is unavailable: " + bytes.error()));
    auto orphan_file = taviklang::parser::parse(*bytes);
    if (!orphan_file) {
        return std::unexpected(corrupted("Original active sequence is invalid: " + orphan_file.error().to_string()));
    }
    taviklang::ast::TavikFile orphan;
    orphan.project = damaged.project;
    orphan.assets = damaged.assets;
    orphan.sequences = std::move(orphan_file->sequences);
    auto project = bridge::ast_to_project_unconformed(orphan);
    if (!project) return std::unexpected(corrupted("Bridge conversion error: " + project.error().display()));
    bridge::finish_ast_import(*project, nullptr);
    for (auto& sequence : project->sequences) {
        if (sequence.id == id) return std::move(sequence);
    }
    return std::unexpected(corrupted("Original active sequence identity was not found"));
}

types::ProjectState build_repaired_project(types::ProjectState project, const types::Sequence& orphan,
                                           const types::Sequence& inline_sequence, const std::string& entry_path,
                                           const utils::Uuid& id) {
    types::Sequence repaired = orphan;
    repaired.tracks = inline_sequence.tracks;
    repaired.markers = inline_sequence.markers;
    repaired.caption_documents = inline_sequence.caption_documents;
    repaired.active_caption_document_id = inline_sequence.active_caption_document_id;
    repaired.color = inline_sequence.color;
    repaired.width = inline_sequence.width;
    repaired.height = inline_sequence.height;
    repaired.fps = inline_sequence.fps;
    repaired.sample_rate = inline_sequence.sample_rate;
    repaired.master_volume = inline_sequence.master_volume;
    repaired.version = inline_sequence.version;

    std::vector<types::Sequence> sequences;
    std::set<utils::Uuid> taken{id};
    sequences.push_back(std::move(repaired));
    for (std::size_t i = 1; i < project.sequences.size(); ++i) {
        if (taken.insert(project.sequences[i].id).second) sequences.push_back(std::move(project.sequences[i]));
    }
    project.sequences = std::move(sequences);
    project.active_sequence_id = id;

    std::vector<types::MediaItem> media;
    std::set<utils::Uuid> seen;
    for (auto& item : project.media_items) {
        if (seen.insert(item.id).second) media.push_back(std::move(item));
    }
    project.media_items = std::move(media);
    project.project_info.file_path = entry_path;
    project.is_dirty = false;
    return project;
}

runtime::Task<Result<types::ProjectState>> build_inline_repair(fs::path folder, std::string entry_path,
                                                               taviklang::ast::TavikFile damaged,
                                                               state::app::AppState& state) {
    auto read_orphan = [&folder, &damaged]() -> Result<std::pair<utils::Uuid, types::Sequence>> {
        auto id = read_active_sequence_id(folder);
        if (!id) return std::unexpected(std::move(id.error()));
        auto orphan = load_orphan_active_sequence(folder, damaged, *id);
        if (!orphan) return std::unexpected(std::move(orphan.error()));
        return std::pair{*id, std::move(*orphan)};
    };
    auto found = co_await runtime::spawn_blocking(std::move(read_orphan));
    if (!found) co_return std::unexpected(std::move(found.error()));
    const auto& [id, orphan] = *found;
    types::ProjectState copy;
    {
        auto project = co_await state.project.project.read();
        copy = *project;
    }
    if (copy.sequences.empty()) co_return std::unexpected(corrupted("Damaged project has no inline active sequence"));
    const types::Sequence inline_sequence = copy.sequences.front();
    co_return build_repaired_project(std::move(copy), orphan, inline_sequence, entry_path, id);
}

}  // namespace tavik::commands::project
