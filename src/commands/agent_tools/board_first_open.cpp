#include "commands/agent_tools/board.hpp"

namespace tavik::commands::agent_tools::board_first_open {

std::expected<nlohmann::json, std::string> unopened_board_document(bool local_board_exists) {
    if (local_board_exists) {
        return std::unexpected(std::string(
            "Open the Project Board once so it brings this Project's earlier cards over before the Agent reads it"));
    }
    return nlohmann::json{{"shots", nlohmann::json::array()}, {"version", 2}};
}

}  // namespace tavik::commands::agent_tools::board_first_open
