// The window-state service of the GTK shell: windows come back with the
// frame they had when the application last closed them or quit.

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/window_geometry.hpp"
#include "platform/window_state.hpp"
#include "utils/log.hpp"

namespace tavik::platform::gtk {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::platform::gtk::window_state";

void record(window_state::WindowStates& states, const ShellWindow& window) {
    std::optional<window_state::WindowStateEntry> previous;
    if (const auto found = states.find(window.label); found != states.end()) previous = found->second;
    states[window.label] = capture_window_state(GTK_WINDOW(window.window), previous);
}

void store(const std::filesystem::path& file, const window_state::WindowStates& states) {
    if (auto saved = window_state::save(file, states); !saved) {
        log::warn(kLogTarget, "window state not saved", {{"error", saved.error().to_string()}});
    }
}

}  // namespace

bool restore_window_state(ShellWindow& window) {
    if (!window_state::tracks_window(window.label)) return false;
    auto file = window_state::state_file();
    if (!file) return false;
    auto entry = window_state::entry_to_restore(window_state::load(*file), window.label);
    if (!entry) return false;
    apply_window_state(GTK_WINDOW(window.window), *entry);
    return true;
}

void save_window_state(const ShellWindow& window) {
    if (!window_state::tracks_window(window.label)) return;
    auto file = window_state::state_file();
    if (!file) return;
    auto states = window_state::load(*file);
    record(states, window);
    store(*file, states);
}

void save_window_states(const GtkShell& shell) {
    auto file = window_state::state_file();
    if (!file) {
        log::warn(kLogTarget, "window state not saved", {{"error", file.error().to_string()}});
        return;
    }
    // Windows that are not open now keep their records.
    auto states = window_state::load(*file);
    for (const std::string& label : shell.window_labels()) {
        const ShellWindow* window = shell.find(label);
        if (window != nullptr && window_state::tracks_window(label)) record(states, *window);
    }
    store(*file, states);
}

}  // namespace tavik::platform::gtk
