#pragma once
// Finding the local agent programs (Claude Code `claude`, Codex CLI
// `codex`, Antigravity CLI `agy`), reading their versions, the base command
// every start of one of them is built on, and what the settings page shows
// of each provider.

#include <chrono>
#include <compare>
#include <cstdint>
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

// The program a provider runs: "claude", "codex", "agy".
std::string_view executable_name(LocalProvider provider);

// major.minor.patch, compared in that order.
struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    friend auto operator<=>(const Version&, const Version&) = default;
};

// The oldest found program accepted: claude 2.1.283, codex 0.154.0; none
// for gemini.
std::optional<Version> version_floor(LocalProvider provider);

// A program's `--version` output read as a version: its first
// white-space-separated word that starts with an ASCII digit, split at
// '.', each part's leading digits (major and minor required, patch 0 when
// missing). None when there is no such word or it does not read.
std::optional<Version> parse_version(std::string_view output);

// The provider's program: among the candidates of PATH then
// extra_bin_dirs() that pass every test (a regular executable file, not an
// installer's "native binary not installed" stub, an `env` script whose
// interpreter is reachable, not below the version floor), the highest
// version, ties and unknown versions going to the earlier folder; else the
// managed runtime, else (claude) the previously managed one. Blocking.
std::optional<std::filesystem::path> find_binary(LocalProvider provider);

// The program's folder, then the entries of PATH, then extra_bin_dirs(),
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

// The working folder of the agent programs' own commands (status, sign-in,
// model lists, the Codex account probe): <runtime folder>/agent-cwd, 0700.
// Claude Code and Codex read project settings from their working folder,
// so it must be one no other user can write to.
std::expected<std::filesystem::path, std::string> agent_working_dir();

inline constexpr std::chrono::milliseconds kVersionTimeLimit{10000};

// `program --version`, run once per file and modification time for the
// life of the process (unknown versions are remembered too); a run past
// `limit` is killed and reads as unknown. Blocking.
std::optional<Version> cli_version(const std::filesystem::path& program,
                                   std::chrono::milliseconds limit = kVersionTimeLimit);

// The program a turn, a look or a model listing runs: gemini refused with
// the Gemini policy message, none found "local_agent_not_installed:
// <program>"; a found program that needs the managed runtime updated or
// completed is replaced by it (installed first; its errors unchanged).
runtime::Task<std::expected<std::filesystem::path, std::string>> resolve_binary(LocalProvider provider);
runtime::Task<std::expected<std::filesystem::path, std::string>> resolve_found_binary(LocalProvider provider,
                                                                                      std::filesystem::path found);

// ---- status ----

inline constexpr std::chrono::milliseconds kCaptureTimeLimit{15000};

// Runs the command to its end within `limit` (killed past it): its trimmed
// standard output when not empty, else its trimmed standard error, else
// none; none too when it could not run or ran out of time. The exit status
// is not looked at.
runtime::Task<std::optional<std::string>> run_command_capture(ProcessCommand command,
                                                              std::chrono::milliseconds limit = kCaptureTimeLimit);

// What the settings page shows of one provider. Never fails: every problem
// lands in "detail" or "unavailable_reason".
runtime::Task<ProviderStatus> provider_status(LocalProvider provider, std::filesystem::path claude_profile);

// The pieces of the sign-in probes, for the status above.
void apply_claude_auth(ProviderStatus& status, const std::optional<std::string>& captured);

}  // namespace tavik::local_agent::detect
