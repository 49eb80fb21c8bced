#include "server/collab.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include "server/collab_log_target.hpp"
#include "server/token_store.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::server::collab {

std::string load_or_create_device_id(const std::optional<std::filesystem::path>& path) {
    if (!path) return "local-device";
    {
        std::ifstream in(*path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            const auto last = text.find_last_not_of(" \t\r\n");
            return text.substr(first, last - first + 1);
        }
    }
    std::string id = utils::Uuid::v4().to_string();
    // Atomic and 0600 like every credential-folder file; the folder itself
    // is the credential folder's business, so a missing one fails the write.
    std::error_code missing;
    if (!std::filesystem::is_directory(path->parent_path(), missing)) {
        log::warn(kLogTarget, "collab: device id not persisted",
                  {{"error", std::make_error_code(std::errc::no_such_file_or_directory).message()}});
    } else if (auto written = utils::write_bytes_atomic_blocking(*path, id, 0600); !written) {
        log::warn(kLogTarget, "collab: device id not persisted", {{"error", written.error().to_string()}});
    }
    return id;
}

namespace {

std::mutex live_mutex;
std::shared_ptr<LiveSession> current_session;  // guarded by live_mutex

}  // namespace

std::string device_id() {
    static std::once_flag once;
    static std::string id;
    std::call_once(once, [] { id = load_or_create_device_id(token_store::sibling_path("device_id")); });
    return id;
}

std::shared_ptr<LiveSession> install_live_session(std::shared_ptr<LiveSession> session) {
    std::lock_guard lock(live_mutex);
    return std::exchange(current_session, std::move(session));
}

std::shared_ptr<LiveSession> live_session() {
    std::lock_guard lock(live_mutex);
    return current_session;
}

std::shared_ptr<LiveSession> take_live_session() {
    std::lock_guard lock(live_mutex);
    return std::exchange(current_session, nullptr);
}

void send_frame(const std::optional<std::string>& project_id, const nlohmann::json& frame) {
    std::shared_ptr<LiveSession> session = live_session();
    if (!session || (project_id && session->project_id() != *project_id)) return;
    auto text = json::to_text(frame);
    if (!text) {
        log::warn(kLogTarget, "collab: frame not queued", {{"error", text.error().to_string()}});
        return;
    }
    session->queue(std::move(*text), string_member(frame, "type") == "presence");
}

std::optional<std::string> string_member(const nlohmann::json& frame, std::string_view key) {
    if (!frame.is_object()) return std::nullopt;
    auto it = frame.find(key);
    if (it == frame.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

nlohmann::json ops_frame(std::string_view commit_id, const nlohmann::json& ops, const nlohmann::json& envelope) {
    return {{"type", "ops"}, {"commit_id", commit_id}, {"ops", ops}, {"envelope", envelope}};
}

void broadcast_ops(const std::optional<std::string>& project_id, std::string_view commit_id,
                   const nlohmann::json& ops, const nlohmann::json& envelope) {
    send_frame(project_id, ops_frame(commit_id, ops, envelope));
}

}  // namespace tavik::server::collab
