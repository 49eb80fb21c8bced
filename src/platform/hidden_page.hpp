#pragma once
// Hidden pages of outside sites: a webview the user never sees, loading a
// page of the web so that the page's own scripts run, with a script of ours
// at document start. Such a page is outside code. It gets a browsing
// context of its own (its own web data, in memory or in a folder of its
// own, nothing shared with the application's windows), no way to reach the application's
// commands (no invoke bridge, no script message handler, not our scheme),
// and no way to show itself (no new windows, script dialogs dismissed,
// sound muted). What it hands back to us it hands back by navigating:
// every navigation is shown to the page's filter, which may refuse it.
//
// The GTK shell registers its implementation as managed state; code reaches
// it with `app.managed().get<platform::HiddenPages>()`. Calls may come from
// any thread; the webview is built, navigated and destroyed on the main
// thread, and the callbacks run there.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tavik::platform {

struct HiddenPage {
    // Names the page while it exists; one page per label at a time.
    std::string label;
    // The address the page loads first.
    std::string url;
    // Runs in the page's top frame before the page's own scripts, on every
    // page the view loads.
    std::string document_start_script;
    // Shown every navigation's target address (also the first load and
    // reloads); false refuses it. Called on the main thread.
    std::function<bool(std::string_view url)> allow_navigation;
    // Where the page keeps its cookies and site data between openings; empty
    // keeps them in memory only, gone when the page closes.
    std::filesystem::path data_folder;
};

class HiddenPages {
public:
    // Nothing, or why it failed (the toolkit's words, or "no such page").
    using Done = std::function<void(std::expected<void, std::string>)>;

    virtual ~HiddenPages() = default;
    // Builds the page and starts its load; `done` once it is built or could
    // not be. A label already in use fails.
    virtual void open(HiddenPage page, Done done) = 0;
    // Navigates an open page to `url` (the same address again reloads it).
    virtual void navigate(std::string label, std::string url, Done done) = 0;
    // Destroys the page; nothing when there is none. Its filter is not
    // called again once the close has run.
    virtual void close(std::string label) = 0;
};

}  // namespace tavik::platform
