#include "media_embeddings/refinement_membership.hpp"

#include <vector>

#include "media_embeddings/checkpoint.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "types/project_path.hpp"
#include "utils/file_identity.hpp"
#include "utils/json/json.hpp"

namespace tavik::media_embeddings::refinement_membership {

tavik::runtime::Task<refinement_contract::Scope> scope(state::app::AppState& session) {
    refinement_contract::Scope out;
    {
        auto id = co_await session.project.project_id.read();
        if (*id) out.project_id = (*id)->to_string();
    }
    json::UtcDateTime created;
    {
        auto project = co_await session.project.project.read();
        created = project->project_info.created_at;
    }
    json::detail::append_rfc3339(out.created_at, created);
    // The JSON layer writes UTC as "Z"; the scope's stamp names the offset.
    if (out.created_at.ends_with('Z')) {
        out.created_at.pop_back();
        out.created_at += "+00:00";
    }
    co_return out;
}

namespace {

bool counts(const types::MediaItem& item) { return !item.is_offline && !(item.folder_id && item.folder_id->is_nil()); }

// A workspace media entry's file must lie under the workspace root, with no
// step out of it.
bool under_root(const std::string& file, const std::string& root) {
    std::string rest;
    if (root.empty() || !types::strip_path_prefix(file, root, rest)) return false;
    for (const auto& part : std::filesystem::path(rest)) {
        if (part == "..") return false;
    }
    return true;
}

}  // namespace

tavik::runtime::Task<bool> current(std::filesystem::path checkpoint_folder, state::app::AppState& session,
                                   refinement_contract::Request request) {
    const refinement_contract::Scope before = co_await scope(session);
    if (before != request.scope) co_return false;
    std::vector<utils::Uuid> ids;
    for (const auto& c : request.candidates) {
        auto id = utils::Uuid::parse(c.media_id);
        if (!id) co_return false;
        ids.push_back(*id);
    }
    std::vector<std::string> files;
    {
        auto project = co_await session.project.project.read();
        auto index = co_await session.project.media_by_id.read();
        const auto entry = project->project_info.file_path
                               ? types::WorkspaceEntryPath::parse(std::string_view(*project->project_info.file_path))
                               : std::nullopt;
        for (const auto& id : ids) {
            const types::MediaItem* found = nullptr;
            for (const auto& item : project->media_items) {
                if (item.id == id) {
                    found = &item;
                    break;
                }
            }
            if (found == nullptr && entry) {
                auto listed = index->find(id);
                if (listed != index->end() && listed->second.id == id &&
                    under_root(listed->second.file_path, entry->root_path())) {
                    found = &listed->second;
                }
            }
            if (found == nullptr || !counts(*found)) co_return false;
            files.push_back(found->file_path);
        }
    }
    auto check = [files, checkpoint_folder, candidates = request.candidates] {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            auto key = utils::file_identity::file_key(files[i]);
            if (!key || *key != candidates[i].fingerprint) return false;
            if (checkpoint::selected_generation(checkpoint_folder, *key) != candidates[i].generation) return false;
        }
        return true;
    };
    const bool same_files = co_await tavik::runtime::spawn_blocking(std::move(check));
    if (!same_files) co_return false;
    const refinement_contract::Scope after = co_await scope(session);
    co_return after == request.scope;
}

}  // namespace tavik::media_embeddings::refinement_membership
