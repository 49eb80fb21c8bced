#pragma once
// The hand-written full board (tests/data/production/full_board.json): a
// commit result whose snapshot uses every key of every board record and
// passes every check, in pretty text as the writer writes it. Checks start
// from it and break one thing.

#include <fstream>
#include <sstream>
#include <string>

#include "support/build_paths.hpp"
#include "tavik-production-contract/models/document.hpp"

namespace tavik::production_contract::testing {

inline std::string full_board_text() {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/production/full_board.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty on a read failure, which the first test that reads it reports.
inline ProductionCommitResult full_board() {
    auto read = json::from_text<ProductionCommitResult>(full_board_text());
    return read ? *read : ProductionCommitResult{};
}

}  // namespace tavik::production_contract::testing
