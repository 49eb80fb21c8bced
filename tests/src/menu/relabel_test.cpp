#include "menu/relabel.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "menu/builders.hpp"

namespace tavik::menu {
namespace {

MenuBar value_bar(std::string_view locale, bool has_project, const std::vector<RecentProject>& recent = {}) {
    ValueEntryFactory factory;
    auto bar = build_menu(factory, MenuLabels::for_locale(locale), locale, has_project, recent);
    EXPECT_TRUE(bar) << bar.error();
    return bar ? *bar : MenuBar{};
}

MenuEntry* find(std::vector<MenuEntry>& entries, std::string_view id) {
    for (MenuEntry& entry : entries) {
        if (entry.id == id) return &entry;
        if (MenuEntry* inner = find(entry.children, id)) return inner;
    }
    return nullptr;
}

bool same(MenuBar shown, const MenuBar& fresh) { return same_shape(ValueNode::nodes(shown), fresh); }

const std::vector<RecentProject> kTwoRecent = {{"/a", "A"}, {"/b", "B"}};

TEST(MenuRelabel, SameShapeTable) {
    struct Case {
        std::string name;
        std::function<void(MenuBar&)> change;  // applied to the fresh build
        bool same;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](MenuBar&) {}, true},
        {"other labels and rules", [](MenuBar& b) { b = value_bar("ko", true); }, true},
        {"other recent projects", [](MenuBar& b) { b = value_bar("en", false, kTwoRecent); }, true},
        {"recent submenu renamed", [](MenuBar& b) { find(b, "openRecent")->text = "x"; }, true},
        {"a menu fewer", [](MenuBar& b) { b.pop_back(); }, false},
        {"an item fewer", [](MenuBar& b) { b[4].children.pop_back(); }, false},
        {"an item with another id", [](MenuBar& b) { find(b, "markIn")->id = "markIn2"; }, false},
        {"an item turned check item", [](MenuBar& b) { find(b, "markIn")->kind = EntryKind::check; }, false},
        {"a child of an inner submenu fewer",
         [](MenuBar& b) { b[8].children[4].children.pop_back(); }, false},
        {"a separator turned a standard item",
         [](MenuBar& b) { b[2].children[2].standard = StandardItem::cut; }, true},
        {"a submenu gains the recent id", [](MenuBar& b) { b[0].children[6].id = "openRecent"; }, false},
        {"a keyless submenu gains an id", [](MenuBar& b) { b[0].children[6].id = "language"; }, true},
    };
    for (const Case& c : cases) {
        MenuBar fresh = value_bar("en", false);
        c.change(fresh);
        EXPECT_EQ(same(value_bar("en", false), fresh), c.same) << c.name;
        EXPECT_EQ(same(fresh, value_bar("en", false)), c.same) << c.name << " (other way)";
    }
    EXPECT_TRUE(same({}, {}));
}

TEST(MenuRelabel, CopyTreeMakesTheShownBarTheFreshOne) {
    struct Case {
        std::string name;
        MenuBar shown;
        MenuBar fresh;
    };
    const std::vector<Case> cases = {
        {"to Korean with a project", value_bar("en", false), value_bar("ko", true)},
        {"back to English", value_bar("ko", true), value_bar("en", false)},
        {"recent projects appear", value_bar("en", false), value_bar("en", false, kTwoRecent)},
        {"recent projects go", value_bar("ko", false, kTwoRecent), value_bar("ko", false)},
    };
    for (const Case& c : cases) {
        MenuBar shown = c.shown;
        ASSERT_TRUE(copy_tree(ValueNode::nodes(shown), c.fresh)) << c.name;
        EXPECT_EQ(shown, c.fresh) << c.name;
    }
}

TEST(MenuRelabel, CopyNeverChangesIdsKindsOrKeys) {
    MenuEntry shown{.kind = EntryKind::item, .id = "save", .text = "Save", .enabled = false,
                    .accelerator = "CmdOrCtrl+S"};
    MenuEntry fresh{.kind = EntryKind::item, .id = "other", .text = "저장", .enabled = true,
                    .accelerator = "CmdOrCtrl+X"};
    copy_entry(shown, fresh);
    EXPECT_EQ(shown, (MenuEntry{.kind = EntryKind::item, .id = "save", .text = "저장",
                                .enabled = true, .accelerator = "CmdOrCtrl+S"}));

    // Entries of different kinds are left alone.
    MenuEntry check{.kind = EntryKind::check, .id = "lang:en", .text = "English", .checked = true};
    const MenuEntry before = check;
    copy_entry(check, fresh);
    EXPECT_EQ(check, before);

    // A standard entry takes only the text; a submenu other than the
    // recent one keeps its children.
    MenuEntry about{.kind = EntryKind::standard, .standard = StandardItem::about, .text = "About"};
    copy_entry(about, MenuEntry{.kind = EntryKind::standard, .standard = StandardItem::about,
                                .text = "About Tavik", .enabled = false});
    EXPECT_EQ(about.text, "About Tavik");
    EXPECT_TRUE(about.enabled);
    MenuEntry sub{.kind = EntryKind::submenu, .text = "File", .children = {fresh}};
    copy_entry(sub, MenuEntry{.kind = EntryKind::submenu, .text = "파일", .enabled = false});
    EXPECT_EQ(sub.children.size(), 1u);
    EXPECT_FALSE(sub.enabled);
}

TEST(MenuRelabel, CopyTreeWalksTheShorterListAndStopsAtTheFirstError) {
    MenuBar shown = value_bar("en", false);
    MenuBar fresh = value_bar("ko", true);
    fresh.resize(2);
    ASSERT_TRUE(copy_tree(ValueNode::nodes(shown), fresh));
    EXPECT_EQ(shown[1], fresh[1]);
    EXPECT_EQ(shown[2].text, "Edit");

    // A node that fails on one id: what came before stays relabelled.
    class Failing final : public MenuNode {
    public:
        explicit Failing(MenuEntry& entry) : inner_(entry), entry_(entry) {}
        EntryKind kind() const override { return inner_.kind(); }
        std::string id() const override { return inner_.id(); }
        std::vector<std::unique_ptr<MenuNode>> children() override {
            std::vector<std::unique_ptr<MenuNode>> out;
            for (MenuEntry& child : entry_.children) out.push_back(std::make_unique<Failing>(child));
            return out;
        }
        MenuResult copy_from(const MenuEntry& other) override {
            if (entry_.id == "saveAs") return std::unexpected(std::string("entry is gone"));
            return inner_.copy_from(other);
        }

    private:
        ValueNode inner_;
        MenuEntry& entry_;
    };
    MenuBar partly = value_bar("en", false);
    std::vector<std::unique_ptr<MenuNode>> nodes;
    for (MenuEntry& entry : partly) nodes.push_back(std::make_unique<Failing>(entry));
    auto copied = copy_tree(nodes, value_bar("ko", true));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "entry is gone");
    EXPECT_EQ(find(partly, "save")->text, "저장");
    EXPECT_EQ(find(partly, "saveAs")->text, "Save As...");
    EXPECT_EQ(find(partly, "closeProject")->text, "Close Project");
    EXPECT_EQ(find(partly, "undo")->text, "Undo");
}

// A host keeping its bar as values; counts whole replacements.
class ValueHost final : public MenuHost {
public:
    std::optional<MenuBar> bar;
    int replaced = 0;

    std::optional<std::vector<std::unique_ptr<MenuNode>>> shown() override {
        if (!bar) return std::nullopt;
        return ValueNode::nodes(*bar);
    }
    MenuResult show(MenuBar fresh) override {
        bar = std::move(fresh);
        ++replaced;
        return {};
    }
    MenuResult run_on_menu_thread(const std::function<MenuResult()>& work) override { return work(); }
    void set_activation_handler(std::function<void(std::string)>) override {}
};

TEST(MenuRelabel, InstallRelabelsInPlaceOnlyWhenTheShapeHolds) {
    ValueHost host;
    ASSERT_TRUE(install_menu(host, value_bar("en", false)));
    EXPECT_EQ(host.replaced, 1);  // nothing shown yet: installed whole

    ASSERT_TRUE(install_menu(host, value_bar("ko", true, kTwoRecent)));
    EXPECT_EQ(host.replaced, 1);
    EXPECT_EQ(*host.bar, value_bar("ko", true, kTwoRecent));

    MenuBar other = value_bar("en", false);
    other.pop_back();
    ASSERT_TRUE(install_menu(host, other));
    EXPECT_EQ(host.replaced, 2);
    EXPECT_EQ(*host.bar, other);
}

}  // namespace
}  // namespace tavik::menu
