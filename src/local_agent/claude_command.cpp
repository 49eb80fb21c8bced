// Claude Code's command lines, prompt file, message line, one-shot result
// reading and start-up gate.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_agent/claude.hpp"
#include "local_agent/claude_message.hpp"
#include "server/local_runtime.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_agent::claude {

namespace {

void set_claude_env(utils::ChildCommand& command, std::string name, std::string value) {
    for (auto& [key, existing] : command.environment) {
        if (key == name) {
            existing = std::move(value);
            return;
        }
    }
    command.environment.emplace_back(std::move(name), std::move(value));
}


}  // namespace

detect::ProcessCommand command_for_claude(const std::filesystem::path& program, const std::filesystem::path& profile) {
    detect::ProcessCommand out = detect::command_for(program);
    set_claude_env(out.command, "CLAUDE_CONFIG_DIR", profile.string());
    // Never the shared temporary folder: with project settings on, anyone
    // could plant a .claude/settings.json there. Without a runtime folder
    // the private profile folder serves.
    auto cwd = detect::agent_working_dir();
    out.options.working_dir = cwd ? *cwd : profile;
    for (const char* argument :
         {"--setting-sources", "user,project,local", "--settings", R"({"disableAllHooks":true})",
          "--disable-slash-commands"}) {
        out.command.arguments.emplace_back(argument);
    }
    return out;
}

std::string mcp_config(std::string_view mcp_url) {
    const nlohmann::json config{
        {"mcpServers", nlohmann::json{{"tavik", nlohmann::json{{"type", "http"}, {"url", mcp_url}}}}}};
    return config.dump();
}

detect::ProcessCommand build_command(const ClaudeTurn& turn, const std::filesystem::path& prompt_path,
                                     const std::filesystem::path& profile) {
    detect::ProcessCommand out = command_for_claude(turn.program, profile);
    out.options.working_dir = turn.folder;
    set_claude_env(out.command, "MCP_TOOL_TIMEOUT", "1200000");
    set_claude_env(out.command, "CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT", "1200000");
    auto& args = out.command.arguments;
    for (const char* argument : {"-p", "--verbose", "--input-format", "stream-json", "--output-format", "stream-json",
                                 "--include-partial-messages", "--replay-user-messages", "--system-prompt-file"}) {
        args.emplace_back(argument);
    }
    args.push_back(prompt_path.string());
    args.emplace_back("--mcp-config");
    args.push_back(mcp_config(turn.mcp_url));
    args.emplace_back("--strict-mcp-config");
    args.emplace_back("--tools");
    args.emplace_back("");
    args.emplace_back("--allowedTools");
    args.emplace_back("mcp__tavik");
    if (turn.model) {
        args.emplace_back("--model");
        args.push_back(*turn.model);
    }
    if (turn.effort) {
        args.emplace_back("--effort");
        args.push_back(*turn.effort);
    }
    if (turn.resume) {
        args.emplace_back("--resume");
        args.push_back(*turn.resume);
    }
    return out;
}

PromptFile::~PromptFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::expected<std::filesystem::path, std::string> write_system_prompt(const std::filesystem::path& folder,
                                                                      std::string_view text) {
    const auto path = folder / fmt::format("system-prompt-{}.txt", utils::Uuid::v4().to_string());
    auto failed = [&](int error) {
        return std::unexpected(fmt::format("write system prompt {}: {}", path.string(), std::strerror(error)));
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failed(errno);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());  // nothing else would ever remove a partial prompt
            return failed(error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return failed(error);
    }
    return path;
}

std::string user_message(std::string_view text, const std::vector<server::local_runtime::LocalRuntimeImage>& images) {
    const nlohmann::json line{{"type", "user"}, {"message", local_agent::user_message(text, images)}};
    return line.dump() + "\n";
}

std::expected<std::string, std::string> result_text(std::string_view output) {
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto parsed = json::parse_value(line);
        if (!parsed || !parsed->is_object()) continue;
        const nlohmann::json& event = *parsed;
        const auto type = event.find("type");
        if (type == event.end() || *type != "result") continue;
        const auto result = event.find("result");
        std::string text = result != event.end() && result->is_string() ? result->get<std::string>() : std::string();
        const auto is_error = event.find("is_error");
        if (is_error != event.end() && is_error->is_boolean() && is_error->get<bool>()) {
            return std::unexpected(text.empty() ? std::string("claude reported an error") : std::move(text));
        }
        return text;
    }
    return std::unexpected(std::string("claude finished without a result"));
}

// ---- the start-up gate ----

std::shared_ptr<StartGate::Waiter> StartGate::enqueue() {
    auto waiter = std::make_shared<Waiter>();
    std::lock_guard lock(state_);
    if (!held_ && queue_.empty()) {
        held_ = true;
        waiter->granted = true;
    } else {
        queue_.push_back(waiter);
    }
    return waiter;
}

runtime::Task<std::optional<StartGate::Permit>> StartGate::wait(std::shared_ptr<Waiter> waiter,
                                                               std::chrono::steady_clock::duration limit) {
    {
        std::lock_guard lock(state_);
        if (waiter->granted) co_return Permit(this);
    }
    co_await waiter->wake.wait_for(limit);
    std::lock_guard lock(state_);
    if (waiter->granted) co_return Permit(this);
    co_return std::nullopt;
}

void StartGate::abandon(const std::shared_ptr<Waiter>& waiter) {
    bool pass_on = false;
    {
        std::lock_guard lock(state_);
        if (waiter->abandoned) return;
        waiter->abandoned = true;
        if (waiter->granted) {
            pass_on = true;
        } else {
            std::erase(queue_, waiter);
        }
    }
    if (pass_on) hand_on();
}

void StartGate::hand_on() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(state_);
        if (queue_.empty()) {
            held_ = false;
            return;
        }
        next = queue_.front();
        queue_.erase(queue_.begin());
        next->granted = true;  // the lock passes straight on, held_ stays set
    }
    next->wake.notify();
}

runtime::Task<StartGate::Permit> StartGate::lock() {
    auto waiter = enqueue();
    for (;;) {
        auto slice = wait(waiter, std::chrono::seconds(1));
        std::optional<Permit> permit = co_await std::move(slice);
        if (permit) co_return std::move(*permit);
    }
}

StartGate& cli_gate() {
    static StartGate GATE;
    return GATE;
}

}  // namespace tavik::local_agent::claude
