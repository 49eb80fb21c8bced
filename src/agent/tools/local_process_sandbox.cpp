#include "agent/tools/local_process_sandbox.hpp"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::local_process {

namespace {

// Descriptor numbers in bwrap's process: the filter it loads, and the
// status pipe it passes on to the launcher.
constexpr int kFilterFd = 3;
constexpr int kStatusFd = 4;

std::string errno_text(int error) { return std::strerror(error); }

std::vector<std::string> path_entries(std::string_view path_env) {
    std::vector<std::string> out;
    while (!path_env.empty()) {
        const std::size_t colon = path_env.find(':');
        const std::string_view entry = path_env.substr(0, colon);
        if (!entry.empty()) out.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        path_env.remove_prefix(colon + 1);
    }
    return out;
}

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on_path(std::string_view path_env, std::string_view program) {
    for (const auto& entry : path_entries(path_env)) {
        std::filesystem::path candidate = std::filesystem::path(entry) / program;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_launcher() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / "tavik-sandbox-launch";
        if (is_executable_file(beside)) return beside;
    }
#ifdef TAVIK_SANDBOX_LAUNCH_BUILT
    std::filesystem::path built(TAVIK_SANDBOX_LAUNCH_BUILT);
    if (is_executable_file(built)) return built;
#endif
    return std::nullopt;
}

// Unix sockets and the kernel keyring are refused with EACCES; so is
// io_uring, through which a socket could be made without socket(2).
std::expected<std::string, std::string> build_filter() {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr) return std::unexpected(std::string("seccomp_init failed"));
    struct Release {
        scmp_filter_ctx ctx;
        ~Release() { seccomp_release(ctx); }
    } release{ctx};
    const auto deny = SCMP_ACT_ERRNO(EACCES);
    // The kernel reads the domain as a 32-bit int: compare only those bits, or
    // AF_UNIX with a high bit set would pass.
    int rc = seccomp_rule_add(ctx, deny, SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, AF_UNIX));
    for (int call : {SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(io_uring_setup),
                     SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)}) {
        if (rc == 0) rc = seccomp_rule_add(ctx, deny, call, 0);
    }
    if (rc != 0) return std::unexpected("seccomp rule: " + errno_text(-rc));
    const int fd = static_cast<int>(::syscall(SYS_memfd_create, "tavik-seccomp", MFD_CLOEXEC));
    if (fd < 0) return std::unexpected("memfd: " + errno_text(errno));
    utils::UniqueFd memory(fd);
    if (const int exported = seccomp_export_bpf(ctx, memory.get()); exported != 0) {
        return std::unexpected("seccomp export: " + errno_text(-exported));
    }
    std::string program;
    ::lseek(memory.get(), 0, SEEK_SET);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(memory.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected("seccomp read: " + errno_text(errno));
        if (n == 0) break;
        program.append(buffer, static_cast<std::size_t>(n));
    }
    return program;
}

std::expected<utils::UniqueFd, int> filter_fd(const std::string& program) {
    const int fd = static_cast<int>(::syscall(SYS_memfd_create, "tavik-seccomp", MFD_CLOEXEC));
    if (fd < 0) return std::unexpected(errno);
    utils::UniqueFd memory(fd);
    std::size_t written = 0;
    while (written < program.size()) {
        const ssize_t n = ::write(memory.get(), program.data() + written, program.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(errno);
        written += static_cast<std::size_t>(n);
    }
    if (::lseek(memory.get(), 0, SEEK_SET) != 0) return std::unexpected(errno);
    return memory;
}

bool is_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

const std::array<std::string_view, 3> kSystemFolders = {"/usr", "/etc", "/opt"};

// A home folder that can be hidden behind an empty one without hiding the
// system: absolute, and neither the root nor a system folder or above one.
std::optional<std::filesystem::path> hideable_home() {
    auto home = utils::home_dir();
    if (!home || !home->is_absolute()) return std::nullopt;
    const auto normal = home->lexically_normal();
    if (normal == "/") return std::nullopt;
    for (std::string_view system : kSystemFolders) {
        if (is_under(std::filesystem::path(system), normal) || is_under(normal, std::filesystem::path(system))) {
            return std::nullopt;
        }
    }
    return normal;
}

}  // namespace

std::string sandbox_unavailable(std::string_view reason) {
    return "the command sandbox is unavailable: " + std::string(reason);
}

std::expected<Sandbox, std::string> Sandbox::discover(std::string_view path_env) {
    Sandbox sandbox;
    auto bwrap = find_on_path(path_env, "bwrap");
    if (!bwrap) return std::unexpected(sandbox_unavailable("bwrap was not found on PATH"));
    sandbox.bwrap_ = *bwrap;
    auto launcher = find_launcher();
    if (!launcher) return std::unexpected(sandbox_unavailable("tavik-sandbox-launch was not found"));
    sandbox.launcher_ = *launcher;
    auto filter = build_filter();
    if (!filter) return std::unexpected(sandbox_unavailable(filter.error()));
    sandbox.filter_ = std::move(*filter);

    // One command inside: the namespaces, the filter and the launcher work.
    Prepared trial;
    trial.command.program = "/bin/sh";
    trial.command.arguments = {"-c", "exit 0"};
    trial.options.clean_environment = true;
    if (!path_env.empty()) trial.command.environment.emplace_back("PATH", std::string(path_env));
    trial.options.working_dir = "/tmp";
    auto wrapped = sandbox.wrap(std::move(trial), SandboxView{});
    if (!wrapped) return std::unexpected(sandbox_unavailable(wrapped.error().to_string()));
    auto ran = run_to_end_blocking(std::move(*wrapped), std::chrono::seconds(20), {});
    if (!ran) return std::unexpected(sandbox_unavailable("bwrap could not be started: " + errno_text(ran.error())));
    if (ran->exit_code != 0) {
        std::string said = ran->stderr_capture.text();
        return std::unexpected(sandbox_unavailable(said.empty() ? std::string("a trial command failed") : said));
    }
    return sandbox;
}

const std::expected<Sandbox, std::string>& Sandbox::shared() {
    static const std::expected<Sandbox, std::string> sandbox = [] {
        const char* path = std::getenv("PATH");
        return discover(path == nullptr ? std::string_view() : std::string_view(path));
    }();
    return sandbox;
}

Result<Prepared> Sandbox::wrap(Prepared prepared, const SandboxView& view) const {
    std::vector<std::string> args = {"--unshare-user", "--disable-userns", "--unshare-pid", "--unshare-ipc",
                                     "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent", "--new-session",
                                     "--cap-drop", "ALL"};
    std::vector<std::filesystem::path> shown;  // folders a working folder may lie in
    std::vector<std::filesystem::path> empty;  // shown, but empty: only the folder itself
    auto ro_bind = [&](const std::filesystem::path& path) {
        args.insert(args.end(), {"--ro-bind", path.string(), path.string()});
    };
    for (std::string_view system : kSystemFolders) {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::path(system), ec)) continue;
        ro_bind(std::filesystem::path(system));
        shown.emplace_back(system);
    }
    // The merged-/usr links, or the folders themselves on an older layout.
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(top, ec);
        if (ec || !std::filesystem::exists(status)) continue;
        if (std::filesystem::is_symlink(status)) {
            auto target = std::filesystem::read_symlink(top, ec);
            if (!ec) args.insert(args.end(), {"--symlink", target.string(), top});
        } else if (std::filesystem::is_directory(status)) {
            ro_bind(top);
            shown.emplace_back(top);
        }
    }
    args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
    empty.emplace_back("/tmp");
    if (auto home = hideable_home()) {
        args.insert(args.end(), {"--tmpfs", home->string()});
        empty.push_back(*home);
    }
    // Every folder of the command's search path, read-only.
    for (const auto& [name, value] : prepared.command.environment) {
        if (name != "PATH") continue;
        for (const auto& entry : path_entries(value)) {
            const std::filesystem::path folder(entry);
            std::error_code ec;
            if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) continue;
            // A folder reached through a link (/sbin) or already inside the
            // system's folders is visible as it is.
            const auto resolved = canonical_or_self(folder);
            if (resolved != folder.lexically_normal()) continue;
            // A folder holding the home folder (or the root) would show it all.
            if (const auto home = hideable_home(); resolved == "/" || (home && is_under(*home, resolved))) continue;
            bool inside_system = false;
            for (std::string_view system : kSystemFolders) {
                inside_system = inside_system || is_under(resolved, std::filesystem::path(system));
            }
            if (!inside_system) args.insert(args.end(), {"--ro-bind-try", entry, entry});
        }
    }
    if (view.project) {
        const auto project = canonical_or_self(*view.project);
        args.insert(args.end(), {"--bind", project.string(), project.string()});
        shown.push_back(project);
        // Made when missing, so that a command can never plant one the
        // editor would later trust.
        const auto tavik = project / ".tavik";
        ::mkdir(tavik.c_str(), 0755);
        struct stat info {};
        if (::lstat(tavik.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return std::unexpected(TavikError(
                error_kind::AgentToolRejected{"the project's .tavik is not a folder: " + tavik.string()}));
        }
        ro_bind(tavik);
    }
    for (const auto& folder : view.writable) {
        const auto path = canonical_or_self(folder);
        args.insert(args.end(), {"--bind", path.string(), path.string()});
        shown.push_back(path);
    }
    for (const auto& item : view.readable) ro_bind(canonical_or_self(item));
    ro_bind(launcher_);

    if (prepared.options.working_dir) {
        const auto folder = canonical_or_self(*prepared.options.working_dir);
        bool visible = false;
        for (const auto& root : shown) visible = visible || is_under(folder, root);
        for (const auto& root : empty) visible = visible || folder == root;
        if (!visible) {
            return std::unexpected(TavikError(error_kind::AgentToolRejected{
                "workdir is outside the sandbox: " + utils::lossy_utf8(prepared.options.working_dir->string())}));
        }
        args.insert(args.end(), {"--chdir", folder.string()});
        prepared.options.working_dir.reset();  // bwrap itself starts anywhere
    }

    auto filter = filter_fd(filter_);
    if (!filter) return std::unexpected(TavikError::io("seccomp filter: " + errno_text(filter.error())));
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) return std::unexpected(TavikError::io("status pipe: " + errno_text(errno)));
    utils::UniqueFd status_read(status_pipe[0]), status_write(status_pipe[1]);
    args.insert(args.end(), {"--seccomp", std::to_string(kFilterFd), "--", launcher_.string(),
                             std::to_string(kStatusFd), prepared.command.program.string()});
    args.insert(args.end(), prepared.command.arguments.begin(), prepared.command.arguments.end());

    prepared.command.program = bwrap_;
    prepared.command.arguments = std::move(args);
    prepared.options.pass_fds.emplace_back(filter->get(), kFilterFd);
    prepared.options.pass_fds.emplace_back(status_write.get(), kStatusFd);
    prepared.handed.push_back(std::move(*filter));
    prepared.handed.push_back(std::move(status_write));
    prepared.status = std::move(status_read);
    return prepared;
}

}  // namespace tavik::commands::agent_tools::local_process
