#include "media_embeddings/refinement_membership.hpp"

#include "state/app/app_state.hpp"
#include "types/project.hpp"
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

}  // namespace tavik::media_embeddings::refinement_membership
