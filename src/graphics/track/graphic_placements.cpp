#include "graphic_placements.hpp"

#include <string>

#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"

namespace tavik::graphic_edit {

runtime::Task<Result<ipc::JsonText>> get_graphic_placements(std::shared_ptr<state::ProjectSession> session,
                                                            utils::Uuid sequence_id) {
    auto project = co_await session->state().project.project.read();
    const types::Sequence* sequence = nullptr;
    for (const auto& s : project->sequences) {
        if (s.id == sequence_id) {
            sequence = &s;
            break;
        }
    }
    if (sequence == nullptr) {
        co_return std::unexpected(TavikError::edit_rejected("no sequence " + sequence_id.to_string()));
    }
    const auto states = graphic_anchor::sequence_states(*sequence, project->media_items);
    project = {};
    std::string out = "{";
    bool first = true;
    for (const auto& [clip_id, state] : states) {
        auto page = state.to_page_json();
        if (!page) continue;
        if (!first) out += ',';
        first = false;
        out += '"' + clip_id + "\":" + *page;
    }
    out += '}';
    co_return ipc::JsonText{std::move(out)};
}

}  // namespace tavik::graphic_edit
