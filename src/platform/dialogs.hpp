#pragma once
// The shell's dialog service: message, question and file dialogs of the
// desktop. Each call blocks the calling thread until the user answers, and
// may be made from any thread: off the main thread the dialog is shown on
// the main thread while the caller waits. The GTK shell registers its
// service as managed state before the setup hook runs; code reaches it with
// `app.managed().get<platform::DialogService>()`.
//
// The page reaches it as the shell service "dialog" (plugin:dialog|…), with
// these arguments (all optional unless said):
//   message  {message (required), title, kind: "info"|"warning"|"error", okLabel} → null
//   ask      as message, plus cancelLabel; buttons "Yes"/"No" by default → bool
//   confirm  as ask; buttons "OK"/"Cancel" by default → bool
//   open     {title, defaultPath, directory, multiple, filters: [{name, extensions: [..]}]}
//            → null (cancelled), a path, or a list of paths when multiple
//   save     {title, defaultPath, filters} → null or a path

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ipc/call.hpp"

namespace tavik::platform {

enum class MessageKind { info, warning, error };

struct MessageDialog {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    std::string ok_label = "OK";
    // A second button; without one the dialog only informs.
    std::optional<std::string> cancel_label;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "mp4"
};

struct FileDialog {
    std::string title;
    std::optional<std::filesystem::path> default_path;
    std::vector<FileFilter> filters;
    bool directory = false;  // pick folders rather than files
    bool multiple = false;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    // True when the user chose the OK button; closing the dialog or the
    // cancel button is false.
    virtual bool show_message(const MessageDialog& dialog) = 0;
    // The chosen paths; none when the user cancelled.
    virtual std::optional<std::vector<std::filesystem::path>> pick_open(const FileDialog& dialog) = 0;
    virtual std::optional<std::filesystem::path> pick_save(const FileDialog& dialog) = 0;
};

namespace dialogs {

// The page's arguments of `command` ("message", "ask", "confirm"), or the
// reason they do not fit.
std::expected<MessageDialog, std::string> message_from_page(std::string_view command, const nlohmann::json& args);
std::expected<FileDialog, std::string> file_from_page(const nlohmann::json& args);

// Answers plugin:dialog|<command> with `service`.
ipc::Answer call_dialog_service(DialogService& service, std::string_view command, const nlohmann::json& args);

}  // namespace dialogs

}  // namespace tavik::platform
