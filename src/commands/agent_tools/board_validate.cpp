#include "commands/agent_tools/board.hpp"

#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::board_validate {

namespace {

std::unexpected<std::string> refuse(const char* message) { return std::unexpected(std::string(message)); }

}  // namespace

board::Checked<> validate_create(const board::CreateBoardCardArgs& args) {
    if (utils::utf8_length(args.title) > 256) return refuse("Board card title must contain at most 256 characters");
    if (utils::utf8_length(args.description) > 100000) return refuse("Board card description is too long");
    if (args.due_date && !board::is_calendar_date(*args.due_date)) return refuse("Board card dueDate must be YYYY-MM-DD");
    return {};
}

board::Checked<> validate_update(const board::UpdateBoardCardArgs& args) {
    if (args.title && utils::utf8_length(*args.title) > 256) {
        return refuse("Board card title must contain at most 256 characters");
    }
    if (args.description && utils::utf8_length(*args.description) > 100000) {
        return refuse("Board card description is too long");
    }
    if (args.due_date && args.clear_due_date) return refuse("dueDate cannot be set and cleared in the same call");
    if (args.due_date && !board::is_calendar_date(*args.due_date)) return refuse("Board card dueDate must be YYYY-MM-DD");
    if (auto planning = board_planning::validate(args); !planning) return planning;
    const bool change = args.title || args.description || args.status || args.priority || args.due_date ||
                        args.start_date || args.milestone_id || args.assignment || args.clear_due_date ||
                        args.clear_start_date || args.clear_milestone;
    if (!change) return refuse("update_board_card requires at least one change");
    return {};
}

}  // namespace tavik::commands::agent_tools::board_validate
