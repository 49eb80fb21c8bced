#include "local_agent/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "runtime/sync.hpp"
#include "utils/child_process.hpp"
#include "utils/http_download.hpp"
#include "utils/user_dirs.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_agent::install {

namespace fs = std::filesystem;

namespace {

struct ManagedRow {
    const char* folder;
    const char* version;
    const char* program;
};

ManagedRow managed_row(LocalProvider provider) {
    switch (provider) {
        case LocalProvider::Claude:
            return {"claude", "2.1.295", "claude"};
        case LocalProvider::Codex:
            return {"codex", "0.154.0", "codex"};
        case LocalProvider::Gemini:
            return {"agy", "1.2.7", "agy"};
    }
    return {"claude", "2.1.295", "claude"};
}

constexpr std::string_view kCodexVersion = "0.154.0";
constexpr std::string_view kCodeModeHostName = "codex-code-mode-host";

// The Codex CLI's release archives by platform. A row is used only with the
// publisher's SHA-256 and size of exactly that file; rows whose digest is
// not known yet stay here with none, and their platform installs nothing.
struct CodexRow {
    std::string_view os;
    std::string_view arch;
    std::string_view target;
    std::string_view extension;
    std::string_view sha256;  // empty: no verified digest
    std::uint64_t size;
};
constexpr std::array<CodexRow, 6> kCodexRows{{
    {"windows", "aarch64", "aarch64-pc-windows-msvc.exe", "zip", "", 0},
    {"windows", "x86_64", "x86_64-pc-windows-msvc.exe", "zip", "", 0},
    {"macos", "x86_64", "x86_64-apple-darwin", "tar.gz", "", 0},
    {"macos", "aarch64", "aarch64-apple-darwin", "tar.gz", "", 0},
    {"linux", "x86_64", "x86_64-unknown-linux-musl", "tar.gz", "", 0},
    {"linux", "aarch64", "aarch64-unknown-linux-musl", "tar.gz", "", 0},
}};

// The code-mode host archives of this platform, same rule.
struct HostRow {
    std::string_view arch;
    std::string_view target;
    std::string_view sha256;
    std::uint64_t size;
};
constexpr std::array<HostRow, 2> kCodeModeHostRows{{
    {"x86_64", "x86_64-unknown-linux-musl", "", 0},
    {"aarch64", "aarch64-unknown-linux-musl", "", 0},
}};

constexpr std::string_view this_arch() {
#if defined(__aarch64__)
    return "aarch64";
#else
    return "x86_64";
#endif
}

std::string setting_or(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::string(fallback);
    std::string host(value);
    while (host.ends_with('/')) host.pop_back();
    return host;
}

std::string code_release_host() { return setting_or("TAVIK_CODE_RELEASE_HOST", "https://github.com"); }

std::mutex& pins_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<PinTable>& replaced_pins() {
    static std::optional<PinTable> pins;
    return pins;
}

std::array<runtime::AsyncMutex, 3>& INSTALL_LOCKS() {
    static std::array<runtime::AsyncMutex, 3> locks;
    return locks;
}

std::string_view install_provider_name(LocalProvider provider) {
    switch (provider) {
        case LocalProvider::Claude:
            return "claude";
        case LocalProvider::Codex:
            return "codex";
        case LocalProvider::Gemini:
            return "gemini";
    }
    return "claude";
}

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Rust's spelling of an exit status, which the page shows as it is.
std::string exit_status_text(int wait_status) {
    if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) return fmt::format("signal: {}", WTERMSIG(wait_status));
    return fmt::format("wait status: {}", wait_status);
}

// "tar" as the application's PATH finds it.
std::optional<fs::path> find_tar() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            fs::path candidate = fs::path(std::string(entry)) / "tar";
            if (is_regular(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// Unpacks (when the artifact is an archive), marks the program executable
// and renames it to `destination`, last, so the program appears under its
// name only when complete.
std::expected<void, std::string> place(const RuntimeArtifact& artifact, const fs::path& download,
                                       const fs::path& destination) {
    const fs::path parent = destination.parent_path();
    fs::path source = download;
    if (artifact.member) {
        const auto tar = find_tar();
        if (!tar) return std::unexpected("cannot unpack: " + errno_text(ENOENT));
        utils::ChildCommand command;
        command.program = *tar;
        // Only the member comes out, never owned by whoever packed it; "--"
        // keeps a member name from reading as an option.
        command.arguments = {"-xf", download.string(), "-C", parent.string(), "--no-same-owner", "--",
                             *artifact.member};
        utils::ChildLimits limits;
        limits.time_limit = std::chrono::minutes(10);
        limits.stdout_cap = 4096;
        auto ran = utils::run_child(command, limits);
        if (!ran) {
            if (ran.error().kind == utils::ChildFailure::Kind::timed_out) {
                return std::unexpected(std::string("cannot unpack: tar did not finish in time"));
            }
            return std::unexpected("cannot unpack: " + ran.error().detail);
        }
        if (!WIFEXITED(ran->wait_status) || WEXITSTATUS(ran->wait_status) != 0) {
            return std::unexpected("cannot unpack: tar exited with " + exit_status_text(ran->wait_status));
        }
        source = parent / *artifact.member;
        // A link or a folder under the member's name would make the rename
        // place something other than the verified program.
        struct stat info {};
        if (::lstat(source.c_str(), &info) != 0) return std::unexpected(errno_text(errno));
        if (!S_ISREG(info.st_mode)) {
            std::error_code ignored;
            fs::remove_all(source, ignored);
            return std::unexpected(fmt::format("cannot unpack: {} is not a regular file in the archive",
                                               *artifact.member));
        }
    }
    if (::chmod(source.c_str(), 0755) != 0) return std::unexpected(errno_text(errno));
    if (::rename(source.c_str(), destination.c_str()) != 0) {
        return std::unexpected("cannot place runtime: " + errno_text(errno));
    }
    return {};
}

}  // namespace

std::optional<fs::path> runtimes_root() {
    auto data = utils::data_dir();
    if (!data) return std::nullopt;
    return *data / "runtimes";
}

std::optional<fs::path> managed_binary(LocalProvider provider) {
    auto root = runtimes_root();
    if (!root) return std::nullopt;
    const ManagedRow row = managed_row(provider);
    return *root / row.folder / row.version / row.program;
}

std::optional<fs::path> previous_claude_binary() {
    auto root = runtimes_root();
    if (!root) return std::nullopt;
    return *root / "claude" / "2.1.273" / "claude";
}

bool needs_claude_update(const fs::path& path) {
    const auto previous = previous_claude_binary();
    return previous && path == *previous;
}

bool needs_codex_code_mode_host(const fs::path& path) {
    const auto managed = managed_binary(LocalProvider::Codex);
    if (!managed || path != *managed) return false;
    fs::path host = path;
    host.replace_filename(std::string(kCodeModeHostName));
    return !is_regular(host);
}

namespace codex_release {

std::optional<RuntimeArtifact> codex_artifact(std::string_view os, std::string_view arch) {
    for (const CodexRow& row : kCodexRows) {
        if (row.os != os || row.arch != arch) continue;
        if (row.sha256.empty()) return std::nullopt;
        RuntimeArtifact out;
        out.url = fmt::format("{}/openai/codex/releases/download/rust-v{}/codex-{}.{}", code_release_host(),
                              kCodexVersion, row.target, row.extension);
        out.sha256 = std::string(row.sha256);
        out.size = row.size;
        out.member = fmt::format("codex-{}", row.target);
        return out;
    }
    return std::nullopt;
}

std::optional<RuntimeArtifact> codex_code_mode_host_artifact() {
    for (const HostRow& row : kCodeModeHostRows) {
        if (row.arch != this_arch()) continue;
        if (row.sha256.empty()) return std::nullopt;
        RuntimeArtifact out;
        out.url = fmt::format("{}/openai/codex/releases/download/rust-v{}/codex-code-mode-host-{}.tar.gz",
                              code_release_host(), kCodexVersion, row.target);
        out.sha256 = std::string(row.sha256);
        out.size = row.size;
        out.member = fmt::format("codex-code-mode-host-{}", row.target);
        return out;
    }
    return std::nullopt;
}

}  // namespace codex_release

PinTable shipped_pins() {
    PinTable pins;
    // Claude Code and Antigravity CLI publish no build whose Linux digest is
    // pinned here; a copy the user installed on PATH is used as found.
    pins.codex = codex_release::codex_artifact("linux", this_arch());
    pins.code_mode_host = codex_release::codex_code_mode_host_artifact();
    return pins;
}

PinTable current_pins() {
    {
        std::lock_guard lock(pins_mutex());
        if (replaced_pins()) return *replaced_pins();
    }
    return shipped_pins();
}

void replace_pins(std::optional<PinTable> pins) {
    std::lock_guard lock(pins_mutex());
    replaced_pins() = std::move(pins);
}

std::optional<RuntimeArtifact> artifact(LocalProvider provider) {
    PinTable pins = current_pins();
    switch (provider) {
        case LocalProvider::Claude:
            return pins.claude;
        case LocalProvider::Codex:
            return pins.codex;
        case LocalProvider::Gemini:
            return pins.gemini;
    }
    return std::nullopt;
}

nlohmann::json progress_json(const InstallProgress& progress) {
    return {{"provider", install_provider_name(progress.provider)},
            {"phase", progress.phase == InstallPhase::downloading ? "downloading" : "installing"},
            {"received", progress.received},
            {"total", progress.total ? nlohmann::json(*progress.total) : nlohmann::json(nullptr)}};
}

runtime::Task<std::expected<void, std::string>> install_artifact(RuntimeArtifact artifact, fs::path destination,
                                                                 LocalProvider provider, ProgressSink progress) {
    using Answer = std::expected<void, std::string>;
    const fs::path parent = destination.parent_path();
    if (parent.empty() || !destination.has_filename()) co_return Answer(std::unexpected(std::string("bad runtime path")));
    {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) co_return Answer(std::unexpected(fmt::format("cannot create {}: {}", parent.string(), ec.message())));
    }
    const fs::path download = parent / (".download-" + utils::Uuid::v4().to_simple_string());
    const auto forget_download = [&download] { ::unlink(download.c_str()); };

    utils::DownloadProgress report = [&progress, provider](std::uint64_t written, std::optional<std::uint64_t> total) {
        if (progress) progress(InstallProgress{provider, InstallPhase::downloading, written, total});
    };
    // The body may never grow past the pinned size, so a hostile or broken
    // host cannot fill the disk before the digest is checked.
    utils::AttemptOptions options;
    options.max_bytes = artifact.size;
    options.fresh_synced_file = true;
    auto fetching = utils::fetch_with_digest(artifact.url, download, kDownloadLimit, std::move(report), options);
    auto fetched = co_await std::move(fetching);
    if (!fetched) {
        forget_download();
        co_return Answer(std::unexpected(std::move(fetched.error())));
    }
    if (fetched->sha256_hex != artifact.sha256) {
        forget_download();
        co_return Answer(std::unexpected(
            fmt::format("download did not match its published checksum ({})", fetched->sha256_hex)));
    }
    if (progress) progress(InstallProgress{provider, InstallPhase::installing, fetched->bytes, fetched->bytes});

    auto placing = runtime::spawn_blocking([&artifact, &download, &destination] {
        auto placed = place(artifact, download, destination);
        ::unlink(download.c_str());
        return placed;
    });
    Answer placed = co_await std::move(placing);
    co_return placed;
}

runtime::Task<std::expected<fs::path, std::string>> ensure_installed(LocalProvider provider, ProgressSink progress) {
    using Answer = std::expected<fs::path, std::string>;
    if (provider == LocalProvider::Gemini) co_return Answer(std::unexpected(std::string(kGeminiRefusal)));
    auto locking = INSTALL_LOCKS()[static_cast<std::size_t>(provider)].lock();
    runtime::AsyncMutex::Guard held = co_await std::move(locking);

    const auto program = managed_binary(provider);
    if (!program) co_return Answer(std::unexpected(std::string("no data folder for this platform")));
    const auto root = runtimes_root();
    if (!is_regular(*program) || (provider == LocalProvider::Codex && needs_codex_code_mode_host(*program))) {
        // The folder holds programs the app runs: the user's alone.
        auto made = utils::ensure_private_dir(*root);
        if (!made) {
            co_return Answer(std::unexpected(fmt::format("cannot create {}: {}", root->string(), made.error().to_string())));
        }
    }
    if (!is_regular(*program)) {
        auto pinned = artifact(provider);
        if (!pinned) co_return Answer(std::unexpected(std::string(kNoPin)));
        auto installing = install_artifact(std::move(*pinned), *program, provider, progress);
        auto installed = co_await std::move(installing);
        if (!installed) co_return Answer(std::unexpected(std::move(installed.error())));
    }
    if (provider == LocalProvider::Codex) {
        fs::path host = *program;
        host.replace_filename(std::string(kCodeModeHostName));
        if (!is_regular(host)) {
            auto pinned = current_pins().code_mode_host;
            if (!pinned) co_return Answer(std::unexpected(std::string(kNoPin)));
            auto installing = install_artifact(std::move(*pinned), host, provider, ProgressSink());
            auto installed = co_await std::move(installing);
            if (!installed) co_return Answer(std::unexpected(std::move(installed.error())));
        }
    }
    held.release();
    co_return Answer(*program);
}

}  // namespace tavik::local_agent::install
