#pragma once
// The agent skill pack installer, run in a pseudo-terminal whose bytes go
// to the page's terminal and whose keystrokes and size come back from it.
// One run at a time: a new start stops the old one, whose page channel
// still gets its "exit". Every run sends its output, then exactly one
// {"kind": "exit", "code": n|null}.
//
// The installer is "npx -y skills@1.7.4 add <pack> -g" in the user's login
// shell. The pack (owner/repository at a fixed revision) is a build
// setting, empty by default; without one nothing is started.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavik::ipc {
class Channel;
}

namespace tavik::control::skill_install {

inline constexpr std::string_view kInstallerPackage = "skills@1.7.4";
inline constexpr std::string_view kNoPackConfigured = "no agent skill pack is configured for this Tavik";
inline constexpr std::string_view kNotRunning = "the skill installer is not running";

struct InstallerCommand {
    std::string shell;                   // the program run
    std::vector<std::string> arguments;  // after the program's own name
    std::vector<std::string> environment;  // NAME=value
    std::optional<std::filesystem::path> working_dir;
};

// The configured pack, "" when none.
std::string configured_pack();
// The user's login shell, else /bin/sh.
std::string login_shell();
// `shell` -l -i -c "npx -y skills@1.7.4 add '<pack>' -g", in this
// process's environment without the agent markers and with TERM set, in the
// home folder.
std::expected<InstallerCommand, std::string> installer_command(std::string_view pack, std::string shell);

// Whether ".agents/skills/tavik/SKILL.md" under the home folder is a file.
bool skill_installed();

class SkillInstall {
public:
    // Receives each TerminalEvent; may be called from the run's threads.
    using Sink = std::function<void(const nlohmann::json& event)>;

    // Starts one of a run's threads, throwing std::system_error when it
    // cannot (as std::thread does); tests hand in one that fails.
    using ThreadStart = std::function<std::thread(std::function<void()>)>;

    explicit SkillInstall(ThreadStart start_thread = {});
    ~SkillInstall();
    SkillInstall(const SkillInstall&) = delete;
    SkillInstall& operator=(const SkillInstall&) = delete;

    std::expected<std::uint64_t, std::string> start(const InstallerCommand& command, std::uint16_t cols,
                                                    std::uint16_t rows, Sink sink);
    // Stops the run `id` (any run when none is given).
    void stop(std::optional<std::uint64_t> id);
    // Writes without blocking a stop or a resize: a child that reads
    // nothing holds up only the next write, until the run stops.
    std::expected<void, std::string> write(std::string_view data);
    std::expected<void, std::string> resize(std::uint16_t cols, std::uint16_t rows);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// The IPC bodies.
std::expected<std::uint64_t, std::string> start_skill_install(std::shared_ptr<SkillInstall> install, std::uint16_t cols,
                                                              std::uint16_t rows, ipc::Channel output);
std::expected<void, std::string> write_skill_install(std::shared_ptr<SkillInstall> install, std::string data);
std::expected<void, std::string> resize_skill_install(std::shared_ptr<SkillInstall> install, std::uint16_t cols,
                                                      std::uint16_t rows);
void stop_skill_install(std::shared_ptr<SkillInstall> install, std::uint64_t id);

}  // namespace tavik::control::skill_install
