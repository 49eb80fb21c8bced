#include "menu/relabel.hpp"

#include <algorithm>

namespace tavik::menu {

namespace {

bool is_open_recent(EntryKind kind, std::string_view id) {
    return kind == EntryKind::submenu && id == OPEN_RECENT_ID;
}

}  // namespace

bool same_shape(const std::vector<std::unique_ptr<MenuNode>>& shown, const std::vector<MenuEntry>& fresh) {
    if (shown.size() != fresh.size()) return false;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        MenuNode& node = *shown[i];
        const MenuEntry& entry = fresh[i];
        const std::string id = node.id();
        if (node.kind() != entry.kind || shape_key(node.kind(), id) != shape_key(entry.kind, entry.id)) {
            return false;
        }
        if (entry.kind == EntryKind::submenu && !is_open_recent(entry.kind, entry.id) &&
            !same_shape(node.children(), entry.children)) {
            return false;
        }
    }
    return true;
}

MenuResult copy_tree(const std::vector<std::unique_ptr<MenuNode>>& shown, const std::vector<MenuEntry>& fresh) {
    static const std::vector<MenuEntry> kNone;
    const std::size_t count = std::min(shown.size(), fresh.size());
    for (std::size_t i = 0; i < count; ++i) {
        MenuNode& node = *shown[i];
        if (auto copied = node.copy_from(fresh[i]); !copied) return copied;
        if (node.kind() == EntryKind::submenu && !is_open_recent(node.kind(), node.id())) {
            const auto& children = fresh[i].kind == EntryKind::submenu ? fresh[i].children : kNone;
            if (auto copied = copy_tree(node.children(), children); !copied) return copied;
        }
    }
    return {};
}

void copy_entry(MenuEntry& shown, const MenuEntry& fresh) {
    if (shown.kind != fresh.kind) return;
    shown.text = fresh.text;
    switch (shown.kind) {
        case EntryKind::item:
            shown.enabled = fresh.enabled;
            break;
        case EntryKind::check:
            shown.enabled = fresh.enabled;
            shown.checked = fresh.checked;
            break;
        case EntryKind::standard:
            break;
        case EntryKind::submenu:
            shown.enabled = fresh.enabled;
            if (shown.id == OPEN_RECENT_ID) shown.children = fresh.children;
            break;
    }
}

std::vector<std::unique_ptr<MenuNode>> ValueNode::nodes(MenuBar& bar) {
    std::vector<std::unique_ptr<MenuNode>> out;
    out.reserve(bar.size());
    for (MenuEntry& entry : bar) out.push_back(std::make_unique<ValueNode>(entry));
    return out;
}

MenuResult ValueNode::copy_from(const MenuEntry& other) {
    copy_entry(entry_, other);
    return {};
}

MenuResult install_menu(MenuHost& host, MenuBar bar) {
    return host.run_on_menu_thread([&]() -> MenuResult {
        auto shown = host.shown();
        if (!shown) return host.show(std::move(bar));
        if (same_shape(*shown, bar)) return copy_tree(*shown, bar);
        return host.show(std::move(bar));
    });
}

}  // namespace tavik::menu
