#include "local_agent/runtime_state.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::local_agent {

namespace {

constexpr std::string_view kRuntimeStateLog = "tavik_app_lib::local_agent::runtime";
constexpr std::size_t kSeedTurns = 20;

std::string resume_key(LocalProvider provider, std::string_view session_id) {
    std::string key(folder_name(provider));
    key.push_back(':');
    key.append(session_id);
    return key;
}

}  // namespace

std::optional<std::string> active_tool_session_id() {
    if (const std::string* session = TOOL_SESSION.get()) return *session;
    return std::nullopt;
}

std::optional<LocalProvider> active_tool_provider() {
    if (const LocalProvider* provider = TOOL_PROVIDER.get()) return *provider;
    return std::nullopt;
}

std::expected<std::filesystem::path, server::ServerError> local_agent_dir() {
    auto config = utils::config_dir();
    if (!config) return std::unexpected(server::ServerError::io("app_config_dir: " + config.error().to_string()));
    return *config / "local-agent";
}

std::expected<std::filesystem::path, server::ServerError> runtime_dir(LocalProvider provider) {
    auto base = local_agent_dir();
    if (!base) return std::unexpected(std::move(base.error()));
    std::filesystem::path folder = *base / std::string(folder_name(provider));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(server::ServerError::from_io(error));
    return folder;
}

std::optional<std::filesystem::path> resume_file() {
    auto base = local_agent_dir();
    if (!base) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(*base, error);
    if (error) return std::nullopt;
    return *base / "resume-ids.json";
}

ResumeIds::ResumeIds(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

void ResumeIds::load_locked() {
    if (loaded_) return;
    loaded_ = true;
    if (!file_) return;
    std::ifstream in(*file_, std::ios::binary);
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    // Anything but an object of texts reads as empty: the next write
    // replaces it.
    if (value.is_discarded() || !value.is_object()) return;
    std::map<std::string, std::string, std::less<>> read;
    for (const auto& [key, id] : value.items()) {
        if (!id.is_string()) return;
        read.emplace(key, id.get<std::string>());
    }
    ids_ = std::move(read);
}

std::optional<std::string> ResumeIds::get(LocalProvider provider, std::string_view session_id) {
    std::lock_guard lock(mutex_);
    load_locked();
    const auto found = ids_.find(resume_key(provider, session_id));
    if (found == ids_.end()) return std::nullopt;
    return found->second;
}

void ResumeIds::remember(LocalProvider provider, std::string_view session_id, std::string resume_id) {
    std::lock_guard lock(mutex_);
    load_locked();
    ids_.insert_or_assign(resume_key(provider, session_id), std::move(resume_id));
    if (!file_) {
        log::warn(kRuntimeStateLog, "local agent: could not persist resume ids: no configuration folder");
        return;
    }
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, id] : ids_) object[key] = id;
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Atomic: a crash mid-write never leaves a truncated file that would
    // forget every session's conversation.
    auto written = utils::write_bytes_atomic_blocking(*file_, text, 0600);
    if (!written) {
        log::warn(kRuntimeStateLog,
                         "local agent: could not persist resume ids: " + written.error().to_string());
    }
}

ResumeIds& resume_ids() {
    // Never destroyed: a turn may still finish while the process exits.
    static ResumeIds* ids = new ResumeIds(resume_file());
    return *ids;
}

std::optional<std::string> resume_id(LocalProvider provider, std::string_view session_id) {
    return resume_ids().get(provider, session_id);
}

void remember_resume_id(LocalProvider provider, std::string_view session_id, std::string id) {
    resume_ids().remember(provider, session_id, std::move(id));
}

std::optional<std::string> seeded_message(const std::vector<server::agent::AgentHistoryTurn>& history,
                                          std::string_view message) {
    std::size_t end = history.size();
    if (end > 0 && history[end - 1].role == "user" &&
        utils::trim_unicode_space(history[end - 1].content) == utils::trim_unicode_space(message)) {
        --end;
    }
    std::vector<const server::agent::AgentHistoryTurn*> kept;
    for (std::size_t i = 0; i < end; ++i) {
        if (!utils::trim_unicode_space(history[i].content).empty()) kept.push_back(&history[i]);
    }
    if (kept.empty()) return std::nullopt;
    if (kept.size() > kSeedTurns) kept.erase(kept.begin(), kept.end() - kSeedTurns);
    std::string seed = "Earlier in this conversation:\n";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) seed.push_back('\n');
        seed += server::agent::history_line(*kept[i]);
    }
    seed += "\n\nThe user now says:\n";
    seed.append(message);
    return seed;
}

}  // namespace tavik::local_agent
