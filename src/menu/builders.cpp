#include "menu/builders.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <initializer_list>

#include "menu/log_target.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/contract.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::menu {

namespace {

struct Label {
    std::string_view key;
    std::string_view english;
    std::string_view korean;
};

// Every label of the bar. The application menu's title, the About text and
// the language submenu read the same in both sets.
constexpr Label kLabels[] = {
    {"menu:app", "Tavik", "Tavik"},
    {"about", "About Tavik", "About Tavik"},
    {"checkForUpdates", "Check for Updates...", "업데이트 확인..."},
    {"openPreferences", "Preferences...", "환경 설정..."},
    {"openPreferencesReset", "Reset Preferences...", "환경 설정 초기화..."},
    {"menu:language", "Language", "Language"},
    {"lang:en", "English", "English"},
    {"lang:ko", "한국어", "한국어"},
    {"quitApp", "Quit Tavik", "Tavik 종료"},

    {"menu:file", "File", "파일"},
    {"openProject", "Open Folder...", "폴더 열기..."},
    {"openRecent", "Open Recent Project", "최근 프로젝트 열기"},
    {"__openRecentEmpty", "No Recent Projects", "최근 항목 없음"},
    {"newSequence", "New Sequence...", "새 시퀀스..."},
    {"importMedia", "Import...", "가져오기..."},
    {"checkOffline", "Check Offline Media", "오프라인 미디어 확인"},
    {"save", "Save", "저장"},
    {"saveAs", "Save As...", "다른 이름으로 저장..."},
    {"openProjectSettings", "Project Settings...", "프로젝트 설정..."},
    {"menu:export", "Export", "내보내기"},
    {"openExportDialog", "Media...", "미디어..."},
    {"exportXmeml", "Final Cut Pro XML...", "Final Cut Pro XML..."},
    {"closeProject", "Close Project", "프로젝트 닫기"},

    {"menu:edit", "Edit", "편집"},
    {"undo", "Undo", "실행 취소"},
    {"redo", "Redo", "다시 실행"},
    {"pasteInsert", "Paste Insert", "삽입 붙여넣기"},
    {"pasteAttributes", "Paste Attributes", "속성 붙여넣기"},
    {"deleteSelected", "Clear", "지우기"},
    {"extract", "Ripple Delete", "리플 삭제"},
    {"clearSelection", "Deselect All", "모두 선택 해제"},

    {"menu:clip", "Clip", "클립"},
    {"insertFromSource", "Insert", "삽입"},
    {"overwriteFromSource", "Overwrite", "덮어쓰기"},
    {"replaceClip", "Replace With Clip", "클립으로 교체"},
    {"toggleClipEnabled", "Enable", "활성화"},
    {"groupSelectedClips", "Group", "그룹"},
    {"ungroupSelectedClips", "Ungroup", "그룹 해제"},
    {"linkSelectedClips", "Link", "연결"},
    {"unlinkSelectedClips", "Unlink", "연결 해제"},
    {"menu:modify", "Modify", "수정"},
    {"interpretFootage", "Interpret Footage...", "푸티지 해석..."},

    {"menu:sequence", "Sequence", "시퀀스"},
    {"applyDefaultTransition", "Apply Video Transition", "비디오 전환 효과 적용"},
    {"applyDefaultAudioTransition", "Apply Audio Transition", "오디오 전환 효과 적용"},
    {"lift", "Lift", "리프트"},
    {"seq_extract", "Extract", "추출"},
    {"splitAllAtPlayhead", "Add Edit", "편집점 추가"},
    {"closeGaps", "Close Gap", "갭 닫기"},
    {"openDeleteTracks", "Delete Tracks...", "트랙 삭제..."},
    {"toggleSnap", "Snap in Timeline", "타임라인 스냅"},
    {"startRenderQueue", "Start Render Queue", "렌더 대기열 시작"},
    {"cancelRender", "Cancel Render", "렌더 취소"},
    {"clearCompletedRenders", "Clear Completed Renders", "완료된 렌더 지우기"},

    {"menu:markers", "Markers", "마커"},
    {"markIn", "Mark In", "인 포인트"},
    {"markOut", "Mark Out", "아웃 포인트"},
    {"clearInOut", "Clear In/Out", "인/아웃 지우기"},
    {"addMarker", "Add Marker", "마커 추가"},

    {"menu:graphics", "Graphics and Titles", "그래픽 및 타이틀"},
    {"newTextLayer", "New Text Layer", "새 텍스트 레이어"},

    {"menu:view", "View", "보기"},
    {"zoomIn", "Zoom In", "확대"},
    {"zoomOut", "Zoom Out", "축소"},
    {"zoomToFitInOut", "Zoom to Fit", "맞춤 확대/축소"},
    {"zoomToFitSelection", "Zoom to Selection", "선택 영역에 맞춤"},
    {"scrollToPlayhead", "Scroll to Playhead", "재생 헤드로 스크롤"},
    {"togglePreviewFullscreen", "Toggle Fullscreen", "전체 화면 전환"},
    {"toggleProxies", "Use Proxies", "프록시 사용"},

    {"menu:window", "Window", "윈도우"},
    {"showProjectManager", "Project Manager", "프로젝트 매니저"},
    {"openDeleteQueue", "Project Trash...", "프로젝트 휴지통..."},
    {"menu:workspaces", "Workspaces", "작업 영역"},
    {"workspace:project", "Project", "프로젝트"},
    {"workspace:editing", "Edit", "편집"},
    {"workspace:color", "Color", "색상"},
    {"workspace:ai-studio", "Studio", "스튜디오"},

    {"menu:help", "Help", "도움말"},
    {"showShortcutHelp", "Keyboard Shortcuts...", "키보드 단축키..."},
    {"openFeedback", "Send Feedback...", "피드백 보내기..."},
};

// When an item is enabled.
enum class Rule { always, project, never };

// One row of a menu: an item of the label set, a separator, a standard
// entry, or a submenu made by `sub`.
struct Row {
    enum class Kind { item, separator, standard, sub } kind;
    std::string_view id;
    std::string_view accelerator;
    Rule rule = Rule::always;
    StandardItem standard = StandardItem::separator;
    int sub = 0;  // which submenu, for Kind::sub
};

constexpr Row item(std::string_view id, std::string_view accelerator = {}, Rule rule = Rule::always) {
    return {Row::Kind::item, id, accelerator, rule};
}
constexpr Row separator() { return {Row::Kind::separator, {}, {}}; }
constexpr Row standard(StandardItem kind) { return {Row::Kind::standard, {}, {}, Rule::always, kind}; }
constexpr Row sub(int which) { return {Row::Kind::sub, {}, {}, Rule::always, StandardItem::separator, which}; }

constexpr Rule project = Rule::project;

using SubBuilder = MenuExpected<MenuEntry> (*)(EntryFactory&, const MenuLabels&, bool has_project,
                                               const std::vector<RecentProject>&);

MenuExpected<std::vector<MenuEntry>> rows(EntryFactory& factory, const MenuLabels& labels,
                                          bool has_project, const std::vector<RecentProject>& recent,
                                          std::initializer_list<Row> spec,
                                          std::initializer_list<SubBuilder> subs = {}) {
    std::vector<MenuEntry> out;
    for (const Row& row : spec) {
        MenuExpected<MenuEntry> entry;
        switch (row.kind) {
            case Row::Kind::item: {
                const bool enabled = row.rule == Rule::always || (row.rule == Rule::project && has_project);
                entry = factory.item(row.id, labels.text(row.id), enabled, row.accelerator);
                break;
            }
            case Row::Kind::separator:
                entry = factory.standard(StandardItem::separator);
                break;
            case Row::Kind::standard:
                entry = factory.standard(row.standard);
                break;
            case Row::Kind::sub:
                entry = subs.begin()[row.sub](factory, labels, has_project, recent);
                break;
        }
        if (!entry) return std::unexpected(entry.error());
        out.push_back(std::move(*entry));
    }
    return out;
}

MenuExpected<MenuEntry> menu(EntryFactory& factory, const MenuLabels& labels, std::string_view title,
                             MenuExpected<std::vector<MenuEntry>> children,
                             std::string_view id = {}) {
    if (!children) return std::unexpected(children.error());
    return factory.submenu(id, labels.text(title), true, std::move(*children));
}

MenuExpected<MenuEntry> recent_menu(EntryFactory& factory, const MenuLabels& labels, bool,
                                    const std::vector<RecentProject>& recent) {
    std::vector<MenuEntry> children;
    for (const RecentProject& project : recent) {
        auto entry = factory.item(std::string(OPEN_RECENT_PREFIX) + project.path,
                                  project.name + " — " + project.path, true, {});
        if (!entry) return std::unexpected(entry.error());
        children.push_back(std::move(*entry));
    }
    if (children.empty()) {
        auto placeholder =
            factory.item(OPEN_RECENT_EMPTY_ID, labels.text(OPEN_RECENT_EMPTY_ID), false, {});
        if (!placeholder) return std::unexpected(placeholder.error());
        children.push_back(std::move(*placeholder));
    }
    return menu(factory, labels, OPEN_RECENT_ID, std::move(children), OPEN_RECENT_ID);
}

MenuExpected<MenuEntry> export_menu(EntryFactory& factory, const MenuLabels& labels,
                                    bool has_project, const std::vector<RecentProject>& recent) {
    return menu(factory, labels, "menu:export",
                rows(factory, labels, has_project, recent,
                     {item("openExportDialog", "CmdOrCtrl+M", project),
                      item("exportXmeml", {}, project)}));
}

MenuExpected<MenuEntry> modify_menu(EntryFactory& factory, const MenuLabels& labels, bool,
                                    const std::vector<RecentProject>& recent) {
    return menu(factory, labels, "menu:modify",
                rows(factory, labels, false, recent, {item("interpretFootage")}));
}

MenuExpected<MenuEntry> workspaces_menu(EntryFactory& factory, const MenuLabels& labels, bool,
                                        const std::vector<RecentProject>& recent) {
    return menu(factory, labels, "menu:workspaces",
                rows(factory, labels, false, recent,
                     {item("workspace:project"), item("workspace:editing"), item("workspace:color"),
                      item("workspace:ai-studio")}));
}

const std::vector<RecentProject> kNoRecent;

}  // namespace

const MenuLabels& MenuLabels::english() {
    static const MenuLabels labels(false);
    return labels;
}

const MenuLabels& MenuLabels::korean() {
    static const MenuLabels labels(true);
    return labels;
}

const MenuLabels& MenuLabels::for_locale(std::string_view locale) {
    return locale == "ko" ? korean() : english();
}

std::string_view MenuLabels::text(std::string_view key) const {
    const auto found = std::ranges::find(kLabels, key, &Label::key);
    if (found == std::end(kLabels)) return key;  // a builder names a label the table lacks
    return korean_ ? found->korean : found->english;
}

MenuExpected<MenuEntry> build_app_menu(EntryFactory& factory, const MenuLabels& labels,
                                       std::string_view locale) {
    auto english = factory.check_item("lang:en", labels.text("lang:en"), true, locale == "en", {});
    if (!english) return std::unexpected(english.error());
    auto korean = factory.check_item("lang:ko", labels.text("lang:ko"), true, locale == "ko", {});
    if (!korean) return std::unexpected(korean.error());
    auto language =
        factory.submenu({}, labels.text("menu:language"), true, {std::move(*english), std::move(*korean)});
    if (!language) return std::unexpected(language.error());

    std::vector<MenuEntry> children;
    auto about = factory.standard(StandardItem::about, labels.text("about"));
    if (!about) return std::unexpected(about.error());
    children.push_back(std::move(*about));
    auto middle = rows(factory, labels, false, kNoRecent,
                       {item("checkForUpdates"), separator(), item("openPreferences", "CmdOrCtrl+,"),
                        item("openPreferencesReset"), separator()});
    if (!middle) return std::unexpected(middle.error());
    std::ranges::move(*middle, std::back_inserter(children));
    children.push_back(std::move(*language));
    // The desktop's own application entries (services, hiding) have no
    // counterpart here: only the separator before Quit stays.
    auto tail = rows(factory, labels, false, kNoRecent, {separator(), item("quitApp", "CmdOrCtrl+Q")});
    if (!tail) return std::unexpected(tail.error());
    std::ranges::move(*tail, std::back_inserter(children));
    return factory.submenu({}, labels.text("menu:app"), true, std::move(children));
}

MenuExpected<MenuEntry> build_file_menu(EntryFactory& factory, const MenuLabels& labels,
                                        bool has_project, const std::vector<RecentProject>& recent) {
    return menu(factory, labels, "menu:file",
                rows(factory, labels, has_project, recent,
                     {item("openProject", "CmdOrCtrl+O"), sub(0), separator(),
                      item("newSequence", "CmdOrCtrl+N", project), separator(),
                      item("importMedia", "CmdOrCtrl+I", project), item("checkOffline"), separator(),
                      item("save", "CmdOrCtrl+S", project),
                      item("saveAs", "CmdOrCtrl+Shift+S", project), separator(),
                      item("openProjectSettings", "CmdOrCtrl+Shift+P", project), separator(), sub(1),
                      separator(), item("closeProject", {}, project)},
                     {&recent_menu, &export_menu}));
}

MenuExpected<MenuEntry> build_edit_menu(EntryFactory& factory, const MenuLabels& labels) {
    return menu(factory, labels, "menu:edit",
                rows(factory, labels, false, kNoRecent,
                     {item("undo", "CmdOrCtrl+Z"), item("redo", "CmdOrCtrl+Shift+Z"), separator(),
                      standard(StandardItem::cut), standard(StandardItem::copy),
                      standard(StandardItem::paste), item("pasteInsert", "CmdOrCtrl+Shift+V"),
                      item("pasteAttributes", "CmdOrCtrl+Alt+V"), separator(),
                      item("deleteSelected", "Backspace"), item("extract", "Shift+Backspace"),
                      separator(), standard(StandardItem::select_all),
                      item("clearSelection", "CmdOrCtrl+Shift+A")}));
}

MenuExpected<MenuEntry> build_clip_menu(EntryFactory& factory, const MenuLabels& labels) {
    return menu(factory, labels, "menu:clip",
                rows(factory, labels, false, kNoRecent,
                     {item("insertFromSource", ","), item("overwriteFromSource", "."), separator(),
                      item("replaceClip"), separator(), item("toggleClipEnabled", "Shift+E"),
                      separator(), item("groupSelectedClips", "CmdOrCtrl+G"),
                      item("ungroupSelectedClips", "CmdOrCtrl+Shift+G"), separator(),
                      item("linkSelectedClips", "Alt+L"), item("unlinkSelectedClips", "Alt+Shift+L"),
                      separator(), sub(0)},
                     {&modify_menu}));
}

MenuExpected<MenuEntry> build_sequence_menu(EntryFactory& factory, const MenuLabels& labels) {
    return menu(factory, labels, "menu:sequence",
                rows(factory, labels, false, kNoRecent,
                     {item("applyDefaultTransition", "CmdOrCtrl+D"),
                      item("applyDefaultAudioTransition", "CmdOrCtrl+Shift+D"), separator(),
                      item("lift", ";"), item("seq_extract", "'"), separator(),
                      item("splitAllAtPlayhead", "CmdOrCtrl+K"), separator(), item("closeGaps"),
                      item("openDeleteTracks"), separator(), item("toggleSnap", "S"), separator(),
                      item("startRenderQueue"), item("cancelRender"), item("clearCompletedRenders")}));
}

MenuExpected<MenuEntry> build_markers_menu(EntryFactory& factory, const MenuLabels& labels) {
    return menu(factory, labels, "menu:markers",
                rows(factory, labels, false, kNoRecent,
                     {item("markIn", "I"), item("markOut", "O"), item("clearInOut", "Alt+X"),
                      separator(), item("addMarker", "M")}));
}

MenuExpected<MenuEntry> build_graphics_menu(EntryFactory& factory, const MenuLabels& labels) {
    return menu(factory, labels, "menu:graphics",
                rows(factory, labels, false, kNoRecent, {item("newTextLayer", "T", Rule::never)}));
}

MenuExpected<MenuEntry> build_view_menu(EntryFactory& factory, const MenuLabels& labels) {
    return menu(factory, labels, "menu:view",
                rows(factory, labels, false, kNoRecent,
                     {item("zoomIn", "="), item("zoomOut", "-"), separator(),
                      item("zoomToFitInOut", "Shift+\\"), item("zoomToFitSelection", "Alt+\\"),
                      separator(), item("scrollToPlayhead", "/"), separator(),
                      item("togglePreviewFullscreen", "`"), separator(), item("toggleProxies")}));
}

MenuExpected<MenuEntry> build_window_menu(EntryFactory& factory, const MenuLabels& labels,
                                          bool has_project) {
    return menu(factory, labels, "menu:window",
                rows(factory, labels, has_project, kNoRecent,
                     {item("showProjectManager", "Shift+CmdOrCtrl+P"), separator(),
                      item("openDeleteQueue", {}, project), separator(), sub(0), separator(),
                      standard(StandardItem::minimize), standard(StandardItem::maximize), separator(),
                      standard(StandardItem::close_window)},
                     {&workspaces_menu}));
}

MenuExpected<MenuEntry> build_help_menu(EntryFactory& factory, const MenuLabels& labels) {
    return menu(factory, labels, "menu:help",
                rows(factory, labels, false, kNoRecent,
                     {item("showShortcutHelp"), item("openFeedback")}));
}

MenuExpected<MenuBar> build_menu(EntryFactory& factory, const MenuLabels& labels,
                                 std::string_view locale, bool has_project,
                                 const std::vector<RecentProject>& recent) {
    MenuBar bar;
    auto add = [&](MenuExpected<MenuEntry> entry) -> MenuResult {
        if (!entry) return std::unexpected(entry.error());
        bar.push_back(std::move(*entry));
        return {};
    };
    // The application menu takes the labels its own locale selects.
    if (auto done = add(build_app_menu(factory, MenuLabels::for_locale(locale), locale)); !done) {
        return std::unexpected(done.error());
    }
    // In bar order; the first failure ends the build before the next menu.
    const std::function<MenuExpected<MenuEntry>()> menus[] = {
        [&] { return build_file_menu(factory, labels, has_project, recent); },
        [&] { return build_edit_menu(factory, labels); },
        [&] { return build_clip_menu(factory, labels); },
        [&] { return build_sequence_menu(factory, labels); },
        [&] { return build_markers_menu(factory, labels); },
        [&] { return build_graphics_menu(factory, labels); },
        [&] { return build_view_menu(factory, labels); },
        [&] { return build_window_menu(factory, labels, has_project); },
        [&] { return build_help_menu(factory, labels); },
    };
    for (const auto& build : menus) {
        if (auto done = add(build()); !done) return std::unexpected(done.error());
    }
    return bar;
}

std::vector<RecentProject> recent_projects_from_entries(
    const std::vector<state::local_project_repository::ProjectCatalogEntry>& entries) {
    std::vector<RecentProject> out;
    for (const auto& entry : entries) {
        if (out.size() == MAX_RECENT_PROJECTS) break;
        if (!entry.available) continue;
        out.push_back({utils::lossy_utf8(entry.path.native()), entry.record.display_name});
    }
    return out;
}

std::vector<RecentProject> load_recent_projects_for_menu(platform::AppHandle& app) {
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(app);
    auto repository = catalog.repository();
    if (!repository) return {};
    auto listed = (*repository)->list_project_entries();
    if (!listed) {
        log::debug(kLogTarget, "recent projects not listed for the menu");
        return {};
    }
    return recent_projects_from_entries(*listed);
}

}  // namespace tavik::menu
