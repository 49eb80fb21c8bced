#include "dreamina_install/dreamina_version_probe.hpp"

#include <fmt/format.h>

#include "utils/child_process.hpp"

namespace tavik::dreamina {

std::expected<std::string, std::string> probe_version_output(
    const std::filesystem::path& program, const std::optional<std::filesystem::path>& state_dir,
    std::chrono::milliseconds limit) {
    utils::ChildCommand command{program, {"--format", "json", "--non-interactive", "version"}, {}};
    if (state_dir) command.environment.emplace_back("DREAMINA_CANVAS_STATE_DIR", state_dir->string());
    auto ran = utils::run_child(command, utils::ChildLimits{limit, 65536, std::nullopt});
    if (ran) return std::move(ran->out);
    using Kind = utils::ChildFailure::Kind;
    switch (ran.error().kind) {
        case Kind::start:
            return std::unexpected(fmt::format("the downloaded Dreamina CLI could not start: {}", ran.error().detail));
        case Kind::timed_out:
            return std::unexpected(std::string("the downloaded Dreamina CLI did not answer"));
        case Kind::wait:
            return std::unexpected(fmt::format("Dreamina version process: {}", ran.error().detail));
        case Kind::read_stdout:
        case Kind::read_stderr:
            break;
    }
    return std::unexpected(fmt::format("Dreamina version output: {}", ran.error().detail));
}

}  // namespace tavik::dreamina
