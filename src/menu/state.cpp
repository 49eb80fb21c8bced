#include "menu/state.hpp"

#include <mutex>
#include <shared_mutex>

namespace tavik::menu {

namespace {

// Held only to copy, store or compare, never while a bar is built.
std::shared_mutex g_menu_state_mutex;
std::optional<MenuState> g_menu_state;  // guarded by g_menu_state_mutex

}  // namespace

MenuState read_menu_state() {
    std::shared_lock lock(g_menu_state_mutex);
    return g_menu_state.value_or(MenuState{});
}

void write_menu_state(std::string locale, bool has_project) {
    std::unique_lock lock(g_menu_state_mutex);
    g_menu_state = MenuState{std::move(locale), has_project};
}

std::optional<std::string> record_project_state(bool has_project) {
    std::unique_lock lock(g_menu_state_mutex);
    if (g_menu_state && g_menu_state->has_project == has_project) {
        return std::nullopt;
    }
    std::string locale = g_menu_state ? g_menu_state->locale : std::string("en");
    g_menu_state = MenuState{locale, has_project};
    return locale;
}

void reset_menu_state() {
    std::unique_lock lock(g_menu_state_mutex);
    g_menu_state.reset();
}

}  // namespace tavik::menu
