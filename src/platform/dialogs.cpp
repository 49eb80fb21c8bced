#include "platform/dialogs.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ipc/answer.hpp"

namespace tavik::platform::dialogs {

namespace {

using nlohmann::json;

// An optional string argument: absent or null is none, anything else but a
// string is refused.
std::expected<std::optional<std::string>, std::string> optional_text(const json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) return std::unexpected(fmt::format("`{}` must be a string", key));
    return found->get<std::string>();
}

std::expected<bool, std::string> optional_flag(const json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return false;
    if (!found->is_boolean()) return std::unexpected(fmt::format("`{}` must be a boolean", key));
    return found->get<bool>();
}

}  // namespace

std::expected<MessageDialog, std::string> message_from_page(std::string_view command, const json& args) {
    MessageDialog dialog;
    auto message = optional_text(args, "message");
    if (!message) return std::unexpected(message.error());
    if (!*message) return std::unexpected("`message` is required");
    dialog.message = std::move(**message);
    auto title = optional_text(args, "title");
    if (!title) return std::unexpected(title.error());
    dialog.title = title->value_or("");
    auto kind = optional_text(args, "kind");
    if (!kind) return std::unexpected(kind.error());
    if (*kind) {
        if (**kind == "info") dialog.kind = MessageKind::info;
        else if (**kind == "warning") dialog.kind = MessageKind::warning;
        else if (**kind == "error") dialog.kind = MessageKind::error;
        else return std::unexpected(fmt::format("unknown dialog kind `{}`, expected info, warning or error", **kind));
    }
    const bool question = command != "message";
    if (question) {
        dialog.ok_label = command == "ask" ? "Yes" : "OK";
        dialog.cancel_label = command == "ask" ? "No" : "Cancel";
    }
    auto ok = optional_text(args, "okLabel");
    if (!ok) return std::unexpected(ok.error());
    if (*ok) dialog.ok_label = std::move(**ok);
    if (question) {
        auto cancel = optional_text(args, "cancelLabel");
        if (!cancel) return std::unexpected(cancel.error());
        if (*cancel) dialog.cancel_label = std::move(**cancel);
    }
    return dialog;
}

std::expected<FileDialog, std::string> file_from_page(const json& args) {
    FileDialog dialog;
    auto title = optional_text(args, "title");
    if (!title) return std::unexpected(title.error());
    dialog.title = title->value_or("");
    auto path = optional_text(args, "defaultPath");
    if (!path) return std::unexpected(path.error());
    if (*path && !(*path)->empty()) dialog.default_path = std::filesystem::path(**path);
    auto directory = optional_flag(args, "directory");
    if (!directory) return std::unexpected(directory.error());
    dialog.directory = *directory;
    auto multiple = optional_flag(args, "multiple");
    if (!multiple) return std::unexpected(multiple.error());
    dialog.multiple = *multiple;
    if (const auto filters = args.find("filters"); filters != args.end() && !filters->is_null()) {
        if (!filters->is_array()) return std::unexpected("`filters` must be a list");
        for (const json& entry : *filters) {
            if (!entry.is_object()) return std::unexpected("each filter must be an object");
            auto name = optional_text(entry, "name");
            if (!name) return std::unexpected(name.error());
            FileFilter filter{name->value_or(""), {}};
            const auto extensions = entry.find("extensions");
            if (extensions == entry.end() || !extensions->is_array()) {
                return std::unexpected("each filter needs a list of `extensions`");
            }
            for (const json& extension : *extensions) {
                if (!extension.is_string()) return std::unexpected("filter extensions must be strings");
                std::string text = extension.get<std::string>();
                if (text.starts_with('.')) text.erase(0, 1);
                if (!text.empty()) filter.extensions.push_back(std::move(text));
            }
            dialog.filters.push_back(std::move(filter));
        }
    }
    return dialog;
}

ipc::Answer call_dialog_service(DialogService& service, std::string_view command, const json& args) {
    if (command == "message" || command == "ask" || command == "confirm") {
        auto dialog = message_from_page(command, args);
        if (!dialog) return ipc::message_failure(dialog.error());
        const bool accepted = service.show_message(*dialog);
        return command == "message" ? ipc::null_answer() : ipc::json_answer(accepted);
    }
    if (command == "open" || command == "save") {
        auto dialog = file_from_page(args);
        if (!dialog) return ipc::message_failure(dialog.error());
        if (command == "save") {
            const auto chosen = service.pick_save(*dialog);
            return chosen ? ipc::json_answer(chosen->string()) : ipc::null_answer();
        }
        const auto chosen = service.pick_open(*dialog);
        if (!chosen || chosen->empty()) return ipc::null_answer();
        if (!dialog->multiple) return ipc::json_answer(chosen->front().string());
        json paths = json::array();
        for (const auto& path : *chosen) paths.push_back(path.string());
        return ipc::json_answer(paths);
    }
    return ipc::message_failure(fmt::format("Command plugin:dialog|{} not found", command));
}

}  // namespace tavik::platform::dialogs
