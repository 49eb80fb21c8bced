#pragma once
// Project text for the agent that fits a byte budget: the whole project
// when it fits; else the open sequence with what it uses; else ever wider
// time windows of it around the focus; at last the clips nearest the focus.
// Every cut text starts with two comment lines that say what was left out
// and how to fetch it.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::context_budget {

inline constexpr std::size_t kBudgetBytes = 61'440;

// The second comment line of every cut text, after "// ".
inline constexpr std::string_view kReadingHint =
    "Use find_media / grep_media / list_project_files / read_tavik_file, or call get_project_model with "
    "focus_sec, to fetch what is not shown.";

// A time range in seconds around the focus.
struct Window {
    double start = 0;
    double end = 0;
    double focus = 0;
};

// (track index, clip index) within the chosen sequence.
using ClipKey = std::pair<std::size_t, std::size_t>;

// A project cut down for printing, with the counts its header needs.
struct Reduced {
    types::ProjectState project;
    utils::Uuid sequence_id;
    std::string sequence_name;
    std::size_t clips_shown = 0;
    std::size_t clips_total = 0;
    std::size_t captions_omitted = 0;
};

// The text of `view` within `budget` bytes, narrowed around `focus_sec`
// on the active sequence (the first without one) when the whole text is
// longer. ProjectCorrupted "Bridge conversion error: {}" when the project
// cannot be converted.
Result<std::string> budgeted_project_source(const types::ProjectState& view, double focus_sec,
                                            std::size_t budget = kBudgetBytes);

// The whole project's text (the conversion and printer every project text
// shown to the agent uses).
Result<std::string> project_source(const types::ProjectState& view);

// A reduced project's text, converted as the legacy single-file save does.
Result<std::string> print_reduced_project(const types::ProjectState& project);

// The sequence at `sequence_index` with the clips that touch `window` (all
// without one) and are in `keys` (all without a set), nested clips only
// when their sequence exists, captions dropped unless `keep_captions`; the
// sequences its nested clips reach; the media its clips use.
Reduced reduce(const types::ProjectState& view, std::size_t sequence_index, const std::optional<Window>& window,
               const std::optional<std::set<ClipKey>>& keys, bool keep_captions);

// The two header lines and the printed reduced project.
Result<std::string> render_reduced(const Reduced& reduced, std::size_t media_count, std::size_t sequence_count,
                                   const std::optional<Window>& window);

// `reduce` with [focus - half, focus + half], captions kept, rendered.
Result<std::string> render_window(const types::ProjectState& view, std::size_t sequence_index, double focus,
                                  double half_width);

// The most clips nearest the focus (within a second of it) whose text fits,
// or a text without any clip, asset or sequence.
Result<std::string> render_sparse_fallback(const types::ProjectState& view, std::size_t sequence_index, double focus,
                                           std::size_t budget = kBudgetBytes);

// The name as the header quotes it: at most 80 characters, double quotes
// turned into apostrophes, control characters into blanks.
std::string header_sequence_name(std::string_view name);

}  // namespace tavik::commands::agent_tools::context_budget
