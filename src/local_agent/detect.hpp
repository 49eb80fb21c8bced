#pragma once
// Where the command-line agents and the tools the user installed for them
// are found beyond the application's own PATH.

#include <filesystem>
#include <vector>

namespace tavik::local_agent::detect {

// The folders searched after PATH, in order: under the home folder (HOME,
// else USERPROFILE; none when neither is set) .local/bin, .npm-global/bin,
// .volta/bin, .bun/bin, .codex/bin and every .nvm/versions/node/<v>/bin in
// descending name order, then /opt/homebrew/bin, /usr/local/bin, /usr/bin.
// No folder is tested for existence.
std::vector<std::filesystem::path> extra_bin_dirs();

}  // namespace tavik::local_agent::detect
