#include "tavik-html-engine/launch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tavik::html_engine {

std::vector<std::string> browser_arguments(const LaunchOptions& options) {
    std::vector<std::string> args = {
        options.program.string(),
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + options.user_data_dir.string(),
        "--no-first-run",
        "--disable-extensions",
        "--disable-notifications",
        "--disallow-non-exact-resource-reuse",
    };
    if (options.cpu_raster) args.emplace_back("--disable-gpu-rasterization");
    for (const char* flag : {
             "--disable-gpu",
             "--hide-scrollbars",
             "--mute-audio",
             "--disable-background-networking",
             "--disable-component-update",
             "--disable-dev-shm-usage",
             "--no-default-browser-check",
             "--disable-sync",
             // Frames are asked for one at a time and captured at once: the
             // compositor draws as soon as a page changed instead of waiting
             // for the next beat of a display that is not there.
             "--disable-frame-rate-limit",
             "--disable-gpu-vsync",
             // Pages never open windows: window.open and target=_blank fail.
             "--block-new-web-contents",
             // Pages never need the network: whatever a filter misses goes to
             // a proxy that is not there (loopback included) and fails.
             "--proxy-server=http://127.0.0.1:9",
             "--proxy-bypass-list=<-loopback>",
             "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
         }) {
        args.emplace_back(flag);
    }
    if (options.no_sandbox) args.emplace_back("--no-sandbox");
    args.emplace_back("about:blank");
    return args;
}

std::expected<Launched, std::string> launch_browser(const LaunchOptions& options) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return std::unexpected(std::string("cannot create the engine socket: ") + std::strerror(errno));
    }
    Launched out;
    out.socket = utils::UniqueFd(pair[0]);
    // Kept above 4 so that the moves onto 3 and 4 below never meet it.
    const int child_end = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);
    if (child_end < 0) return std::unexpected(std::string("cannot create the engine socket"));

    auto args = browser_arguments(options);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, child_end, 3);
    posix_spawn_file_actions_adddup2(&actions, child_end, 4);
    // Nothing else of ours (sockets, project files) is handed to the browser.
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    const int spawned = ::posix_spawn(&out.pid, options.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_end);
    if (spawned != 0) {
        return std::unexpected("cannot start " + options.program.string() + ": " + std::strerror(spawned));
    }
    return out;
}

}  // namespace tavik::html_engine
