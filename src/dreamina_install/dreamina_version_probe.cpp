#include "dreamina_install/dreamina_version_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace tavik::dreamina {
namespace {

constexpr std::size_t kOutputCap = 65536;

std::string errno_text(int error) { return std::strerror(error); }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<std::string, std::string> probe_version_output(
    const std::filesystem::path& program, const std::optional<std::filesystem::path>& state_dir,
    std::chrono::milliseconds limit) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::unexpected(
            fmt::format("the downloaded Dreamina CLI could not start: {}", errno_text(errno)));
    }
    Fd read_end{pipe_fds[0]};
    Fd write_end{pipe_fds[1]};

    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (state_dir && std::strncmp(*entry, "DREAMINA_CANVAS_STATE_DIR=", 26) == 0) continue;
        env_text.emplace_back(*entry);
    }
    if (state_dir) env_text.push_back("DREAMINA_CANVAS_STATE_DIR=" + state_dir->string());
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string program_text = program.string();
    std::vector<std::string> arg_text{program_text, "--format", "json", "--non-interactive",
                                      "version"};
    std::vector<char*> argv;
    for (auto& text : arg_text) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(),
                                      envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::unexpected(
            fmt::format("the downloaded Dreamina CLI could not start: {}", errno_text(spawned)));
    }
    ::close(write_end.fd);
    write_end.fd = -1;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto remaining_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, left.count()));
    };
    auto abandon = [&](std::string message) -> std::expected<std::string, std::string> {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(std::move(message));
    };

    // Read until end of output or the cap; past the cap the rest is not read,
    // so a chatty tool cannot grow our memory.
    std::string output;
    char buffer[8192];
    while (output.size() < kOutputCap) {
        pollfd watch{read_end.fd, POLLIN, 0};
        const int wait_ms = remaining_ms();
        if (wait_ms == 0) return abandon("the downloaded Dreamina CLI did not answer");
        const int ready = ::poll(&watch, 1, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return abandon(fmt::format("Dreamina version output: {}", errno_text(errno)));
        }
        if (ready == 0) return abandon("the downloaded Dreamina CLI did not answer");
        const std::size_t want = std::min(sizeof buffer, kOutputCap - output.size());
        const ssize_t got = ::read(read_end.fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return abandon(fmt::format("Dreamina version output: {}", errno_text(errno)));
        }
        if (got == 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }

    // The exit is awaited within the same limit.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            return abandon(fmt::format("Dreamina version process: {}", errno_text(errno)));
        }
        if (remaining_ms() == 0) return abandon("the downloaded Dreamina CLI did not answer");
        ::usleep(5000);
    }
    return output;
}

}  // namespace tavik::dreamina
