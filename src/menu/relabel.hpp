#pragma once
// Installing a freshly built bar: when the bar already shown has the same
// shape, its entries are relabelled in place (so an open menu or the
// shell's own state of an entry survives a rebuild); otherwise the new bar
// replaces it whole.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menu/entries.hpp"

namespace tavik::menu {

// An entry of the bar as shown, as relabelling needs it.
class MenuNode {
public:
    virtual ~MenuNode() = default;
    virtual EntryKind kind() const = 0;
    // The entry's id; empty where the entry has none.
    virtual std::string id() const = 0;
    // A submenu's children in order; empty for every other entry.
    virtual std::vector<std::unique_ptr<MenuNode>> children() = 0;
    // Makes this entry look like `other`, the entry at its place in a fresh
    // build: items take text and enabled state, check items also the checked
    // state, standard entries the text, submenus text and enabled state; the
    // recent-projects submenu also has its children replaced by the other's.
    // Entries of different kinds are left alone. Ids, kinds and keys never
    // change.
    virtual MenuResult copy_from(const MenuEntry& other) = 0;
};

// Whether the shown entries and the fresh ones have one shape: the same
// number, each of the same kind with the same shape key, and the children
// of every submenu but the recent-projects one of the same shape too.
bool same_shape(const std::vector<std::unique_ptr<MenuNode>>& shown, const std::vector<MenuEntry>& fresh);

// Relabels shown entries from fresh ones, position by position up to the
// shorter list, descending into submenus (not into the recent-projects one,
// whose children `copy_from` replaces). The first error stops the walk;
// what was relabelled before it stays.
MenuResult copy_tree(const std::vector<std::unique_ptr<MenuNode>>& shown, const std::vector<MenuEntry>& fresh);

// A node over a plain value entry: a bar kept as values, and the shape the
// shells' own nodes must behave like.
class ValueNode final : public MenuNode {
public:
    explicit ValueNode(MenuEntry& entry) : entry_(entry) {}
    // The top-level entries of a value bar as nodes.
    static std::vector<std::unique_ptr<MenuNode>> nodes(MenuBar& bar);

    EntryKind kind() const override { return entry_.kind; }
    std::string id() const override { return entry_.id; }
    std::vector<std::unique_ptr<MenuNode>> children() override { return nodes(entry_.children); }
    MenuResult copy_from(const MenuEntry& other) override;

private:
    MenuEntry& entry_;
};

// Applies `copy_from`'s rules to a value entry.
void copy_entry(MenuEntry& shown, const MenuEntry& fresh);

// Where a bar is shown: the desktop shell's side of installing.
class MenuHost {
public:
    virtual ~MenuHost() = default;
    // The top-level entries shown now; nothing before the first bar.
    virtual std::optional<std::vector<std::unique_ptr<MenuNode>>> shown() = 0;
    // Shows `bar` whole, dropping any bar shown before.
    virtual MenuResult show(MenuBar bar) = 0;
    // Runs `work` where the shell's menu entries may be touched (the main
    // thread) and answers its result.
    virtual MenuResult run_on_menu_thread(const std::function<MenuResult()>& work) = 0;
    // The application's single handler of chosen items; it receives the
    // chosen item's id.
    virtual void set_activation_handler(std::function<void(std::string)> handler) = 0;
};

// Shows `bar`: relabels the shown bar in place when it has the same shape,
// else replaces it (or installs it when none is shown).
MenuResult install_menu(MenuHost& host, MenuBar bar);

}  // namespace tavik::menu
