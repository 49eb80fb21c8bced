#pragma once
// Where the command-line agents and the tools the user installed for them
// are found beyond the application's own PATH.

#include <filesystem>
#include <vector>

#include "local_agent/local_provider.hpp"
#include "local_agent/provider_status.hpp"
#include "runtime/runtime.hpp"

namespace tavik::local_agent::detect {

// The folders searched after PATH, in order: under the home folder (HOME,
// else USERPROFILE; none when neither is set) .local/bin, .npm-global/bin,
// .volta/bin, .bun/bin, .codex/bin and every .nvm/versions/node/<v>/bin in
// descending name order, then /opt/homebrew/bin, /usr/local/bin, /usr/bin.
// No folder is tested for existence.
std::vector<std::filesystem::path> extra_bin_dirs();

// What detection finds of a provider, for the settings page. The local
// agent setup that installs and signs in the command-line agents is not
// part of this build, so every provider reads as not installed (reason
// "not installed"). Never fails.
runtime::Task<ProviderStatus> provider_status(LocalProvider provider, std::filesystem::path claude_profile);

}  // namespace tavik::local_agent::detect
