#pragma once
// The two inputs of the menu bar, kept for the whole process: the page's
// user-interface locale and whether a project is open. Any module may read
// the locale here to choose between English and Korean wording.

#include <optional>
#include <string>

namespace tavik::menu {

struct MenuState {
    std::string locale = "en";
    bool has_project = false;

    friend bool operator==(const MenuState&, const MenuState&) = default;
};

// A copy of the stored state, or the default ("en", no project) before the
// first store.
MenuState read_menu_state();
// Stores a new state in place of any earlier one.
void write_menu_state(std::string locale, bool has_project);
// Compares and stores under one lock: when nothing is stored yet or the
// stored flag differs, stores the stored locale ("en" when none) with the
// new flag and answers that locale; otherwise changes nothing and answers
// nothing.
std::optional<std::string> record_project_state(bool has_project);

// Back to the empty record of a fresh process; for tests.
void reset_menu_state();

}  // namespace tavik::menu
