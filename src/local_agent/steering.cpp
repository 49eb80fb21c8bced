#include "local_agent/steering.hpp"

namespace tavik::local_agent::steering {

Inboxes& INBOXES() {
    static Inboxes inboxes;
    return inboxes;
}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        Registration released(std::move(*this));
        message_id_ = std::exchange(other.message_id_, {});
    }
    return *this;
}

Registration::~Registration() {
    if (message_id_.empty()) return;
    // The inbox's waiting inputs go with it: their reply channels close and
    // each waiting sender hears that the message was not taken.
    std::optional<Inbox> dropped;
    {
        std::lock_guard lock(INBOXES().mutex);
        auto it = INBOXES().by_message.find(message_id_);
        if (it != INBOXES().by_message.end()) {
            dropped = std::move(it->second);
            INBOXES().by_message.erase(it);
        }
    }
}

std::optional<Registration> register_turn(const server::agent::AgentChatStreamRequest& request,
                                          std::string window_label, server::AccountBearer account) {
    if (!request.assistant_message_id || !request.session_id) return std::nullopt;
    Inbox inbox;
    inbox.local = request.model && request.model->starts_with("local:");
    inbox.active = !inbox.local;
    inbox.session_id = *request.session_id;
    inbox.window_label = std::move(window_label);
    inbox.request = request;
    inbox.account = std::move(account);
    {
        std::lock_guard lock(INBOXES().mutex);
        INBOXES().by_message.insert_or_assign(*request.assistant_message_id, std::move(inbox));
    }
    return Registration(*request.assistant_message_id);
}

std::optional<std::pair<server::agent::AgentChatStreamRequest, server::AccountBearer>> remote_target(
    std::string_view window_label, std::string_view session_id, std::string_view message_id) {
    std::lock_guard lock(INBOXES().mutex);
    const auto it = INBOXES().by_message.find(message_id);
    if (it == INBOXES().by_message.end()) return std::nullopt;
    const Inbox& inbox = it->second;
    if (!inbox.active || inbox.local || inbox.session_id != session_id || inbox.window_label != window_label) {
        return std::nullopt;
    }
    return std::pair{inbox.request, inbox.account};
}

void observe(std::string_view message_id, const nlohmann::json& chunk_payload) {
    if (!chunk_payload.is_object()) return;
    const auto type = chunk_payload.find("type");
    const auto text = chunk_payload.find("text");
    if (type == chunk_payload.end() || *type != "text_delta" || text == chunk_payload.end() || !text->is_string()) {
        return;
    }
    std::lock_guard lock(INBOXES().mutex);
    const auto it = INBOXES().by_message.find(message_id);
    if (it == INBOXES().by_message.end() || !it->second.local) return;
    it->second.observed_text += text->get<std::string>();
}

}  // namespace tavik::local_agent::steering
