#include "control/skill_install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "control/command_link.hpp"
#include "ipc/args.hpp"
#include "utils/log.hpp"

extern char** environ;

#ifndef TAVIK_SKILL_PACK
#define TAVIK_SKILL_PACK ""
#endif

namespace tavik::control::skill_install {

namespace {

constexpr std::string_view kSkillLog = "control";
constexpr std::size_t kChunk = 8192;
// How often a write the child does not take checks that its run still goes.
constexpr int kWriteCheckMs = 100;

// Markers by which command-line agents tell they run inside another agent;
// the installer must not think so.
constexpr std::array<std::string_view, 20> kAgentMarkers{
    "AI_AGENT",       "ANTIGRAVITY_AGENT",      "AUGMENT_AGENT",          "CLAUDECODE",
    "CLAUDE_CODE",    "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_IS_COWORK",  "CODEX_CI",
    "CODEX_SANDBOX",  "CODEX_THREAD_ID",        "COPILOT_ALLOW_ALL",      "COPILOT_MODEL",
    "CURSOR_AGENT",   "CURSOR_EXTENSION_HOST_ROLE", "CURSOR_TRACE_ID",    "GEMINI_CLI",
    "OPENCODE_CLIENT", "REPL_ID",               "CLAUDE_CONFIG_DIR",      "CODEX_HOME"};

std::optional<std::filesystem::path> home_folder() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return std::filesystem::path(value);
    }
    return std::nullopt;
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

std::string configured_pack() { return TAVIK_SKILL_PACK; }

std::string login_shell() {
    const struct passwd* entry = ::getpwuid(::geteuid());
    if (entry != nullptr && entry->pw_shell != nullptr && entry->pw_shell[0] == '/') return entry->pw_shell;
    return "/bin/sh";
}

std::expected<InstallerCommand, std::string> installer_command(std::string_view pack, std::string shell) {
    if (pack.empty()) return std::unexpected(std::string(kNoPackConfigured));
    InstallerCommand command;
    command.shell = std::move(shell);
    // The pack goes into the shell's text quoted, so no setting can add
    // commands of its own.
    command.arguments = {"-l", "-i", "-c",
                         "npx -y " + std::string(kInstallerPackage) + " add " + command_link::shell_quote(pack) + " -g"};
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool marker = std::find(kAgentMarkers.begin(), kAgentMarkers.end(), name) != kAgentMarkers.end();
        if (!marker && name != "TERM") command.environment.emplace_back(text);
    }
    command.environment.emplace_back("TERM=xterm-256color");
    command.working_dir = home_folder();
    return command;
}

bool skill_installed() {
    const auto home = home_folder();
    if (!home) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(*home / ".agents" / "skills" / "tavik" / "SKILL.md", error);
}

struct SkillInstall::Core {
    struct Running {
        int terminal = -1;  // the controlling side, for writes and resizes
        pid_t child = -1;
        std::uint64_t id = 0;
    };

    std::mutex mutex;
    std::optional<Running> running;  // guarded by mutex
    std::atomic<std::uint64_t> counter{0};
    // Keeps keystrokes in order; never taken by stop or resize.
    std::mutex write_mutex;
    ThreadStart start_thread;

    // Called with mutex held.
    static void kill_and_close(Running& run) {
        if (::kill(-run.child, SIGKILL) != 0 && ::kill(run.child, SIGKILL) != 0) {
            log::warn(kSkillLog, "the skill installer did not stop: " + errno_text(errno));
        }
        close_quietly(std::exchange(run.terminal, -1));
    }
};

SkillInstall::SkillInstall(ThreadStart start_thread) : core_(std::make_shared<Core>()) {
    core_->start_thread = start_thread ? std::move(start_thread)
                                       : ThreadStart([](std::function<void()> body) { return std::thread(std::move(body)); });
}

SkillInstall::~SkillInstall() { stop(std::nullopt); }

namespace {

// Reads the terminal until its end, or, once `wake` is readable (the child
// has ended), what is left in it.
void pump_output(int reader, int wake, const SkillInstall::Sink& sink) {
    std::vector<unsigned char> buffer(kChunk);
    auto send_chunk = [&](ssize_t n) {
        std::vector<unsigned char> bytes(buffer.begin(), buffer.begin() + n);
        sink(nlohmann::json{{"kind", "output"}, {"data", std::move(bytes)}});
    };
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{reader, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(reader, buffer.data(), buffer.size());
            // The terminal does not block (for the writes): nothing there yet.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;
            send_chunk(n);
            continue;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            // What the child wrote before it ended is still in the terminal.
            ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) | O_NONBLOCK);
            for (;;) {
                const ssize_t n = ::read(reader, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                send_chunk(n);
            }
        }
    }
}

}  // namespace

std::expected<std::uint64_t, std::string> SkillInstall::start(const InstallerCommand& command, std::uint16_t cols,
                                                              std::uint16_t rows, Sink sink) {
    stop(std::nullopt);

    // Everything the child needs is built before the fork.
    std::vector<std::string> argv_text{command.shell};
    argv_text.insert(argv_text.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = command.environment;
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = command.working_dir ? command.working_dir->string() : std::string();

    std::array<int, 2> wake{-1, -1};
    if (::pipe2(wake.data(), O_CLOEXEC) != 0) {
        return std::unexpected("the skill installer did not start: " + errno_text(errno));
    }
    struct winsize size {};
    size.ws_row = std::max<std::uint16_t>(rows, 1);
    size.ws_col = std::max<std::uint16_t>(cols, 1);
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0) {
        const int error = errno;
        close_quietly(wake[0]);
        close_quietly(wake[1]);
        return std::unexpected("the skill installer did not start: " + errno_text(error));
    }
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has other threads.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!cwd.empty()) (void)::chdir(cwd.c_str());
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    // A write to a child that reads nothing must not block (see write).
    ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
    const int reader = ::fcntl(terminal, F_DUPFD_CLOEXEC, 0);
    if (reader < 0) {
        const int error = errno;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        close_quietly(terminal);
        close_quietly(wake[0]);
        close_quietly(wake[1]);
        return std::unexpected("the skill installer did not start: " + errno_text(error));
    }

    const std::uint64_t id = core_->counter.fetch_add(1);
    {
        std::lock_guard held(core_->mutex);
        if (core_->running) Core::kill_and_close(*core_->running);
        core_->running = Core::Running{terminal, child, id};
    }

    // Once forked, a run that cannot get its threads is taken down whole:
    // its process group killed and the child reaped, never left behind.
    auto abandon = [this, child, id](const std::system_error& error) -> std::unexpected<std::string> {
        {
            std::lock_guard held(core_->mutex);
            if (core_->running && core_->running->id == id) {
                Core::kill_and_close(*core_->running);
                core_->running.reset();
            } else if (::kill(-child, SIGKILL) != 0) {
                ::kill(child, SIGKILL);
            }
        }
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected("the skill installer did not start: " + std::string(error.what()));
    };

    auto shared_sink = std::make_shared<Sink>(std::move(sink));
    std::shared_ptr<std::thread> output;
    try {
        output = std::make_shared<std::thread>(
            core_->start_thread([reader, wake_read = wake[0], shared_sink] {
                pump_output(reader, wake_read, *shared_sink);
                close_quietly(reader);
                close_quietly(wake_read);
            }));
    } catch (const std::system_error& error) {
        auto failed = abandon(error);
        close_quietly(reader);
        close_quietly(wake[0]);
        close_quietly(wake[1]);
        return failed;
    }
    try {
        core_->start_thread([core = core_, child, id, wake_write = wake[1], shared_sink, output] {
            // Waited for without reaping: until the slot lets go of the child,
            // a stop may still signal it, and its id must not be reused by then.
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            {
                std::lock_guard held(core->mutex);
                if (core->running && core->running->id == id) {
                    close_quietly(core->running->terminal);
                    core->running.reset();
                }
            }
            int status = 0;
            pid_t reaped = -1;
            do {
                reaped = ::waitpid(child, &status, 0);
            } while (reaped < 0 && errno == EINTR);
            close_quietly(wake_write);
            output->join();
            nlohmann::json code = nullptr;
            if (reaped == child && WIFEXITED(status)) code = WEXITSTATUS(status);
            (*shared_sink)(nlohmann::json{{"kind", "exit"}, {"code", code}});
        }).detach();
    } catch (const std::system_error& error) {
        // The output thread ends once the dead child's terminal has no
        // writer left and the wake pipe closes.
        auto failed = abandon(error);
        close_quietly(wake[1]);
        output->join();
        return failed;
    }
    return id;
}

void SkillInstall::stop(std::optional<std::uint64_t> id) {
    std::lock_guard held(core_->mutex);
    if (!core_->running) return;
    if (id && *id != core_->running->id) return;
    Core::kill_and_close(*core_->running);
    core_->running.reset();
}

std::expected<void, std::string> SkillInstall::write(std::string_view data) {
    std::lock_guard writing(core_->write_mutex);
    int terminal = -1;
    std::uint64_t id = 0;
    {
        // Only long enough to take a descriptor of its own: a stop may close
        // the run's while the write waits.
        std::lock_guard held(core_->mutex);
        if (!core_->running) return std::unexpected(std::string(kNotRunning));
        terminal = ::fcntl(core_->running->terminal, F_DUPFD_CLOEXEC, 0);
        if (terminal < 0) return std::unexpected(errno_text(errno));
        id = core_->running->id;
    }
    struct Closer {
        int fd;
        ~Closer() { close_quietly(fd); }
    } closer{terminal};
    while (!data.empty()) {
        const ssize_t n = ::write(terminal, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno_text(errno));
        pollfd room{terminal, POLLOUT, 0};
        if (::poll(&room, 1, kWriteCheckMs) < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
        std::lock_guard held(core_->mutex);
        if (!core_->running || core_->running->id != id) return std::unexpected(std::string(kNotRunning));
    }
    return {};
}

std::expected<void, std::string> SkillInstall::resize(std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard held(core_->mutex);
    if (!core_->running) return {};
    struct winsize size {};
    size.ws_row = std::max<std::uint16_t>(rows, 1);
    size.ws_col = std::max<std::uint16_t>(cols, 1);
    if (::ioctl(core_->running->terminal, TIOCSWINSZ, &size) != 0) return std::unexpected(errno_text(errno));
    return {};
}

std::expected<std::uint64_t, std::string> start_skill_install(std::shared_ptr<SkillInstall> install, std::uint16_t cols,
                                                              std::uint16_t rows, ipc::Channel output) {
    auto command = installer_command(configured_pack(), login_shell());
    if (!command) return std::unexpected(std::move(command.error()));
    return install->start(*command, cols, rows,
                          [output = std::move(output)](const nlohmann::json& event) { (void)output.send(event); });
}

std::expected<void, std::string> write_skill_install(std::shared_ptr<SkillInstall> install, std::string data) {
    return install->write(data);
}

std::expected<void, std::string> resize_skill_install(std::shared_ptr<SkillInstall> install, std::uint16_t cols,
                                                      std::uint16_t rows) {
    return install->resize(cols, rows);
}

void stop_skill_install(std::shared_ptr<SkillInstall> install, std::uint64_t id) { install->stop(id); }

}  // namespace tavik::control::skill_install
