#include "agent/tools/file_edit.hpp"

#include <algorithm>

#include "bridge/caption_store.hpp"
#include "types/project.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::file_edit {

namespace fs = std::filesystem;

namespace {

template <class Items>
bool holds_id(const Items& items, const utils::Uuid& id) {
    return std::ranges::any_of(items, [&](const auto& item) { return item.id == id; });
}

TavikError unresolved() {
    return TavikError(error_kind::AgentToolRejected{
        "file edit conflicts with a caption selection or style reference; resolve the changes and propose again"});
}

}  // namespace

bool is_project_input(const fs::path& path) {
    if (utils::ascii_lower(utils::lossy_utf8(path.native())).ends_with(".tavik")) return true;
    if (path == fs::path("meta.json") || path == fs::path("project.tavik.meta")) return true;
    if (!path.has_parent_path()) return false;
    return path.parent_path() == fs::path("captions") && bridge::is_caption_file(path);
}

Result<void> validate_caption_references(const types::ProjectState& project) {
    for (const auto& sequence : project.sequences) {
        if (sequence.active_caption_document_id &&
            !holds_id(sequence.caption_documents, *sequence.active_caption_document_id)) {
            return std::unexpected(unresolved());
        }
        for (const auto& document : sequence.caption_documents) {
            if (document.active_file_id && !holds_id(document.files, *document.active_file_id)) {
                return std::unexpected(unresolved());
            }
            for (const auto& file : document.files) {
                const auto style_known = [&](const utils::Uuid& id) {
                    return holds_id(document.styles, id) || (file.styles && holds_id(*file.styles, id));
                };
                for (const auto& layer : file.layers) {
                    if (layer.default_style_id && !style_known(*layer.default_style_id)) {
                        return std::unexpected(unresolved());
                    }
                    for (const auto& cue : layer.cues) {
                        if (cue.style_id && !style_known(*cue.style_id)) return std::unexpected(unresolved());
                    }
                }
            }
        }
    }
    return {};
}

}  // namespace tavik::commands::agent_tools::file_edit
