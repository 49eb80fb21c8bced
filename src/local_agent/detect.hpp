#pragma once
// Where the command-line agents and the tools the user installed for them
// are found beyond the application's own PATH.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_agent/local_provider.hpp"
#include "local_agent/provider_status.hpp"
#include "runtime/runtime.hpp"
#include "utils/child_process.hpp"

namespace tavik::local_agent::detect {

// The folders searched after PATH, in order: under the home folder (HOME,
// else USERPROFILE; none when neither is set) .local/bin, .npm-global/bin,
// .volta/bin, .bun/bin, .codex/bin and every .nvm/versions/node/<v>/bin in
// descending name order, then /opt/homebrew/bin, /usr/local/bin, /usr/bin.
// No folder is tested for existence.
std::vector<std::filesystem::path> extra_bin_dirs();

// The executable a provider runs: "claude", "codex" ("agy" for gemini,
// which is never started).
std::string_view executable_name(LocalProvider provider);

// The first regular, executable file called `name` in the folders of PATH
// (empty entries skipped), then in extra_bin_dirs(); none when there is
// none. `name` must be a bare file name.
std::optional<std::filesystem::path> find_binary(std::string_view name);

// The provider's executable as found on this system. Gemini is refused with
// the Gemini refusal; a missing program with "<Program> is not installed:
// `<name>` was not found on PATH". Installing into a managed runtime is the
// local agent setup's, which is not part of this build.
std::expected<std::filesystem::path, std::string> resolve_binary(LocalProvider provider);

// The executable's folder, then the entries of PATH, then extra_bin_dirs(),
// joined with ':'; none when a part holds a ':' and so cannot be joined.
std::optional<std::string> child_path(const std::filesystem::path& executable);

// A child started for a local agent program: the whole environment is
// given (CLAUDECODE and CLAUDE_CODE_ENTRYPOINT taken out, so a child never
// believes it runs inside another Claude Code; PATH set to child_path when
// there is one), stdin on the null device. Callers that talk to the child
// set the three pipes themselves.
struct ProcessCommand {
    utils::ChildCommand command;
    utils::SpawnOptions options;
};
ProcessCommand command_for(const std::filesystem::path& executable);

// What detection finds of a provider, for the settings page. The local
// agent setup that installs and signs in the command-line agents is not
// part of this build, so every provider reads as not installed (reason
// "not installed"). Never fails.
runtime::Task<ProviderStatus> provider_status(LocalProvider provider, std::filesystem::path claude_profile);

}  // namespace tavik::local_agent::detect
