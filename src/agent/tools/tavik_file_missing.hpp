#pragma once
// What the model is told about a `.tavik/` file that does not exist: a
// caption document the open project holds but has not saved yet is read
// with the caption tools; any other path points to the file listing.

#include <string_view>

#include "base/error.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::agent_tools::tavik_file_missing {

TavikError missing_file_rejection(const types::ProjectState& project, std::string_view rel);

}  // namespace tavik::commands::agent_tools::tavik_file_missing
