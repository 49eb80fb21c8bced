#include "menu/entries.hpp"

#include <algorithm>
#include <array>

namespace tavik::menu {

namespace {

constexpr std::array<std::string_view, 14> kNamedKeys = {
    "Backspace", "Delete", "Enter", "Tab",  "Escape", "Space",  "Up",
    "Down",      "Left",   "Right", "Home", "End",    "PageUp", "PageDown",
};

bool named_key(std::string_view key) {
    if (std::ranges::find(kNamedKeys, key) != kNamedKeys.end()) {
        return true;
    }
    // F1 … F24
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
        std::ranges::all_of(key.substr(1), [](char c) { return c >= '0' && c <= '9'; })) {
        const int n = std::stoi(std::string(key.substr(1)));
        return n >= 1 && n <= 24;
    }
    return false;
}

std::string refused(std::string_view text, std::string_view why) {
    return "invalid accelerator \"" + std::string(text) + "\": " + std::string(why);
}

// The desktop's text and keys of its own entries.
struct StandardSpec {
    StandardItem kind;
    std::string_view text;
    std::string_view accelerator;
};

// Minimize has no key: Ctrl+M belongs to the export item.
constexpr std::array<StandardSpec, 9> kStandard = {{
    {StandardItem::separator, "", ""},
    {StandardItem::about, "", ""},
    {StandardItem::cut, "Cut", "CmdOrCtrl+X"},
    {StandardItem::copy, "Copy", "CmdOrCtrl+C"},
    {StandardItem::paste, "Paste", "CmdOrCtrl+V"},
    {StandardItem::select_all, "Select All", "CmdOrCtrl+A"},
    {StandardItem::minimize, "Minimize", ""},
    {StandardItem::maximize, "Maximize", ""},
    {StandardItem::close_window, "Close Window", "CmdOrCtrl+W"},
}};

MenuResult check_accelerator(std::string_view accelerator) {
    if (accelerator.empty()) return {};
    if (auto parsed = parse_accelerator(accelerator); !parsed) {
        return std::unexpected(parsed.error());
    }
    return {};
}

}  // namespace

std::optional<std::string_view> shape_key(EntryKind kind, std::string_view id) {
    switch (kind) {
        case EntryKind::item:
        case EntryKind::check:
            return id;
        case EntryKind::submenu:
            if (id == OPEN_RECENT_ID) return id;
            return std::nullopt;
        case EntryKind::standard:
            return std::nullopt;
    }
    return std::nullopt;
}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    Accelerator out;
    bool have_key = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        const std::string_view part =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (part.empty()) return std::unexpected(refused(text, "an empty part"));

        bool* modifier = nullptr;
        if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
            modifier = &out.ctrl;
        } else if (part == "Shift") {
            modifier = &out.shift;
        } else if (part == "Alt" || part == "Option") {
            modifier = &out.alt;
        }
        if (modifier != nullptr) {
            if (*modifier) return std::unexpected(refused(text, "a modifier given twice"));
            *modifier = true;
        } else {
            if (have_key) return std::unexpected(refused(text, "more than one key"));
            const auto first = static_cast<unsigned char>(part[0]);
            const bool printable = part.size() == 1 && first > 0x20 && first < 0x7F;
            if (!printable && !named_key(part)) {
                return std::unexpected(refused(text, "unknown key \"" + std::string(part) + "\""));
            }
            out.key = std::string(part);
            have_key = true;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return std::unexpected(refused(text, "no key"));
    return out;
}

MenuExpected<MenuEntry> ValueEntryFactory::item(std::string_view id, std::string_view text,
                                                bool enabled, std::string_view accelerator) {
    if (auto checked = check_accelerator(accelerator); !checked) {
        return std::unexpected(checked.error());
    }
    MenuEntry entry;
    entry.kind = EntryKind::item;
    entry.id = std::string(id);
    entry.text = std::string(text);
    entry.enabled = enabled;
    entry.accelerator = std::string(accelerator);
    return entry;
}

MenuExpected<MenuEntry> ValueEntryFactory::check_item(std::string_view id, std::string_view text,
                                                      bool enabled, bool checked,
                                                      std::string_view accelerator) {
    auto entry = item(id, text, enabled, accelerator);
    if (entry) {
        entry->kind = EntryKind::check;
        entry->checked = checked;
    }
    return entry;
}

MenuExpected<MenuEntry> ValueEntryFactory::submenu(std::string_view id, std::string_view text,
                                                   bool enabled, std::vector<MenuEntry> children) {
    MenuEntry entry;
    entry.kind = EntryKind::submenu;
    entry.id = std::string(id);
    entry.text = std::string(text);
    entry.enabled = enabled;
    entry.children = std::move(children);
    return entry;
}

MenuExpected<MenuEntry> ValueEntryFactory::standard(StandardItem kind, std::string_view text) {
    const auto spec = std::ranges::find(kStandard, kind, &StandardSpec::kind);
    MenuEntry entry;
    entry.kind = EntryKind::standard;
    entry.standard = kind;
    entry.text = std::string(kind == StandardItem::about ? text : spec->text);
    entry.accelerator = std::string(spec->accelerator);
    return entry;
}

}  // namespace tavik::menu
