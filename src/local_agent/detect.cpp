#include "local_agent/detect.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_agent/claude.hpp"
#include "local_agent/codex_account.hpp"
#include "local_agent/install.hpp"
#include "utils/json/value.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::local_agent::detect {

namespace fs = std::filesystem;

namespace {

using DetectClock = std::chrono::steady_clock;

std::vector<std::string> split_search_path(std::string_view path) {
    std::vector<std::string> out;
    while (true) {
        const auto colon = path.find(':');
        out.emplace_back(path.substr(0, colon));
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return out;
}

// A modification time to the nanosecond; two absent times are equal.
using MTime = std::optional<std::pair<std::int64_t, std::int64_t>>;

MTime mtime_of(const struct stat& info) {
    return std::pair<std::int64_t, std::int64_t>{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

MTime mtime_at(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return mtime_of(info);
}

struct SeenEntry {
    MTime mtime;
    std::optional<Version> version;
};
struct SeenMap {
    std::mutex mutex;
    std::map<std::string, SeenEntry, std::less<>> entries;
};
// The version cache: path -> (modification time, version or unknown).
SeenMap& SEEN() {
    static SeenMap seen;
    return seen;
}

// What a candidate's first bytes say, kept per path, modification time and
// size like the versions, so warm discovery costs only file tests.
struct ContentFacts {
    MTime mtime;
    std::int64_t size = -1;
    bool installer_stub = false;
    std::optional<std::string> env_interpreter;
};
struct FactsMap {
    std::mutex mutex;
    std::map<std::string, ContentFacts, std::less<>> entries;
};
FactsMap& FACTS() {
    static FactsMap facts;
    return facts;
}

bool valid_utf8(std::string_view bytes) { return utils::lossy_utf8(bytes) == bytes; }

ContentFacts read_facts(const fs::path& candidate, const struct stat& info) {
    ContentFacts facts;
    facts.mtime = mtime_of(info);
    facts.size = info.st_size;
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return facts;
    // Small files are read whole (the stub test); otherwise the first 256
    // bytes are all the shebang test looks at.
    const std::size_t want = info.st_size <= 4095 ? 4096 : 256;
    std::string head(want, '\0');
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, head.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    if (info.st_size <= 4095 && valid_utf8(head) && head.find("native binary not installed") != std::string::npos) {
        facts.installer_stub = true;
    }
    const std::string_view first(head.data(), std::min<std::size_t>(head.size(), 256));
    if (first.size() >= 2 && first.starts_with("#!")) {
        std::string_view line = first.substr(2);
        line = line.substr(0, line.find('\n'));
        const std::string text = utils::lossy_utf8(line);
        std::vector<std::string> words;
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
            std::size_t end = at;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
            if (end > at) words.push_back(text.substr(at, end - at));
            at = end;
        }
        if (!words.empty() && words.front().ends_with("/env")) {
            for (std::size_t i = 1; i < words.size(); ++i) {
                if (!words[i].starts_with('-')) {
                    facts.env_interpreter = words[i];
                    break;
                }
            }
        }
    }
    return facts;
}

ContentFacts facts_for(const fs::path& candidate, const struct stat& info) {
    const MTime mtime = mtime_of(info);
    FactsMap& facts = FACTS();
    {
        std::lock_guard lock(facts.mutex);
        const auto found = facts.entries.find(candidate.native());
        if (found != facts.entries.end() && found->second.mtime == mtime && found->second.size == info.st_size) {
            return found->second;
        }
    }
    ContentFacts fresh = read_facts(candidate, info);
    std::lock_guard lock(facts.mutex);
    facts.entries.insert_or_assign(candidate.native(), fresh);
    return fresh;
}

bool is_regular(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A script run through `env` is usable only when its interpreter is among
// the folders its child will search.
bool interpreter_reachable(const fs::path& candidate, const std::string& interpreter) {
    const auto search = child_path(candidate);
    if (!search) return true;
    for (const auto& folder : split_search_path(*search)) {
        if (folder.empty()) continue;
        if (is_regular(fs::path(folder) / interpreter)) return true;
    }
    return false;
}

std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(begin, end - begin + 1));
}

struct Captured {
    std::string out;
    std::string err;
    int wait_status = 0;
};

constexpr std::size_t kCaptureCap = std::size_t{1} << 20;

// Drains whatever `fd` holds now; false once it is closed or failed.
bool drain(int fd, std::string& into) {
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            const std::size_t room = kCaptureCap - std::min(kCaptureCap, into.size());
            into.append(chunk, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Runs the command to its end within `limit`; none when it could not start
// or ran out of time (then it was killed and reaped). Blocking.
std::optional<Captured> capture_child(const ProcessCommand& command, bool with_stderr,
                                      std::chrono::milliseconds limit) {
    utils::SpawnOptions options = command.options;
    options.stdin_pipe = false;
    options.stdout_pipe = true;
    options.stderr_pipe = with_stderr;
    options.own_group = true;
    auto spawned = utils::spawn_child(command.command, options);
    if (!spawned) return std::nullopt;
    utils::SpawnedChild child = std::move(*spawned);
    const auto deadline = DetectClock::now() + limit;
    Captured captured;
    bool out_open = child.stdout_fd() >= 0;
    bool err_open = child.stderr_fd() >= 0;
    for (;;) {
        pollfd watch[3];
        nfds_t count = 0;
        if (out_open) watch[count++] = {child.stdout_fd(), POLLIN, 0};
        if (err_open) watch[count++] = {child.stderr_fd(), POLLIN, 0};
        const bool has_exit_fd = child.exit_fd() >= 0;
        if (has_exit_fd) watch[count++] = {child.exit_fd(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - DetectClock::now());
        if (left.count() <= 0) {
            child.kill_and_reap();
            return std::nullopt;
        }
        // Without a pidfd the exit is looked for every 20 ms.
        const int wait_ms = has_exit_fd ? static_cast<int>(left.count())
                                        : static_cast<int>(std::min<std::int64_t>(left.count(), 20));
        ::poll(watch, count, wait_ms);
        if (out_open && !drain(child.stdout_fd(), captured.out)) out_open = false;
        if (err_open && !drain(child.stderr_fd(), captured.err)) err_open = false;
        auto reaped = child.try_reap();
        if (!reaped) {
            child.kill_and_reap();
            return std::nullopt;
        }
        if (*reaped) {
            // Whatever is still in the pipes; a grandchild that keeps them
            // open is not waited for.
            if (out_open) drain(child.stdout_fd(), captured.out);
            if (err_open) drain(child.stderr_fd(), captured.err);
            captured.wait_status = **reaped;
            return captured;
        }
    }
}

std::optional<Version> version_for(const fs::path& program, const MTime& mtime, std::chrono::milliseconds limit) {
    SeenMap& seen = SEEN();
    {
        std::lock_guard lock(seen.mutex);
        const auto found = seen.entries.find(program.native());
        if (found != seen.entries.end() && found->second.mtime == mtime) return found->second.version;
    }
    ProcessCommand command = command_for(program);
    command.command.arguments = {"--version"};
    std::optional<Version> version;
    if (auto captured = capture_child(command, false, limit)) {
        if (valid_utf8(captured->out)) version = parse_version(captured->out);
    }
    std::lock_guard lock(seen.mutex);
    seen.entries.insert_or_assign(program.native(), SeenEntry{mtime, version});
    return version;
}

std::string_view first_digit_word(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        std::size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > at && text[at] >= '0' && text[at] <= '9') return text.substr(at, end - at);
        at = end;
    }
    return {};
}

// The leading ASCII digits of a dotted part as a 32-bit number.
std::optional<std::uint32_t> leading_number(std::string_view part) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xffffffffULL) return std::nullopt;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<fs::path> extra_bin_dirs() {
    std::vector<fs::path> out;
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    if (home != nullptr) {
        const fs::path base(home);
        for (const char* folder : {".local/bin", ".npm-global/bin", ".volta/bin", ".bun/bin", ".codex/bin"}) {
            out.push_back(base / folder);
        }
        std::vector<fs::path> node_bins;
        std::error_code ec;
        for (fs::directory_iterator it(base / ".nvm/versions/node", ec), end; !ec && it != end; it.increment(ec)) {
            node_bins.push_back(it->path() / "bin");
        }
        // Component by component in byte order, highest first.
        std::ranges::sort(node_bins, std::greater<>());
        out.insert(out.end(), node_bins.begin(), node_bins.end());
    }
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) out.emplace_back(folder);
    return out;
}

std::string_view executable_name(LocalProvider provider) {
    switch (provider) {
        case LocalProvider::Claude:
            return "claude";
        case LocalProvider::Codex:
            return "codex";
        case LocalProvider::Gemini:
            return "agy";
    }
    return "claude";
}

std::optional<Version> version_floor(LocalProvider provider) {
    switch (provider) {
        case LocalProvider::Claude:
            return Version{2, 1, 283};
        case LocalProvider::Codex:
            return Version{0, 154, 0};
        case LocalProvider::Gemini:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Version> parse_version(std::string_view output) {
    const std::string_view word = first_digit_word(output);
    if (word.empty()) return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view rest = word;
    for (;;) {
        const auto dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() < 2) return std::nullopt;
    const auto major = leading_number(parts[0]);
    const auto minor = leading_number(parts[1]);
    if (!major || !minor) return std::nullopt;
    const auto patch = parts.size() >= 3 ? leading_number(parts[2]) : std::nullopt;
    return Version{*major, *minor, patch.value_or(0)};
}

std::optional<Version> cli_version(const fs::path& program, std::chrono::milliseconds limit) {
    return version_for(program, mtime_at(program), limit);
}

std::optional<fs::path> find_binary(LocalProvider provider) {
    const std::string name(executable_name(provider));
    const std::optional<Version> floor = version_floor(provider);
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("PATH")) {
        for (auto& entry : split_search_path(path)) {
            // Empty and relative entries name whatever folder the app was
            // started in.
            if (!entry.empty() && entry.front() == '/') folders.emplace_back(std::move(entry));
        }
    }
    for (auto& folder : extra_bin_dirs()) folders.push_back(std::move(folder));

    std::optional<fs::path> best;
    std::optional<Version> best_version;
    for (const auto& folder : folders) {
        fs::path candidate = folder / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) continue;
        const ContentFacts facts = facts_for(candidate, info);
        if (facts.installer_stub) continue;
        if (facts.env_interpreter && !interpreter_reachable(candidate, *facts.env_interpreter)) continue;
        const std::optional<Version> version = version_for(candidate, mtime_of(info), kVersionTimeLimit);
        if (floor && version && *version < *floor) continue;
        if (!best) {
            best = std::move(candidate);
            best_version = version;
        } else if (version && (!best_version || *best_version < *version)) {
            best = std::move(candidate);
            best_version = version;
        }
    }
    if (best) return best;
    if (auto managed = install::managed_binary(provider); managed && is_regular(*managed)) return managed;
    if (provider == LocalProvider::Claude) {
        if (auto previous = install::previous_claude_binary(); previous && is_regular(*previous)) return previous;
    }
    return std::nullopt;
}

runtime::Task<std::expected<fs::path, std::string>> resolve_found_binary(LocalProvider provider, fs::path found) {
    using Answer = std::expected<fs::path, std::string>;
    const bool update = (provider == LocalProvider::Claude && install::needs_claude_update(found)) ||
                        (provider == LocalProvider::Codex && install::needs_codex_code_mode_host(found));
    if (!update) co_return Answer(std::move(found));
    auto installing = install::ensure_installed(provider, install::ProgressSink());
    auto installed = co_await std::move(installing);
    co_return installed;
}

runtime::Task<std::expected<fs::path, std::string>> resolve_binary(LocalProvider provider) {
    using Answer = std::expected<fs::path, std::string>;
    if (provider == LocalProvider::Gemini) co_return Answer(std::unexpected(std::string(kGeminiRefusal)));
    auto finding = runtime::spawn_blocking([provider] { return find_binary(provider); });
    std::optional<fs::path> found = co_await std::move(finding);
    if (!found) {
        co_return Answer(std::unexpected(fmt::format("local_agent_not_installed: {}", executable_name(provider))));
    }
    auto resolving = resolve_found_binary(provider, std::move(*found));
    auto resolved = co_await std::move(resolving);
    co_return resolved;
}

std::optional<std::string> child_path(const fs::path& executable) {
    std::vector<std::string> parts;
    parts.push_back(executable.parent_path().string());
    if (const char* path = std::getenv("PATH")) {
        for (auto& entry : split_search_path(path)) parts.push_back(std::move(entry));
    }
    for (const auto& folder : extra_bin_dirs()) parts.push_back(folder.string());
    std::string joined;
    for (const auto& part : parts) {
        // Empty and relative entries mean the child's working folder, where
        // any program named like a tool the agent calls would be run.
        if (part.empty() || part.front() != '/') continue;
        if (part.find(':') != std::string::npos) return std::nullopt;
        if (!joined.empty()) joined.push_back(':');
        joined += part;
    }
    return joined;
}

std::expected<fs::path, std::string> agent_working_dir() {
    auto base = utils::runtime_dir();
    if (!base) return std::unexpected("agent working folder: " + base.error().to_string());
    auto made = utils::ensure_private_dir(*base / "agent-cwd");
    if (!made) return std::unexpected("agent working folder: " + made.error().to_string());
    return *made;
}

ProcessCommand command_for(const fs::path& executable) {
    ProcessCommand out;
    out.command.program = executable;
    const std::optional<std::string> search = child_path(executable);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view pair(*entry);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        const std::string_view name = pair.substr(0, eq);
        if (name == "CLAUDECODE" || name == "CLAUDE_CODE_ENTRYPOINT") continue;
        if (name == "PATH" && search) continue;
        out.command.environment.emplace_back(std::string(name), std::string(pair.substr(eq + 1)));
    }
    if (search) out.command.environment.emplace_back("PATH", *search);
    out.options.clean_environment = true;
    out.options.stdin_pipe = false;
    return out;
}

// ---- status ----------------------------------------------------------------

runtime::Task<std::optional<std::string>> run_command_capture(ProcessCommand command, std::chrono::milliseconds limit) {
    auto running = runtime::spawn_blocking([command = std::move(command), limit]() -> std::optional<std::string> {
        auto captured = capture_child(command, true, limit);
        if (!captured) return std::nullopt;
        std::string out = trimmed(utils::lossy_utf8(captured->out));
        if (!out.empty()) return out;
        std::string err = trimmed(utils::lossy_utf8(captured->err));
        if (!err.empty()) return err;
        return std::nullopt;
    });
    std::optional<std::string> text = co_await std::move(running);
    co_return text;
}

void apply_claude_auth(ProviderStatus& status, const std::optional<std::string>& captured) {
    if (!captured) {
        status.detail = "claude auth status returned nothing";
        return;
    }
    auto parsed = json::parse_value(*captured);
    if (!parsed) {
        status.detail = captured->substr(0, captured->find('\n'));
        if (status.detail->ends_with('\r')) status.detail->pop_back();
        return;
    }
    const nlohmann::json& value = *parsed;
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!value.is_object()) return std::nullopt;
        const auto found = value.find(key);
        if (found == value.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    if (value.is_object()) {
        const auto logged = value.find("loggedIn");
        status.logged_in = logged != value.end() && logged->is_boolean() && logged->get<bool>();
    }
    status.auth_method = text_of("authMethod");
    status.account = text_of("email");
    status.plan = text_of("subscriptionType");
    if (status.logged_in && status.auth_method && *status.auth_method != "claude.ai") {
        status.detail = "signed in via " + *status.auth_method;
    }
}

runtime::Task<ProviderStatus> provider_status(LocalProvider provider, fs::path claude_profile) {
    ProviderStatus status;
    status.provider = provider;
    if (provider == LocalProvider::Gemini) {
        status.unavailable_reason = std::string(kGeminiRefusal);
        co_return status;
    }
    auto resolving = resolve_binary(provider);
    auto resolved = co_await std::move(resolving);
    if (!resolved) {
        auto finding = runtime::spawn_blocking([provider] { return find_binary(provider); });
        std::optional<fs::path> found = co_await std::move(finding);
        if (found) {
            status.installed = true;
            status.path = utils::lossy_utf8(found->native());
            status.detail = std::move(resolved.error());
        }
        co_return status;
    }
    const fs::path program = *resolved;
    status.installed = true;
    status.path = utils::lossy_utf8(program.native());

    ProcessCommand version_command = command_for(program);
    version_command.command.arguments = {"--version"};
    auto versioning = run_command_capture(std::move(version_command));
    std::optional<std::string> version_text = co_await std::move(versioning);
    if (version_text) {
        const std::string_view word = first_digit_word(*version_text);
        status.version = word.empty() ? *version_text : std::string(word);
    }

    if (provider == LocalProvider::Claude) {
        ProcessCommand auth = claude::command_for_claude(program, claude_profile);
        for (const char* argument : {"auth", "status", "--json"}) auth.command.arguments.emplace_back(argument);
        auto locking = claude::cli_gate().lock();
        claude::StartGate::Permit permit = co_await std::move(locking);
        auto probing = run_command_capture(std::move(auth));
        std::optional<std::string> captured = co_await std::move(probing);
        permit.release();
        apply_claude_auth(status, captured);
        co_return status;
    }

    auto reading = codex::read_account(program);
    auto account = co_await std::move(reading);
    if (!account) {
        status.detail = std::move(account.error());
    } else if (*account) {
        const codex::CodexAccount& signed_in = **account;
        status.logged_in = true;
        status.account = signed_in.email;
        status.plan = signed_in.plan_type;
        if (signed_in.type != "chatgpt") status.detail = "signed in via " + signed_in.type;
    }
    co_return status;
}

}  // namespace tavik::local_agent::detect
