#pragma once
// The builders of the application's menu bar: ten menus, every item with its
// id (the vocabulary of the page's command handler), its English and Korean
// label, its key and its enabled rule. A bar is always built whole; the
// first failure of the factory ends the build and nothing is kept.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "menu/entries.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::state::local_project_repository {
struct ProjectCatalogEntry;
}

namespace tavik::menu {

// One of the two label sets.
class MenuLabels {
public:
    static const MenuLabels& english();
    static const MenuLabels& korean();
    // Korean exactly for "ko", English for every other locale.
    static const MenuLabels& for_locale(std::string_view locale);

    // The label under `key` (an item id, or "menu:<name>" for a menu title).
    std::string_view text(std::string_view key) const;
    bool is_korean() const { return korean_; }

private:
    explicit MenuLabels(bool korean) : korean_(korean) {}
    bool korean_;
};

// A project in the recent-projects submenu.
struct RecentProject {
    std::string path;  // the folder's path as UTF-8 text
    std::string name;  // its display name

    friend bool operator==(const RecentProject&, const RecentProject&) = default;
};

inline constexpr std::size_t MAX_RECENT_PROJECTS = 10;
inline constexpr std::string_view OPEN_RECENT_PREFIX = "openRecent::";
inline constexpr std::string_view OPEN_RECENT_EMPTY_ID = "__openRecentEmpty";

// The whole bar. `locale` only decides which language item is checked;
// the caller passes the label set the locale selects.
MenuExpected<MenuBar> build_menu(EntryFactory& factory, const MenuLabels& labels,
                                 std::string_view locale, bool has_project,
                                 const std::vector<RecentProject>& recent);

MenuExpected<MenuEntry> build_app_menu(EntryFactory& factory, const MenuLabels& labels,
                                       std::string_view locale);
MenuExpected<MenuEntry> build_file_menu(EntryFactory& factory, const MenuLabels& labels,
                                        bool has_project, const std::vector<RecentProject>& recent);
MenuExpected<MenuEntry> build_edit_menu(EntryFactory& factory, const MenuLabels& labels);
MenuExpected<MenuEntry> build_clip_menu(EntryFactory& factory, const MenuLabels& labels);
MenuExpected<MenuEntry> build_sequence_menu(EntryFactory& factory, const MenuLabels& labels);
MenuExpected<MenuEntry> build_markers_menu(EntryFactory& factory, const MenuLabels& labels);
MenuExpected<MenuEntry> build_graphics_menu(EntryFactory& factory, const MenuLabels& labels);
MenuExpected<MenuEntry> build_view_menu(EntryFactory& factory, const MenuLabels& labels);
MenuExpected<MenuEntry> build_window_menu(EntryFactory& factory, const MenuLabels& labels,
                                          bool has_project);
MenuExpected<MenuEntry> build_help_menu(EntryFactory& factory, const MenuLabels& labels);

// The catalogue's listing turned into the submenu's projects: folders that
// existed when listed, in listed order, at most ten; paths read as UTF-8
// with invalid bytes replaced.
std::vector<RecentProject> recent_projects_from_entries(
    const std::vector<state::local_project_repository::ProjectCatalogEntry>& entries);
// The same from the application's catalogue; empty when it is unavailable
// or its listing fails.
std::vector<RecentProject> load_recent_projects_for_menu(platform::AppHandle& app);

}  // namespace tavik::menu
