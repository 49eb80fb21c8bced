#pragma once
// The page's form of a branch diff entry: {"path", "additions", "deletions"}.
// Apart from types.hpp so that the store's header stays free of the JSON layer.

#include "state/git_repo/types.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::state::BranchDiffFile>
    : tavik::json::Record<tavik::state::BranchDiffFile, "BranchDiffFile"> {
    using E = tavik::state::BranchDiffFile;
    static constexpr auto fields = std::tuple{
        field<"path">(&E::path),
        field<"additions">(&E::additions),
        field<"deletions">(&E::deletions),
    };
};

// Compiled once, in branch_diff_json.cpp.
TAVIK_JSON_EXTERN(tavik::state::BranchDiffFile);
