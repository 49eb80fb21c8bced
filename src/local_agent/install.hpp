#pragma once
// The application's own pinned copies of the local agent programs: where
// they live, which downloads they come from, when a found program must be
// replaced or completed, and the installer that downloads a pinned file,
// checks it against its published digest, unpacks it and moves it into
// place.
//
// A runtime is installed when its program file exists; an existing file is
// never checked again. Every download is capped at its pinned size while it
// streams and compared with its pinned SHA-256 before anything unpacks it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "local_agent/local_provider.hpp"
#include "runtime/runtime.hpp"

namespace tavik::local_agent::install {

// "runtimes" in the application's data folder ($XDG_DATA_HOME/tavik); none
// when there is no data folder. Created 0700 by the installer.
std::optional<std::filesystem::path> runtimes_root();
// root/<folder>/<version>/<program>: claude/2.1.295/claude,
// codex/0.154.0/codex, agy/1.2.7/agy.
std::optional<std::filesystem::path> managed_binary(LocalProvider provider);
// root/claude/2.1.273/claude, where earlier releases kept Claude Code.
std::optional<std::filesystem::path> previous_claude_binary();
// The path is the previously managed Claude Code (component by component).
bool needs_claude_update(const std::filesystem::path& path);
// The path is the managed Codex CLI and "codex-code-mode-host" beside it is
// not a regular file.
bool needs_codex_code_mode_host(const std::filesystem::path& path);

// One pinned download.
struct RuntimeArtifact {
    std::string url;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;  // bytes of exactly that file; the body is capped at it
    // The program's name inside the downloaded archive; none when the
    // download is the program itself.
    std::optional<std::string> member;
};

// The downloads the installer may use. A provider (or the code-mode host)
// without an entry is not installed on this platform.
struct PinTable {
    std::optional<RuntimeArtifact> claude;
    std::optional<RuntimeArtifact> codex;
    std::optional<RuntimeArtifact> gemini;
    std::optional<RuntimeArtifact> code_mode_host;
};

// The table this build ships for the platform it runs on, release hosts
// taken from the settings TAVIK_CLAUDE_RELEASE_HOST and
// TAVIK_CODE_RELEASE_HOST (default "https://github.com").
PinTable shipped_pins();
// The table in use: shipped_pins() unless replaced (tests bring their own
// pins for files they serve).
PinTable current_pins();
void replace_pins(std::optional<PinTable> pins);

std::optional<RuntimeArtifact> artifact(LocalProvider provider);

namespace codex_release {
// The Codex CLI archive for a platform ("linux"/"macos"/"windows",
// "x86_64"/"aarch64"); none for a platform without a row or whose row has
// no verified digest yet.
std::optional<RuntimeArtifact> codex_artifact(std::string_view os, std::string_view arch);
// The code-mode host archive for the platform this build runs on; none
// while no verified digest is known for it.
std::optional<RuntimeArtifact> codex_code_mode_host_artifact();
}  // namespace codex_release

enum class InstallPhase : std::uint8_t { downloading, installing };

struct InstallProgress {
    LocalProvider provider = LocalProvider::Claude;
    InstallPhase phase = InstallPhase::downloading;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};
// {"provider", "phase", "received", "total"}.
nlohmann::json progress_json(const InstallProgress& progress);

using ProgressSink = std::function<void(const InstallProgress&)>;

inline constexpr std::chrono::seconds kDownloadLimit{1800};

// The managed program, installed first when missing (the code-mode host
// too, for codex). One install per provider at a time; a second request
// waits and then finds the program in place.
runtime::Task<std::expected<std::filesystem::path, std::string>> ensure_installed(LocalProvider provider,
                                                                                  ProgressSink progress);

// Downloads, verifies, unpacks and renames `artifact` to `destination`.
runtime::Task<std::expected<void, std::string>> install_artifact(RuntimeArtifact artifact,
                                                                 std::filesystem::path destination,
                                                                 LocalProvider provider, ProgressSink progress);

// The answer for a provider this platform has no verified pin for: tavik
// installs nothing it cannot check, and a copy the user installed is used
// as found.
inline constexpr std::string_view kNoPin = "this platform is not supported: no verified Linux build is known";

}  // namespace tavik::local_agent::install
