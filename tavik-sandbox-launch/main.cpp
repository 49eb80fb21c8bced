// The first program inside the command sandbox. The sandbox reports a
// command killed by a signal as exit status 128 + N, which a command can
// also exit with; this launcher runs the command as its child and writes
// the command's real wait status (an int, native byte order) to the file
// descriptor it is given before it ends the same way.
//
//   tavik-sandbox-launch <status-fd> <program> [arguments...]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>

int main(int argc, char** argv) {
    if (argc < 3) return 127;
    char* end = nullptr;
    const long status_fd = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || status_fd < 3) return 127;
    // The command sees nothing of ours but its three streams: not the
    // status pipe, and not whatever the application had open without
    // close-on-exec when it started the sandbox (the sandbox passes
    // inherited descriptors through).
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    const pid_t child = ::fork();
    if (child < 0) return 127;
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    const char* bytes = reinterpret_cast<const char*>(&status);
    std::size_t written = 0;
    while (written < sizeof status) {
        const ssize_t n = ::write(static_cast<int>(status_fd), bytes + written, sizeof status - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
