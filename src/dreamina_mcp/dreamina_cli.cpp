#include "dreamina_mcp/dreamina_cli.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "ai_studio/dreamina_root.hpp"
#include "dreamina_install/dreamina_install.hpp"
#include "dreamina_mcp/dreamina_reply.hpp"
#include "mcp_connector/dreamina_profile.hpp"
#include "utils/child_process.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::dreamina {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExecutable = "dreamina-canvas";

bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string trimmed(std::string_view bytes) {
    const std::string text = utils::lossy_utf8(bytes);
    return std::string(utils::trim_unicode_space(text));
}

std::expected<std::string, std::string> profile_name() {
    const char* value = std::getenv("TAVIK_DREAMINA_PROFILE");
    std::string name = "tavik";
    if (value != nullptr && utils::lossy_utf8(value) == value) name = value;
    if (auto valid = mcp_connector::validate_profile(name); !valid) return std::unexpected(valid.error());
    return name;
}

std::expected<std::string, std::string> run_tool(const std::vector<std::string>& arguments,
                                                 std::chrono::seconds time_limit) {
    const auto program = find_binary();
    if (!program) return std::unexpected(std::string("Dreamina is not set up"));
    auto profile = profile_name();
    if (!profile) return std::unexpected(profile.error());
    utils::ChildCommand command{*program, {"--format", "json", "--non-interactive", "--profile", *profile}, {}};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    if (auto state = profile_state_dir()) command.environment.emplace_back("DREAMINA_CANVAS_STATE_DIR", state->string());
    const auto ran = utils::run_child(command, utils::ChildLimits{time_limit, kCliStreamLimit + 1, kCliStreamLimit + 1});
    if (!ran) {
        using Kind = utils::ChildFailure::Kind;
        const std::string& detail = ran.error().detail;
        switch (ran.error().kind) {
            case Kind::start: return std::unexpected("Dreamina could not start: " + detail);
            case Kind::timed_out: return std::unexpected(std::string("Dreamina took too long to respond"));
            case Kind::read_stdout: return std::unexpected("Dreamina output: " + detail);
            case Kind::read_stderr: return std::unexpected("Dreamina error output: " + detail);
            case Kind::wait: return std::unexpected("Dreamina process: " + detail);
        }
    }
    if (ran->out.size() > kCliStreamLimit || ran->err.size() > kCliStreamLimit) {
        return std::unexpected(std::string("Dreamina returned too much output"));
    }
    const std::string out = trimmed(ran->out);
    const std::string err = trimmed(ran->err);
    if (!out.empty() && !err.empty()) return out + "\n" + err;
    return out.empty() ? err : out;
}

}  // namespace

std::optional<fs::path> find_binary() {
    if (const char* named = std::getenv("TAVIK_DREAMINA_CLI"); named != nullptr && regular_file(named)) {
        return fs::path(named);
    }
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const auto colon = rest.find(':');
            folders.emplace_back(std::string(rest.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    if (home != nullptr) {
        folders.push_back(fs::path(home) / ".local/bin");
        folders.push_back(fs::path(home) / "bin");
    }
    folders.emplace_back("/usr/local/bin");
    for (const auto& folder : folders) {
        // An empty PATH entry is the current folder, as a shell reads it.
        fs::path candidate = folder.empty() ? fs::path(kExecutable) : folder / kExecutable;
        if (regular_file(candidate)) return candidate;
    }
    if (const auto root = dreamina_root()) {
        if (auto newest = newest_in(*root); newest && regular_file(newest->second)) return newest->second;
    }
    return std::nullopt;
}

std::optional<fs::path> profile_state_dir() {
    if (const char* state = std::getenv("TAVIK_DREAMINA_STATE_DIR")) return fs::path(state);
    return managed_state_dir();
}

runtime::Task<std::expected<std::string, std::string>> cli_output(std::vector<std::string> arguments,
                                                                  std::chrono::seconds time_limit) {
    auto run = [arguments = std::move(arguments), time_limit] { return run_tool(arguments, time_limit); };
    co_return co_await runtime::spawn_blocking(std::move(run));
}

runtime::Task<std::expected<nlohmann::json, std::string>> run_cli(std::vector<std::string> arguments,
                                                                  std::chrono::seconds time_limit) {
    auto text = co_await cli_output(std::move(arguments), time_limit);
    if (!text) co_return std::unexpected(text.error());
    co_return envelope(*text);
}

runtime::Task<std::expected<nlohmann::json, std::string>> global_version() {
    std::vector<std::string> words{"version"};
    auto data = co_await run_cli(std::move(words), std::chrono::seconds(45));
    if (!data) co_return std::unexpected(data.error());
    if (!data->is_object() || data->value("distribution", nlohmann::json()) != "global") {
        co_return std::unexpected(
            std::string("This Dreamina CLI is for another region. Set up the global Dreamina Canvas CLI."));
    }
    co_return std::move(*data);
}

}  // namespace tavik::dreamina
