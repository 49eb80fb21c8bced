#include "commands/agent_tools/board.hpp"

namespace tavik::commands::agent_tools::board_trash {

bool card_is_trashed(const board::BoardSnapshot& board, std::string_view card_id) {
    if (board.is_team()) {
        for (const auto& shot : board.team().state.shots) {
            if (shot.shot_id == card_id && shot.trashed_at) return true;
        }
        return false;
    }
    // Every card with the id counts: a duplicate in the Trash keeps the id in the Trash.
    for (const auto& card : board::personal_shots(board.personal().document)) {
        if (!card.is_object()) continue;
        auto id = card.find("id");
        if (id == card.end() || !id->is_string() || id->get_ref<const std::string&>() != card_id) continue;
        auto trashed = card.find("trashedAt");
        if (trashed != card.end() && !trashed->is_null()) return true;
    }
    return false;
}

board::Checked<> ensure_card_active(const board::BoardSnapshot& board, std::string_view card_id) {
    if (card_is_trashed(board, card_id)) {
        return std::unexpected(std::string("Board card is in Trash; restore it before reading or updating it"));
    }
    return {};
}

}  // namespace tavik::commands::agent_tools::board_trash
