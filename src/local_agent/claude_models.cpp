// Claude Code's model listing and the registry of running sign-ins.

#include <poll.h>

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_agent/claude.hpp"
#include "utils/json/value.hpp"

namespace tavik::local_agent::claude {

namespace {

const nlohmann::json kClaudeNull;

const nlohmann::json& claude_member_or_null(const nlohmann::json& value, const char* name) {
    if (!value.is_object()) return kClaudeNull;
    const auto found = value.find(name);
    return found == value.end() ? kClaudeNull : *found;
}

// The id of an entry: "resolvedModel" when the entry has that key (none
// when it is not text), else "value".
std::optional<std::string> claude_model_id(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const nlohmann::json* chosen = nullptr;
    if (const auto resolved = entry.find("resolvedModel"); resolved != entry.end()) {
        chosen = &*resolved;
    } else if (const auto value = entry.find("value"); value != entry.end()) {
        chosen = &*value;
    }
    if (chosen == nullptr || !chosen->is_string()) return std::nullopt;
    return chosen->get<std::string>();
}

bool claude_is_default_entry(const nlohmann::json& entry) {
    const auto& value = claude_member_or_null(entry, "value");
    return value.is_string() && value.get<std::string>() == "default";
}

}  // namespace

std::vector<LocalModel> parse_models(const nlohmann::json& value) {
    std::vector<LocalModel> models;
    const auto& entries = claude_member_or_null(value, "models");
    if (!entries.is_array()) return models;
    std::optional<std::string> default_id;
    for (const auto& entry : entries) {
        if (claude_is_default_entry(entry)) {
            default_id = claude_model_id(entry);
            break;
        }
    }
    for (const auto& entry : entries) {
        if (claude_is_default_entry(entry)) continue;
        auto id = claude_model_id(entry);
        if (!id) continue;
        if (std::any_of(models.begin(), models.end(), [&](const LocalModel& m) { return m.id == *id; })) continue;
        LocalModel model;
        const auto& label = claude_member_or_null(entry, "displayName");
        model.label = label.is_string() ? label.get<std::string>() : *id;
        const auto& description = claude_member_or_null(entry, "description");
        if (description.is_string()) model.description = description.get<std::string>();
        const auto& efforts = claude_member_or_null(entry, "supportedEffortLevels");
        if (efforts.is_array()) {
            for (const auto& effort : efforts) {
                if (effort.is_string()) model.effort_levels.push_back(effort.get<std::string>());
            }
        }
        model.is_default = default_id && *default_id == *id;
        model.id = std::move(*id);
        models.push_back(std::move(model));
    }
    return models;
}

runtime::Task<std::expected<std::vector<LocalModel>, std::string>> list_models(platform::AppHandle* app,
                                                                               std::filesystem::path program,
                                                                               ListLimits limits) {
    using Result = std::expected<std::vector<LocalModel>, std::string>;
    auto profile = profile_dir(app);
    if (!profile) co_return std::unexpected(std::move(profile.error()));
    auto locking = cli_gate().lock();
    StartGate::Permit permit = co_await std::move(locking);

    detect::ProcessCommand command = command_for_claude(program, *profile);
    for (const char* argument :
         {"-p", "--verbose", "--input-format", "stream-json", "--output-format", "stream-json", "--tools", ""}) {
        command.command.arguments.emplace_back(argument);
    }
    command.options.stdin_pipe = true;
    command.options.stdout_pipe = true;
    command.options.stderr_pipe = false;
    command.options.own_group = true;
    auto spawned = utils::spawn_child(command.command, command.options);
    if (!spawned) co_return std::unexpected(fmt::format("claude: {}", std::strerror(spawned.error())));
    utils::SpawnedChild child = std::move(*spawned);
    if (child.stdin_fd() < 0) co_return std::unexpected(std::string("claude: no stdin"));
    if (child.stdout_fd() < 0) co_return std::unexpected(std::string("claude: no stdout"));

    const nlohmann::json request{{"type", "control_request"},
                                 {"request_id", "models"},
                                 {"request", nlohmann::json{{"subtype", "initialize"}}}};
    auto writing = write_stdin_line(child.stdin_fd(), request.dump() + "\n");
    const int write_error = co_await std::move(writing);
    if (write_error != 0) co_return std::unexpected(fmt::format("claude: {}", std::strerror(write_error)));

    // Read on the blocking pool: the answer comes within seconds or not at
    // all, and the listing waits on nothing else meanwhile.
    const int out_fd = child.stdout_fd();
    auto reading = [out_fd, read_limit = limits.read]() -> Result {
        const auto deadline = std::chrono::steady_clock::now() + read_limit;
        std::string buffer;
        char chunk[8192];
        for (;;) {
            // Checked on every pass, not only when the pipe runs dry: a
            // child that never stops printing must not hold the run lock.
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::unexpected(std::string("claude did not list its models in time"));
            }
            for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                auto parsed = json::parse_value(line);
                if (!parsed || !parsed->is_object()) continue;
                const auto& type = claude_member_or_null(*parsed, "type");
                if (!type.is_string() || type.get<std::string>() != "control_response") continue;
                const auto& outer = claude_member_or_null(*parsed, "response");
                return parse_models(claude_member_or_null(outer, "response"));
            }
            if (buffer.size() > kMaxOutputLine) buffer.clear();
            const ssize_t got = ::read(out_fd, chunk, sizeof chunk);
            if (got > 0) {
                buffer.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0) return std::unexpected(std::string("claude exited before listing its models"));
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return std::unexpected(fmt::format("claude: {}", std::strerror(errno)));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(std::string("claude did not list its models in time"));
            pollfd watch{out_fd, POLLIN, 0};
            ::poll(&watch, 1, static_cast<int>(left.count()));
        }
    };
    Result listed = co_await runtime::spawn_blocking(std::move(reading));

    child.close_stdin();
    const int exit_fd = child.exit_fd();
    const int exit_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limits.exit).count());
    auto waiting = [exit_fd, exit_ms] {
        pollfd watch{exit_fd, POLLIN, 0};
        ::poll(&watch, 1, exit_ms);
    };
    co_await runtime::spawn_blocking(std::move(waiting));
    auto reaped = child.try_reap();
    if (!reaped || !*reaped) child.kill_and_reap();
    permit.release();
    co_return listed;
}

namespace sign_in {

namespace pending {
Registry& PENDING() {
    static Registry registry;
    return registry;
}
}  // namespace pending

namespace {
bool claude_same_profile(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}
}  // namespace

std::expected<std::shared_ptr<CancelSignal>, std::string> begin(const std::filesystem::path& profile) {
    Registry& registry = pending::PENDING();
    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return std::unexpected(std::string("Claude Code sign-in is unavailable"));
    for (const auto& [path, signal] : registry.running) {
        if (claude_same_profile(path, profile)) {
            return std::unexpected(std::string("Claude Code sign-in is already in progress"));
        }
    }
    auto signal = std::make_shared<CancelSignal>();
    registry.running.emplace_back(profile, signal);
    return signal;
}

LoginGuard::~LoginGuard() {
    if (profile_.empty()) return;
    Registry& registry = pending::PENDING();
    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return;
    std::erase_if(registry.running, [&](const auto& entry) { return claude_same_profile(entry.first, profile_); });
}

std::expected<void, std::string> cancel(const std::filesystem::path& profile) {
    Registry& registry = pending::PENDING();
    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return std::unexpected(std::string("Claude Code sign-in is unavailable"));
    for (const auto& [path, watched] : registry.running) {
        if (!claude_same_profile(path, profile)) continue;
        // Only a sign-in still watching its signal is told.
        if (auto signal = watched.lock()) {
            signal->requested.store(true);
            signal->wake.notify();
        }
    }
    return {};
}

}  // namespace sign_in

}  // namespace tavik::local_agent::claude
