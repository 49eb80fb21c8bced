#pragma once
// The sandbox every agent command runs in. A model wrote the command, and
// outside text the model read can steer it, so it runs in namespaces of its
// own (bubblewrap): the system's folders read-only, an empty home folder and
// /tmp, the project's folder writable except its .tavik folder (the project
// document, history and trash change only through the guarded tools), no
// other processes visible, no way to gain privileges, and a seccomp filter
// that refuses Unix sockets (session bus, display, sound server, our own
// sockets) and the user's kernel keyring. The network stays shared: the
// Python tool server listens on loopback TCP, and package installs fetch.
//
// Killing the sandbox ends its whole process namespace, so processes a
// command leaves running end with it, also after a normal exit.
//
// Fail closed: without a working sandbox no command runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/local_process.hpp"
#include "base/error.hpp"

namespace tavik::commands::agent_tools::local_process {

// What a command may see beyond the system's own folders.
struct SandboxView {
    std::optional<std::filesystem::path> project;  // read-write, its .tavik read-only
    std::vector<std::filesystem::path> writable;   // further read-write folders
    std::vector<std::filesystem::path> readable;   // files or folders shown read-only
};

class Sandbox {
public:
    // This process's sandbox, found and tried once on first use (bwrap on
    // PATH, the launcher, the filter, one command run inside). The error
    // text says why it cannot run, as "the command sandbox is unavailable:
    // {}".
    static const std::expected<Sandbox, std::string>& shared();
    // The same search and trial for a PATH value of the caller's.
    static std::expected<Sandbox, std::string> discover(std::string_view path_env);

    // `prepared` to run inside, in its working folder, which the sandbox
    // must show: AgentToolRejected "workdir is outside the sandbox: {}".
    // The project's .tavik must be a real folder (never a link) when it
    // exists.
    Result<Prepared> wrap(Prepared prepared, const SandboxView& view) const;

private:
    Sandbox() = default;
    std::filesystem::path bwrap_;
    std::filesystem::path launcher_;
    std::string filter_;  // the seccomp program, as bwrap reads it
};

// The message of a sandbox that cannot run.
std::string sandbox_unavailable(std::string_view reason);

}  // namespace tavik::commands::agent_tools::local_process
