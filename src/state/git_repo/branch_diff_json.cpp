// The codecs of "state/git_repo/branch_diff_json.hpp", compiled once for the whole program.

#include "state/git_repo/branch_diff_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::state::BranchDiffFile);
