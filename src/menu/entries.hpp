#pragma once
// The menu bar as plain values. The builders make a whole bar of these
// through an entry factory; the desktop shell shows it (src/platform/gtk/
// menu_bar.cpp) and relabels what it shows from a later build.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::menu {

// Nothing, or the shell's display text of why it failed.
using MenuResult = std::expected<void, std::string>;
template <typename T>
using MenuExpected = std::expected<T, std::string>;

enum class EntryKind { item, check, submenu, standard };

// Entries whose behaviour is the desktop's own rather than the page's.
enum class StandardItem {
    separator,
    about,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    maximize,
    close_window,
};

struct MenuEntry {
    EntryKind kind = EntryKind::item;
    StandardItem standard = StandardItem::separator;  // standard entries only
    // Items and check items; among submenus only the recent-projects one
    // has an id. Standard entries have none.
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;     // check items only
    std::string accelerator;  // as written in the builders ("CmdOrCtrl+Shift+S"); empty: none
    std::vector<MenuEntry> children;  // submenus only

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The top-level menus, in order.
using MenuBar = std::vector<MenuEntry>;

inline constexpr std::string_view OPEN_RECENT_ID = "openRecent";

// What tells two builds' entries apart when deciding whether a shown bar can
// be relabelled: items and check items by id, the recent-projects submenu
// by its id; other submenus and standard entries have no key.
std::optional<std::string_view> shape_key(EntryKind kind, std::string_view id);

// A key combination in the builders' syntax: modifiers and one key joined
// by "+", in any order ("Shift+CmdOrCtrl+P"). "CmdOrCtrl" is Ctrl here.
struct Accelerator {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    // One printable character ("I", ",", "\\") or a named key ("Backspace").
    std::string key;

    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// Creates the entries of a bar. The shell's creation may fail; a failure
// ends the whole build.
class EntryFactory {
public:
    virtual ~EntryFactory() = default;
    virtual MenuExpected<MenuEntry> item(std::string_view id, std::string_view text, bool enabled,
                                         std::string_view accelerator) = 0;
    virtual MenuExpected<MenuEntry> check_item(std::string_view id, std::string_view text,
                                               bool enabled, bool checked,
                                               std::string_view accelerator) = 0;
    // `id` is empty except for the recent-projects submenu.
    virtual MenuExpected<MenuEntry> submenu(std::string_view id, std::string_view text,
                                            bool enabled, std::vector<MenuEntry> children) = 0;
    // The desktop's own entry of that kind, with its own text and keys;
    // About takes `text`.
    virtual MenuExpected<MenuEntry> standard(StandardItem kind, std::string_view text = {}) = 0;
};

// The factory of the real bar: plain values, refusing an accelerator the
// shell could not bind.
class ValueEntryFactory final : public EntryFactory {
public:
    MenuExpected<MenuEntry> item(std::string_view id, std::string_view text, bool enabled,
                                 std::string_view accelerator) override;
    MenuExpected<MenuEntry> check_item(std::string_view id, std::string_view text, bool enabled,
                                       bool checked, std::string_view accelerator) override;
    MenuExpected<MenuEntry> submenu(std::string_view id, std::string_view text, bool enabled,
                                    std::vector<MenuEntry> children) override;
    MenuExpected<MenuEntry> standard(StandardItem kind, std::string_view text = {}) override;
};

}  // namespace tavik::menu
