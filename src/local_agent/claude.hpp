#pragma once
// Claude Code (`claude`) as the app runs it: the private profile every
// start points CLAUDE_CONFIG_DIR at, the command lines, the stream-json
// lines written to it, the gate that lets one child at a time be starting,
// the chat turn driver, the model listing and the registry of running
// sign-ins that a cancel reaches.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_agent/claude_profile.hpp"
#include "local_agent/detect.hpp"
#include "local_agent/local_provider.hpp"
#include "local_agent/runtime.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "runtime/wake_signal.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::local_agent::claude {

// What the turn runner hands the driver for one turn.
using ClaudeTurn = ClaudeRunInput;

// ---- command and profile ----

// The base of every start: the agent child command, CLAUDE_CONFIG_DIR on
// the profile, the temporary folder as working folder, the user's hooks and
// slash commands switched off.
detect::ProcessCommand command_for_claude(const std::filesystem::path& program, const std::filesystem::path& profile);

// The chat turn's command: the base, the turn's folder, 20-minute MCP tool
// time-outs and the turn's arguments (the endpoint as the only MCP server).
detect::ProcessCommand build_command(const ClaudeTurn& turn, const std::filesystem::path& prompt_path,
                                     const std::filesystem::path& profile);

// {"mcpServers":{"tavik":{"type":"http","url":…}}}, compact.
std::string mcp_config(std::string_view mcp_url);

// A written system prompt file, removed when dropped.
class PromptFile {
public:
    explicit PromptFile(std::filesystem::path path) : path_(std::move(path)) {}
    PromptFile(PromptFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PromptFile& operator=(PromptFile&&) = delete;
    PromptFile(const PromptFile&) = delete;
    PromptFile& operator=(const PromptFile&) = delete;
    ~PromptFile();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// "system-prompt-<uuid>.txt" in `folder`, holding exactly `text`.
std::expected<std::filesystem::path, std::string> write_system_prompt(const std::filesystem::path& folder,
                                                                      std::string_view text);

// The stream-json user message line, "\n" included.
std::string user_message(std::string_view text, const std::vector<server::local_runtime::LocalRuntimeImage>& images);

// The answer of a one-shot stream-json run's whole output: its first
// result line's text, or its error.
std::expected<std::string, std::string> result_text(std::string_view output);

// A fair lock for tasks whose wait can be given up: a waiter that leaves
// before its turn loses its place, and one that leaves just as it was
// handed the lock passes it on.
class StartGate {
public:
    class Permit {
    public:
        Permit() = default;
        explicit Permit(StartGate* gate) : gate_(gate) {}
        Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                gate_ = std::exchange(other.gate_, nullptr);
            }
            return *this;
        }
        ~Permit() { release(); }
        bool held() const { return gate_ != nullptr; }
        void release() {
            if (gate_ != nullptr) std::exchange(gate_, nullptr)->hand_on();
        }

    private:
        StartGate* gate_ = nullptr;
    };

    struct Waiter {
        runtime::WakeSignal wake;
        bool granted = false;   // guarded by the gate's lock
        bool abandoned = false;  // guarded by the gate's lock
    };

    // A place in the queue (the lock itself when free).
    std::shared_ptr<Waiter> enqueue();
    // The permit once granted; nothing when `limit` passed first.
    runtime::Task<std::optional<Permit>> wait(std::shared_ptr<Waiter> waiter,
                                              std::chrono::steady_clock::duration limit);
    // Leaves the queue; a lock already granted goes to the next waiter.
    void abandon(const std::shared_ptr<Waiter>& waiter);
    // Waits as long as it takes.
    runtime::Task<Permit> lock();

private:
    void hand_on();
    std::mutex state_;
    bool held_ = false;                            // guarded by state_
    std::vector<std::shared_ptr<Waiter>> queue_;  // guarded by state_, oldest first
};

// The one process-wide gate: held by a Claude Code child of this process
// from before its start until it has got going.
StartGate& cli_gate();

// ---- driver ----

// One attempt plus one retry after 3 s when it lost the sign-in refresh to
// another Claude Code process.
runtime::Task<std::expected<TurnOutcome, std::string>> run_turn(platform::AppHandle* app, ClaudeTurn turn);
runtime::Task<std::expected<TurnOutcome, std::string>> run_once(platform::AppHandle* app, ClaudeTurn turn);

// Output lines longer than this are skipped (and logged), never held.
inline constexpr std::size_t kMaxOutputLine = std::size_t{16} << 20;
// What of the child's standard error is kept: its last bytes.
inline constexpr std::size_t kStderrTailBytes = 64 * 1024;

// Writes one line to a child's non-blocking stdin: 0, or the errno.
runtime::Task<int> write_stdin_line(int fd, std::string line);

// The last `count` lines of `text` (a trailing CR removed from each),
// joined with "\n".
std::string last_lines(std::string_view text, std::size_t count);

// ---- models and sign-in ----

// How long a listing waits for the reply, then for the child's exit.
struct ListLimits {
    std::chrono::steady_clock::duration read = std::chrono::seconds(20);
    std::chrono::steady_clock::duration exit = std::chrono::seconds(5);
};

runtime::Task<std::expected<std::vector<LocalModel>, std::string>> list_models(platform::AppHandle* app,
                                                                               std::filesystem::path program,
                                                                               ListLimits limits = {});
std::vector<LocalModel> parse_models(const nlohmann::json& value);

namespace sign_in {

// The cancel signal of one running sign-in: false while it runs, true
// once asked to stop. The sign-in watches it through its own copy.
struct CancelSignal {
    std::atomic<bool> requested{false};
    runtime::WakeSignal wake;
};

struct Registry {
    std::mutex mutex;
    bool poisoned = false;  // a holder failed while holding the lock
    std::vector<std::pair<std::filesystem::path, std::weak_ptr<CancelSignal>>> running;
};
namespace pending {
Registry& PENDING();
}

// Adds the profile with a fresh signal: "Claude Code sign-in is
// unavailable" on a poisoned registry, "Claude Code sign-in is already in
// progress" when the profile signs in already.
std::expected<std::shared_ptr<CancelSignal>, std::string> begin(const std::filesystem::path& profile);

// Takes its profile out of the registry when dropped.
class LoginGuard {
public:
    explicit LoginGuard(std::filesystem::path profile) : profile_(std::move(profile)) {}
    LoginGuard(LoginGuard&& other) noexcept : profile_(std::exchange(other.profile_, {})) {}
    LoginGuard& operator=(LoginGuard&&) = delete;
    LoginGuard(const LoginGuard&) = delete;
    LoginGuard& operator=(const LoginGuard&) = delete;
    ~LoginGuard();

private:
    std::filesystem::path profile_;
};

// Asks the sign-in of `profile` to stop; success also when none runs.
std::expected<void, std::string> cancel(const std::filesystem::path& profile);

}  // namespace sign_in

}  // namespace tavik::local_agent::claude
