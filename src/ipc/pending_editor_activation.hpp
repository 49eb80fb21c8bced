#pragma once
// The editor activation waiting for the editor's page, and the request that
// sends the project manager's page into recovery: the two commands the
// dispatcher answers itself (take_pending_editor_window_activation,
// request_failed_editor_window_activation_recovery). Lives here so the
// dispatcher can; the rest of the hand-over is commands/app_editor_activation.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::app_editor_activation {

struct EditorWindowActivation {
    std::string activation_id;
    std::optional<std::string> dev_auth_bypass_email;
    std::optional<std::string> initial_workspace;
    std::optional<bool> frame_canvas;
    std::optional<std::string> guide;

    friend bool operator==(const EditorWindowActivation&, const EditorWindowActivation&) = default;
};

// The record's JSON text: all five keys, in this order, absent values null:
// activationId, devAuthBypassEmail, initialWorkspace, frameCanvas, guide.
std::string to_json_text(const EditorWindowActivation& activation);

// Stores the value (or nothing) as the pending activation, replacing any.
void set_pending_editor_activation(std::optional<EditorWindowActivation> activation);

// Empties the slot only when it holds the activation with this id.
void forget_pending_editor_activation(std::string_view activation_id);

// Takes the pending activation out, leaving none. Never fails.
std::optional<EditorWindowActivation> take_pending_editor_window_activation();

// Tells the project manager's page that the editor could not take over:
// "tavik://editor-window-activation-recovery" to `project-manager`; if that
// cannot be sent, a settled event carrying the error and why the recovery
// event failed. Fails with the text of the second emit's failure.
std::expected<void, std::string> request_failed_editor_window_activation_recovery(
    platform::AppHandle& app, std::string_view activation_id, std::string_view error);

}  // namespace tavik::app_editor_activation
