#pragma once
// Project text for the agent that fits a byte budget: the whole project
// when it fits, otherwise the active sequence with the clips nearest the
// focus time, and one comment line saying what was left out and how to read
// it.

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::agent_tools::context_budget {

inline constexpr std::size_t kBudgetBytes = 61'440;

// The timeline-language text of `view` within `budget` bytes, narrowed
// around `focus_sec` on the active sequence when the whole text is longer.
// ProjectCorrupted "Bridge conversion error: {}" when the project cannot be
// converted.
Result<std::string> budgeted_project_source(const types::ProjectState& view, double focus_sec,
                                            std::size_t budget = kBudgetBytes);

// The whole project's text (the conversion and printer every project text
// shown to the agent uses).
Result<std::string> project_source(const types::ProjectState& view);

}  // namespace tavik::commands::agent_tools::context_budget
