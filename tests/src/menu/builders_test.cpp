#include "menu/builders.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "state/local_project_repository/contract.hpp"

namespace tavik::menu {
namespace {

// The shell's entry creation as the builders see it: every call recorded,
// and one chosen call failing as the shell's creation can.
class RecordingFactory final : public EntryFactory {
public:
    std::size_t calls = 0;
    std::size_t fail_at = 0;  // 1-based; 0: never

    MenuExpected<MenuEntry> item(std::string_view id, std::string_view text, bool enabled,
                                 std::string_view accelerator) override {
        if (auto failed = next()) return std::unexpected(*failed);
        return values_.item(id, text, enabled, accelerator);
    }
    MenuExpected<MenuEntry> check_item(std::string_view id, std::string_view text, bool enabled,
                                       bool checked, std::string_view accelerator) override {
        if (auto failed = next()) return std::unexpected(*failed);
        return values_.check_item(id, text, enabled, checked, accelerator);
    }
    MenuExpected<MenuEntry> submenu(std::string_view id, std::string_view text, bool enabled,
                                    std::vector<MenuEntry> children) override {
        if (auto failed = next()) return std::unexpected(*failed);
        return values_.submenu(id, text, enabled, std::move(children));
    }
    MenuExpected<MenuEntry> standard(StandardItem kind, std::string_view text) override {
        if (auto failed = next()) return std::unexpected(*failed);
        return values_.standard(kind, text);
    }

private:
    std::optional<std::string> next() {
        ++calls;
        if (calls == fail_at) return "entry " + std::to_string(calls) + " refused";
        return std::nullopt;
    }
    ValueEntryFactory values_;
};

MenuBar build(std::string_view locale, bool has_project, const std::vector<RecentProject>& recent = {}) {
    RecordingFactory factory;
    auto bar = build_menu(factory, MenuLabels::for_locale(locale), locale, has_project, recent);
    EXPECT_TRUE(bar) << bar.error();
    return bar ? *bar : MenuBar{};
}

const MenuEntry* find(const std::vector<MenuEntry>& entries, std::string_view id) {
    for (const MenuEntry& entry : entries) {
        if (entry.id == id) return &entry;
        if (const MenuEntry* inner = find(entry.children, id)) return inner;
    }
    return nullptr;
}

const MenuEntry* find_text(const std::vector<MenuEntry>& entries, std::string_view text) {
    for (const MenuEntry& entry : entries) {
        if (entry.text == text) return &entry;
        if (const MenuEntry* inner = find_text(entry.children, text)) return inner;
    }
    return nullptr;
}

void collect(const std::vector<MenuEntry>& entries, std::vector<const MenuEntry*>& out) {
    for (const MenuEntry& entry : entries) {
        out.push_back(&entry);
        collect(entry.children, out);
    }
}

std::string standard_name(StandardItem kind) {
    switch (kind) {
        case StandardItem::separator: return "---";
        case StandardItem::about: return "<about>";
        case StandardItem::cut: return "<cut>";
        case StandardItem::copy: return "<copy>";
        case StandardItem::paste: return "<paste>";
        case StandardItem::select_all: return "<select all>";
        case StandardItem::minimize: return "<minimize>";
        case StandardItem::maximize: return "<maximize>";
        case StandardItem::close_window: return "<close window>";
    }
    return "?";
}

// One line per entry: depth, then what the page and the user see of it.
void dump(const std::vector<MenuEntry>& entries, int depth, std::string& out) {
    for (const MenuEntry& e : entries) {
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
        switch (e.kind) {
            case EntryKind::standard:
                out += standard_name(e.standard);
                if (e.standard == StandardItem::about) out += " " + e.text;
                break;
            case EntryKind::submenu:
                out += "[" + e.text + "]" + (e.id.empty() ? "" : " #" + e.id);
                break;
            case EntryKind::item:
            case EntryKind::check:
                out += e.id + " \"" + e.text + "\"";
                if (e.kind == EntryKind::check) out += e.checked ? " (x)" : " ( )";
                break;
        }
        if (e.kind != EntryKind::standard && !e.accelerator.empty()) out += " " + e.accelerator;
        if (!e.enabled) out += " off";
        out += "\n";
        dump(e.children, depth + 1, out);
    }
}

TEST(MenuBuilders, EnglishBarWithoutProjectIsTheWholeTable) {
    std::string text;
    dump(build("en", false), 0, text);
    EXPECT_EQ(text, R"([Tavik]
  <about> About Tavik
  checkForUpdates "Check for Updates..."
  ---
  openPreferences "Preferences..." CmdOrCtrl+,
  openPreferencesReset "Reset Preferences..."
  ---
  [Language]
    lang:en "English" (x)
    lang:ko "한국어" ( )
  ---
  quitApp "Quit Tavik" CmdOrCtrl+Q
[File]
  openProject "Open Folder..." CmdOrCtrl+O
  [Open Recent Project] #openRecent
    __openRecentEmpty "No Recent Projects" off
  ---
  newSequence "New Sequence..." CmdOrCtrl+N off
  ---
  importMedia "Import..." CmdOrCtrl+I off
  checkOffline "Check Offline Media"
  ---
  save "Save" CmdOrCtrl+S off
  saveAs "Save As..." CmdOrCtrl+Shift+S off
  ---
  openProjectSettings "Project Settings..." CmdOrCtrl+Shift+P off
  ---
  [Export]
    openExportDialog "Media..." CmdOrCtrl+M off
    exportXmeml "Final Cut Pro XML..." off
  ---
  closeProject "Close Project" off
[Edit]
  undo "Undo" CmdOrCtrl+Z
  redo "Redo" CmdOrCtrl+Shift+Z
  ---
  <cut>
  <copy>
  <paste>
  pasteInsert "Paste Insert" CmdOrCtrl+Shift+V
  pasteAttributes "Paste Attributes" CmdOrCtrl+Alt+V
  ---
  deleteSelected "Clear" Backspace
  extract "Ripple Delete" Shift+Backspace
  ---
  <select all>
  clearSelection "Deselect All" CmdOrCtrl+Shift+A
[Clip]
  insertFromSource "Insert" ,
  overwriteFromSource "Overwrite" .
  ---
  replaceClip "Replace With Clip"
  ---
  toggleClipEnabled "Enable" Shift+E
  ---
  groupSelectedClips "Group" CmdOrCtrl+G
  ungroupSelectedClips "Ungroup" CmdOrCtrl+Shift+G
  ---
  linkSelectedClips "Link" Alt+L
  unlinkSelectedClips "Unlink" Alt+Shift+L
  ---
  [Modify]
    interpretFootage "Interpret Footage..."
[Sequence]
  applyDefaultTransition "Apply Video Transition" CmdOrCtrl+D
  applyDefaultAudioTransition "Apply Audio Transition" CmdOrCtrl+Shift+D
  ---
  lift "Lift" ;
  seq_extract "Extract" '
  ---
  splitAllAtPlayhead "Add Edit" CmdOrCtrl+K
  ---
  closeGaps "Close Gap"
  openDeleteTracks "Delete Tracks..."
  ---
  toggleSnap "Snap in Timeline" S
  ---
  startRenderQueue "Start Render Queue"
  cancelRender "Cancel Render"
  clearCompletedRenders "Clear Completed Renders"
[Markers]
  markIn "Mark In" I
  markOut "Mark Out" O
  clearInOut "Clear In/Out" Alt+X
  ---
  addMarker "Add Marker" M
[Graphics and Titles]
  newTextLayer "New Text Layer" T off
[View]
  zoomIn "Zoom In" =
  zoomOut "Zoom Out" -
  ---
  zoomToFitInOut "Zoom to Fit" Shift+\
  zoomToFitSelection "Zoom to Selection" Alt+\
  ---
  scrollToPlayhead "Scroll to Playhead" /
  ---
  togglePreviewFullscreen "Toggle Fullscreen" `
  ---
  toggleProxies "Use Proxies"
[Window]
  showProjectManager "Project Manager" Shift+CmdOrCtrl+P
  ---
  openDeleteQueue "Project Trash..." off
  ---
  [Workspaces]
    workspace:project "Project"
    workspace:editing "Edit"
    workspace:color "Color"
    workspace:ai-studio "Studio"
  ---
  <minimize>
  <maximize>
  ---
  <close window>
[Help]
  showShortcutHelp "Keyboard Shortcuts..."
  openFeedback "Send Feedback..."
)");
}

const std::vector<std::string> kProjectItems = {
    "newSequence", "importMedia", "save", "saveAs", "openProjectSettings",
    "openExportDialog", "exportXmeml", "closeProject", "openDeleteQueue"};

struct LocaleCase {
    std::string locale;
    bool has_project;
    bool korean;
    bool en_checked;
    bool ko_checked;
};

class MenuLocales : public testing::TestWithParam<LocaleCase> {};

TEST_P(MenuLocales, LabelsCheckedLanguageAndProjectRules) {
    const LocaleCase& c = GetParam();
    const MenuBar bar = build(c.locale, c.has_project);
    const MenuBar english = build("en", c.has_project);
    ASSERT_EQ(bar.size(), 10u);

    std::vector<std::string> titles;
    for (const MenuEntry& menu : bar) titles.push_back(menu.text);
    const std::vector<std::string> korean_titles = {
        "Tavik", "파일", "편집", "클립", "시퀀스", "마커", "그래픽 및 타이틀", "보기", "윈도우", "도움말"};
    const std::vector<std::string> english_titles = {
        "Tavik", "File", "Edit", "Clip", "Sequence", "Markers", "Graphics and Titles", "View", "Window", "Help"};
    EXPECT_EQ(titles, c.korean ? korean_titles : english_titles);

    EXPECT_EQ(find(bar, "save")->text, c.korean ? "저장" : "Save");
    EXPECT_EQ(find(bar, "quitApp")->text, c.korean ? "Tavik 종료" : "Quit Tavik");
    EXPECT_EQ(find(bar, "workspace:ai-studio")->text, c.korean ? "스튜디오" : "Studio");
    EXPECT_EQ(find(bar, "openRecent")->text, c.korean ? "최근 프로젝트 열기" : "Open Recent Project");
    // The same in both sets.
    EXPECT_EQ(bar[0].children[0].text, "About Tavik");
    EXPECT_NE(find_text(bar, "Language"), nullptr);
    EXPECT_EQ(find(bar, "lang:ko")->text, "한국어");
    EXPECT_EQ(find(bar, "lang:en")->checked, c.en_checked);
    EXPECT_EQ(find(bar, "lang:ko")->checked, c.ko_checked);

    for (const std::string& id : kProjectItems) {
        EXPECT_EQ(find(bar, id)->enabled, c.has_project) << id;
    }
    for (const char* id : {"openProject", "checkOffline", "undo", "markIn", "showProjectManager"}) {
        EXPECT_TRUE(find(bar, id)->enabled) << id;
    }
    EXPECT_FALSE(find(bar, "newTextLayer")->enabled);
    EXPECT_TRUE(find_text(bar, c.korean ? "내보내기" : "Export")->enabled);

    // Only the texts differ from the English build: same ids, kinds, keys
    // and rules, position by position.
    std::vector<const MenuEntry*> ours;
    std::vector<const MenuEntry*> theirs;
    collect(bar, ours);
    collect(english, theirs);
    ASSERT_EQ(ours.size(), theirs.size());
    const std::set<std::string> same_in_both = {"Tavik", "About Tavik", "Language", "English", "한국어",
                                                "Final Cut Pro XML...", "Cut", "Copy", "Paste",
                                                "Select All", "Minimize", "Maximize", "Close Window", ""};
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i]->id, theirs[i]->id);
        EXPECT_EQ(ours[i]->kind, theirs[i]->kind);
        EXPECT_EQ(ours[i]->accelerator, theirs[i]->accelerator);
        EXPECT_EQ(ours[i]->enabled, theirs[i]->enabled);
        // No label falls back to its key, and the Korean set is complete.
        if (!ours[i]->id.empty()) {
            EXPECT_NE(ours[i]->text, ours[i]->id);
        }
        if (c.korean && !same_in_both.contains(theirs[i]->text)) {
            EXPECT_NE(ours[i]->text, theirs[i]->text) << theirs[i]->text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, MenuLocales,
                         testing::Values(LocaleCase{"en", false, false, true, false},
                                         LocaleCase{"en", true, false, true, false},
                                         LocaleCase{"ko", false, true, false, true},
                                         LocaleCase{"ko", true, true, false, true},
                                         LocaleCase{"fr", false, false, false, false},
                                         LocaleCase{"fr", true, false, false, false},
                                         LocaleCase{"EN", false, false, false, false}));

TEST(MenuBuilders, RecentProjectsOrPlaceholder) {
    const std::vector<RecentProject> recent = {{"/work/cut one", "Cut One"}, {"/p/two", "Two"}};
    for (const char* locale : {"en", "ko"}) {
        const MenuBar bar = build(locale, false, recent);
        const MenuEntry* submenu = find(bar, "openRecent");
        ASSERT_EQ(submenu->children.size(), 2u);
        EXPECT_EQ(submenu->children[0].id, "openRecent::/work/cut one");
        EXPECT_EQ(submenu->children[0].text, "Cut One — /work/cut one");
        EXPECT_TRUE(submenu->children[0].enabled);
        EXPECT_EQ(submenu->children[1].id, "openRecent::/p/two");
    }
    const MenuBar without = build("ko", true);
    const MenuEntry* empty = find(without, "openRecent");
    ASSERT_EQ(empty->children.size(), 1u);
    EXPECT_EQ(empty->children[0].id, "__openRecentEmpty");
    EXPECT_EQ(empty->children[0].text, "최근 항목 없음");
    EXPECT_FALSE(empty->children[0].enabled);
}

TEST(MenuBuilders, RecentProjectsKeepTenExistingFoldersInListedOrder) {
    using state::local_project_repository::ProjectCatalogEntry;
    std::vector<ProjectCatalogEntry> entries;
    for (int i = 0; i < 12; ++i) {
        ProjectCatalogEntry entry;
        entry.record.display_name = "P" + std::to_string(i);
        entry.path = "/projects/p" + std::to_string(i);
        entry.available = i != 2;  // its folder was deleted
        entries.push_back(entry);
    }
    entries[4].path = std::string("/projects/bad\xff\xfe");
    const auto recent = recent_projects_from_entries(entries);
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent[0], (RecentProject{"/projects/p0", "P0"}));
    EXPECT_EQ(recent[2].name, "P3");
    EXPECT_EQ(recent[3].path, "/projects/bad\uFFFD\uFFFD");
    EXPECT_EQ(recent[9].name, "P10");
    EXPECT_TRUE(recent_projects_from_entries({}).empty());
}

TEST(MenuBuilders, AFailedEntryEndsTheWholeBuild) {
    RecordingFactory counting;
    ASSERT_TRUE(build_menu(counting, MenuLabels::english(), "en", true, {}));
    const std::size_t total = counting.calls;
    ASSERT_GT(total, 100u);
    for (std::size_t fail_at : {std::size_t{1}, std::size_t{2}, std::size_t{13}, total / 2, total}) {
        RecordingFactory factory;
        factory.fail_at = fail_at;
        auto bar = build_menu(factory, MenuLabels::english(), "en", true, {});
        ASSERT_FALSE(bar) << fail_at;
        EXPECT_EQ(bar.error(), "entry " + std::to_string(fail_at) + " refused");
        // Nothing is created after the failure.
        EXPECT_EQ(factory.calls, fail_at);
    }
}

TEST(MenuBuilders, AcceleratorSyntax) {
    struct Case {
        std::string text;
        std::optional<Accelerator> parsed;
    };
    const std::vector<Case> cases = {
        {"CmdOrCtrl+Shift+P", Accelerator{true, true, false, "P"}},
        {"Shift+CmdOrCtrl+P", Accelerator{true, true, false, "P"}},
        {"CmdOrCtrl+Alt+V", Accelerator{true, false, true, "V"}},
        {"Alt+\\", Accelerator{false, false, true, "\\"}},
        {"Shift+Backspace", Accelerator{false, true, false, "Backspace"}},
        {"`", Accelerator{false, false, false, "`"}},
        {"-", Accelerator{false, false, false, "-"}},
        {"CmdOrCtrl+,", Accelerator{true, false, false, ","}},
        {"F12", Accelerator{false, false, false, "F12"}},
        {"", std::nullopt},
        {"Shift+", std::nullopt},
        {"CmdOrCtrl+Shift", std::nullopt},
        {"Shift+Shift+A", std::nullopt},
        {"A+B", std::nullopt},
        {"Hyper+A", std::nullopt},
        {"F25", std::nullopt},
        {"Ctrl++", std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        if (c.parsed) {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.parsed) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
    ValueEntryFactory factory;
    EXPECT_EQ(factory.item("x", "X", true, "Hyper+A").error(),
              "invalid accelerator \"Hyper+A\": unknown key \"Hyper\"");
}

}  // namespace
}  // namespace tavik::menu
