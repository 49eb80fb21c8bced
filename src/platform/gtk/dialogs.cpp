#include "platform/gtk/dialogs.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <thread>

namespace tavik::platform::gtk {

namespace {

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::warning: return GTK_MESSAGE_WARNING;
        case MessageKind::error: return GTK_MESSAGE_ERROR;
        case MessageKind::info: break;
    }
    return GTK_MESSAGE_INFO;
}

bool run_message(const MessageDialog& request) {
    // The text is given through "%s": nothing in it is read as a format or
    // as markup.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(request.kind),
                                               GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    if (request.cancel_label) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_ACCEPT;
}

void add_filters(GtkFileChooser* chooser, const FileDialog& request) {
    for (const FileFilter& entry : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        for (const std::string& extension : entry.extensions) {
            // Matched without regard to case, as file managers show them.
            std::string pattern = "*.";
            for (const char c : extension) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += g_ascii_tolower(c);
                    pattern += g_ascii_toupper(c);
                    pattern += ']';
                } else if (c == '*' || c == '?' || c == '[' || c == ']') {
                    pattern += '[';
                    pattern += c;
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
}

std::optional<std::vector<std::filesystem::path>> run_chooser(const FileDialog& request, bool save) {
    const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(request.title.c_str(), nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, !save && request.multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.default_path) {
        std::error_code error;
        if (std::filesystem::is_directory(*request.default_path, error)) {
            gtk_file_chooser_set_current_folder(chooser, request.default_path->c_str());
        } else {
            if (request.default_path->has_parent_path()) {
                gtk_file_chooser_set_current_folder(chooser, request.default_path->parent_path().c_str());
            }
            if (save) gtk_file_chooser_set_current_name(chooser, request.default_path->filename().c_str());
        }
    }
    add_filters(chooser, request);
    std::optional<std::vector<std::filesystem::path>> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
        chosen.emplace();
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* item = names; item != nullptr; item = item->next) {
            chosen->emplace_back(static_cast<const char*>(item->data));
        }
        g_slist_free_full(names, g_free);
    }
    g_object_unref(native);
    return chosen;
}

class GtkDialogService final : public DialogService {
public:
    GtkDialogService(std::function<void(std::function<void()>)> post, std::function<bool()> loop_ended)
        : post_(std::move(post)), loop_ended_(std::move(loop_ended)), main_thread_(std::this_thread::get_id()) {}

    bool show_message(const MessageDialog& dialog) override {
        return on_main<bool>([dialog] { return run_message(dialog); }, false);
    }
    std::optional<std::vector<std::filesystem::path>> pick_open(const FileDialog& dialog) override {
        return on_main<std::optional<std::vector<std::filesystem::path>>>(
            [dialog] { return run_chooser(dialog, false); }, std::nullopt);
    }
    std::optional<std::filesystem::path> pick_save(const FileDialog& dialog) override {
        return on_main<std::optional<std::filesystem::path>>(
            [dialog]() -> std::optional<std::filesystem::path> {
                auto chosen = run_chooser(dialog, true);
                if (!chosen || chosen->empty()) return std::nullopt;
                return chosen->front();
            },
            std::nullopt);
    }

private:
    // Runs `work` on the main thread and answers its result; `gone` when the
    // loop ends before the work could run there.
    template <typename T, typename F>
    T on_main(F work, T gone) {
        if (std::this_thread::get_id() == main_thread_) return work();
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        // The work holds copies of what it shows: a caller that stops
        // waiting because the loop ended leaves nothing behind it refers to.
        auto shared_work = std::make_shared<F>(std::move(work));
        post_([promise, shared_work] { promise->set_value((*shared_work)()); });
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (loop_ended_()) return gone;
        }
        return future.get();
    }

    std::function<void(std::function<void()>)> post_;
    std::function<bool()> loop_ended_;
    std::thread::id main_thread_;
};

}  // namespace

std::shared_ptr<DialogService> make_dialog_service(std::function<void(std::function<void()>)> post,
                                                   std::function<bool()> loop_ended) {
    return std::make_shared<GtkDialogService>(std::move(post), std::move(loop_ended));
}

}  // namespace tavik::platform::gtk
