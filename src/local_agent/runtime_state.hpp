#pragma once
// What the local turns keep beyond one turn, and what tool code running
// inside a turn's task can ask about it: which session and provider the
// task serves, each provider's turn folder, the agents' own conversation
// ids to resume with ("local-agent/resume-ids.json" in the configuration
// folder), and the first message of a fresh agent conversation.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_agent/active_providers.hpp"
#include "local_agent/local_provider.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_local.hpp"
#include "server/agent_session_records.hpp"
#include "server/server_error.hpp"

namespace tavik::local_agent {

// The chat session whose client tool a task runs, and the provider of the
// local turn that session runs, for the task's whole run.
inline const runtime::TaskLocal<std::string> TOOL_SESSION{};
inline const runtime::TaskLocal<LocalProvider> TOOL_PROVIDER{};

// A copy of the current task's TOOL_SESSION; none outside such a task.
std::optional<std::string> active_tool_session_id();
// The current task's TOOL_PROVIDER; none outside a local turn.
std::optional<LocalProvider> active_tool_provider();

// Runs `operation` with TOOL_SESSION = the session and TOOL_PROVIDER = the
// provider the session's local turn runs now (unset when none).
template <typename R>
runtime::Task<R> with_session_provider(std::string session_id, runtime::Task<R> operation) {
    auto provider = provider_for_session(session_id);
    auto session = std::make_shared<const std::string>(std::move(session_id));
    std::shared_ptr<const LocalProvider> shared_provider;
    if (provider) shared_provider = std::make_shared<const LocalProvider>(*provider);
    auto with_provider = TOOL_PROVIDER.scope(std::move(shared_provider), std::move(operation));
    auto with_session = TOOL_SESSION.scope(std::move(session), std::move(with_provider));
    co_return co_await std::move(with_session);
}

// The configuration folder's "local-agent" folder.
std::expected<std::filesystem::path, server::ServerError> local_agent_dir();
// "local-agent/<folder name>", created with its parents when missing: the
// working folder of the provider's child. Io "app_config_dir: …" when the
// configuration folder cannot be resolved.
std::expected<std::filesystem::path, server::ServerError> runtime_dir(LocalProvider provider);
// "local-agent/resume-ids.json", the folder made first; none when that
// fails.
std::optional<std::filesystem::path> resume_file();

// "<folder name>:<session>" → the agent's conversation id. Read from its
// file once, at first use; every change rewrites the whole file atomically
// (compact JSON object), under the lock, so two writers never interleave.
class ResumeIds {
public:
    // `file` none: kept in memory only (every write then warns).
    explicit ResumeIds(std::optional<std::filesystem::path> file);
    std::optional<std::string> get(LocalProvider provider, std::string_view session_id);
    void remember(LocalProvider provider, std::string_view session_id, std::string resume_id);

private:
    void load_locked();
    std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
    bool loaded_ = false;
    std::map<std::string, std::string, std::less<>> ids_;  // guarded by mutex_
};

// The process's store, on resume_file().
ResumeIds& resume_ids();
std::optional<std::string> resume_id(LocalProvider provider, std::string_view session_id);
void remember_resume_id(LocalProvider provider, std::string_view session_id, std::string resume_id);

// "Earlier in this conversation:\n" + one "role: content" line per kept turn
// + "\n\nThe user now says:\n" + message. Kept: the last 20 non-blank turns,
// leaving out a last user turn that is the message itself (trimmed). None
// when no turn is left.
std::optional<std::string> seeded_message(const std::vector<server::agent::AgentHistoryTurn>& history,
                                          std::string_view message);

}  // namespace tavik::local_agent
