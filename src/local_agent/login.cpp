#include "local_agent/login.hpp"

#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "local_agent/claude.hpp"
#include "utils/utf8.hpp"

namespace tavik::local_agent::claude::sign_in {

namespace {

using LoginClock = std::chrono::steady_clock;

std::string login_trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(begin, end - begin + 1));
}

// The longest a sign-in sleeps between looks at its child: the exit has
// no wake-up of its own here, a cancel has.
constexpr std::chrono::milliseconds kExitLook{50};

}  // namespace

runtime::Task<std::expected<LocalAgentLoginResult, std::string>> login(std::filesystem::path program,
                                                                       std::filesystem::path profile,
                                                                       std::chrono::milliseconds limit) {
    using Answer = std::expected<LocalAgentLoginResult, std::string>;
    auto registered = begin(profile);
    if (!registered) co_return Answer(std::unexpected(std::move(registered.error())));
    const std::shared_ptr<CancelSignal> signal = std::move(*registered);
    LoginGuard guard(profile);

    detect::ProcessCommand command = command_for_claude(program, profile);
    command.command.arguments.emplace_back("auth");
    command.command.arguments.emplace_back("login");
    command.options.stdin_pipe = false;
    command.options.stdout_pipe = false;
    command.options.stderr_pipe = false;
    command.options.own_group = true;
    auto spawned = utils::spawn_child(command.command, command.options);
    if (!spawned) {
        co_return Answer(std::unexpected("Claude Code sign-in could not start: " + std::string(std::strerror(spawned.error()))));
    }
    auto child = std::make_shared<utils::SpawnedChild>(std::move(*spawned));
    const auto deadline = LoginClock::now() + limit;

    std::string outcome;
    bool wait_failed = false;
    for (;;) {
        // A cancel is seen before an exit that happens at the same wake-up.
        if (signal->requested.load()) {
            outcome = std::string(kCancelled);
            break;
        }
        auto reaped = child->try_reap();
        if (!reaped) {
            // Still stopped below: the child's group (a browser helper, say)
            // may live on after the wait went wrong.
            outcome = "Claude Code sign-in failed: " + std::string(std::strerror(reaped.error()));
            wait_failed = true;
            break;
        }
        if (*reaped) {
            const int status = **reaped;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) co_return Answer(LocalAgentLoginResult{true, std::nullopt});
            co_return Answer(std::unexpected(std::string("Complete sign-in in Claude Code, then reconnect in Tavik")));
        }
        const auto now = LoginClock::now();
        if (now >= deadline) {
            outcome = "Claude Code sign-in timed out; retry in Claude Code";
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        auto waiting = signal->wake.wait_for(std::min(left, kExitLook));
        co_await std::move(waiting);
    }
    // Killing and reaping waits for the child: off the async pool. The
    // group is killed even when waiting failed; a wait that fails here
    // after a cancel or time-out is reported.
    auto stopping = runtime::spawn_blocking([child]() -> int {
        auto state = child->try_reap();
        child->kill_and_reap();
        return state ? 0 : state.error();
    });
    const int stop_error = co_await std::move(stopping);
    if (stop_error != 0 && !wait_failed) {
        co_return Answer(std::unexpected("Claude Code sign-in could not stop: " + std::string(std::strerror(stop_error))));
    }
    co_return Answer(std::unexpected(std::move(outcome)));
}

runtime::Task<std::expected<LocalAgentLoginResult, std::string>> logout(std::filesystem::path program,
                                                                        std::filesystem::path profile) {
    using Answer = std::expected<LocalAgentLoginResult, std::string>;
    detect::ProcessCommand command = command_for_claude(program, profile);
    command.command.arguments.emplace_back("auth");
    command.command.arguments.emplace_back("logout");
    auto running = runtime::spawn_blocking([command = std::move(command)]() -> Answer {
        utils::SpawnOptions options = command.options;
        options.stdin_pipe = false;
        options.stdout_pipe = true;
        options.stderr_pipe = true;
        options.own_group = true;
        auto spawned = utils::spawn_child(command.command, options);
        if (!spawned) return std::unexpected("could not run claude logout: " + std::string(std::strerror(spawned.error())));
        utils::SpawnedChild child = std::move(*spawned);
        std::string out;
        std::string err;
        constexpr std::size_t kKept = std::size_t{1} << 20;
        const auto read_some = [](int fd, std::string& into) {
            char chunk[8192];
            for (;;) {
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n > 0) {
                    if (into.size() < kKept) into.append(chunk, std::min(static_cast<std::size_t>(n), kKept - into.size()));
                    continue;
                }
                if (n == 0) return false;
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
        };
        bool out_open = child.stdout_fd() >= 0;
        bool err_open = child.stderr_fd() >= 0;
        for (;;) {
            pollfd watch[3];
            nfds_t count = 0;
            if (out_open) watch[count++] = {child.stdout_fd(), POLLIN, 0};
            if (err_open) watch[count++] = {child.stderr_fd(), POLLIN, 0};
            if (child.exit_fd() >= 0) watch[count++] = {child.exit_fd(), POLLIN, 0};
            ::poll(watch, count, child.exit_fd() >= 0 ? -1 : 20);
            if (out_open && !read_some(child.stdout_fd(), out)) out_open = false;
            if (err_open && !read_some(child.stderr_fd(), err)) err_open = false;
            auto reaped = child.try_reap();
            if (!reaped) return std::unexpected("could not run claude logout: " + std::string(std::strerror(reaped.error())));
            if (!*reaped) continue;
            if (out_open) read_some(child.stdout_fd(), out);
            if (err_open) read_some(child.stderr_fd(), err);
            const int status = **reaped;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return LocalAgentLoginResult{true, std::nullopt};
            std::string detail = login_trimmed(utils::lossy_utf8(err));
            if (detail.empty()) detail = login_trimmed(utils::lossy_utf8(out));
            return LocalAgentLoginResult{false, std::move(detail)};
        }
    });
    Answer answer = co_await std::move(running);
    co_return answer;
}

}  // namespace tavik::local_agent::claude::sign_in

TAVIK_JSON_INSTANTIATE(tavik::local_agent::LocalAgentLoginResult);
