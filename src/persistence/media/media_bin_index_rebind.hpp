#pragma once
// The media bin index's answer to a move inside a project folder, apart
// from the rest of the index so that the movers include only this.

#include <filesystem>
#include <functional>

#include "base/error.hpp"

namespace tavik::commands::project::media_bin_index {

// One transaction: re-keys the members of the file or folder `old_path`
// (and everything below it) to `new_path`, replacing members already at
// the new locators. Paths are taken apart below `root` as spelled; a path
// outside `root`, or no member to move, changes nothing.
Result<void> rebind(const std::filesystem::path& root, const std::filesystem::path& old_path,
                    const std::filesystem::path& new_path);

using Rebind = std::function<Result<void>(const std::filesystem::path& root, const std::filesystem::path& from,
                                          const std::filesystem::path& to)>;
// Puts another step in place of `rebind` (tests make it fail); an empty
// function restores the index's own.
void set_rebind(Rebind rebind);

}  // namespace tavik::commands::project::media_bin_index
