#include "ipc/pending_editor_activation.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"

namespace tavik::app_editor_activation {

namespace {

constexpr std::string_view kProjectManager = "project-manager";
constexpr std::string_view kRecoveryEvent = "tavik://editor-window-activation-recovery";
constexpr std::string_view kSettledEvent = "tavik://editor-window-activation-settled";

// Held only to read or replace the value. A plain mutex: nothing inside can
// throw, so there is no half-done state to guard against.
std::mutex pending_mutex;
std::optional<EditorWindowActivation> pending;

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The shell's display text for an event that could not be delivered.
std::expected<void, std::string> emit(platform::AppHandle& app, std::string_view label,
                                      std::string_view event, const nlohmann::json& payload) {
    if (!app.emit_to(label, event, payload)) {
        return std::unexpected(fmt::format("{} window not found", label));
    }
    return {};
}

}  // namespace

std::string to_json_text(const EditorWindowActivation& a) {
    nlohmann::ordered_json out;
    out["activationId"] = a.activation_id;
    out["devAuthBypassEmail"] = or_null(a.dev_auth_bypass_email);
    out["initialWorkspace"] = or_null(a.initial_workspace);
    out["frameCanvas"] = or_null(a.frame_canvas);
    out["guide"] = or_null(a.guide);
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void set_pending_editor_activation(std::optional<EditorWindowActivation> activation) {
    std::optional<EditorWindowActivation> old;
    {
        std::lock_guard lock(pending_mutex);
        old = std::exchange(pending, std::move(activation));
    }
}

void forget_pending_editor_activation(std::string_view activation_id) {
    std::lock_guard lock(pending_mutex);
    if (pending && pending->activation_id == activation_id) {
        pending.reset();
    }
}

std::optional<EditorWindowActivation> take_pending_editor_window_activation() {
    std::lock_guard lock(pending_mutex);
    return std::exchange(pending, std::nullopt);
}

std::expected<void, std::string> request_failed_editor_window_activation_recovery(
    platform::AppHandle& app, std::string_view activation_id, std::string_view error) {
    auto first = emit(app, kProjectManager, kRecoveryEvent,
                      {{"activationId", activation_id}, {"error", error}});
    if (first) {
        return {};
    }
    const std::string folded =
        fmt::format("{} (Manager recovery event failed: {})", error, first.error());
    return emit(app, kProjectManager, kSettledEvent,
                {{"activationId", activation_id}, {"error", folded}});
}

}  // namespace tavik::app_editor_activation
